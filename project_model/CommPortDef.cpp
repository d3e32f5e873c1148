/*
 * Holds the settings of every kind of port side by side, with the kind number telling which is in
 * use, and moves them to and from nested records. Setters report through Modified to the parent
 * handed to each part, and Load fills the fields without reporting. The order of the sub-records
 * is fixed, since loading opens them one after another. Cloning goes through the same save and
 * load path. The default serial timeout is read from the registry once and shared by later ports.
 */
#include "project_model/CommPortDef.h"

#include <cctype>
#include <climits>
#include <memory>
#include <string>

#include "project_model/OVDef.h"
#include "project_model/RecordReading.h"
#include "project_model/TextFields.h"
#include "tools/tools_src/ByteStream.h"
#include "tools/tools_src/RecordStream.h"
#include "tools/tools_src/RegistryKey.h"

namespace {

constexpr uint32_t kPortRecord = 5000;
constexpr uint32_t kPortVersion = 105;
constexpr uint32_t kSerialRecord = 5002;
constexpr uint32_t kGatewayRecord = 5003;
constexpr uint32_t kTarselRecord = 5004;
constexpr uint32_t kOndrelRecord = 5005;
constexpr uint32_t kServerRecord = 5006;
constexpr uint32_t kDefaultTimeOut = 500;

// Opens the next nested record; true when it is of the expected type.
bool OpenOwn(pStreamR* parent, pStreamR* out, uint32_t type) {
    *out = pStreamR(parent);
    // On false the calling Load returns at once and its fields keep the values they had, which for
    // a new port are the defaults.
    return !out->IsEmpty() && out->Type() == type;
}

}  // namespace

void PortSettingsBase::Modified() {
    // The parent is optional; settings without one change silently.
    if (parent_) parent_->Modified();
}

// --- serial ---

SerialPortImpl::SerialPortImpl(COMMPortDefParent* parent) : PortSettingsBase(parent) {
    SetDefaults();
}

// Assigns the fields directly instead of calling the setters, so constructing a port reports no
// change.
void SerialPortImpl::SetDefaults() {
    CopyField(portName_, "COM1");
    baud_ = 19200;
    timeOutMs_ = GetLocalCommTimeOut();
    parity_ = 'N';
}

// The report goes out before the field changes, so a listener that reads the value during the
// report still gets the old one. Setting an equal value reports too. The other setters here work
// the same way.
void SerialPortImpl::SetTimeOut(uint32_t ms) {
    Modified();
    timeOutMs_ = ms;
}

void SerialPortImpl::SetPortName(const char* n) {
    Modified();
    CopyField(portName_, n);
}

void SerialPortImpl::SetBaud(uint32_t baud) {
    Modified();
    baud_ = baud;
}

void SerialPortImpl::SetParity(uint8_t parity) {
    Modified();
    parity_ = parity;
}

// Older records are completed by version: 101 keeps only its port name and gets 19200 baud, 500 ms
// and parity N, while 103 keeps baud and timeout and gets parity N.
void SerialPortImpl::Load(pStreamR* parent) {
    pStreamR r;
    if (!OpenOwn(parent, &r, kSerialRecord)) return;
    const int32_t v = r.Version();
    ReadFixedText(r, portName_);
    r.Read32(&baud_);
    r.Read32(&timeOutMs_);
    // The fields were still read above, because the cursor has to move past them; only their
    // values are replaced.
    if (v < 102) baud_ = 19200;
    if (v < 103) timeOutMs_ = kDefaultTimeOut;
    int32_t parity = 'N';
    // The mask undoes the sign extension of Save: a byte of 200 is written as -56 and comes back
    // as 200. A failed read leaves the parity as it was.
    if (v >= 104 && r.Read32(&parity)) parity_ = static_cast<uint8_t>(parity & 0xFF);
    if (v < 104) parity_ = 'N';
}

void SerialPortImpl::Save(pStreamW* parent) const {
    pStreamWChild w(parent, kSerialRecord, 104);
    w.WriteBytes(portName_, sizeof portName_);
    w.WriteU32(baud_);
    w.WriteU32(timeOutMs_);
    // Goes through a signed byte, so values above 127 are stored as negative numbers.
    w.WriteI32(static_cast<int8_t>(parity_));
}

// --- Modbus TCP gateway ---

