/*
 * Keeps one controller: its settings, its ordered list of comm channels and the lists of recorded
 * and image points that refer to blocks in them. The first device of channel 0 is the controller's
 * internal device, and several loops therefore start at channel 1. Edits normally end in Modified,
 * which tells the parent and renews stampB_ for the channel list or stampA_ for the settings.
 * Loading uses the same functions, so it has to put the stored stamps back afterwards. Points are
 * kept only if their channel, device and block can be found, so channels must be in place before
 * points are set.
 */
#include "project_model/ControllerDef.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "program_image/HwType.h"
#include "project_model/ModelClock.h"
#include "project_model/RecordReading.h"
#include "project_model/RemoteBlocks.h"
#include "project_model/TextFields.h"
#include "tools/tools_src/ByteOrder.h"
#include "tools/tools_src/NameList.h"
#include "tools/tools_src/RecordStream.h"
#include "tools/tools_src/TextBasics.h"

namespace {

constexpr uint32_t kControllerRecord = 3003;
// Raise this when a field is added to Save, and read the new field in the constructor under a test
// for the new number, so that older files still load.
constexpr uint32_t kControllerVersion = 5014;
constexpr int32_t kMaxNameTries = 100;
constexpr int32_t kMaxComPorts = 100000;

int64_t Now() {
    return static_cast<int64_t>(ModelNowLocal());
}

}  // namespace

// recordListTime_ copies stampB_ so that both hold the same moment. Members are initialised in the
// order of their declaration, so stampB_ has to stay declared before it.
ControllerDefImpl::ControllerDefImpl(uint32_t mode, uint8_t defFlag, const char* controllerName)
    : stampB_(Now()), recordListTime_(stampB_), mode_(mode) {
    flag = defFlag;
    CopyField(name, controllerName);
    DeriveServerKind();
}

