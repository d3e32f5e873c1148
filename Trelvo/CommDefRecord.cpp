/*
 * Converts the upload application's comm definition to nested typed records and back. Saving
 * writes a name record, then a channel record holding the port record, which in turn holds one
 * child record for each kind of port settings. Loading walks the same nesting in the same order
 * into a local copy, and hands that over once the channel and port records have checked out. Field
 * order, array sizes and record versions make up the stored layout, so a change in the save path
 * needs its match in the load path.
 */
#include "Trelvo/CommDefRecord.h"

#include <cstring>

#include "Trelvo/ProtectedText.h"
#include "project_model/OVDef.h"
#include "tools/tools_src/RecordStream.h"
#include "tools/tools_src/TextBasics.h"

namespace {

// The saver gives each record its type and version. The loader picks the settings reader by type,
// and of the versions it consults just the serial record's.
constexpr uint32_t kChannelRecord = 3002;
constexpr uint32_t kChannelVersion = 107;
constexpr uint32_t kPortRecord = 5000;
constexpr uint32_t kPortVersion = 105;
constexpr uint32_t kSerialRecord = 5002;
constexpr uint32_t kSerialVersion = 104;
constexpr uint32_t kGatewayRecord = 5003;
constexpr uint32_t kTarselRecord = 5004;
constexpr uint32_t kOndrelRecord = 5005;
constexpr uint32_t kServerGatewayRecord = 5006;
constexpr uint32_t kSettingsVersion = 101;

class ChannelName : public OVDef {
public:
    int32_t GetDefKind() override { return kDefComm; }
};

// Goes through a raw buffer so that a short read returns false with the field's earlier value
// intact. The last byte is forced to zero: a 32-byte field yields at most 31 characters, even if
// the stored bytes have no terminator.
template <size_t N>
bool ReadField(pStreamR* r, char (&field)[N]) {
    char raw[N];
    if (r->ReadBytes(raw, static_cast<int32_t>(N)) != static_cast<int32_t>(N)) return false;
    std::memcpy(field, raw, N);
    field[N - 1] = 0;
    return true;
}

// Writes the full array size whatever the text's length. The zeroed buffer keeps leftover bytes
// behind the terminator out of the file.
template <size_t N>
void WriteField(pStreamW* w, const char (&field)[N]) {
    char raw[N] = {};
    CopyText(raw, field);
    w->WriteBytes(raw, static_cast<int32_t>(N));
}

// Baud and time-out are read in every version and then replaced where the version is too old for
// them. Version 101 gives 19200 baud, 500 ms and parity 'N'; version 102 keeps its stored baud;
// version 103 also keeps its time-out; from 104 on the parity is read too.
void LoadSerial(pStreamR* r, SerialPortSettings* s) {
    if (!ReadField(r, s->portName)) return;
    r->Read32(&s->baud);
    r->Read32(&s->timeOutMs);
    if (r->Version() < 102) s->baud = 19200;
    if (r->Version() < 103) s->timeOutMs = 500;
    int32_t parity = 'N';
    if (r->Version() >= 104) r->Read32(&parity);
    s->parity = static_cast<uint8_t>(parity & 0xFF);
}

void LoadServerGateway(pStreamR* r, ServerGatewaySettings* s) {
    ReadField(r, s->host);
    r->Read32(&s->port);
    ReadField(r, s->userName);
    char stored[256] = {};
    if (ReadField(r, stored)) CopyText(s->password, UnprotectText(stored).c_str());
    r->Read32(&s->networkId);
}

}  // namespace

