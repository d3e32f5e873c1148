/*
 * Starts the window layer ahead of AppStartUp, then runs the event loop while any form is
 * registered.
 */
#include "forms/forms_src/Form.h"
#include "forms/forms_src/FormRegistry.h"
#include "forms/window/WindowLayer.h"

int WinMain(const char* commandLine) {
    win::StartWindowLayer();
    if (!AppStartUp(commandLine ? commandLine : "")) return 0;
    win::RunLoopWhile([] { return RegisteredFormCount() > 0; });
    return 0;
}
