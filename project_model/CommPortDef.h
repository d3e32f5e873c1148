/*
 * Holds the settings of a comm port for each way of reaching devices and hands them out through
 * abstract interfaces. CommPortDefImpl contains one settings object per record kind by value, and
 * its getters return pointers to these members, so such a pointer lives only as long as the port.
 * The kind number selects which object applies; the others keep their contents, so a caller checks
 * GetKind before it uses one. A change goes through a setter of the settings object, which reports
 * to the parent channel. The time-out functions at the end supply the serial default from the
 * registry.
 */
#pragma once
// Comm port definitions: how a comm channel reaches its devices. Every port carries the settings of
// all kinds and a kind number that selects the one in use; record 5000 with records 5002 to 5006.

#include <cstddef>
#include <cstdint>

class pStreamW;
class pStreamR;
class COMMPortDefParent;

// The numbers matter outside this enum: ControllerDefImpl::DefaultCommName uses 0 to 4 as an index
// into its table of base names, so renumbering would give new channels the wrong names.
// kPortSimulation, 5, lies past that table and has no settings object of its own.
enum CommPortKind : uint32_t {
    kPortSerial = 0,
    kPortMBGateway = 1,
    kPortTarsel = 2,
    kPortOndrel = 3,
    kPortServerGateway = 4,
    kPortSimulation = 5,
};

// Takes a signed 64-bit value so that a negative number and a large unsigned one both keep their
// value in the comparison: -1 fails the lower bound and 4294967295 the upper one. A new kind after
// kPortSimulation needs the upper bound moved and kPortKindSet reworded.
constexpr bool IsKnownPortKind(int64_t kind) {
    return kind >= kPortSerial && kind <= kPortSimulation;
}
// The set IsKnownPortKind holds, as a reader tells a value outside it.
inline constexpr char kPortKindSet[] = "one of the kinds 0 to 5";

// Every setter first tells the parent (the comm channel) and then stores the value.
class PortSettingsBase {
public:
    explicit PortSettingsBase(COMMPortDefParent* parent) : parent_(parent) {}
    // Redirects later change reports only; the stored settings stay as they are.
    void SetParent(COMMPortDefParent* parent) { parent_ = parent; }

protected:
    void Modified();

private:
    // A plain pointer that this class does not own or delete, so whoever sets it has to keep the
    // channel alive or set another parent first.
    COMMPortDefParent* parent_;
};

// The characters of a serial port name that the settings keep.
inline constexpr size_t kMaxPortNameLength = 31;

class SerialPortDef {
public:
    virtual uint32_t GetTimeOut() const = 0;
    virtual const char* GetPortName() const = 0;
    virtual uint32_t GetBaud() const = 0;
    virtual void SetTimeOut(uint32_t ms) = 0;
    virtual void SetPortName(const char* name) = 0;
    virtual void SetBaud(uint32_t baud) = 0;
    virtual void SetParity(uint8_t parity) = 0;
    virtual uint8_t GetParity() const = 0;
    virtual void Load(pStreamR* parent) = 0;
    virtual void Save(pStreamW* parent) const = 0;

protected:
    // Protected and not virtual, so code holding a SerialPortDef pointer cannot delete it. The
    // object is a member of its port and goes away with it; the other settings interfaces follow
    // the same rule.
    ~SerialPortDef() = default;
};

class SerialPortImpl : public SerialPortDef, public PortSettingsBase {
public:
    explicit SerialPortImpl(COMMPortDefParent* parent);
    uint32_t GetTimeOut() const override { return timeOutMs_; }
    // Points into the object's own buffer, not at a copy: the text behind the pointer changes with
    // the next SetPortName or Load.
    const char* GetPortName() const override { return portName_; }
    uint32_t GetBaud() const override { return baud_; }
    void SetTimeOut(uint32_t ms) override;
    void SetPortName(const char* name) override;
    void SetBaud(uint32_t baud) override;
    void SetParity(uint8_t parity) override;
    uint8_t GetParity() const override { return parity_; }
    void Load(pStreamR* parent) override;
    void Save(pStreamW* parent) const override;
    void SetDefaults();

private:
    // One byte more than the limit for the closing zero: 31 characters fill 32 bytes. Zeroed at
    // the start, so the name reads as an empty text before it is set.
    char portName_[kMaxPortNameLength + 1] = {};
    uint32_t baud_ = 19200;
    // The same 500 ms that the registry functions below fall back to.
    uint32_t timeOutMs_ = 500;
    // Held as a character code in a byte, so 'N' is stored as 78, not as an index into a list of
    // parities.
    uint8_t parity_ = 'N';
};

