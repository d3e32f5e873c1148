// The commands of a remote controller: each is one request record and, on success, the reply fields
// read in the order the server writes them. Reads never pass the reply's body; a field the reply
// does not reach keeps what it held.

#include <algorithm>
#include <cstring>

#include "device_access/DeviceProtocol.h"
#include "network_controller/ControllerRTBase.h"
#include "network_controller/ControllerRTRemote.h"
#include "network_controller/RemoteCommandIds.h"
#include "runtime/ControllerStatus.h"
#include "runtime/NewDeviceAddress.h"
#include "tools/tools_src/ByteStream.h"
#include "tools/tools_src/NameList.h"
#include "transports/modbus_tcp/ModbusTcp.h"

namespace {

constexpr char kOutOfDateText[] = "The Kirrel's version is out-of-date";
// Each is the lowest server version that a command accepts, passed as minServerVersion. Below it
// CommandLocked answers kRTNotFound and sends nothing.
constexpr int32_t kRecordingSettingsVersion = 131;
constexpr int32_t kRecListVersion = 132;
// A value list the server sends back is never taken longer than this.
constexpr uint32_t kMaxReplyItems = 1u << 20;

// Writes seven 16-bit values with the day of the week between month and day, the order DevReadRTC
// reads them in. Milliseconds are not sent.
void WriteTime(pStreamW* w, const SYSTEMTIME& t) {
    for (uint16_t v : {t.wYear, t.wMonth, t.wDayOfWeek, t.wDay, t.wHour, t.wMinute, t.wSecond})
        w->WriteU16(v);
}

void WriteBlocks(pStreamW* w, const std::vector<int32_t>& blocks) {
    w->WriteU32(static_cast<uint32_t>(blocks.size()));
    for (int32_t b : blocks) w->WriteI32(b);
}

}  // namespace

// Holds requestLock_ for the whole exchange and leaves the work to CommandLocked. A method with
// more to do under the same lock, such as SetPassword or Reset, takes it itself and calls
// CommandLocked directly.
StatusText ControllerRTRemote::Command(uint32_t id, uint32_t version, uint32_t timeoutMs,
                                       const WriteBody& write, const ReadBody& read,
                                       int32_t minServerVersion) {
    std::lock_guard<std::recursive_mutex> guard(requestLock_);
    return CommandLocked(id, version, timeoutMs, write, read, minServerVersion);
}

// Sends one request and waits for its answer; the caller must hold requestLock_. write adds the
// request's body and read takes the reply's fields, and either may be null. Both run before this
// returns, which is why the commands below can capture their arguments by reference.
StatusText ControllerRTRemote::CommandLocked(uint32_t id, uint32_t version, uint32_t timeoutMs,
                                             const WriteBody& write, const ReadBody& read,
                                             int32_t minServerVersion) {
    // A minimum of 0 skips the check. With 131, a server at version 130 is turned away before a
    // request is built, and one at 131 passes.
    if (minServerVersion && ServerVersion() < minServerVersion)
        return StatusText(kRTNotFound, kOutOfDateText);
    std::unique_ptr<bStreamPlus> request(CreatebStreamPlus(4096));
    {
        pStreamWriter writer(request.get(), id, version);
        if (write) write(&writer);
    }
    std::unique_ptr<RemoteReply> reply;
    StatusText result = Transaction(id, request.get(), &reply, timeoutMs, 0);
    // A missing or empty reply does not turn success into failure: the caller gets kRTDone with
    // its outputs untouched. Outputs that matter should therefore be set before the call.
    if (result.code == kRTDone && reply && !reply->record.IsEmpty() && read) read(&reply->record);
    return result;
}

StatusText ControllerRTRemote::SetPassword(const char* oldPassword, const char* newPassword) {
    char kept[256] = {};
    std::snprintf(kept, sizeof kept, "%s", newPassword ? newPassword : "");
    // Taken here rather than in Command, so that no other command can run between the change on
    // the server and the update of the kept password.
    std::lock_guard<std::recursive_mutex> guard(requestLock_);
    StatusText result = CommandLocked(
        kRcSetPassword, kRcVersion, 3000,
        [&](pStreamW* w) {
            w->WriteString(oldPassword);
            w->WriteString(newPassword);
        },
        nullptr, 0);
    if (result.code == kRTDone) {
        // Later connections log in with the new password too, not only this one.
        SetPasswordKept(kept);
        std::lock_guard<std::mutex> client(clientLock_);
        // SetName receives the password here. The open client, if there is one, must learn it too,
        // and clientLock_ guards the pointer meanwhile.
        if (client_) client_->SetName(kept);
    }
    return result;
}

