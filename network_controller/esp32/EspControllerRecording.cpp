// The controller's recording: start and stop, the recorded points and their settings, the history it
// keeps and the names under which the cloud keeps the older history.

#include <cstdlib>
#include <cstring>

#include "cloud/CloudHostSettings.h"
#include "network_controller/esp32/ControllerRTESP.h"
#include "runtime/ControllerStatus.h"
#include "tools/tools_src/Blob.h"
#include "tools/tools_src/TextBasics.h"

// Both arguments are ignored: the command takes no times, and recording starts when the controller
// carries it out.
StatusText ControllerRTESP::StartRecord(uint64_t, uint64_t) {
    EnsureTransport();
    // The command's own failure, so the user sees why the recording did not start.
    return Run([&](const char** err) { return interface_->StartRecord(err); });
}

StatusText ControllerRTESP::StopRecord(uint64_t, uint64_t) {
    EnsureTransport();
    return Run([&](const char** err) { return interface_->StopRecord(err); });
}

StatusText ControllerRTESP::ForceHistSend(uint32_t*) {
    EnsureTransport();
    // The lock is held for the whole command. It is recursive, so a thread that already holds it
    // can call this without blocking itself. The pointer argument is never written.
    std::lock_guard<std::recursive_mutex> guard(BaseLock());
    return Run([&](const char** err) { return interface_->SendHistoryNow(err); });
}

StatusText ControllerRTESP::SetRecordingSettings(std::vector<PointAddress> points, uint32_t rate,
                                                 const char* accountName, const char* cloudHistName,
                                                 uint64_t listId) {
    EnsureTransport();
    std::lock_guard<std::recursive_mutex> guard(BaseLock());
    std::vector<PointNamePath> paths;
    paths.reserve(points.size());
    // The paths keep the order of the points.
    for (const PointAddress& point : points) paths.push_back(DevicePath(point));
    RecordingSettings settings;
    settings.recordingRate = rate;
    CopyText(settings.accountName, accountName ? accountName : "");
    CopyText(settings.cloudHistoryName, cloudHistName ? cloudHistName : "");
    // The history name alone decides the flag: a name such as "Plant" gives 1, a blank one 0,
    // whatever the account name is. GetRecInfo gives this flag back as `recording`.
    settings.recordingFlag = IsBlankText(cloudHistName) ? 0 : 1;
    const StatusText written =
        Run([&](const char** err) { return interface_->SetRecordingSettings(&settings, err); });
    // The settings go first and the list second. If the list then fails, the new settings have
    // already been written, so the caller should repeat the whole call.
    if (written.code != kRTDone) return written;
    // listId is this method's own copy, so anything the command stored through the pointer would
    // not reach the caller.
    return Run([&](const char** err) { return interface_->SetRecList(paths, &listId, err); });
}

StatusText ControllerRTESP::GetRecList(std::vector<PointAddress>* points, uint32_t) {
    EnsureTransport();
    std::vector<PointNamePath> paths;
    // A list that could not be read is not the empty list: the failure is answered.
    const StatusText read = Run([&](const char** err) {
        *err = nullptr;
        // Success is judged by *err staying null, which is why it is cleared just before: a value
        // left from earlier would turn a good read into a failure.
        paths = interface_->GetRecList(err);
        return *err == nullptr;
    });
    if (read.code != kRTDone) return read;
    // The points are added behind whatever the caller's vector already holds; it is not cleared,
    // and a failed read leaves it untouched.
    for (const PointNamePath& path : paths) {
        PointAddress point;
        // The third part carries a number as text: "12" gives 12, and text that does not begin
        // with a number gives 0.
        point.Init(path.part[0], path.part[1], std::atoi(path.part[2]), path.part[3]);
        points->push_back(point);
    }
    return RTDone();
}

StatusText ControllerRTESP::GetRecInfo(RecInfo* info) {
    EnsureTransport();
    RecordingSettings settings;
    const StatusText read =
        Run([&](const char** err) { return interface_->GetRecordingSettings(&settings, err); });
    if (read.code != kRTDone) return read;
    // The list's ID is read straight into the caller's record, while the fields below are filled
    // only once both reads have succeeded.
    const StatusText listId =
        Run([&](const char** err) { return interface_->GetRecListID(&info->recordingStamp, err); });
    if (listId.code != kRTDone) return listId;
    info->recordRate = settings.recordingRate;
    info->recording = settings.recordingFlag;
    CopyText(info->accountName, settings.accountName);
    CopyText(info->historyName, settings.cloudHistoryName);
    return RTDone();
}

StatusText ControllerRTESP::GetCloudHistDataName() {
    RecordingSettings settings;
    const StatusText read =
        Run([&](const char** err) { return interface_->GetRecordingSettings(&settings, err); });
    if (read.code != kRTDone) return read;
    // The names are set before the server is asked for, so they stand even if that second request
    // fails.
    SetCloudHistNames(settings.accountName, settings.cloudHistoryName);
    std::string server = GetCloudHistServerHost();
    // The result of this Run is left unused on purpose: when the request fails or the host name is
    // blank, `server` keeps the default from GetCloudHistServerHost.
    Run([&](const char** err) {
        const HostNameRecord* host = interface_->GetUDPCloudHistHostName(err);
        // At most 255 characters are taken, so the name need not be terminated within them.
        if (host && !IsBlankText(host->name)) server = std::string(host->name, strnlen(host->name, 255));
        return host != nullptr;
    });
    SetCloudHistServer(server);
    return RTDone();
}

Blob* ControllerRTESP::DevGetHistData(PointAddress device, uint64_t from, uint64_t to, uint32_t interval,
                                      const NameList* points) {
    // Starts as null, so a command that succeeds without setting it gives the caller null too;
    // only a failed read also posts a message.
    Blob* blob = nullptr;
    const StatusText read = Run([&](const char** err) {
        return interface_->GetHistData(from, to, interval, DevicePath(device), points, &blob, err);
    });
    if (read.code != kRTDone) {
        PostMsg(8, "_devinft->GetHistData Error  ::  %s\n", read.text);
        return nullptr;
    }
    return blob;
}