class MBGatewayDef {
public:
    virtual const char* GetHost() const = 0;
    virtual uint32_t GetPort() const = 0;
    virtual void SetHost(const char* host) = 0;
    virtual void SetPort(uint32_t port) = 0;
    virtual void Load(pStreamR* parent) = 0;
    virtual void Save(pStreamW* parent) const = 0;

protected:
    ~MBGatewayDef() = default;
};

class MBGatewayImpl : public MBGatewayDef, public PortSettingsBase {
public:
    explicit MBGatewayImpl(COMMPortDefParent* parent) : PortSettingsBase(parent) {}
    const char* GetHost() const override { return host_; }
    uint32_t GetPort() const override { return port_; }
    void SetHost(const char* host) override;
    void SetPort(uint32_t port) override;
    void Load(pStreamR* parent) override;
    void Save(pStreamW* parent) const override;

private:
    // Room for 255 characters and the closing zero, as in the other 256-byte texts of these
    // settings.
    char host_[256] = {};
    uint32_t port_ = 502;
};

class TarselDef {
public:
    virtual const char* GetLoginText1() const = 0;
    virtual const char* GetLoginText2() const = 0;
    virtual uint32_t GetTargetId() const = 0;
    virtual uint32_t GetServicePort() const = 0;
    virtual const char* GetServiceHost() const = 0;
    virtual uint8_t GetToDevice() const = 0;
    virtual void SetLoginText1(const char* text) = 0;
    virtual void SetLoginText2(const char* text) = 0;
    virtual void SetTargetId(uint32_t id) = 0;
    virtual void SetServicePort(uint32_t port) = 0;
    virtual void SetServiceHost(const char* host) = 0;
    virtual void SetToDevice(uint8_t toDevice) = 0;
    virtual void Load(pStreamR* parent) = 0;
    virtual void Save(pStreamW* parent) const = 0;

protected:
    ~TarselDef() = default;
};

class TarselImpl : public TarselDef, public PortSettingsBase {
public:
    explicit TarselImpl(COMMPortDefParent* parent) : PortSettingsBase(parent) {}
    const char* GetLoginText1() const override { return loginText1_; }
    const char* GetLoginText2() const override { return loginText2_; }
    uint32_t GetTargetId() const override { return targetId_; }
    uint32_t GetServicePort() const override { return servicePort_; }
    const char* GetServiceHost() const override { return serviceHost_; }
    uint8_t GetToDevice() const override { return toDevice_; }
    void SetLoginText1(const char* text) override;
    void SetLoginText2(const char* text) override;
    void SetTargetId(uint32_t id) override;
    void SetServicePort(uint32_t port) override;
    void SetServiceHost(const char* host) override;
    void SetToDevice(uint8_t toDevice) override;
    void Load(pStreamR* parent) override;
    void Save(pStreamW* parent) const override;

private:
    char loginText1_[256] = {};
    char loginText2_[256] = {};
    char serviceHost_[256] = {};
    uint32_t servicePort_ = 0;
    uint32_t targetId_ = 0;
    uint8_t toDevice_ = 0;
};

class OndrelDef {
public:
    virtual const char* GetPortName() const = 0;
    virtual uint32_t GetNumber() const = 0;
    virtual void SetPortName(const char* name) = 0;
    virtual void SetNumber(uint32_t number) = 0;
    virtual void Load(pStreamR* parent) = 0;
    virtual void Save(pStreamW* parent) const = 0;

protected:
    ~OndrelDef() = default;
};

class OndrelImpl : public OndrelDef, public PortSettingsBase {
public:
    explicit OndrelImpl(COMMPortDefParent* parent) : PortSettingsBase(parent) {}
    const char* GetPortName() const override { return portName_; }
    uint32_t GetNumber() const override { return number_; }
    void SetPortName(const char* name) override;
    void SetNumber(uint32_t number) override;
    void Load(pStreamR* parent) override;
    void Save(pStreamW* parent) const override;

private:
    // Much longer than the serial port name: 255 characters against 31, so a name that fits here
    // may not fit in SerialPortImpl.
    char portName_[256] = {};
    uint32_t number_ = 0;
};

// The password is kept as the file holds it and is never logged or shown by this class.
class ServerGatewayDef {
public:
    virtual const char* GetHost() const = 0;
    virtual uint32_t GetPort() const = 0;
    virtual const char* GetUserName() const = 0;
    virtual const char* GetPassword() const = 0;
    virtual uint32_t GetNetworkId() const = 0;
    virtual void SetHost(const char* host) = 0;
    virtual void SetPort(uint32_t port) = 0;
    virtual void SetUserName(const char* name) = 0;
    virtual void SetPassword(const char* password) = 0;
    virtual void SetNetworkId(uint32_t id) = 0;
    virtual void Load(pStreamR* parent) = 0;
    virtual void Save(pStreamW* parent) const = 0;

protected:
    ~ServerGatewayDef() = default;
};