void MBGatewayImpl::SetHost(const char* host) {
    Modified();
    CopyField(host_, host);
}

void MBGatewayImpl::SetPort(uint32_t port) {
    Modified();
    port_ = port;
}

// Reads fields in the order Save writes them; a new field belongs at the end of both, with a
// higher version to tell old records apart.
void MBGatewayImpl::Load(pStreamR* parent) {
    pStreamR r;
    if (!OpenOwn(parent, &r, kGatewayRecord)) return;
    ReadFixedText(r, host_);
    r.Read32(&port_);
}

void MBGatewayImpl::Save(pStreamW* parent) const {
    pStreamWChild w(parent, kGatewayRecord, 101);
    w.WriteBytes(host_, sizeof host_);
    w.WriteU32(port_);
}

// --- Tarsel ---

void TarselImpl::SetLoginText1(const char* text) {
    Modified();
    CopyField(loginText1_, text);
}

void TarselImpl::SetLoginText2(const char* text) {
    Modified();
    CopyField(loginText2_, text);
}

void TarselImpl::SetTargetId(uint32_t id) {
    Modified();
    targetId_ = id;
}

void TarselImpl::SetServicePort(uint32_t port) {
    Modified();
    servicePort_ = port;
}

void TarselImpl::SetServiceHost(const char* host) {
    Modified();
    CopyField(serviceHost_, host);
}

void TarselImpl::SetToDevice(uint8_t toDevice) {
    Modified();
    toDevice_ = toDevice;
}

// The record order is not the order of the setters: both texts, the host, then port, id and the
// one-byte flag.
void TarselImpl::Load(pStreamR* parent) {
    pStreamR r;
    if (!OpenOwn(parent, &r, kTarselRecord)) return;
    ReadFixedText(r, loginText1_);
    ReadFixedText(r, loginText2_);
    ReadFixedText(r, serviceHost_);
    r.Read32(&servicePort_);
    r.Read32(&targetId_);
    r.Read8(&toDevice_);
}

void TarselImpl::Save(pStreamW* parent) const {
    pStreamWChild w(parent, kTarselRecord, 101);
    w.WriteBytes(loginText1_, sizeof loginText1_);
    w.WriteBytes(loginText2_, sizeof loginText2_);
    w.WriteBytes(serviceHost_, sizeof serviceHost_);
    w.WriteU32(servicePort_);
    w.WriteU32(targetId_);
    w.WriteU8(toDevice_);
}

// --- Ondrel ---

void OndrelImpl::SetPortName(const char* n) {
    Modified();
    CopyField(portName_, n);
}

void OndrelImpl::SetNumber(uint32_t number) {
    Modified();
    number_ = number;
}

void OndrelImpl::Load(pStreamR* parent) {
    pStreamR r;
    if (!OpenOwn(parent, &r, kOndrelRecord)) return;
    ReadFixedText(r, portName_);
    r.Read32(&number_);
}

void OndrelImpl::Save(pStreamW* parent) const {
    pStreamWChild w(parent, kOndrelRecord, 101);
    w.WriteBytes(portName_, sizeof portName_);
    w.WriteU32(number_);
}

// --- server gateway ---

void ServerGatewayImpl::SetHost(const char* host) {
    Modified();
    CopyField(host_, host);
}

void ServerGatewayImpl::SetPort(uint32_t port) {
    Modified();
    port_ = port;
}

void ServerGatewayImpl::SetUserName(const char* n) {
    Modified();
    CopyField(userName_, n);
}

void ServerGatewayImpl::SetPassword(const char* password) {
    Modified();
    CopyField(password_, password);
}

void ServerGatewayImpl::SetNetworkId(uint32_t id) {
    Modified();
    networkId_ = id;
}

void ServerGatewayImpl::Load(pStreamR* parent) {
    pStreamR r;
    if (!OpenOwn(parent, &r, kServerRecord)) return;
    ReadFixedText(r, host_);
    r.Read32(&port_);
    ReadFixedText(r, userName_);
    ReadFixedText(r, password_);
    r.Read32(&networkId_);
}

void ServerGatewayImpl::Save(pStreamW* parent) const {
    pStreamWChild w(parent, kServerRecord, 101);
    w.WriteBytes(host_, sizeof host_);
    w.WriteU32(port_);
    w.WriteBytes(userName_, sizeof userName_);
    w.WriteBytes(password_, sizeof password_);
    w.WriteU32(networkId_);
}

