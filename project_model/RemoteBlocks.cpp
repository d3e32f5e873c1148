/*
 * Stores the blocks that read from or write to a remote point, and describes that point to callers
 * as a RemoteTarget. Both block kinds keep a RemoteInput, saved as a record nested in the block's
 * own record and followed by the block's inputs. Constructors and Save methods must go through the
 * same fields in the same order, and fields added later are read only from records of a high
 * enough version.
 */
#include "project_model/RemoteBlocks.h"

#include <cstring>

#include "project_model/ControlBlocks.h"
#include "project_model/RecordReading.h"
#include "project_model/TextFields.h"
#include "tools/tools_src/RecordStream.h"
#include "tools/tools_src/TextBasics.h"

using namespace blockrec;

const char kInternalCommName[] = "InternalComm";

namespace {

constexpr uint32_t kRemoteInputRecord = 1004;

template <size_t N>
void ReadString(pStreamR& r, char (&field)[N]) {
    r.ReadString(field, N);
}

void FillTarget(const RemoteInput& remote, bool digital, int32_t formatIndex, bool namedComm,
                RemoteTarget* out) {
    *out = RemoteTarget();
    // A nonzero sourceKind decides alone, whatever namedComm says. Function 0 stands for a default
    // here: 2 for a digital block and 3 for another, while a stored 6 stays 6.
    if (remote.sourceKind != 0) {
        out->kind = 1;
        out->device = remote.device;
        out->mbRegister = static_cast<int32_t>(remote.mbRegister);
        out->formatIndex = formatIndex;
        out->function = remote.function != 0 ? static_cast<int32_t>(remote.function) : (digital ? 2 : 3);
        CopyField(out->comm, remote.comm);
    } else if (namedComm) {
        // The function is not passed on for this kind; it keeps the value a fresh RemoteTarget
        // has.
        out->kind = 0;
        out->device = remote.device;
        CopyField(out->comm, remote.comm);
        CopyField(out->block, remote.block);
    } else {
        // Here it is the device that is left at its fresh value, and the function is passed as
        // stored, zero included.
        out->kind = 2;
        out->function = static_cast<int32_t>(remote.function);
        CopyField(out->comm, remote.comm);
        CopyField(out->block, remote.block);
    }
}

}  // namespace

// The order of these writes is the file layout that Load follows, including extText3 before
// extText2. A new field belongs at the end, with a higher version and a matching check in Load.
void RemoteInput::Save(pStreamW* parent) const {
    pStreamWChild w(parent, kRemoteInputRecord, kVersion);
    w.WriteBytes(comm, 32);
    w.WriteU32(static_cast<uint32_t>(device));
    w.WriteU32(sourceKind);
    w.WriteU32(mbRegister);
    WriteName16(&w, block);
    w.WriteU32(function);
    w.WriteU8(netFlag);
    w.WriteString(netName);
    w.WriteU32(netPort);
    w.WriteString(netHost);
    w.WriteString(extText1);
    w.WriteString(extText3);
    w.WriteString(extText2);
    w.WriteString(extText4);
    w.WriteString(extText5);
    w.WriteU32(extPort);
    w.WriteU32(netOption);
    w.WriteU8(extFlag);
}

void RemoteInput::Load(pStreamR* parent) {
    pStreamR r(parent);
    // An empty record leaves all the members as they were, netOption included.
    if (r.IsEmpty()) return;
    const int32_t v = r.Version();
    ReadFixedText(r, comm);
    r.Read32(&device);
    r.Read32(&sourceKind);
    r.Read32(&mbRegister);
    ReadName16(&r, block);
    // Each check admits the fields that came with that version. A record of version 123 gives
    // function and netFlag, but the net names, the port and the ext fields keep what they held,
    // and netOption is set to 1.
    if (v >= 107) r.Read32(&function);
    if (v >= 123) r.Read8(&netFlag);
    if (v >= 124) {
        ReadString(r, netName);
        r.Read32(&netPort);
        ReadString(r, netHost);
    }
    if (v >= 125) {
        ReadString(r, extText1);
        ReadString(r, extText3);
        ReadString(r, extText2);
        ReadString(r, extText4);
        ReadString(r, extText5);
        r.Read32(&extPort);
        r.Read32(&netOption);
    } else {
        netOption = 1;
    }
    if (v >= 126) r.Read8(&extFlag);
}

// The base constructor runs first and takes its part from blockRecord, so the record opened here
// is the one after it. Save writes in that same order.
RVFncBlkDef::RVFncBlkDef(pStreamR* blockRecord) : FncBlkDef(blockRecord) {
    pStreamR own(blockRecord);
    remote.Load(&own);
    ReadInputWithKind(&own, &input1);
    ReadInput(&own, &input2);
}

