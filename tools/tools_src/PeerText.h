#pragma once
// A text that came from a peer, a device or a file (a gateway's refusal, a device's program name, a
// name in a project file) is data. A control character would start a line of its own in a log file
// or the log pane, or move a terminal's cursor, set its title or clear it; so would a C1 control
// (raw or as UTF-8) on a terminal that reads 8-bit controls, and U+2028/U+2029 in a text view.
// Each of them, and each byte that is not part of valid UTF-8, becomes '?' before the text is
// formatted into anything a person reads.

#include <cstddef>
#include <string>

// The text up to its first 0 byte within `size` bytes, made fit for one line.
std::string PeerText(const void* data, size_t size);
// A terminated text (null reads as empty), made fit for one line.
std::string PeerText(const char* text);
// The same for a text already held whole (a 0 byte is replaced too).
std::string PeerText(const std::string& text);