// --- the port definition ---

CommPortDefImpl::CommPortDefImpl(uint32_t kind, COMMPortDefParent* parent)
    : PortSettingsBase(parent),
      kind_(kind),
      serial_(parent),
      gateway_(parent),
      tarsel_(parent),
      ondrel_(parent),
      server_(parent) {}

// Delegates to the constructor by kind first, so each part has its defaults before loading and
// keeps them if its record does not open.
CommPortDefImpl::CommPortDefImpl(pStreamR* parent, COMMPortDefParent* owner) : CommPortDefImpl(0u, owner) {
    pStreamR r(parent);
    ReadSetField(r, &kind_, {"a channel's port"}, "the port kind", IsKnownPortKind, kPortKindSet);
    // All five are loaded whatever the kind, so the settings of a kind not in use survive a load
    // and save. The calls must keep the order of Save.
    serial_.Load(&r);
    gateway_.Load(&r);
    tarsel_.Load(&r);
    ondrel_.Load(&r);
    server_.Load(&r);
}

void CommPortDefImpl::Save(pStreamW* parent) const {
    pStreamWChild w(parent, kPortRecord, kPortVersion);
    w.WriteU32(kind_);
    serial_.Save(&w);
    gateway_.Save(&w);
    tarsel_.Save(&w);
    ondrel_.Save(&w);
    server_.Save(&w);
}

// Changes the number alone; the settings of each kind stay, so switching back finds them
// unchanged.
void CommPortDefImpl::SetKind(uint32_t kind) {
    Modified();
    kind_ = kind;
}

CommPortDefImpl* CreateCommPortDef(uint32_t kind, COMMPortDefParent* parent) {
    return new CommPortDefImpl(kind, parent);
}

// Copies by writing the source to memory and reading it back, so only what Save writes reaches the
// copy. The copy reports to the given parent, not to that of the source. The caller owns it; a
// null source gives null.
CommPortDefImpl* CloneCommPortDef(const COMMPortDef* source, COMMPortDefParent* parent) {
    if (!source) return nullptr;
    std::unique_ptr<bStreamPlus> stream(CreatebStreamPlus(4096));
    if (!stream) return nullptr;
    {
        // This outer record is a wrapper: Save puts its own port record inside, and the reading
        // constructor opens that as the nested one. The scope ends the writer before the bytes are
        // read.
        pStreamWriter w(stream.get(), kPortRecord, kPortVersion);
        source->Save(&w);
    }
    const Blob& bytes = *stream;
    pStreamReader reader;
    reader.OpenBytes(bytes.Data(), static_cast<uint64_t>(bytes.Size()));
    return new CommPortDefImpl(&reader, parent);
}

// Skips blanks, takes one optional sign and reads digits up to the first other character: " 250ms"
// gives 250. Null, no digits, a negative number, zero or a value above INT32_MAX gives 500.
uint32_t ParseLocalCommTimeOut(const char* text) {
    if (!text) return kDefaultTimeOut;
    const char* p = text;
    while (*p == ' ' || *p == '\t') ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    int64_t value = 0;
    bool digits = false;
    // The bound stops the loop one digit after the 32-bit range is left, long before the 64-bit
    // value could overflow: "99999999999" stops at 9999999999 and falls back to 500.
    while (*p >= '0' && *p <= '9' && value <= INT32_MAX) {
        value = value * 10 + (*p++ - '0');
        digits = true;
    }
    if (!digits || negative || value == 0 || value > INT32_MAX) return kDefaultTimeOut;
    return static_cast<uint32_t>(value);
}

uint32_t ReadLocalCommTimeOut() {
    // Only thrown C strings are caught; an exception of another type passes on to the caller.
    try {
        RegistryKey key(RegistryKey::kLocalMachine, "SOFTWARE\\Quendrix\\Ovelta\\LocalComm");
        std::string text;
        if (key.GetString("TimeOut", &text)) return ParseLocalCommTimeOut(text.c_str());
    } catch (const char*) {
        // An unreadable store keeps the default.
    }
    return kDefaultTimeOut;
}

uint32_t GetLocalCommTimeOut() {
    // Read on the first call only; a later change in the registry takes effect at the next program
    // start.
    static const uint32_t timeOut = ReadLocalCommTimeOut();
    return timeOut;
}