void RVFncBlkDef::Save(pStreamW* parent) {
    FncBlkDef::Save(parent);
    pStreamWChild w(parent, 1114, kVersion);  // RAV's tag for both read kinds
    remote.Save(&w);
    WriteInputWithKind(&w, input1);
    WriteInput(&w, input2);
}

void RVFncBlkDef::GetInputPins(InputPinList* out) {
    out->clear();
    AddPin(out, 1, 0.33, input1);
    AddPin(out, 1, 0.66, input2);
}

// The remote block's name is held as plain text and goes through its own helper. The inputs need
// the "::" because this method hides the free function of the same name.
void RVFncBlkDef::RenameInputSource(const char* oldName, const char* newName) {
    RenamePlainSource(remote.block, oldName, newName);
    ::RenameInputSource(input1, oldName, newName);
    ::RenameInputSource(input2, oldName, newName);
}

// For this kind a comm other than kInternalCommName counts as named, whatever the device number
// is.
void RVFncBlkDef::GetRemoteTarget(RemoteTarget* out) {
    FillTarget(remote, IsDigital(), valueFormat.formatIndex, std::strcmp(remote.comm, kInternalCommName) != 0,
               out);
}

// Follows a renamed or moved comm, device or block. The level of the old address lets at most one
// of the three cases apply, and everything down to that level must match. Renaming comm "A" to "B"
// at comm level changes the comm alone and keeps device and block.
void RVFncBlkDef::SetRemoteTarget(PointAddress oldAddress, PointAddress newAddress) {
    if (std::strcmp(remote.comm, oldAddress.commName) == 0 && oldAddress.level == kLevelComm)
        CopyField(remote.comm, newAddress.commName);
    if (std::strcmp(remote.comm, oldAddress.commName) == 0 && remote.device == oldAddress.deviceAddress &&
        oldAddress.level == kLevelDevice) {
        CopyField(remote.comm, newAddress.commName);
        remote.device = newAddress.deviceAddress;
    }
    if (std::strcmp(remote.comm, oldAddress.commName) == 0 && remote.device == oldAddress.deviceAddress &&
        std::strcmp(remote.block, oldAddress.blockName) == 0 && oldAddress.level == kLevelBlock) {
        CopyField(remote.comm, newAddress.commName);
        remote.device = newAddress.deviceAddress;
        CopyField(remote.block, newAddress.blockName);
    }
}

// Differs from the reading kind in its layout: three plain inputs come first and the one stored
// with its kind is last.
WRVFncBlkDef::WRVFncBlkDef(pStreamR* blockRecord) : FncBlkDef(blockRecord) {
    pStreamR own(blockRecord);
    remote.Load(&own);
    ReadInput(&own, &input1);
    ReadInput(&own, &input2);
    ReadInput(&own, &input3);
    ReadInputWithKind(&own, &input4);
}

void WRVFncBlkDef::Save(pStreamW* parent) {
    FncBlkDef::Save(parent);
    pStreamWChild w(parent, 1136, kVersion);  // WAV's tag for both write kinds
    remote.Save(&w);
    WriteInput(&w, input1);
    WriteInput(&w, input2);
    WriteInput(&w, input3);
    WriteInputWithKind(&w, input4);
}

void WRVFncBlkDef::GetInputPins(InputPinList* out) {
    out->clear();
    AddPin(out, 1, 0.22, input1);
    AddPin(out, 1, 0.42, input2);
    AddPin(out, 1, 0.62, input3);
    AddPin(out, 1, 0.82, input4);
}

void WRVFncBlkDef::RenameInputSource(const char* oldName, const char* newName) {
    RenamePlainSource(remote.block, oldName, newName);
    for (BlockInputRef* in : {&input2, &input3, &input4, &input1}) ::RenameInputSource(*in, oldName, newName);
}

// For this kind the device number decides: with sourceKind 0, device 0 gives target kind 2 and any
// other device gives kind 0.
void WRVFncBlkDef::GetRemoteTarget(RemoteTarget* out) {
    FillTarget(remote, IsDigital(), valueFormat.formatIndex, remote.device != 0, out);
}

// Returns false and leaves out untouched for other block types and for a null block, since
// dynamic_cast gives null for null.
bool GetBlockRemoteTarget(FncBlkDef* block, RemoteTarget* out) {
    if (auto* rv = dynamic_cast<RVFncBlkDef*>(block)) {
        rv->GetRemoteTarget(out);
        return true;
    }
    if (auto* wrv = dynamic_cast<WRVFncBlkDef*>(block)) {
        wrv->GetRemoteTarget(out);
        return true;
    }
    return false;
}