void SaveCommDefRecord(pStreamW* parent, const UploadCommDef& def, std::string* warning) {
    ChannelName name;
    name.SetName(def.name);
    name.flag = def.flag;
    name.SaveOVDef(parent);

    pStreamWChild channel(parent, kChannelRecord, kChannelVersion);
    channel.WriteI64(def.portStamp);
    channel.WriteI64(def.deviceListStamp);
    WriteField(&channel, def.name);
    channel.WriteU8(def.flag);
    channel.WriteU32(0);  // no devices

    pStreamWChild port(&channel, kPortRecord, kPortVersion);
    port.WriteU32(def.portKind);
    {
        // Each settings record lives in its own block, so its writer is destroyed before the next
        // one is made on the same port record.
        pStreamWChild w(&port, kSerialRecord, kSerialVersion);
        WriteField(&w, def.serial.portName);
        w.WriteU32(def.serial.baud);
        w.WriteU32(def.serial.timeOutMs);
        // The sign extension is undone by the mask in LoadSerial: a parity byte of 200 is written
        // as -56 and comes back as 200.
        w.WriteI32(static_cast<int8_t>(def.serial.parity));
    }
    {
        pStreamWChild w(&port, kGatewayRecord, kSettingsVersion);
        WriteField(&w, def.gateway.host);
        w.WriteU32(def.gateway.port);
    }
    {
        pStreamWChild w(&port, kTarselRecord, kSettingsVersion);
        WriteField(&w, def.tarsel.loginText1);
        WriteField(&w, def.tarsel.loginText2);
        WriteField(&w, def.tarsel.serviceHost);
        w.WriteU32(def.tarsel.servicePort);
        w.WriteU32(def.tarsel.targetId);
        w.WriteU8(def.tarsel.toDevice);
    }
    {
        pStreamWChild w(&port, kOndrelRecord, kSettingsVersion);
        WriteField(&w, def.ondrel.portName);
        w.WriteU32(def.ondrel.number);
    }
    {
        pStreamWChild w(&port, kServerGatewayRecord, kSettingsVersion);
        WriteField(&w, def.serverGateway.host);
        w.WriteU32(def.serverGateway.port);
        WriteField(&w, def.serverGateway.userName);
        char stored[256] = {};
        if (def.serverGateway.password[0]) {
            std::string sealed;
            // The sealed text must leave room for its terminator, so 255 characters fit and 256 do
            // not. In that case, or when sealing fails, the field stays zeroed and the caller is
            // warned; the plain password is never written in its place.
            if (ProtectText(def.serverGateway.password, &sealed) && sealed.size() < sizeof stored) {
                CopyText(stored, sealed.c_str());
            } else if (warning) {
                *warning = "The server gateway password could not be stored protected and was not saved.";
            }
        }
        // Written even when there is no password, because the network id behind it is found by
        // position.
        w.WriteBytes(stored, sizeof stored);
        w.WriteU32(def.serverGateway.networkId);
    }
}

bool LoadCommDefRecord(pStreamR* parent, UploadCommDef* def) {
    UploadCommDef read;
    ChannelName name;
    // The name record has to be read to bring the cursor to the channel record. The name that is
    // kept comes from the channel record itself.
    name.LoadOVDef(parent);
    pStreamR channel(parent);
    if (channel.IsEmpty()) return false;
    uint32_t deviceCount = 0;
    // Each read returns its byte count, so a record that ends early is rejected here before
    // anything reaches the caller's definition.
    if (channel.Read64(&read.portStamp) != 8 || channel.Read64(&read.deviceListStamp) != 8 ||
        !ReadField(&channel, read.name) || channel.Read8(&read.flag) != 1 ||
        channel.Read32(&deviceCount) != 4)
        return false;
    // The upload application's channel never holds devices; one that does is not ours to read.
    if (deviceCount != 0) return false;
    pStreamR port(&channel);
    if (port.Type() != kPortRecord || port.Read32(&read.portKind) != 4) return false;
    // One pass for each of the five kinds the saver writes. The type decides which settings are
    // filled, so their order does not matter; a kind that is absent keeps its defaults, and a
    // foreign record uses up one of the five passes.
    for (int i = 0; i < 5; ++i) {
        pStreamR r(&port);
        if (r.IsEmpty()) break;
        switch (r.Type()) {
            case kSerialRecord:
                LoadSerial(&r, &read.serial);
                break;
            case kGatewayRecord:
                ReadField(&r, read.gateway.host);
                r.Read32(&read.gateway.port);
                break;
            case kTarselRecord:
                ReadField(&r, read.tarsel.loginText1);
                ReadField(&r, read.tarsel.loginText2);
                ReadField(&r, read.tarsel.serviceHost);
                r.Read32(&read.tarsel.servicePort);
                r.Read32(&read.tarsel.targetId);
                r.Read8(&read.tarsel.toDevice);
                break;
            case kOndrelRecord:
                ReadField(&r, read.ondrel.portName);
                r.Read32(&read.ondrel.number);
                break;
            case kServerGatewayRecord:
                LoadServerGateway(&r, &read.serverGateway);
                break;
            default:
                break;  // a foreign record: that kind keeps its defaults
        }
    }
    *def = read;
    return true;
}
