// What trelvo_controller prints: the live values of a controller's devices and a device's history.

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "history/HistBlob.h"
#include "history/HistData.h"
#include "programs/trelvo_controller/ControllerTool.h"
#include "project_model/CommDef.h"
#include "project_model/ControllerDef.h"
#include "project_model/ControllerRT.h"
#include "project_model/DeviceDef.h"
#include "project_model/FncBlkDef.h"
#include "runtime/ControllerRTLocalImpl.h"
#include "runtime/ControllerStatus.h"
#include "tools/tools_src/Blob.h"
#include "tools/tools_src/Clock.h"
#include "tools/tools_src/DateTimeText.h"
#include "tools/tools_src/PrintLine.h"

namespace {

// The blocks a device's scan image holds, as the device run-time counts them.
constexpr uint32_t kImageBlockMask = 63;

// An address of the controller's point as the model makes it; the device is taken by its address
// alone, so a definition edited since the load still finds its device. A block carries its name as
// well as its number: a simulated device finds a block by name when the device stamp is left open.
PointAddress PointOf(ControllerDef* controller, CommDef* comm, int32_t address, int32_t block,
                     const char* blockName = nullptr) {
    PointAddress a;
    a.Clear();
    a.Init(controller->GetName(), comm->GetName(), address, blockName);
    a.level = block >= 0 ? kLevelBlock : kLevelDevice;
    a.blockNumber = block;
    const ControllerStamps stamps = controller->GetStamps();
    a.stamps[4] = stamps.stampA;
    a.stamps[5] = stamps.stampB;
    a.stamps[2] = comm->GetStamps().portStamp;
    a.stamps[3] = comm->GetStamps().deviceListStamp;
    a.stamps[1] = -1;
    return a;
}

std::string BlockName(DeviceDef* device, int32_t index) {
    BlockHandle block;
    device->BlockAt(&block, index);
    return block ? block->GetName() : "B" + std::to_string(index);
}

// The local short date and time of a record or a print.
std::string TimeText(uint64_t t) {
    std::string text = FileTimeDateText(t);
    return text + " " + FileTimeTimeText(t);
}

// A missing value shows as "--"; numbers in the C locale's form.
std::string ValueText(float value) {
    if (value == kHistMissingValue) return "--";
    char text[32];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(value));
    return text;
}

void PrintDevice(ControllerDef* controller, CommDef* comm, DeviceDef* device, ControllerRT* runtime,
                 FILE* out) {
    const int32_t address = device->GetAddress();
    std::string values;
    std::string failure;
    int32_t read = 0;
    const int32_t blocks = device->CountBlocks(kImageBlockMask);
    for (int32_t b = 0; b < blocks; ++b) {
        float value = 0;
        const std::string name = BlockName(device, b);
        const StatusText result =
            runtime->DevGetV(PointOf(controller, comm, address, b, name.c_str()), &value);
        if (result.code == kRTDone)
            ++read;
        else if (failure.empty())
            failure = result.text;
        // A network controller that could not be reached is not asked again for every block.
        if (read == 0 && result.code != kRTDone && runtime->GetConnState() != 1) break;
        values += " " + name + "=" + (result.code == kRTDone ? ValueText(value) : "?");
    }
    // The line goes out whole: a diagnostic printed while the values were read does not split it.
    const std::string rest = blocks == 0 ? " (no blocks)" : read == 0 ? " " + failure : values;
    PrintLine(out, std::string(controller->GetName()) + "/" + comm->GetName() + "/" +
                       std::to_string(address) + " " + device->GetName() + ":" + rest);
}

}  // namespace

void PrintControllerValues(ControllerDef* controller, ControllerRT* runtime, FILE* out) {
    std::string line =
        std::string("-- ") + controller->GetName() + " " + TimeText(ActiveClock().NowFileTime());
    ControllerStatus status;
    auto* local = dynamic_cast<ControllerRTLocalImpl*>(runtime);
    if (local && runtime->CtrlGetStatus(&status).code == kRTDone) {
        // The internal device's cycle comes first when there is one.
        size_t next = local->HasInternalDevice() ? 1 : 0;
        line += " scan cycles:";
        for (const auto& [name, kind] : local->CommNames()) {
            if (next < status.cycleTimes.size())
                line += " " + name + " " + std::to_string(status.cycleTimes[next]) + " ms";
            ++next;
        }
    }
    PrintLine(out, line);
    for (int32_t c = 0; c < controller->CommCount(); ++c) {
        CommDef* comm = controller->CommAt(c);
        // A network controller's own blocks are on its internal channel; a local controller runs
        // that channel only when it has an internal device.
        if (!comm ||
            (std::strcmp(comm->GetName(), kInternalCommChannel) == 0 && local && !local->HasInternalDevice()))
            continue;
        for (int32_t d = 0; d < comm->DeviceCount(); ++d)
            if (DeviceDef* device = comm->DeviceAt(d)) PrintDevice(controller, comm, device, runtime, out);
    }
    std::fflush(out);
}

bool PrintDeviceHistory(ControllerDef* controller, ControllerRT* runtime, const char* commName,
                        int32_t address, FILE* out, std::string* error) {
    CommDef* comm = controller->CommAt(controller->IndexOfComm(commName));
    if (!comm) {
        *error = std::string("The controller has no comm channel named \"") + commName + "\"";
        return false;
    }
    Blob* raw = nullptr;
    // This process's recorder holds every record it made, also those stamped while the clock was ahead
    // of now (the clock has been set back since): all of them are printed. A network controller is
    // asked up to now.
    const bool local = dynamic_cast<ControllerRTLocalImpl*>(runtime) != nullptr;
    const uint64_t to = local ? UINT64_MAX : ActiveClock().NowFileTime();
    const StatusText result =
        runtime->GetHistData(PointOf(controller, comm, address, -1), 0, to, 1, nullptr, &raw);
    std::unique_ptr<Blob> blob(raw);
    if (result.code != kRTDone || !blob) {
        *error = std::string("The history request failed: ") + result.text;
        return false;
    }
    const std::string device =
        std::string(controller->GetName()) + "/" + commName + "/" + std::to_string(address);
    // A history that does not read whole is damaged, not empty: the reader would give no records. The
    // empty blob is what a recorder without records answers.
    if (IsDamagedHistDataBlob(blob.get())) {
        *error = "The history of " + device + " is damaged: its " + std::to_string(blob->Size()) +
                 " bytes do not read as a history; ask for it again";
        return false;
    }
    std::unique_ptr<HistData> history(ReadHistDataBlob(blob.get()));
    int32_t records = 0;
    for (int32_t s = 0; s < history->SegmentCount(); ++s) records += history->RecordCount(s);
    PrintLine(out, "History of " + device + ": " + std::to_string(records) + " records in " +
                       std::to_string(history->SegmentCount()) + " segment(s)");
    NameList* names = history->GetPointNames();
    const int32_t points = names ? names->Count() : 0;
    for (int32_t s = 0; s < history->SegmentCount(); ++s) {
        for (int32_t r = 0; r < history->RecordCount(s); ++r) {
            std::string line = TimeText(history->RecordTime(s, r)) + " ";
            for (int32_t p = 0; p < points; ++p)
                line += std::string(" ") + names->Name(p) + "=" + ValueText(history->Value(s, r, p).value);
            PrintLine(out, line);
        }
    }
    std::fflush(out);
    return true;
}