StatusText ControllerRTRemote::ValidatePassword(const char* password) {
    return Command(
        kRcValidatePassword, kRcVersion, 3000, [&](pStreamW* w) { w->WriteString(password); }, nullptr);
}

StatusText ControllerRTRemote::Reset() {
    std::lock_guard<std::recursive_mutex> guard(requestLock_);
    StatusText result = CommandLocked(kRcReset, kRcVersion, 10000, nullptr, nullptr, 0);
    // Runs whether or not the reset succeeded, and still under requestLock_, so no other command
    // comes between the reset and the loss of the connection.
    LoseConnection();
    return result;
}

StatusText ControllerRTRemote::ClearProg() {
    return RTNotImplemented();
}

StatusText ControllerRTRemote::StartRecorder() {
    return RTNotImplemented();
}

// Succeeds without sending anything, as DevScanRelease does, so the result says nothing about
// scanning on the controller.
StatusText ControllerRTRemote::DevScanHold(PointAddress) {
    return RTDone();
}

StatusText ControllerRTRemote::DevScanRelease(PointAddress) {
    return RTDone();
}

StatusText ControllerRTRemote::DirtyNV(PointAddress, uint8_t*, uint64_t*) {
    return RTNotSupported();
}

// The old stamp goes before the new one. StopRecord sends the same body, so the command id alone
// tells the two apart.
StatusText ControllerRTRemote::StartRecord(uint64_t oldStamp, uint64_t newStamp) {
    return Command(
        kRcStartRecord, kRcVersion114, 3000,
        [&](pStreamW* w) {
            w->WriteU64(oldStamp);
            w->WriteU64(newStamp);
        },
        nullptr);
}

StatusText ControllerRTRemote::StopRecord(uint64_t oldStamp, uint64_t newStamp) {
    return Command(
        kRcStopRecord, kRcVersion114, 3000,
        [&](pStreamW* w) {
            w->WriteU64(oldStamp);
            w->WriteU64(newStamp);
        },
        nullptr);
}

StatusText ControllerRTRemote::SetRecordingRate(int32_t rate, uint64_t oldStamp, uint64_t newStamp) {
    return Command(
        kRcSetRecordingRate, kRcVersion114, 3000,
        [&](pStreamW* w) {
            w->WriteI32(rate);
            w->WriteU64(oldStamp);
            w->WriteU64(newStamp);
        },
        nullptr);
}

// The body's order differs from the parameters': the stamp goes out right after the points, ahead
// of value and the two texts.
StatusText ControllerRTRemote::SetRecordingSettings(std::vector<PointAddress> points, uint32_t value,
                                                    const char* text1, const char* text2, uint64_t stamp) {
    StatusText result = Command(
        kRcSetRecordingSettings, kRcVersion, 3000,
        [&](pStreamW* w) {
            WritePointAddressList(w, points);
            w->WriteU64(stamp);
            w->WriteU32(value);
            w->WriteString(text1);
            w->WriteString(text2);
        },
        nullptr, kRecordingSettingsVersion);
    if (result.code == kRTDone) SetFetchStarted(false);
    return result;
}

StatusText ControllerRTRemote::SetCloudHistName(const char* accountName, const char* historyName,
                                                uint64_t oldStamp, uint64_t newStamp) {
    // The names are kept on this side before the request goes out, so they hold the new values
    // whatever the server answers. Null becomes an empty string in this copy; the request gets the
    // pointers as they came.
    SetCloudHistNames(accountName ? accountName : "", historyName ? historyName : "");
    StatusText result = Command(
        kRcSetCloudHistName, kRcVersion, 3000,
        [&](pStreamW* w) {
            w->WriteString(accountName);
            w->WriteString(historyName);
            w->WriteU64(oldStamp);
            w->WriteU64(newStamp);
        },
        nullptr);
    if (result.code == kRTDone) SetFetchStarted(false);
    return result;
}

