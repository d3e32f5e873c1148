// The trelvo program: the forms library's entry calls this start-up with the command line.

#include "Trelvo/AppStartUp.h"
#include "forms/forms_src/Form.h"

bool AppStartUp(const char* commandLine) {
    return RunUploadApplication(commandLine);
}
