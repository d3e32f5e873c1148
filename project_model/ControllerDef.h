/*
 * Holds the editable description of one controller: its mode, server and cloud names, recording
 * settings, point lists and the list of comm channels. Callers work through the abstract
 * ControllerDef, while ControllerDefImpl keeps the state, and the two free functions at the end
 * return a ready object as the abstract type. Calls run both ways in the tree, since channels
 * reach their controller through CommDefParent and the controller keeps a pointer to its own
 * ControllerDefParent. The short accessors work straight on the fields and take no lock, so
 * threads that share an object must take turns by their own means.
 */
#pragma once
// The controller definition: the top of a definition tree with its comm channels, how it is reached,
// its recording settings and point lists; record 3003.

#include <cstdint>
#include <vector>

#include "project_model/CommDef.h"
#include "project_model/OVDef.h"
#include "project_model/PointAddress.h"
#include "tools/tools_src/RefHolder.h"

// The values run from 0 to 2 without a gap, and IsKnownControllerMode relies on that. A mode added
// at the end needs the upper bound there moved as well.
enum ControllerMode : uint32_t { kModeRemote = 0, kModeLocal = 1, kModeEsp = 2 };

// Takes 64 bits so that a number can be tested before it is narrowed to the 32-bit mode. For
// example, 4294967296 is refused here, though narrowed first it would become 0 and pass as
// kModeRemote; -1 is refused by the lower bound.
constexpr bool IsKnownControllerMode(int64_t mode) {
    return mode >= kModeRemote && mode <= kModeEsp;
}

// How a remote or ESP32-based controller is reached. The password keeps its stored form and is never
// logged or shown.
struct ControllerServerSettings {
    // The texts are arrays inside the struct, so passing the settings by value copies them whole
    // and leaves no pointer into the controller. Each 256-byte array has room for 255 characters
    // and the terminator.
    char host[256] = "localhost";
    uint32_t port = 8150;
    char password[256] = {};
    uint8_t viaCloud = 0;
    char connectName[256] = {};
    uint32_t kind = 0;  // derived from the mode and viaCloud
};

// Self-contained like the server settings, but each text has room for only 63 characters and the
// terminator.
struct ControllerExtraSettings {
    char text1[64] = {};
    char text2[64] = {};
    char text3[64] = {};
    char text4[64] = {};
    uint32_t port = 1883;
};

using CommHandle = RefHolder<CommDef>;
using CommList = std::vector<CommHandle>;

struct ControllerStamps {
    int64_t stampA = 0;
    int64_t stampB = 0;
};

class ControllerDef : public CommDefParent, public OVDef {
public:
    // Answered in the interface itself, so an implementation reports the controller kind without
    // doing anything, and code holding just an OVDef can tell what it has.
    int32_t GetDefKind() override { return kDefController; }

