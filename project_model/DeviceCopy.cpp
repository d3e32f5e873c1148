#include "project_model/DeviceCopy.h"

#include <memory>

#include "program_image/HwType.h"
#include "project_model/CommDef.h"
#include "project_model/ControllerDef.h"
#include "project_model/DeviceScanMode.h"
#include "project_model/RecordReading.h"
#include "project_model/TextFields.h"
#include "tools/tools_src/ByteStream.h"
#include "tools/tools_src/RecordStream.h"

namespace {

constexpr uint32_t kCopyRecord = 3021;
constexpr uint32_t kCopyVersion = 100;
constexpr uint32_t kKindRecordType = 0;
// Copies of copies are followed this far before the chain counts as broken.
constexpr int kMaxCopyChain = 8;

}  // namespace

DeviceDefCopyImpl::DeviceDefCopyImpl(const char* copyName, int32_t sourceAddress, int32_t modbusAddress)
    : DeviceDefBase(modbusAddress), sourceAddress_(sourceAddress) {
    CopyField(name, copyName);
}

DeviceDefCopyImpl::DeviceDefCopyImpl(pStreamR* parentCursor) {
    LoadOVDef(parentCursor);
    pStreamR r(parentCursor);
    r.Read32(&sourceAddress_);
    r.Read32(&address_);
    ReadSetField(r, &mode_, {"the device copy", name}, "the mode", IsKnownScanMode, kScanModeSet);
    r.Read64(&stamps_.touchTime);
    r.Read32(&stamps_.structureTime);
    r.Read32(&stamps_.changeTime);
}

DeviceDef* DeviceDefCopyImpl::ResolvedSource() {
    DeviceDefParent* parent = parent_;
    int32_t address = sourceAddress_;
    if (!parent || address == -1 || address == address_) return nullptr;
    for (int hop = 0; hop < kMaxCopyChain; ++hop) {
        DeviceDef* d = parent->DeviceByAddress(address);
        if (!d || d == this) return nullptr;
        if (!d->IsCopy()) return d;
        address = d->GetSourceAddress();
    }
    return nullptr;
}

DeviceDef* DeviceDefCopyImpl::Source() {
    DeviceDef* source = ResolvedSource();
    return source ? source : DefaultDevice();
}

DeviceDef* DeviceDefCopyImpl::EditTarget() {
    if (DeviceDef* source = ResolvedSource()) return source;
    if (!unresolvedEdits_) unresolvedEdits_.reset(new DeviceDefImpl(kHwBlankDevice, "unknown", 0, 1));
    return unresolvedEdits_.get();
}

PointAddress* DeviceDefCopyImpl::MakeBlockPointAddress(PointAddress* out, int32_t blockIndex) {
    MakePointAddress(out);
    BlockHandle block;
    Source()->BlockAt(&block, blockIndex);
    if (block) {
        out->level = kLevelBlock;
        out->blockNumber = blockIndex;
        CopyField(out->blockName, block->GetName());
    }
    return out;
}

void DeviceDefCopyImpl::Save(pStreamW* parent) {
    SaveOVDef(parent);
    pStreamWChild w(parent, kCopyRecord, kCopyVersion);
    // The stored source address is written as it is, so a copy whose source is missing for the moment
    // keeps it.
    w.WriteI32(sourceAddress_);
    w.WriteI32(address_);
    w.WriteI32(mode_);
    w.WriteI64(stamps_.touchTime);
    w.WriteU32(stamps_.structureTime);
    w.WriteU32(stamps_.changeTime);
}

void DeviceDefCopyImpl::SaveAsDevice(pStreamW* parent) {
    std::unique_ptr<DeviceDef> clone(CloneDeviceDef(Source()));
    if (!clone) return;
    clone->SetName(name);
    clone->SetAddress(address_);
    clone->SetStamps(stamps_);
    clone->Save(parent);
}

