#include "Trelvo/AppStartUp.h"
#include "Trelvo/ControllerFinder.h"

#include <memory>

#include "Trelvo/NameServerHost.h"
#include "Trelvo/NodeName.h"
#include "Trelvo/OemConfig.h"
#include "Trelvo/UploadMainForm.h"
#include "forms/forms_src/Form.h"
#include "forms/window/Resources.h"
#include "history/HistRecorderRTImpl.h"
#include "project_model/ProjectMgr.h"
#include "tools/tools_src/ProgramMessages.h"
#include "tools/tools_src/Resources.h"
#include "tools/tools_src/TextBasics.h"
#include "transports/sockets/qdNetInterface.h"
#include "transports/virtual_nodes/VNodeMgr.h"

namespace {

constexpr const char* kProgramVersion = "626";
constexpr uint32_t kSmallIconResource = 1;

std::string g_nodeName;

// The program's icons, embedded as images of this resource type.
constexpr int32_t kIconResourceType = 3;
constexpr uint16_t kProgramIcons[] = {1, 2001, 2105, 2106};

void RegisterProgramIcons() {
    for (uint16_t id : kProgramIcons) {
        const void* data = nullptr;
        uint32_t size = 0;
        if (LoadResourceData(id, kIconResourceType, &data, &size, nullptr))
            win::RegisterImageResource(win::ImageKind::kIcon, id, static_cast<const unsigned char*>(data),
                                       size);
    }
}

ProcessServices g_noServices;
ProcessServices* g_services = &g_noServices;

// The Ethernet network interface becomes the current one for the life of the process: sockets
// made through it may outlive the main dialog.
void InstallEthernetInterface() {
    static qdEthernetInterfaceImpl ethernet;
    SetCurrentNetInterface(&ethernet);
}

}  // namespace

void ProcessServices::CreateHistoryRecorder() {
    InstallProcessHistRecorder();
}

void ProcessServices::ReleaseHistoryRecorder() {
    ReleaseProcessHistRecorder();
}

void ProcessServices::InstallNetServices(const std::string& nodeName) {
    InstallVNodeClient(UDPNameServerHost(), nodeName.c_str());
}

ProcessServices* SetProcessServices(ProcessServices* services) {
    ProcessServices* previous = g_services == &g_noServices ? nullptr : g_services;
    g_services = services ? services : &g_noServices;
    return previous;
}

const std::string& ProgramNodeName() {
    return g_nodeName;
}

std::string MainCaption() {
    char caption[256];
    FormatText(caption, sizeof caption, "%s V%s", ApplicationName(), kProgramVersion);
    return caption;
}

bool RunUploadApplication(const char*) {
    // Before anything can fail: every part's warnings and errors go to the daily log file.
    // Also on standard error: where the window cannot show a line (before it shows, after it closed) a
    // terminal that started the program still does.
    ProgramMessages messages("trelvo", stderr);
    ReadOEMConfig(nullptr);  // without the resource the compiled-in defaults stay
    RegisterProgramIcons();
    g_services->CreateHistoryRecorder();
    // The one project manager of the process; the main dialog releases it when it is destroyed.
    ProcessProjectMgr() = RefHolder<ProjectMgr>(CreateProjectMgr());
    auto mainForm = std::make_unique<UPLOADMainForm>();
    mainForm->SetItemInt(kMainDialogId, static_cast<int32_t>(kSmallIconResource), 1);
    g_nodeName = DeviceIdText("Upl");
    InstallEthernetInterface();
    InstallControllerFinder();
    g_services->InstallNetServices(g_nodeName);
    mainForm->SetItemText(kMainDialogId, MainCaption().c_str(), -1);
    mainForm->RunModal();
    g_services->ReleaseHistoryRecorder();
    mainForm.reset();
    RemoveControllerFinder();
    return true;
}