    // ControllerDefImpl answers false only when the stored mode is kModeEsp and the flag is not 0.
    // With mode 2, flag 1 gives false and flag 0 gives true; with mode 1 the flag makes no
    // difference. The stored mode counts here, so simulation does not alter the answer.
    virtual bool IsEditable() = 0;
    virtual uint32_t GetReadVersion() = 0;
    virtual ControllerStamps GetStamps() = 0;
    virtual const char* DisplayPath(PointAddress address) = 0;
    virtual void Save(pStreamW* parent, bool withDevices) = 0;
    virtual void SetParent(ControllerDefParent* parent) = 0;
    virtual uint32_t GetMode() = 0;
    virtual void SetMode(uint32_t mode) = 0;
    virtual void SetCloudHistNames(const char* accountName, const char* histName) = 0;
    virtual const char* GetCloudHistName() = 0;
    virtual const char* GetCloudHistAccountName() = 0;
    virtual void SetServerSettings(ControllerServerSettings settings) = 0;
    virtual ControllerServerSettings GetServerSettings() = 0;
    virtual int32_t CommCount() = 0;
    virtual int32_t IndexOfComm(const char* commName) = 0;
    virtual int32_t IndexOfCommPtr(CommDef* comm) = 0;
    // An index is just a position in the channel list. Deleting or sorting channels can put
    // another channel at the same index, so look it up again after such a call.
    virtual CommDef* CommAt(int32_t index) = 0;
    // A channel whose name is not free (IsCommNameFree) is refused and left to the caller: -1.
    virtual int32_t AddComm(CommHandle comm, int32_t index) = 0;
    // Appends a channel as a file holds it, whatever its name (the project load warns of names that
    // clash); returns its index.
    virtual int32_t AddReadComm(CommHandle comm) = 0;
    virtual void DeleteComm(int32_t index) = 0;
    virtual void SetCommAt(CommHandle comm, int32_t index) = 0;
    virtual void RemoveCommsMissingIn(CommList* removed, ControllerDef* other) = 0;
    virtual CommDef* FirstComm() = 0;
    virtual void SortCommsByName() = 0;
    virtual void SetRecordRate(uint32_t rate) = 0;
    virtual void SetRecordRateQuiet(uint32_t rate) = 0;
    virtual void SetCloudHistNamesQuiet(const char* accountName, const char* histName) = 0;
    virtual bool CompareAndSetStamp(int64_t expected, int64_t value) = 0;
    virtual uint32_t GetRecordRate() = 0;
    virtual int64_t GetRecordListTime() = 0;
    virtual void SetRecordListTime(int64_t time) = 0;
    virtual uint8_t IsRecording() = 0;
    virtual void SetRecording(uint8_t on) = 0;
    virtual void SetRecordingQuiet(uint8_t on) = 0;
    // False when a channel has the name, or one that agrees with it in the characters a point address
    // keeps of a channel name.
    virtual bool IsCommNameFree(const char* commName) = 0;
    virtual const char* DefaultCommName(uint32_t portKind) = 0;
    virtual bool IsComPortFree(const char* portName) = 0;
    virtual const char* NextFreeComPort() = 0;
    virtual const char* MakeUniqueCommName(const char* base) = 0;
    virtual const char* GetConnectName() = 0;
    virtual void RenameReferences(PointAddress oldAddress, PointAddress newAddress) = 0;
    virtual void SetSimulated(uint8_t on) = 0;
    virtual uint32_t GetOptionNumber() = 0;
    virtual PointAddressList GetImagePoints() = 0;
    virtual void SetImagePoints(PointAddressList list, bool report) = 0;
    virtual ControllerExtraSettings GetExtraSettings() = 0;
    virtual void SetExtraSettings(ControllerExtraSettings settings) = 0;
    virtual int32_t CountCopiedRecordPoints() = 0;
    virtual PointAddressList GetRecordPoints() = 0;
    virtual void SetRecordPoints(PointAddressList list) = 0;
    virtual void AssignRecordPoints(PointAddressList list) = 0;
    virtual void SetNumberSetting(uint32_t value) = 0;
    virtual uint32_t GetNumberSetting() = 0;
    virtual void SetRealSetting(float value) = 0;
    virtual float GetRealSetting() = 0;
    // Declaring this overload would hide the three-argument one inherited from CommDefParent; the
    // using line at the end of the class keeps both callable on a ControllerDef.
    virtual PointAddress MakePointAddress() = 0;
    virtual void ClearSettingsChanged() = 0;
    virtual uint8_t SettingsChanged() = 0;
    virtual const char* NewCommName() = 0;
    // The channel named in a point address: an exact match, or, for a name cut to the 47 characters an
    // address holds, the first channel whose name begins with it. -1 when none.
    virtual int32_t IndexOfCommForAddress(const char* addressCommName) = 0;
    using CommDefParent::MakePointAddress;
};

