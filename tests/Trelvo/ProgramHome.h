#pragma once
// A fresh program folder for one test.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "Trelvo/OemConfig.h"

namespace trelvotest {

// Makes a folder from `pattern` (ending in XXXXXX), points TRELVO_HOME and XDG_CONFIG_HOME at it and puts
// the OEM configuration back to its defaults. Returns the folder; empty, with a test failure, when none
// could be made.
inline std::string MakeProgramHome(const char* pattern) {
    std::string path = pattern;
    if (!mkdtemp(path.data())) {
        ADD_FAILURE() << "cannot make a temporary folder from " << pattern;
        return std::string();
    }
    setenv("TRELVO_HOME", path.c_str(), 1);
    setenv("XDG_CONFIG_HOME", path.c_str(), 1);
    ResetOemConfig();
    return path;
}

}  // namespace trelvotest
