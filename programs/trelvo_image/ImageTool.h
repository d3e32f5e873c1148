#pragma once
// trelvo_image PROJECT DEVICE-PATH [--version N] [--dump]: builds one device's program image from a
// project file and writes its bytes, or its text dump, to `out`. Messages go to `err`.

#include <cstdio>
#include <string>

// Exit codes of the tool.
enum ImageToolExit : int {
    kImageToolOk = 0,
    kImageToolFailed = 1,       // the project, the device or the image could not be had
    kImageToolUsage = 2,        // the command line is wrong
    kImageToolOverCapacity = 3  // the image was built but does not fit the device
};

int RunImageTool(int argc, const char* const* argv, FILE* out, FILE* err);
