// The process entry of a forms program: joins the arguments into the command line and hands over to
// WinMain, which calls the program's AppStartUp.

#include <string>

#include "forms/forms_src/Form.h"

int main(int argc, char** argv) {
    std::string commandLine;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) commandLine += ' ';
        commandLine += argv[i];
    }
    return WinMain(commandLine.c_str());
}
