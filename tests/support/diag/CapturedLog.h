#pragma once
// An application log that keeps its lines, for tests that look at what was logged.

#include <string>
#include <vector>

#include "tools/tools_src/AppMsgLog.h"

namespace testlog {

class CapturedLog : public AppMsgLog {
public:
    void Write(const char* text) override { WriteLine(5, text); }
    void WriteLine(int32_t, const char* text) override { lines.emplace_back(text); }
    bool Says(const std::string& part) const {
        for (const auto& line : lines)
            if (line.find(part) != std::string::npos) return true;
        return false;
    }
    std::vector<std::string> lines;
};

}  // namespace testlog
