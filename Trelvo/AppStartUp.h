#pragma once
// The program's start-up: the OEM configuration, the process-wide services, the main dialog and its
// modal run, and the tear-down after it closes.

#include <string>

// What AppStartUp does: returns true in every case.
bool RunUploadApplication(const char* commandLine);
// The node name made at the last start-up ("" before one).
const std::string& ProgramNodeName();
// The main dialog's caption: "%s V%s" with the application name and the version.
std::string MainCaption();