// The unnamed second argument has no effect: the request has no body. A server older than 132
// gives kRTNotFound and leaves the list alone.
StatusText ControllerRTRemote::GetRecList(std::vector<PointAddress>* points, uint32_t) {
    return Command(
        kRcGetRecList, kRcVersion, 4000, nullptr, [&](pStreamR* r) { ReadPointAddressList(points, r); },
        kRecListVersion);
}

StatusText ControllerRTRemote::GetRecInfo(RecInfo* info) {
    return Command(
        kRcGetRecInfo, kRcVersion, 4000, nullptr,
        [&](pStreamR* r) {
            r->Read64(&info->recordingStamp);
            r->Read32(&info->recordRate);
            r->Read8(&info->recording);
            r->ReadString(info->accountName, sizeof info->accountName);
            r->ReadString(info->historyName, sizeof info->historyName);
        },
        kRecordingSettingsVersion);
}

StatusText ControllerRTRemote::ForceHistSend(uint32_t* value) {
    return Command(
        kRcForceHistSend, kRcVersion113, 20000, nullptr, [&](pStreamR* r) { r->Read32(value); },
        kRecListVersion);
}

StatusText ControllerRTRemote::GetHistSendInfo(uint32_t* value1, uint32_t* value2, uint8_t* flag1,
                                               uint8_t* flag2) {
    // Values and flags alternate in the reply, unlike in the parameter list: value1, flag1,
    // value2, flag2.
    return Command(kRcGetHistSendInfo, kRcVersion, 10000, nullptr, [&](pStreamR* r) {
        r->Read32(value1);
        r->Read8(flag1);
        r->Read32(value2);
        r->Read8(flag2);
    });
}

StatusText ControllerRTRemote::Ping() {
    return Command(kRcPing, kRcVersion, 3000, nullptr, nullptr);
}

StatusText ControllerRTRemote::GetCloudHistDataName() {
    return Command(
        kRcGetCloudHistDataName, kRcVersion, 3000, nullptr,
        [&](pStreamR* r) {
            char name[256] = {}, account[256] = {}, server[256] = {};
            // The name precedes the account here, while SetCloudHistNames takes the account first.
            r->ReadString(name, sizeof name);
            r->ReadString(account, sizeof account);
            // Replies older than version 101 carry no server name, so the host from the settings
            // stands in.
            if (r->Version() >= 101)
                r->ReadString(server, sizeof server);
            else
                std::snprintf(server, sizeof server, "%s", settings_.cloudHistServerHost.c_str());
            SetCloudHistNames(account, name);
            SetCloudHistServer(server);
        },
        0);
}

// Returns the blob itself, not a status: null when the command failed or the reply was empty, with
// the error text only posted as a message. The pointer passes to the caller, and nothing here
// releases it.
Blob* ControllerRTRemote::DevGetHistData(PointAddress device, uint64_t from, uint64_t to, uint32_t interval,
                                         const NameList* points) {
    Blob* blob = nullptr;
    const StatusText result = Command(
        kRcDevGetHistData, kRcVersion, 3000,
        [&](pStreamW* w) {
            device.Save(w);
            w->WriteU64(from);
            w->WriteU64(to);
            w->WriteU32(interval);
            EmptyNameList empty;
            (points ? points : static_cast<const NameList*>(&empty))->Save(w);
        },
        [&](pStreamR* r) { r->ReadBlob(&blob); }, 0);
    if (result.code != kRTDone) PostMsg(8, "DevGetHistData Error  ::  %s", result.text);
    return blob;
}

// info needs room for 12 bytes: three read one by one, then a run of 9 from offset 3.
StatusText ControllerRTRemote::DevGetPreconfig(PointAddress device, uint8_t* info) {
    return Command(
        kRcDevGetPreconfig, kRcVersion, 4000, [&](pStreamW* w) { device.Save(w); },
        [&](pStreamR* r) {
            r->Read8(info);
            r->Read8(info + 1);
            r->Read8(info + 2);
            r->ReadBytes(info + 3, 9);
        });
}

StatusText ControllerRTRemote::DevChangeAddress(PointAddress device, int32_t newAddress) {
    StatusText refusal;
    if (!NewDeviceAddressAllowed(newAddress, &refusal)) return refusal;
    return Command(
        kRcDevChangeAddress, kRcVersion, 4000,
        [&](pStreamW* w) {
            device.Save(w);
            w->WriteI32(newAddress);
        },
        nullptr);
}

