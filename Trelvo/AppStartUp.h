#pragma once
// The program's start-up: the OEM configuration, the process-wide services, the main dialog and its
// modal run, and the tear-down after it closes.

#include <string>

// The process-wide services of the controller run-time and the networked controllers. Start-up
// calls them in its order: the history recorder before the project manager, the network interface
// and the virtual-node client (named `nodeName`) once the main dialog exists, and the recorder's
// release after the main dialog's modal run, before the dialog is deleted. The defaults make and
// release the process history recorder; the network services do nothing until that subsystem is
// part of the program.
class ProcessServices {
public:
    virtual ~ProcessServices() = default;
    virtual void CreateHistoryRecorder();
    // Makes the virtual-node manager for the configured name server and installs its client as the
    // process-wide one (the manager opens on the first virtual-port request).
    virtual void InstallNetServices(const std::string& nodeName);
    virtual void ReleaseHistoryRecorder();
};
// Installs the services start-up calls (null: none); returns the ones it replaces (null: none).
ProcessServices* SetProcessServices(ProcessServices* services);

// What AppStartUp does: returns true in every case.
bool RunUploadApplication(const char* commandLine);
// The node name made at the last start-up ("" before one).
const std::string& ProgramNodeName();
// The main dialog's caption: "%s V%s" with the application name and the version.
std::string MainCaption();