class ControllerDefImpl : public ControllerDef {
public:
    ControllerDefImpl(uint32_t mode, uint8_t flag, const char* name);
    // Reads records 3000 and 3003 at the parent's cursor.
    explicit ControllerDefImpl(pStreamR* parent);
    ~ControllerDefImpl() override;

    void SetName(const char* text) override;
    // CommDefParent
    void Modified(uint32_t flags) override;
    PointAddress MakePointAddress(CommDef* comm, int64_t portStamp, int64_t deviceListStamp) override;
    // Whatever IndexOfComm gives for an unknown name goes on to CommAt unchecked, so CommAt has to
    // cope with that value.
    CommDef* CommByName(const char* commName) override { return CommAt(IndexOfComm(commName)); }
    NameList* GetCommNames(CommDef* asker) override;
    DeviceDef* GetInternalDevice() override;
    void InternalBlockChanged(const char* blockName) override;
    bool IsSimulated() override { return simulated_ != 0; }
    // ControllerDef
    bool IsEditable() override { return !(mode_ == kModeEsp && flag != 0); }
    uint32_t GetReadVersion() override { return readVersion_; }
    // The braces fill ControllerStamps by position, so the order here must follow the order of its
    // fields.
    ControllerStamps GetStamps() override { return {stampA_, stampB_}; }
    const char* DisplayPath(PointAddress address) override;
    void Save(pStreamW* parent, bool withDevices) override;
    void SetParent(ControllerDefParent* parent) override { parent_ = parent; }
    // Simulation masks the stored mode without changing it: with mode_ 2 and simulated_ 1 the
    // answer is 1, and after SetSimulated(0) it is 2 again.
    uint32_t GetMode() override { return simulated_ ? kModeLocal : mode_; }
    // Stores the value without a range check, so test a number from outside with
    // IsKnownControllerMode first. While the controller is simulated, GetMode does not show the
    // new value.
    void SetMode(uint32_t mode) override { mode_ = mode; }
    void SetCloudHistNames(const char* accountName, const char* histName) override;
    // Points into this object's own array: the pointer is good only while the controller lives,
    // and the text behind it changes when the name is set again. Copy it to keep it.
    const char* GetCloudHistName() override { return cloudHistName_; }
    const char* GetCloudHistAccountName() override { return cloudHistAccountName_; }
    void SetServerSettings(ControllerServerSettings settings) override;
    // The caller gets a copy, password included; changes to it have no effect until they are
    // handed back through SetServerSettings.
    ControllerServerSettings GetServerSettings() override { return server_; }
    int32_t CommCount() override { return static_cast<int32_t>(comms_.size()); }
    int32_t IndexOfComm(const char* commName) override;
    int32_t IndexOfCommPtr(CommDef* comm) override;
    CommDef* CommAt(int32_t index) override;
    int32_t AddComm(CommHandle comm, int32_t index) override;
    int32_t AddReadComm(CommHandle comm) override;
    void DeleteComm(int32_t index) override;
    void SetCommAt(CommHandle comm, int32_t index) override;
    void RemoveCommsMissingIn(CommList* removed, ControllerDef* other) override;
    // On an empty list this still asks CommAt for index 0, so CommAt must handle an index equal to
    // the channel count.
    CommDef* FirstComm() override { return CommAt(0); }
    void SortCommsByName() override;
    void SetRecordRate(uint32_t rate) override;
    // Writes the field and nothing more, so Modified is not called from here.
    void SetRecordRateQuiet(uint32_t rate) override { recordRate_ = rate; }
    void SetCloudHistNamesQuiet(const char* accountName, const char* histName) override;
    bool CompareAndSetStamp(int64_t expected, int64_t value) override;
    uint32_t GetRecordRate() override { return recordRate_; }
    int64_t GetRecordListTime() override { return recordListTime_; }
    void SetRecordListTime(int64_t time) override { recordListTime_ = time; }
    uint8_t IsRecording() override { return recording_; }
    void SetRecording(uint8_t on) override;
    void SetRecordingQuiet(uint8_t on) override { recording_ = on; }
    bool IsCommNameFree(const char* commName) override;
    const char* DefaultCommName(uint32_t portKind) override;
    bool IsComPortFree(const char* portName) override;
    const char* NextFreeComPort() override;
    const char* MakeUniqueCommName(const char* base) override;
    const char* GetConnectName() override { return server_.connectName; }
    void RenameReferences(PointAddress oldAddress, PointAddress newAddress) override;
    void SetSimulated(uint8_t on) override { simulated_ = on; }
    uint32_t GetOptionNumber() override { return optionNumber_; }
    PointAddressList GetImagePoints() override { return imagePoints_; }
    void SetImagePoints(PointAddressList list, bool report) override;
    ControllerExtraSettings GetExtraSettings() override { return extra_; }
    void SetExtraSettings(ControllerExtraSettings settings) override;
    int32_t CountCopiedRecordPoints() override;
    PointAddressList GetRecordPoints() override { return recordPoints_; }
    void SetRecordPoints(PointAddressList list) override;
    // Takes the list as given, without running it through ValidPoints; the caller answers for its
    // contents.
    void AssignRecordPoints(PointAddressList list) override { recordPoints_ = std::move(list); }
    void SetNumberSetting(uint32_t value) override;
    uint32_t GetNumberSetting() override { return numberSetting_; }
    void SetRealSetting(float value) override { realSetting_ = value; }
    float GetRealSetting() override { return realSetting_; }
    PointAddress MakePointAddress() override;
    void ClearSettingsChanged() override { settingsChanged_ = 0; }
    uint8_t SettingsChanged() override { return settingsChanged_; }
    const char* NewCommName() override;