// Reads the fields in the order Save writes them; each version test marks where an older record
// lacks a field. The order of the steps matters too, because points need the channels and the
// stamps must be restored after calls that renew them.
ControllerDefImpl::ControllerDefImpl(pStreamR* parent) {
    LoadOVDef(parent);
    pStreamR r = OpenRecordOfType(parent, kControllerRecord, "a controller record");
    const int32_t v = r.Version();
    readVersion_ = static_cast<uint32_t>(v);
    r.Read64(&stampB_);
    r.Read64(&stampA_);
    ReadFixedText(r, name);
    ReadFixedText(r, server_.host);
    r.Read32(&server_.port);
    ReadFixedText(r, server_.password);
    if (v >= 5001) r.Read8(&server_.viaCloud);
    ReadFixedText(r, storedText_);
    ReadFixedText(r, storedTextA_);
    ReadFixedText(r, storedTextB_);
    r.Read32(&storedNumber_);
    r.Read8(&flag);
    // The name has been read by now, so a complaint about an unknown mode can be tied to this
    // controller.
    ReadSetField(r, &mode_, {"the controller", name}, "the mode", IsKnownControllerMode,
                 "0 (remote), 1 (local) or 2 (ESP32-based)");

    // Such old records hold no internal channel. It is made before the stored channels are read,
    // so that it takes index 0, where GetInternalDevice looks for it.
    if (v < 5002 && std::strcmp(name, "DefaultController") == 0) {
        CommHandle internal(new CommDefImpl(kPortSerial, 1, kInternalCommChannel));
        AddReadComm(internal);
        internal->InsertDevice(DeviceHandle(CreateDefaultIODevice(kHwControllerIO, "IO", 247, 1)), -1);
    }
    // Adding channels and setting points below calls Modified, which can put the current time into
    // the stamps. These copies bring them back, so that merely loading a file does not make it
    // look edited.
    const int64_t keptA = stampA_, keptB = stampB_;
    uint32_t count = 0;
    r.Read32(&count);
    for (uint32_t i = 0; i < count; ++i) {
        // The count alone is not relied on: when fewer channel records follow than it says,
        // reading stops and the channels read so far are kept.
        if (!CountedRecordFollows(r, count, i, "channels", kOVDefRecordType)) break;
        AddReadComm(CommHandle(new CommDefImpl(&r)));
    }
    if (v < 5012) {
        // Older records kept no internal reference in the remote blocks that read the controller's own
        // device; it is the folded id of the block they name.
        DeviceDef* internal = GetInternalDevice();
        // Starts at 1 because channel 0 holds the internal device itself, the one being referred
        // to.
        for (size_t c = 1; internal && c < comms_.size(); ++c) {
            CommDef* comm = comms_[c].Get();
            for (int32_t d = 0; d < comm->DeviceCount(); ++d) {
                DeviceDef* device = comm->DeviceAt(d);
                for (int32_t b = 0; b < device->CountBlocks(63); ++b) {
                    BlockHandle block;
                    device->BlockAt(&block, b);
                    auto* rv = dynamic_cast<RVFncBlkDef*>(block.Get());
                    if (!rv || !(block->TypeFlags() & kBlkRemote) ||
                        rv->remote.device != internal->GetAddress())
                        continue;
                    BlockHandle source;
                    // A name that is not found leaves source empty, and the reference then stays
                    // as it was read.
                    internal->BlockAt(&source, internal->IndexOfBlockByName(rv->remote.block));
                    if (source) rv->remote.function = Fold32To16(source->blockId) & 0xFFFF;
                }
            }
        }
    }
    if (v >= 5003) ReadFixedText(r, server_.connectName);
    // The kind is not stored in the record; it follows from the mode and viaCloud, both read
    // above.
    DeriveServerKind();
    if (v >= 5004) {
        r.Read32(&recordRate_);
        r.Read8(&recording_);
    } else {
        // Records before 5004 say nothing about recording: it is off, with a rate of 5.
        recordRate_ = 5;
        recording_ = 0;
    }
    if (v >= 5006) {
        r.ReadString(cloudHistName_, sizeof cloudHistName_);
        r.ReadString(cloudHistAccountName_, sizeof cloudHistAccountName_);
        DebugTrace(__FILE__, __LINE__, "Version %d\n", v);
        DebugTrace(__FILE__, __LINE__, "_cloudhist_nameDEF %s\n", cloudHistName_);
        DebugTrace(__FILE__, __LINE__, "_cloudhist_accnameDEF %s\n", cloudHistAccountName_);
    }
    if (v >= 5007) r.Read32(&optionNumber_);
    if (v >= 5009) {
        PointAddressList list;
        ReadPointAddressList(&list, &r);
        // Needs the channels read above, since points that lead to no block are dropped. It also
        // sets the list time to now, so the stored time has to be read after it.
        SetRecordPoints(list);
        r.Read64(&recordListTime_);
    } else {
        // Before version 5009 there was no list of recorded points, so each block of each device
        // is entered, except on devices that are copies of another.
        for (CommHandle& comm : comms_) {
            for (int32_t d = 0; d < comm->DeviceCount(); ++d) {
                DeviceDef* device = comm->DeviceAt(d);
                if (device->IsCopy()) continue;
                for (int32_t b = 0; b < device->CountBlocks(63); ++b) {
                    PointAddress a;
                    recordPoints_.push_back(*device->MakeBlockPointAddress(&a, b));
                }
            }
        }
    }
    if (v >= 5011) {
        r.Read32(&numberSetting_);
        r.Read32(&realSetting_);
    }
    stampA_ = keptA;
    stampB_ = keptB;
    // Comes after the restore on purpose: for records before 5005 the channel list is to count as
    // changed, and the lines above would undo the new stamp.
    if (v < 5005) Modified(kChangeCommList);
    if (v >= 5014) {
        PointAddressList list;
        ReadPointAddressList(&list, &r);
        // Passed false so that Modified is not called; at this point it would replace the stampA_
        // just restored.
        SetImagePoints(list, false);
        r.ReadString(extra_.text1, sizeof extra_.text1);
        r.ReadString(extra_.text2, sizeof extra_.text2);
        r.ReadString(extra_.text3, sizeof extra_.text3);
        r.ReadString(extra_.text4, sizeof extra_.text4);
        r.Read32(&extra_.port);
    }
    settingsChanged_ = 1;
}