// Hands over a new array that the caller must release with delete[]. When the command fails, or
// the count in the reply does not pass the check, *data and *size are not assigned, so set them
// beforehand.
StatusText ControllerRTRemote::DevRefreshNVs(PointAddress device, uint8_t** data, int32_t* size) {
    return Command(
        kRcDevRefreshNVs, kRcVersion, 3000, [&](pStreamW* w) { device.Save(w); },
        [&](pStreamR* r) {
            uint32_t n = 0;
            // The count is believed only as far as the reply holds bytes.
            if (!r->Read32(&n) || n > r->Remaining()) return;
            // One byte is allocated for a count of 0, so an empty answer still gives a pointer,
            // with a size of 0.
            auto* bytes = new uint8_t[n ? n : 1];
            r->ReadBytes(bytes, static_cast<int32_t>(n));
            *data = bytes;
            *size = static_cast<int32_t>(n);
        });
}

StatusText ControllerRTRemote::SetScanMode(PointAddress device, int32_t mode, uint64_t oldStamp,
                                           uint64_t newStamp) {
    return Command(
        kRcSetScanMode, kRcVersion113, 3000,
        [&](pStreamW* w) {
            device.Save(w);
            w->WriteI32(mode);
            w->WriteU64(oldStamp);
            w->WriteU64(newStamp);
        },
        nullptr);
}

StatusText ControllerRTRemote::DevReadRTC(PointAddress device, SYSTEMTIME* time) {
    return Command(
        kRcDevReadRTC, kRcVersion, 4000, [&](pStreamW* w) { device.Save(w); },
        [&](pStreamR* r) {
            // Matches WriteTime's order. wMilliseconds is not in the reply and keeps the caller's
            // value.
            for (uint16_t* f : {&time->wYear, &time->wMonth, &time->wDayOfWeek, &time->wDay, &time->wHour,
                                &time->wMinute, &time->wSecond})
                r->Read16(f);
        });
}

StatusText ControllerRTRemote::DevWriteRTC(PointAddress device, SYSTEMTIME time) {
    return Command(
        kRcDevWriteRTC, kRcVersion, 4000,
        [&](pStreamW* w) {
            device.Save(w);
            WriteTime(w, time);
        },
        nullptr);
}

StatusText ControllerRTRemote::DevGetNpoints(PointAddress device, int32_t value, uint64_t from, uint64_t to,
                                             int32_t* count) {
    return Command(
        kRcDevGetNpoints, kRcVersion, 3000,
        [&](pStreamW* w) {
            device.Save(w);
            w->WriteI32(value);
            w->WriteU64(from);
            w->WriteU64(to);
        },
        [&](pStreamR* r) { r->Read32(count); });
}

StatusText ControllerRTRemote::FlashStatus(PointAddress device, int32_t* a, int32_t* b, int32_t* c,
                                           int32_t* d, int32_t* e) {
    return Command(
        kRcFlashStatus, kRcVersion, 3000, [&](pStreamW* w) { device.Save(w); },
        [&](pStreamR* r) {
            for (int32_t* f : {a, b, c, d, e}) r->Read32(f);
        });
}

// *log must already point to a buffer of 256 bytes; despite the char**, this method allocates
// nothing.
StatusText ControllerRTRemote::GetFlashLog(PointAddress device, char** log) {
    return Command(
        kRcGetFlashLog, kRcVersion, 3000, [&](pStreamW* w) { device.Save(w); },
        [&](pStreamR* r) { r->ReadString(*log, 256); });
}

StatusText ControllerRTRemote::CancelFlash(PointAddress device) {
    return Command(
        kRcCancelFlash, kRcVersion, 3000, [&](pStreamW* w) { device.Save(w); }, nullptr);
}

StatusText ControllerRTRemote::CommGetStatus(PointAddress comm, uint8_t* synced) {
    return Command(
        kRcCommGetStatus, kRcVersion, 3000, [&](pStreamW* w) { comm.Save(w); },
        [&](pStreamR* r) { r->Read8(synced); });
}

StatusText ControllerRTRemote::DevGetStatus(PointAddress device, uint8_t* scanning) {
    return Command(
        kRcDevGetStatus, kRcVersion, 3000, [&](pStreamW* w) { device.Save(w); },
        [&](pStreamR* r) { r->Read8(scanning); });
}

