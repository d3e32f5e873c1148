/*
 * Joins program name, reason and help hint into one string before printing.
 */
#include "tools/tools_src/CommandLineRefusal.h"

#include "tools/tools_src/PrintLine.h"

int RefuseCommandLine(const char* program, const std::string& reason, std::FILE* err) {
    PrintLine(err, std::string(program) + ": " + reason + " (see " + program + " --help)");
    return 2;
}