ControllerDefImpl::~ControllerDefImpl() {
    // Other handles may keep a channel alive longer than the controller; without this its parent
    // pointer would lead to a destroyed object.
    for (CommHandle& c : comms_) c->SetParent(nullptr);
}

void ControllerDefImpl::SetName(const char* text) {
    CopyField(name, text);
    Modified(kChangeRenamed);
}

// Kinds 0 and 1 are without and with the cloud, and the ESP mode adds 2, so an ESP controller
// reached through the cloud gets 3. Has to run again whenever the mode or viaCloud changes.
void ControllerDefImpl::DeriveServerKind() {
    if (mode_ == kModeEsp)
        server_.kind = 2 + (server_.viaCloud ? 1 : 0);
    else
        server_.kind = server_.viaCloud ? 1 : 0;
}

// The constructor depends on this exact order. Fields added in later versions stand after the
// channels, which is why connectName is apart from the other server settings. Whether devices are
// written is passed on to each channel.
void ControllerDefImpl::Save(pStreamW* parent, bool withDevices) {
    SaveOVDef(parent);
    pStreamWChild w(parent, kControllerRecord, kControllerVersion);
    w.WriteI64(stampB_);
    w.WriteI64(stampA_);
    w.WriteBytes(name, sizeof name);
    w.WriteBytes(server_.host, sizeof server_.host);
    w.WriteU32(server_.port);
    w.WriteBytes(server_.password, sizeof server_.password);
    w.WriteU8(server_.viaCloud);
    w.WriteBytes(storedText_, sizeof storedText_);
    w.WriteBytes(storedTextA_, sizeof storedTextA_);
    w.WriteBytes(storedTextB_, sizeof storedTextB_);
    w.WriteU32(storedNumber_);
    w.WriteU8(flag);
    w.WriteU32(mode_);
    w.WriteU32(static_cast<uint32_t>(comms_.size()));
    for (CommHandle& c : comms_) c->Save(&w, withDevices);
    w.WriteBytes(server_.connectName, sizeof server_.connectName);
    w.WriteU32(recordRate_);
    w.WriteU8(recording_);
    w.WriteString(cloudHistName_);
    w.WriteString(cloudHistAccountName_);
    w.WriteU32(optionNumber_);
    WritePointAddressList(&w, recordPoints_);
    w.WriteI64(recordListTime_);
    w.WriteU32(numberSetting_);
    w.WriteFloat(realSetting_);
    WritePointAddressList(&w, imagePoints_);
    w.WriteString(extra_.text1);
    w.WriteString(extra_.text2);
    w.WriteString(extra_.text3);
    w.WriteString(extra_.text4);
    w.WriteU32(extra_.port);
}

// The parent is told first and so still sees the old stamps during the call. Flags of 0 report a
// change without renewing a stamp.
void ControllerDefImpl::Modified(uint32_t flags) {
    if (parent_) parent_->Modified(flags);
    if (flags & kChangeCommList) stampB_ = Now();
    if (flags & kChangeControllerSettings) stampA_ = Now();
    // For an ESP controller a flag value of 2 or more, a channel list change included if its value
    // is that high, also renews the settings stamp; 0 and 1 do not.
    if (GetMode() == kModeEsp && flags >= 2) stampA_ = Now();
}

// Starts from the controller's own address, which the parent fills in when there is one, and then
// narrows it to a channel. Stamps 2 and 3 come from the channel, 4 and 5 are the controller's
// stampA_ and stampB_.
PointAddress ControllerDefImpl::MakePointAddress(CommDef* comm, int64_t portStamp, int64_t deviceListStamp) {
    PointAddress a = MakePointAddress();
    a.level = kLevelComm;
    CopyField(a.commName, comm->GetName());
    CopyField(a.controllerName, name);
    a.stamps[2] = portStamp;
    a.stamps[3] = deviceListStamp;
    a.stamps[4] = stampA_;
    a.stamps[5] = stampB_;
    return a;
}