StatusText ControllerRTRemote::CommMBTransaction(PointAddress comm, int32_t address, const uint8_t* pdu,
                                                 int32_t length, MBResult** result, uint8_t expectReply) {
    // A null pdu or a length of 0 or less becomes 0, so the length on the wire matches the bytes
    // that follow: with length -1 the request says 0 and carries none.
    const int32_t n = pdu && length > 0 ? length : 0;
    return Command(
        kRcCommMBTransaction, kRcVersion, 4000,
        [&](pStreamW* w) {
            comm.Save(w);
            w->WriteI32(address);
            w->WriteI32(n);
            if (n) w->WriteBytes(pdu, n);
            w->WriteU8(expectReply);
        },
        [&](pStreamR* r) { *result = ReadMBResult(r); });
}

StatusText ControllerRTRemote::CommScanIdent(PointAddress comm, int32_t address, DevIdent* ident) {
    return Command(
        kRcCommScanIdent, kRcVersion, 4000,
        [&](pStreamW* w) {
            comm.Save(w);
            w->WriteI32(address);
        },
        [&](pStreamR* r) {
            r->Read32(&ident->serialNumber);
            r->Read8(&ident->hardwareCode);
            r->Read8(&ident->hardwareByte2);
            r->Read8(&ident->versionMajor);
            r->Read8(&ident->versionMinor);
            r->Read64(&ident->programId);
            // The three texts have fixed lengths in the reply, taken from the arrays in DevIdent;
            // resizing one would shift every field after it. The bytes are copied as they come,
            // and no NUL is added.
            r->ReadBytes(ident->programName, sizeof ident->programName);
            r->ReadBytes(ident->secondText, sizeof ident->secondText);
            r->ReadBytes(ident->thirdText, sizeof ident->thirdText);
            r->Read8(&ident->flag);
            r->Read8(&ident->lastByte);
            r->Read8(&ident->scanning);
        });
}

StatusText ControllerRTRemote::CommSendReset(PointAddress comm, int32_t address) {
    return Command(
        kRcCommSendReset, kRcVersion, 4000,
        [&](pStreamW* w) {
            comm.Save(w);
            w->WriteI32(address);
        },
        nullptr);
}

StatusText ControllerRTRemote::DevGetV(PointAddress point, float* value) {
    return Command(
        kRcDevGetV, kRcVersion, 3000, [&](pStreamW* w) { point.Save(w); },
        [&](pStreamR* r) { r->Read32(value); });
}

StatusText ControllerRTRemote::DevSetV(PointAddress point, float value) {
    return Command(
        kRcDevSetV, kRcVersion, 4000,
        [&](pStreamW* w) {
            point.Save(w);
            w->WriteFloat(value);
        },
        nullptr);
}

StatusText ControllerRTRemote::DevSetBlkAutoManV(PointAddress point, uint8_t value) {
    return Command(
        kRcDevSetBlkAutoManV, kRcVersion, 4000,
        [&](pStreamW* w) {
            point.Save(w);
            w->WriteU8(value);
        },
        nullptr);
}

// *count goes in as the room in flags and comes out as the number of flags stored. It is set to 0
// before the request, so a failed command reports none.
StatusText ControllerRTRemote::DevGetBlukAutoManV(PointAddress device, int32_t* count, uint8_t* flags) {
    // The caller's room bounds what the reply may store.
    const uint32_t room = *count > 0 ? static_cast<uint32_t>(*count) : 0;
    *count = 0;
    return Command(
        kRcDevGetBlukAutoManV, kRcVersion, 3000, [&](pStreamW* w) { device.Save(w); },
        [&](pStreamR* r) {
            uint32_t n = 0;
            if (!r->Read32(&n)) return;
            // The smallest bound wins: a reply claiming 20 flags, with 12 bytes left and room for
            // 16, stores 12.
            n = std::min({n, room, r->Remaining()});
            r->ReadBytes(flags, static_cast<int32_t>(n));
            *count = static_cast<int32_t>(n);
        });
}

StatusText ControllerRTRemote::DevSaveNV(PointAddress device) {
    return Command(
        kRcDevSaveNV, kRcVersion, 3000, [&](pStreamW* w) { device.Save(w); }, nullptr);
}

StatusText ControllerRTRemote::DevClearNV(PointAddress device) {
    return Command(
        kRcDevClearNV, kRcVersion, 3000, [&](pStreamW* w) { device.Save(w); }, nullptr);
}

