#pragma once
// A text that came from a peer, a device or a file (a gateway's refusal, a device's program name, a
// name in a project file) is data. A control character would start a line of its own in a log file
// or the log pane, or move a terminal's cursor, set its title or clear it; so would a C1 control
// (raw or as UTF-8) on a terminal that reads 8-bit controls, and U+2028/U+2029 in a text view. A
// bidirectional control (U+061C, U+200E, U+200F, U+202A-U+202E, U+2066-U+2069) would show the rest
// of the line reversed, and a character drawn as nothing (the default-ignorable code points:
// U+200B-U+200D, U+2060-U+2065, U+FEFF, the soft hyphen, variation selectors, tags and the like)
// would let one name pass for another. Each of them, and each byte that is not part of valid UTF-8,
// becomes '?' before the text goes to anything a person reads: every sink (the log lines, the
// dialogs and lists, the programs' output, files written from peer text) passes it through here.

#include <cstddef>
#include <string>

// The text up to its first 0 byte within `size` bytes, made fit for one line.
std::string PeerText(const void* data, size_t size);
// A terminated text (null reads as empty), made fit for one line.
std::string PeerText(const char* text);
// The same for a text already held whole (a 0 byte is replaced too).
std::string PeerText(const std::string& text);
// A line the program built around such texts, made fit the same way for a sink that shows it as
// one line (a log line, a list row); its TABs, which part columns, stay.
std::string LineText(const std::string& line);
// A text of several lines the program put together (a message with its advice below it, the log
// pane): its line breaks (CR, LF) and TABs stay, everything else is made fit as above. An outside
// name that goes into it is made one line (PeerText) first.
std::string LinesText(const std::string& text);