PointAddress ControllerDefImpl::MakePointAddress() {
    if (parent_) return parent_->MakePointAddress(this, stampA_, stampB_);
    PointAddress a;
    a.level = kLevelController;
    CopyField(a.controllerName, name);
    a.stamps[4] = stampA_;
    a.stamps[5] = stampB_;
    return a;
}

// The asking channel is ignored, so its own name is in the list too. Each call makes a new list.
NameList* ControllerDefImpl::GetCommNames(CommDef*) {
    MutableNameList* names = CreateMutableNameList();
    for (CommHandle& c : comms_) names->Add(c->GetName());
    return names;
}

DeviceDef* ControllerDefImpl::GetInternalDevice() {
    CommDef* first = CommAt(0);
    return first ? first->DeviceAt(0) : nullptr;
}

// Only the other channels are told, since blocks there may refer to the internal device. stampA_
// is set directly and not through Modified, so the parent gets no report from here.
void ControllerDefImpl::InternalBlockChanged(const char* blockName) {
    for (size_t c = 1; c < comms_.size(); ++c)
        for (int32_t d = 0; d < comms_[c]->DeviceCount(); ++d)
            comms_[c]->DeviceAt(d)->InternalBlockChanged(blockName);
    stampA_ = Now();
}

// Returns a buffer of this object that the next call overwrites. If the channel cannot be found,
// the path ends with the dot: "Plant.".
const char* ControllerDefImpl::DisplayPath(PointAddress address) {
    CopyField(pathText_, name);
    if (address.level > kLevelController) {
        size_t used = std::strlen(pathText_);
        FormatText(pathText_ + used, sizeof pathText_ - used, ".");
        if (CommDef* comm = CommAt(IndexOfCommForAddress(address.commName))) {
            used = std::strlen(pathText_);
            FormatText(pathText_ + used, sizeof pathText_ - used, "%s", comm->DisplayPath(address));
        }
    }
    return pathText_;
}

void ControllerDefImpl::SetCloudHistNames(const char* accountName, const char* histName) {
    settingsChanged_ = 1;
    SetCloudHistNamesQuiet(accountName, histName);
    Modified(0);
}

void ControllerDefImpl::SetCloudHistNamesQuiet(const char* accountName, const char* histName) {
    CopyField(cloudHistAccountName_, accountName);
    CopyField(cloudHistName_, histName);
}

void ControllerDefImpl::SetServerSettings(ControllerServerSettings settings) {
    server_ = settings;
    // Replaces the kind the caller passed in with the one that fits the mode.
    DeriveServerKind();
    Modified(0);
}

int32_t ControllerDefImpl::IndexOfComm(const char* commName) {
    // The searched name is copied into a field first, so that an overlong one is cut before the
    // comparison. The comparison heeds upper and lower case.
    char key[265];
    CopyField(key, commName);
    for (size_t i = 0; i < comms_.size(); ++i)
        if (std::strcmp(comms_[i]->GetName(), key) == 0) return static_cast<int32_t>(i);
    return -1;
}

// An address may hold a channel name in a shorter form. The exact search goes first, so that a
// channel with precisely this name wins over one that matches only by that form.
int32_t ControllerDefImpl::IndexOfCommForAddress(const char* addressCommName) {
    const int32_t exact = IndexOfComm(addressCommName);
    if (exact >= 0) return exact;
    for (size_t i = 0; i < comms_.size(); ++i)
        if (NameMatchesAddress(comms_[i]->GetName(), addressCommName, true)) return static_cast<int32_t>(i);
    return -1;
}

int32_t ControllerDefImpl::IndexOfCommPtr(CommDef* comm) {
    for (size_t i = 0; i < comms_.size(); ++i)
        if (comms_[i].Get() == comm) return static_cast<int32_t>(i);
    return -1;
}

