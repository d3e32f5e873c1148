#pragma once
// How the command-line tools print: names, values and messages come from projects, program files,
// formulas and peers, so each line is made fit for one terminal line (PeerText) before it is written.

#include <cstdio>
#include <string>

// Writes `line`, filtered, and a line break.
void PrintLine(FILE* out, const std::string& line);
// Writes each line of `text` (lines end at LF or CR LF) as PrintLine does; a last line without its
// break gets one.
void PrintLines(FILE* out, const std::string& text);