void DeviceDefCopyImpl::SourceAddressChanged(int32_t oldAddress, int32_t newAddress) {
    if (sourceAddress_ == oldAddress) sourceAddress_ = newAddress;
}

uint32_t DeviceKindOf(DeviceDef* device) {
    if (device->IsCopy()) return kDeviceCopy;
    if (IsDev32(device->GetHwType())) {
        // A device of the networked family without its controller can only be written as an ordinary one.
        if (device->GetDefFlag() || !device->GetNestedController()) return kDeviceOrdinary;
        return kDeviceWithController;
    }
    return kDeviceOrdinary;
}

void WriteDeviceDef(pStreamW* w, DeviceDef* device) {
    const uint32_t kind = DeviceKindOf(device);
    {
        pStreamWChild k(w, kKindRecordType, 0);
        k.WriteU32(kind);
    }
    if (kind == kDeviceWithController) device->GetNestedController()->Save(w, false);
    device->Save(w);
}

namespace {

// How many nested controllers are being read on this thread. The program never writes a device with
// a controller inside a nested controller: a file that holds one is refused there, so that a crafted
// file cannot recurse until the stack runs out.
thread_local int g_nestedControllersBeingRead = 0;
thread_local int32_t g_nestedDevicesLeftOut = 0;

class ReadingNestedController {
public:
    ReadingNestedController() { ++g_nestedControllersBeingRead; }
    ~ReadingNestedController() { --g_nestedControllersBeingRead; }
    ReadingNestedController(const ReadingNestedController&) = delete;
    ReadingNestedController& operator=(const ReadingNestedController&) = delete;
};

}  // namespace

NestedDevicesLeftOut::NestedDevicesLeftOut() {
    g_nestedDevicesLeftOut = 0;
}

int32_t NestedDevicesLeftOut::Count() const {
    return g_nestedDevicesLeftOut;
}

DeviceDef* CreateDeviceDef(pStreamR* parentCursor, bool* leftOut) {
    if (leftOut) *leftOut = false;
    uint32_t kind = kDeviceOrdinary;
    if (parentCursor->Version() >= 108) {
        pStreamR k(parentCursor);
        if (k.IsEmpty()) return nullptr;
        k.Read32(&kind);
    }
    if (!NextRecordFollows(*parentCursor)) return nullptr;
    if (kind == kDeviceCopy) return new DeviceDefCopyImpl(parentCursor);
    if (kind == kDeviceWithController) {
        if (g_nestedControllersBeingRead > 0) {
            ++g_nestedDevicesLeftOut;
            // The controller and the device (each a name record and its own) are stepped over whole;
            // the load tells of them apart.
            for (int record = 0; record < 4; ++record) parentCursor->SkipRecord();
            if (leftOut) *leftOut = true;
            return nullptr;
        }
        ControllerDef* nested = nullptr;
        {
            ReadingNestedController guard;
            nested = CreateControllerDefFromStream(parentCursor);
        }
        auto* device = new DeviceDefImpl(parentCursor, nested);
        device->AdoptNestedController(nested);
        // The nested controller's channel refers to the device without owning it (the device owns the
        // controller); a controller without a channel holds no device.
        if (CommDef* first = nested ? nested->FirstComm() : nullptr)
            first->InsertDevice(DeviceHandle::View(device), -1);
        return device;
    }
    return new DeviceDefImpl(parentCursor, nullptr);
}

DeviceDef* CloneDeviceDef(DeviceDef* device) {
    if (!device) return nullptr;
    std::unique_ptr<bStreamPlus> stream(CreatebStreamPlus(4096));
    if (!stream) return nullptr;
    {
        pStreamWriter w(stream.get(), kKindRecordType, 110);
        WriteDeviceDef(&w, device);
    }
    const Blob& bytes = *stream;
    pStreamReader reader;
    reader.OpenBytes(bytes.Data(), static_cast<uint64_t>(bytes.Size()));
    DeviceDef* clone = CreateDeviceDef(&reader);
    if (clone) clone->SetParent(nullptr);
    return clone;
}