CommDef* ControllerDefImpl::CommAt(int32_t index) {
    // A -1 from the index functions ends up here as null, so a lookup can be chained without a
    // test in between.
    if (index < 0 || index >= static_cast<int32_t>(comms_.size())) return nullptr;
    return comms_[static_cast<size_t>(index)].Get();
}

// Refuses a null channel or a clashing name with -1 and changes nothing. A negative index, or one
// beyond the end, appends; with three channels, index 3 also puts the new one last.
int32_t ControllerDefImpl::AddComm(CommHandle comm, int32_t index) {
    if (!comm || !IsCommNameFree(comm->GetName())) return -1;
    Modified(kChangeCommList);
    comm->SetParent(this);
    if (index < 0 || index > static_cast<int32_t>(comms_.size())) {
        comms_.push_back(comm);
        return static_cast<int32_t>(comms_.size() - 1);
    }
    comms_.insert(comms_.begin() + index, comm);
    return index;
}

// Used while loading. It leaves out the name test of AddComm, so a stored channel is not lost
// because its name clashes with another.
int32_t ControllerDefImpl::AddReadComm(CommHandle comm) {
    if (!comm) return -1;
    Modified(kChangeCommList);
    comm->SetParent(this);
    comms_.push_back(comm);
    return static_cast<int32_t>(comms_.size() - 1);
}

bool ControllerDefImpl::IsCommNameFree(const char* commName) {
    // Tests for a clash as names appear in addresses, which is stricter than comparing full names:
    // two channels that an address could not tell apart count as the same.
    for (const CommHandle& c : comms_)
        if (AddressNamesClash(c->GetName(), commName)) return false;
    return true;
}

void ControllerDefImpl::DeleteComm(int32_t index) {
    if (index < 0 || index >= static_cast<int32_t>(comms_.size())) return;
    Modified(kChangeCommList);
    // This handle keeps the channel alive after the erase, so that its parent can still be
    // cleared.
    CommHandle c = comms_[static_cast<size_t>(index)];
    comms_.erase(comms_.begin() + index);
    c->SetParent(nullptr);
}

// Does not test the name or renew a stamp; a caller that needs either has to see to it.
void ControllerDefImpl::SetCommAt(CommHandle comm, int32_t index) {
    if (!comm || index < 0 || index >= static_cast<int32_t>(comms_.size())) return;
    comm->SetParent(this);
    comms_[static_cast<size_t>(index)]->SetParent(nullptr);
    comms_[static_cast<size_t>(index)] = comm;
}

// Moves channels whose exact name is not in `other` to the end of `removed`, which is not emptied
// first. The stamps of `other` are then taken over, so that the two compare as the same state.
void ControllerDefImpl::RemoveCommsMissingIn(CommList* removed, ControllerDef* other) {
    CommList kept;
    for (CommHandle& c : comms_) {
        if (other->IndexOfComm(c->GetName()) < 0) {
            c->SetParent(nullptr);
            removed->push_back(c);
        } else {
            kept.push_back(c);
        }
    }
    comms_.swap(kept);
    ControllerStamps s = other->GetStamps();
    stampA_ = s.stampA;
    stampB_ = s.stampB;
}

void ControllerDefImpl::SortCommsByName() {
    // Stable, so names that differ only in case keep their present order.
    std::stable_sort(comms_.begin(), comms_.end(), [](const CommHandle& a, const CommHandle& b) {
        return LessNoCase(a->GetName(), b->GetName());
    });
}

void ControllerDefImpl::SetRecordRate(uint32_t rate) {
    recordRate_ = rate;
    settingsChanged_ = 1;
    Modified(0);
}

bool ControllerDefImpl::CompareAndSetStamp(int64_t expected, int64_t value) {
    // An expected value of -1 sets the stamp in any case. Otherwise it is set only if it still is
    // what the caller last saw, and false tells that it has moved on.
    if (expected != -1 && expected != stampA_) return false;
    stampA_ = value;
    return true;
}

void ControllerDefImpl::SetRecording(uint8_t on) {
    Modified(0);
    recording_ = on;
}

