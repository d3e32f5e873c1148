#pragma once
// How a program turns down a command line it cannot take: one line that says what was wrong and where
// the usage is, so that the reason stays in sight on a terminal, and the exit code 2.

#include <cstdio>
#include <string>

// Prints "PROGRAM: REASON (see PROGRAM --help)" to `err` and returns 2.
int RefuseCommandLine(const char* program, const std::string& reason, std::FILE* err = stderr);
