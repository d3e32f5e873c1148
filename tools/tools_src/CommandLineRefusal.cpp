#include "tools/tools_src/CommandLineRefusal.h"

int RefuseCommandLine(const char* program, const std::string& reason, std::FILE* err) {
    std::fprintf(err, "%s: %s (see %s --help)\n", program, reason.c_str(), program);
    return 2;
}