const char* ControllerDefImpl::DefaultCommName(uint32_t portKind) {
    static const char* const kBases[] = {"comm", "Gatway", "Tarsel", "Ondrel", "ServerGateway"};
    // The table covers kinds 0 to 4 in the order of CommPortKind; the simulation kind, 5, gets an
    // empty base.
    return MakeUniqueCommName(portKind < 5 ? kBases[portKind] : "");
}

bool ControllerDefImpl::IsComPortFree(const char* portName) {
    // Leaves out the internal channel, which is created as a serial port but must not occupy a
    // name. The kind is tested first because ports of other kinds carry a serial name as well.
    for (size_t i = 1; i < comms_.size(); ++i) {
        COMMPortDef* port = comms_[i]->GetPortDef();
        if (port->GetKind() == kPortSerial && EqualsNoCase(port->GetSerial()->GetPortName(), portName))
            return false;
    }
    return true;
}

// With COM1 and COM3 in use this gives COM2. The text lives in a member that the next call
// overwrites; if no number is free, the last one tried is returned.
const char* ControllerDefImpl::NextFreeComPort() {
    for (int32_t n = 1; n <= kMaxComPorts; ++n) {
        FormatText(comPortText_, sizeof comPortText_, "COM%d", n);
        if (IsComPortFree(comPortText_)) break;
    }
    return comPortText_;
}

const char* ControllerDefImpl::MakeUniqueCommName(const char* base) {
    const auto free = FirstFreeKeptName(base, kAddressNameLength, kMaxNameTries,
                                        [this](const char* n) { return IsCommNameFree(n); });
    // Given when no free name turns up within 100 tries. It is a fixed text and not a free name,
    // so the caller has to expect it.
    if (!free) return "----";
    CopyField(uniqueNameText_, free->c_str());
    return uniqueNameText_;
}

const char* ControllerDefImpl::NewCommName() {
    CopyField(uniqueNameText_, "comm");
    // Looks for the exact name only, unlike MakeUniqueCommName. With comm and comm_1 present the
    // result is comm_2. Both functions share one buffer, so a later call to either replaces the
    // text returned earlier.
    for (int32_t n = 1; n <= kMaxNameTries * 1000 && IndexOfComm(uniqueNameText_) >= 0; ++n)
        FormatText(uniqueNameText_, sizeof uniqueNameText_, "comm_%d", n);
    return uniqueNameText_;
}

namespace {

// Moves the entries of `points` from the old channel name, device address or block name to the new
// one; true when any entry changed.
bool RenamePoints(PointAddressList* points, const PointAddress& oldAddress, const PointAddress& newAddress) {
    bool anyChanged = false;
    for (PointAddress& e : *points) {
        // Device addresses and block names count only within their channel, so entries of other
        // channels are left alone.
        if (std::strcmp(e.commName, oldAddress.commName) != 0) continue;
        bool changed = false;
        if (std::strcmp(oldAddress.commName, newAddress.commName) != 0) {
            CopyField(e.commName, newAddress.commName);
            changed = true;
        }
        // Block names are looked at only inside the matching device, because another device may
        // have a block of the same name. A match counts as a change even when the address stays
        // equal; this also covers the block rename below, which sets no flag itself.
        if (newAddress.level >= kLevelDevice && e.deviceAddress == oldAddress.deviceAddress) {
            e.deviceAddress = newAddress.deviceAddress;
            changed = true;
            if (newAddress.level == kLevelBlock && std::strcmp(e.blockName, oldAddress.blockName) == 0 &&
                std::strcmp(e.blockName, newAddress.blockName) != 0)
                CopyField(e.blockName, newAddress.blockName);
        }
        anyChanged |= changed;
    }
    return anyChanged;
}

}  // namespace