    // Two 50-character names that differ only in their last 3 characters shorten to the same 47.
    // AddReadComm can let such a pair in, and then the channel with the lower index is found.
    int32_t IndexOfCommForAddress(const char* addressCommName) override;

private:
    void DeriveServerKind();
    // The source list is const and the result is a separate list, so the caller has to store what
    // comes back.
    PointAddressList ValidPoints(const PointAddressList& list);

    int64_t stampA_ = 0;
    int64_t stampB_ = 0;
    int64_t recordListTime_ = 0;
    char pathText_[256] = {};
    // The order of this vector defines the channel indexes used throughout the interface.
    CommList comms_;
    uint32_t mode_ = 0;
    char cloudHistName_[256] = {};
    char cloudHistAccountName_[256] = {};
    ControllerServerSettings server_;
    // Null by default, so code that calls upward must allow for a controller that has no parent
    // yet.
    ControllerDefParent* parent_ = nullptr;
    // Together with the other inline arrays this makes each object more than 10,000 bytes, which
    // matters when one is placed on a small stack.
    char storedText_[8192] = {};
    char storedTextB_[64] = {};
    char storedTextA_[64] = {};
    uint32_t storedNumber_ = 0;
    char uniqueNameText_[256] = {};
    char comPortText_[256] = {};
    uint32_t recordRate_ = 60;
    uint32_t numberSetting_ = 0xFFFFFFFFu;
    float realSetting_ = -1.0f;
    uint8_t recording_ = 0;
    uint8_t simulated_ = 0;
    uint32_t optionNumber_ = 0;
    uint32_t readVersion_ = 5014;
    // Starts at 1, so by default a new controller counts as changed until ClearSettingsChanged is
    // called.
    uint8_t settingsChanged_ = 1;
    PointAddressList recordPoints_;
    ControllerExtraSettings extra_;
    PointAddressList imagePoints_;
};

ControllerDef* CreateControllerDefFromStream(pStreamR* parent);
// A controller with the channel "InternalComm" holding the I/O device "IO" at address 247.
ControllerDef* CreateDefaultController(uint32_t mode, uint8_t flag, const char* name);
