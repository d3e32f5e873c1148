#pragma once
// A text that came from a peer (a gateway's refusal, a service's reply body, a controller's error
// reply) is data. Its control bytes would start a line of their own in a log file or the log pane, or
// move a terminal's cursor, set its title or clear it, so each of them (below 0x20, and 0x7F) becomes
// '?' before the text is formatted into anything a person reads.

#include <cstddef>
#include <string>

// The text up to its first 0 byte within `size` bytes, control bytes replaced.
std::string PeerText(const void* data, size_t size);
// A terminated text (null reads as empty), control bytes replaced.
std::string PeerText(const char* text);