void ControllerDefImpl::RenameReferences(PointAddress oldAddress, PointAddress newAddress) {
    // An address at controller level names no channel, device or block, so nothing stored here
    // depends on it.
    if (newAddress.level < kLevelComm) return;
    if (RenamePoints(&recordPoints_, oldAddress, newAddress)) {
        settingsChanged_ = 1;
        recordListTime_ = Now();
    }
    // The image points name their values the same way: a rename they miss drops them on the next load.
    if (RenamePoints(&imagePoints_, oldAddress, newAddress)) settingsChanged_ = 1;
    // Passed on in any case, since blocks in the channels may refer to the renamed item even when
    // no point does.
    for (CommHandle& c : comms_) c->RenameReferences(oldAddress, newAddress);
}

// Keeps the points that still lead to a block, in their order and with duplicates.
PointAddressList ControllerDefImpl::ValidPoints(const PointAddressList& list) {
    PointAddressList valid;
    for (const PointAddress& e : list) {
        const int32_t c = IndexOfCommForAddress(e.commName);
        if (c < 0) continue;
        CommDef* comm = CommAt(c);
        // On channel 0 the device address of the point is ignored: the internal device is taken
        // whatever the address says.
        DeviceDef* device =
            c == 0 ? comm->DeviceAt(0) : comm->DeviceAt(comm->IndexOfDeviceByAddress(e.deviceAddress));
        if (!device || device->IndexOfBlockByName(e.blockName) < 0) continue;
        valid.push_back(e);
    }
    return valid;
}

void ControllerDefImpl::SetImagePoints(PointAddressList list, bool report) {
    imagePoints_ = ValidPoints(list);
    if (report) Modified(kChangeControllerSettings);
}

void ControllerDefImpl::SetExtraSettings(ControllerExtraSettings settings) {
    extra_ = settings;
    Modified(kChangeControllerSettings);
}

void ControllerDefImpl::SetRecordPoints(PointAddressList list) {
    // Renewed even when the new list equals the old one.
    recordListTime_ = Now();
    recordPoints_ = ValidPoints(list);
    Modified(0);
}

void ControllerDefImpl::SetNumberSetting(uint32_t value) {
    numberSetting_ = value;
    settingsChanged_ = 1;
}

// Counts the recorded points once more for each device that is a copy of the device they belong
// to. Three points on device 5, with two copies of it on that channel, give 6.
int32_t ControllerDefImpl::CountCopiedRecordPoints() {
    std::vector<PointAddress> devices;
    // Each entry is copied, so lowering its level to compare whole devices leaves the stored
    // points unchanged.
    for (PointAddress e : recordPoints_) {
        e.level = kLevelDevice;
        bool known = false;
        // Each device is entered once; a duplicate would multiply the total below.
        for (const PointAddress& d : devices) known = known || d.Equals(e);
        if (!known) devices.push_back(e);
    }
    int32_t total = 0;
    for (CommHandle& comm : comms_) {
        for (int32_t i = 0; i < comm->DeviceCount(); ++i) {
            DeviceDef* device = comm->DeviceAt(i);
            for (const PointAddress& d : devices) {
                if (!NameMatchesAddress(comm->GetName(), d.commName, true) ||
                    !device->IsCopyOf(d.deviceAddress))
                    continue;
                for (PointAddress e : recordPoints_) {
                    e.level = kLevelDevice;
                    total += e.Equals(d) ? 1 : 0;
                }
            }
        }
    }
    return total;
}

ControllerDef* CreateControllerDefFromStream(pStreamR* parent) {
    return new ControllerDefImpl(parent);
}

// Builds the same internal channel that the loading constructor adds to old default controllers;
// the two should stay alike.
ControllerDef* CreateDefaultController(uint32_t mode, uint8_t flag, const char* name) {
    auto* controller = new ControllerDefImpl(mode, flag, name);
    CommHandle internal(new CommDefImpl(kPortSerial, 1, kInternalCommChannel));
    // The list is empty here, so the channel takes index 0, which makes its first device the
    // internal one.
    controller->AddComm(internal, -1);
    internal->InsertDevice(DeviceHandle(CreateDefaultIODevice(kHwControllerIO, "IO", 247, 1)), -1);
    return controller;
}