class ServerGatewayImpl : public ServerGatewayDef, public PortSettingsBase {
public:
    explicit ServerGatewayImpl(COMMPortDefParent* parent) : PortSettingsBase(parent) {}
    const char* GetHost() const override { return host_; }
    uint32_t GetPort() const override { return port_; }
    const char* GetUserName() const override { return userName_; }
    const char* GetPassword() const override { return password_; }
    uint32_t GetNetworkId() const override { return networkId_; }
    void SetHost(const char* host) override;
    void SetPort(uint32_t port) override;
    void SetUserName(const char* name) override;
    void SetPassword(const char* password) override;
    void SetNetworkId(uint32_t id) override;
    void Load(pStreamR* parent) override;
    void Save(pStreamW* parent) const override;

private:
    char host_[256] = {};
    // Starts at 0, unlike the 502 of MBGatewayImpl, so a new server gateway has no ready default
    // port.
    uint32_t port_ = 0;
    char userName_[256] = {};
    char password_[256] = {};
    uint32_t networkId_ = 0;
};

// Unlike the settings interfaces, this one has a public virtual destructor, so a port can be
// deleted through it. There is a Save but no Load: reading happens in a constructor of the
// implementation, so a port object is complete from the start.
class COMMPortDef {
public:
    virtual ~COMMPortDef() = default;
    virtual void Save(pStreamW* parent) const = 0;
    virtual uint32_t GetKind() const = 0;
    virtual void SetKind(uint32_t kind) = 0;
    // The implementation returns a valid pointer here whatever the kind is. A non-null result
    // therefore does not mean that the port is serial; only GetKind tells that.
    virtual SerialPortDef* GetSerial() = 0;
    virtual MBGatewayDef* GetMBGateway() = 0;
    virtual TarselDef* GetTarsel() = 0;
    virtual OndrelDef* GetOndrel() = 0;
    virtual ServerGatewayDef* GetServerGateway() = 0;
};

class CommPortDefImpl : public COMMPortDef, public PortSettingsBase {
public:
    CommPortDefImpl(uint32_t kind, COMMPortDefParent* parent);
    // Reads record 5000 at the parent's cursor.
    CommPortDefImpl(pStreamR* parent, COMMPortDefParent* owner);
    // Copying is barred because each settings member holds a parent pointer, and a member-wise
    // copy would go on reporting to the channel of the source. CloneCommPortDef makes a copy for a
    // given parent instead.
    CommPortDefImpl(const CommPortDefImpl&) = delete;
    CommPortDefImpl& operator=(const CommPortDefImpl&) = delete;

    void Save(pStreamW* parent) const override;
    uint32_t GetKind() const override { return kind_; }
    void SetKind(uint32_t kind) override;
    SerialPortDef* GetSerial() override { return &serial_; }
    MBGatewayDef* GetMBGateway() override { return &gateway_; }
    TarselDef* GetTarsel() override { return &tarsel_; }
    OndrelDef* GetOndrel() override { return &ondrel_; }
    ServerGatewayDef* GetServerGateway() override { return &server_; }

private:
    // 0 is kPortSerial.
    uint32_t kind_ = 0;
    // None of the five settings classes has a default constructor, so both constructors of the
    // port have to pass a parent to each of these members. SetParent on the port itself changes
    // only the port's own pointer and not theirs.
    SerialPortImpl serial_;
    MBGatewayImpl gateway_;
    TarselImpl tarsel_;
    OndrelImpl ondrel_;
    ServerGatewayImpl server_;
};

CommPortDefImpl* CreateCommPortDef(uint32_t kind, COMMPortDefParent* parent);
// An independent copy made through a record; null when the memory stream cannot be made.
CommPortDefImpl* CloneCommPortDef(const COMMPortDef* source, COMMPortDefParent* parent);

// The default serial reply time-out: the registry value "TimeOut" under
// SOFTWARE\Quendrix\Ovelta\LocalComm, else 500 ms. Read once and remembered.
uint32_t GetLocalCommTimeOut();
// The same, read from the registry now (not remembered).
uint32_t ReadLocalCommTimeOut();
// A registry text as a time-out: a signed decimal number (leading blanks and a sign allowed, digits up
// to the first other character); anything that is not a positive number gives 500.
uint32_t ParseLocalCommTimeOut(const char* text);