StatusText ControllerRTRemote::DevGetVs(const std::vector<PointAddress>* points, float* values) {
    const size_t n = points ? points->size() : 0;
    return Command(
        kRcDevGetVs, kRcVersion, 3000,
        [&](pStreamW* w) {
            w->WriteU32(static_cast<uint32_t>(n));
            for (size_t i = 0; i < n; ++i) (*points)[i].Save(w);
        },
        [&](pStreamR* r) {
            // The reply has no count of its own: values match the points by position, so values
            // needs one slot per point. A short reply leaves the remaining slots as they were.
            for (size_t i = 0; i < n; ++i) r->Read32(&values[i]);
        });
}

// Gets its values back as DevGetVs does, but names each point by a path instead of an address.
// Each path travels as a record of its own inside a blob.
StatusText ControllerRTRemote::DevGetVsSM(const std::vector<PointNamePath>* points, float* values) {
    const size_t n = points ? points->size() : 0;
    return Command(
        kRcDevGetVsSM, kRcVersion, 3000,
        [&](pStreamW* w) {
            w->WriteU32(static_cast<uint32_t>(n));
            for (size_t i = 0; i < n; ++i) {
                const PointNamePath& p = (*points)[i];
                std::unique_ptr<bStreamPlus> element(CreatebStreamPlus(256));
                {
                    pStreamWriter e(element.get(), 3023, 100);
                    e.WriteI32(p.depth);
                    // Every part is written whatever the depth, so all path records have the same
                    // number of strings.
                    for (const char* part : p.part) {
                        char text[48] = {};
                        // Copies 47 bytes regardless of the text's length, so each part must be at
                        // least that large. The 48th byte stays 0 and ends the text even when the
                        // name fills the part.
                        std::memcpy(text, part, sizeof text - 1);
                        e.WriteString(text);
                    }
                }
                w->WriteBlob(element.get());
            }
        },
        [&](pStreamR* r) {
            for (size_t i = 0; i < n; ++i) r->Read32(&values[i]);
        });
}

// *count goes in as the size of values and comes out as the number stored, 0 if the command fails.
StatusText ControllerRTRemote::DevGetBulkV(PointAddress device, std::vector<int32_t> blockNumbers,
                                           int32_t* count, float* values) {
    const uint32_t sent = static_cast<uint32_t>(blockNumbers.size());
    // The caller's array holds one value per block number, and no more than it said it holds.
    const uint32_t room = std::min(sent, *count > 0 ? static_cast<uint32_t>(*count) : 0u);
    *count = 0;
    return Command(
        kRcDevGetBulkV, kRcVersion, 3000,
        [&](pStreamW* w) {
            device.Save(w);
            WriteBlocks(w, blockNumbers);
        },
        [&](pStreamR* r) {
            uint32_t n = 0;
            if (!r->Read32(&n)) return;
            // With 10 block numbers, a *count of 6 and a reply claiming 9 values, room is 6 and n
            // becomes 6.
            n = std::min({n, room, kMaxReplyItems});
            // Counts what was really read, since a reply may end early: with n at 6 but only 16
            // bytes left, the loop stops at 4.
            uint32_t stored = 0;
            while (stored < n && r->Read32(&values[stored])) ++stored;
            *count = static_cast<int32_t>(stored);
        });
}

StatusText ControllerRTRemote::DevSetBulkV(PointAddress device, std::vector<int32_t> blockNumbers,
                                           int32_t valueCount, const float* values) {
    // Null values or a negative count are sent as 0 values. The block numbers carry their own
    // count, and the two are not compared here, so matching them is up to the caller.
    const int32_t n = values && valueCount > 0 ? valueCount : 0;
    return Command(
        kRcDevSetBulkV, kRcVersion, 12000,
        [&](pStreamW* w) {
            device.Save(w);
            WriteBlocks(w, blockNumbers);
            w->WriteI32(n);
            for (int32_t i = 0; i < n; ++i) w->WriteFloat(values[i]);
        },
        nullptr);
}

// ReadControllerStatus resets *status before filling it, so a reply replaces the whole struct.
// Without a reply body the old contents stay.
StatusText ControllerRTRemote::CtrlGetStatus(ControllerStatus* status) {
    return Command(kRcCtrlGetStatus, kRcVersion, 3000, nullptr,
                   [&](pStreamR* r) { ReadControllerStatus(*status, *r); });
}
