#pragma once
// The command set of an ESP32-based device over a Dev32 transport: each command builds one sealed
// request, sends it, waits for its reply and checks the reply's code. One command at a time.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "network_controller/esp32/DEV32Net.h"
#include "network_controller/esp32/Dev32CmdFrame.h"
#include "network_controller/esp32/Dev32GuardCounts.h"
#include "network_controller/esp32/Dev32Intf.h"
#include "network_controller/esp32/Dev32NetworkRecords.h"
#include "network_controller/esp32/Dev32OwedAnswers.h"
#include "network_controller/esp32/Dev32Records.h"
#include "network_controller/esp32/Dev32RepeatedReplies.h"
#include "network_controller/esp32/Dev32RequestTimes.h"
#include "network_controller/esp32/Dev32SettingsRecords.h"
#include "network_controller/esp32/Dev32StatusRecords.h"
#include "tools/tools_src/RefHolder.h"
#include "tools/tools_src/StatusText.h"
#include "tools/tools_src/WaitableEvent.h"

class Dev32IntfImpl : public Dev32Intf, public DEV32NetReceiver, public ErrorHandler {
public:
    Dev32IntfImpl() = default;
    ~Dev32IntfImpl() override;

    // Keeps the transport (taking ownership, releasing the previous one) and receives its frames.
    void SetTransport(DEV32Net* net) override;
    // Ends the command that waits now and refuses every later one: its owner is closing.
    void Abort();

    // The send routines; on failure *err points at the error text, which begins with the command name.
    bool SendCmdPayloadAck(uint32_t cmd, const void* payload, uint32_t length, uint32_t timeoutMs,
                           const char** err);
    bool SendCmdAck(uint32_t cmd, uint32_t timeoutMs, const char** err);
    // Copies the first outLength bytes of the reply payload; a shorter reply fails.
    bool SendCmdGetData(uint32_t cmd, const void* payload, uint32_t length, void* out, uint32_t outLength,
                        const char** err);
    // The reply stays in Reply() for the caller to decode, until the next command.
    bool SendCmdPayloadGetReply(uint32_t cmd, const void* payload, uint32_t length, uint32_t timeoutMs,
                                const char** err);
    bool SendCmdGetReply(uint32_t cmd, uint32_t timeoutMs, const char** err);
    const Dev32CmdFrame& Reply() const { return receiveFrame_; }
    // Whether the last failed command failed because no reply came in time; because what came could
    // not be told from another request's answer; because it was not sent (a stop).
    bool LastFailureWasTimeout() const { return lastFailure_ == Failure::kTimedOut; }
    bool LastFailureWasAmbiguous() const { return lastFailure_ == Failure::kAmbiguous; }
    bool LastFailureWasUnsent() const { return lastFailure_ == Failure::kNotSent; }
    // Before a request of `cmd` to the device at `device` on the controller's line (OwedAnswers::kNoDevice
    // for a command of the controller's own) goes out: waits until an answer still owed to an earlier one
    // came or its time passed. Every command does this itself; a caller that may be stopped does it
    // first with its `stop` (may be null), which ends the wait: false then, with *err saying so.
    bool WaitOutOwedAnswer(uint32_t cmd, int32_t device, WaitableEvent* stop, const char** err);
    // The alive probe, whose wait (and the one retry a relay peer allows) a set `stop` ends.
    const AliveStatusRecord* ProbeAlive(WaitableEvent* stop, const char** err);
    // The controller's own error reply to the last command, as text ("MB Timeout"); empty when the
    // command did not end in one.
    const std::string& LastErrorReply() const { return lastErrorReply_; }
    // What the guards against late answers and repeated replies cost since the transport was set.
    Dev32GuardCounts GuardCounts();

    // Settings, status and identity. Get operations answer the stored copy of the reply record
    // (valid until the next command of its kind) or null with *err set.
    bool SetUDPCloudHostName(const HostNameRecord* record, const char** err) override;
    const HostNameRecord* GetUDPCloudHostName(const char** err) override;
    bool SetUDPCloudHistHostName(const HostNameRecord* record, const char** err) override;
    const HostNameRecord* GetUDPCloudHistHostName(const char** err) override;
    bool SetNTPHostName(const HostNameRecord* record, const char** err) override;
    const HostNameRecord* GetNTPHostName(const char** err) override;
    bool SetMsgMonHostName(const HostNameRecord* record, const char** err) override;
    const HostNameRecord* GetMsgMonHostName(const char** err) override;
    // Once the device acknowledged the new password, the transport seals with it.
    bool SetPassword(const HostNameRecord* record, const char** err) override;
    const HostNameRecord* GetPassword(const char** err) override;
    bool SetComSettings(const ComSettingsRecord* record, const char** err) override;
    const ComSettingsRecord* GetComSettings(const char** err) override;
    bool SetDevAddress(uint32_t address, const char** err) override;
    bool GetDevAddress(uint32_t* address, const char** err) override;
    bool DoFactoryReset(const char** err) override;
    bool SetRTC(uint64_t fileTime, const char** err) override;
    // On failure: the FILETIME of 1 January 2000, 00:00:00 UTC.
    uint64_t GetRTC(const char** err) override;
    // The same, telling a failed read apart from the fallback date.
    bool GetRTC(uint64_t* fileTime, const char** err) override;
    const AliveStatusRecord* GetESP32AliveStatus(const char** err) override;
    // The same probe with a 200 ms wait.
    const AliveStatusRecord* IsAlive(const char** err) override;
    // Sends the text with its NUL.
    bool ResetDevice(const char* text, const char** err) override;
    bool FactoryBootloader(const char** err) override;
    const DevIDRecord* GetDevID(const char** err) override;
    bool SetDevID(const DevIDRecord* record, const char** err) override;
    const char* GetCloudName(const char** err) override;

    // ---- Network, clock and e-mail settings, status reads, firmware updates ----
    // (Dev32NetworkSettings.cpp, Dev32StatusCommands.cpp, Dev32FirmwareCommands.cpp)
    bool SetWifi(const WifiSettingsRecord* record, const char** err) override;
    bool SetEthernet(const EthernetSettingsRecord* record, const char** err) override;
    const WifiSettingsRecord* GetWifi(const char** err) override;
    const EthernetSettingsRecord* GetEthernet(const char** err) override;
    const ClockSettingsRecord* GetClock(const char** err) override;
    bool SetClock(const ClockSettingsRecord* record, const char** err) override;
    const EmailSettingsRecord* GetEmailSettings(const char** err) override;
    bool SetEmailSettings(const EmailSettingsRecord* record, const char** err) override;

    const HeapStatusRecord* GetHeapStatus(const char** err) override;
    const NetStatusRecord* GetWifiStatus(const char** err) override;
    const NetStatusRecord* GetEthernetStatus(const char** err) override;
    const TextStatusRecord* GetFactoryStatus(const char** err) override;
    const TextStatusRecord* GetApplicationStatus(const char** err) override;
    const CloudStatusRecord* GetCloudStatus(const char** err) override;
    // The devices have no spare status: nothing is sent and there is no record.
    const void* GetSpareStatus() override { return nullptr; }
    const AllStatusRecord* GetAllStatus(const char** err) override;

    // Firmware of the ESP32 processor: begin (the value is the image size), frames in order,
    // complete, boot. Each frame travels as one command whatever its size.
    bool OtaBegin(uint32_t value, const char** err) override;
    bool OtaFrameWrite(const uint8_t* data, uint32_t length, const char** err) override;
    bool OtaComplete(const char** err) override;
    bool OtaBootFromApp(const char** err) override;
    // Firmware of the co-processor, page by page.
    bool OtaPICBegin(uint32_t value, const char** err) override;
    bool OtaPICPageWrite(uint32_t page, const uint8_t* data, uint32_t length, const char** err) override;
    bool OtaPICComplete(const char** err) override;
    bool OtaBootPICApp(const char** err) override;

private:
    // Reads a data reply into `store` with `decode`; `store` or null with *err set.
    template <typename Record>
    const Record* GetStored(uint32_t cmd, const char* (*decode)(const uint8_t*, uint32_t, Record*),
                            Record* store, const char** err);
    bool SendValue(uint32_t cmd, uint32_t value, uint32_t timeoutMs, const char** err);

    WifiSettingsRecord wifi_;
    EthernetSettingsRecord ethernet_;
    ClockSettingsRecord clock_;
    EmailSettingsRecord email_;
    HeapStatusRecord heapStatus_;
    NetStatusRecord wifiStatus_;
    NetStatusRecord ethernetStatus_;
    TextStatusRecord factoryStatus_;
    TextStatusRecord applicationStatus_;
    CloudStatusRecord cloudStatus_;
    AllStatusRecord allStatus_;

public:
    // ---- end of network, status and firmware block ----

    // What a reply of the device asked shows beside the request whose answer it still owed: nothing (it
    // is no answer to that one), that it is that late answer, nothing that tells the two apart, or that
    // the two requests are one.
    enum class LineFit { kNotOwed, kTheOwedAnswer, kCannotTell, kSameRequest };

    // The lock under which a caller decodes Reply() after one of the routines above.
    std::recursive_mutex& CommandLock() { return commandLock_; }

    void OnFrame(Dev32CmdFrame* frame, const char* fromHost, uint16_t fromPort) override;
    void OnError(const char* text) override;
    // Not a reply: the wait goes on, and a time-out tells what came instead.
    void OnUnreadable(const char* text) override;

private:
    enum Result : uint32_t { kReplied = 0, kTimedOut = 1, kFailed = 2, kRefused = 3, kAmbiguous = 4 };
    enum class Failure { kNone, kTimedOut, kAmbiguous, kNotSent, kOther };
    // Builds, seals and exchanges one command (with the one retry a relay peer allows) and checks
    // that the reply carries `cmd` + `replyOffset`; `mismatchText` follows the name when it does not.
    bool Command(uint32_t cmd, const void* payload, uint32_t length, uint32_t timeoutMs, uint32_t replyOffset,
                 const char* mismatchText, const char** err);
    // How the first reply is held because an earlier request's answer may come with it.
    enum class LateHold {
        kNone,
        kTakeUnfollowed,  // a late answer never came: two replies cannot be told apart, one is taken
        kFailUnfollowed,  // it may be the device's late answer, handed on: one reply cannot be told either
        kSameRequest,     // the late answer was owed to this very request: either reply answers it
    };
    // Sends the sealed request and waits for its reply; with `holdForLateAnswer` (an answer owed to an
    // earlier request never came) the first reply is held to see whether another follows it.
    Result Exchange(uint32_t timeoutMs, uint32_t cmd, bool holdForLateAnswer);
    // With flagLock_ taken: the first reply came `us` after the request.
    void FirstReply(const Dev32CmdFrame& frame, uint64_t us);
    // With flagLock_ taken: how a reply fits beside the request whose answer the device asked still owes
    // (kNotOwed where it owes none, or for an error reply); the owed answer counts as settled then.
    LineFit CheckOnTheLine(const Dev32CmdFrame& frame);
    // With `hold` taken: waits until `ready` or the steady time `untilMs`, or a stop of the probe.
    bool WaitFlags(std::unique_lock<std::mutex>& hold, uint64_t untilMs, const std::function<bool()>& ready);
    // With flagLock_ taken: `frame` becomes the reply, which came `us` after the request.
    void Keep(const Dev32CmdFrame& frame, uint64_t us);
    // With flagLock_ taken: the first reply, which came `us` after the request, is held until
    // holdUntilMs_; `wholeWait`: for the command's whole wait.
    void CountHold(uint64_t us, bool wholeWait);
    // With flagLock_ taken: a reply no command waits for.
    void Unasked(const Dev32CmdFrame& frame);
    // After Abort: the command fails with its name and why.
    Result Cancelled(const char* name);

    bool SendRecord(uint32_t cmd, const std::vector<uint8_t>& record, const char** err);
    const HostNameRecord* GetHostName(uint32_t cmd, const char** err);
    const AliveStatusRecord* AliveStatus(uint32_t timeoutMs, const char** err);

    RefHolder<DEV32Net> transport_;
    std::recursive_mutex commandLock_;
    Dev32CmdFrame sendFrame_;
    Dev32CmdFrame receiveFrame_;

    // What the receive thread shares with the waiting command.
    std::mutex flagLock_;
    std::condition_variable flagChanged_;
    bool waiting_ = false;
    uint32_t waitingFor_ = 0;
    bool replyFlag_ = false;
    bool errorFlag_ = false;
    Failure lastFailure_ = Failure::kNone;
    std::string lastErrorReply_;
    bool aborted_ = false;
    std::string unreadable_;
    // Whether a reply of the right code answers this request (null: every one does).
    std::function<bool(const Dev32CmdFrame&)> replyCheck_;
    // The Modbus request to the device on the controller's line that the command carries (empty: none).
    std::vector<uint8_t> linePdu_;
    // The request waited for: its command word and payload.
    std::vector<uint8_t> request_;
    // The time word of the request waited for and of the ones before it: a controller that echoes
    // it shows which request a reply answers.
    RequestTimes requestTimes_;
    // The device on the controller's line that the command asks (OwedAnswers::kNoDevice: none).
    int32_t deviceAsked_ = OwedAnswers::kNoDevice;
    // The replies taken and what they prove of a controller whose time word proves nothing; the
    // answers earlier requests may still get.
    RepeatedReplies repeatedReplies_;
    OwedAnswers owedAnswers_;
    Dev32GuardCounts guardCounts_;
    // The wait for the reply of the request out now: when it went out (steady ms and us), how long it
    // waits, how long a held reply waits for another, when the reply came (us after the request),
    // whether it is settled, how it was judged, how it is held for an answer owed to a request before,
    // and whether a reply followed one so held.
    uint64_t sentMs_ = 0;
    uint64_t sentUs_ = 0;
    uint32_t waitMs_ = 0;
    uint64_t holdUntilMs_ = 0;
    uint64_t replyUs_ = 0;
    bool settled_ = false;
    RepeatedReplies::Verdict verdict_ = RepeatedReplies::Verdict::kTake;
    LateHold lateHold_ = LateHold::kNone;
    bool twoRepliesAfterLate_ = false;
    // The request failed as undecidable, and its own answer may still come.
    bool answerMayFollow_ = false;
    // Set during the alive probe of a caller that may be stopped: a stop ends its wait.
    WaitableEvent* waitStop_ = nullptr;

    // The stored reply records.
    HostNameRecord hostName_;
    ComSettingsRecord comSettings_;
    AliveStatusRecord aliveStatus_;
    DevIDRecord devID_;
    char cloudName_[64] = {};

    // ---- Block values, history and recording, devices behind the controller, program image and
    // Modbus on the controller's line (network_controller/esp32/Dev32BlockCommands.cpp) ----
public:
    bool SetValueIx(const PointNamePath& path, uint32_t index, float value, const char** err) override;
    bool SetValue(const PointNamePath& path, float value, const char** err) override;
    bool GetValueIx(const PointNamePath& path, uint32_t index, float* value, const char** err) override;
    bool GetValue(const PointNamePath& path, float* value, const char** err) override;
    bool GetNValuesIxs(const PointNamePath& path, const std::vector<uint32_t>& indexes, float* values,
                       const char** err) override;
    bool GetNValues(const PointNamePath& path, const NameList* names, float* values,
                    const char** err) override;
    bool GetVs(const std::vector<PointNamePath>& paths, float* values, const char** err) override;
    bool GetHistData(uint64_t from, uint64_t to, uint32_t interval, const PointNamePath& device,
                     const NameList* names, Blob** out, const char** err) override;
    bool ClearNV(const char** err) override;
    bool StartRecord(const char** err) override;
    bool StopRecord(const char** err) override;
    bool GetRecStatus(uint8_t* status, const char** err) override;
    bool GetRecSetting(uint8_t* setting, const char** err) override;
    bool SetRecSetting(uint8_t setting, const char** err) override;
    bool GetRecordingSettings(RecordingSettings* out, const char** err) override;
    bool SetRecordingSettings(const RecordingSettings* in, const char** err) override;
    std::vector<PointNamePath> GetRecList(const char** err) override;
    bool SetRecList(const std::vector<PointNamePath>& points, const uint64_t* identifier,
                    const char** err) override;
    bool GetRecListID(uint64_t* identifier, const char** err) override;
    bool SendHistoryNow(const char** err) override;
    bool GetLastHistSend(uint64_t* fileTime, const char** err) override;
    bool DevIsScanOn(const PointNamePath& device, uint8_t* on, uint64_t* stamp, const char** err) override;
    bool DevSetScan(const PointNamePath& device, uint8_t on, const char** err) override;
    bool SetAutoMan(const PointNamePath& path, uint8_t value, const char** err) override;
    bool GetAutoMan(const PointNamePath& device, BitBuffer* bits, uint32_t* count, const char** err) override;
    bool ImageStart(uint32_t imageSize, uint32_t* frameSize, const char** err) override;
    bool ImageWrite(uint32_t frameIndex, const uint8_t* data, uint32_t n, const char** err) override;
    bool ImageComplete(const char** err) override;
    bool ImageConfirm(const char** err) override;
    const ImageInfoRecord* GetImageInfo(const char** err) override;
    bool ClearProg(const char** err) override;
    // Sets *err to null on success, since 0 is also a version.
    uint32_t GetDev32ConfigVer(const char** err) override;
    bool BlocksDoMbTransaction(uint32_t address, const MbTransactionFrame* request, MbTransactionFrame* reply,
                               uint32_t timeoutMs, uint8_t flag, const char** err) override;
    bool ModbusProxyTransaction(const ModbusProxyFrame* request, ModbusProxyFrame* reply,
                                const char** err) override;

private:
    // Sends `request` for a data reply and decodes it with `decode` (null, or why it was refused).
    template <typename Decode>
    bool RequestRecord(uint32_t cmd, const std::vector<uint8_t>& request, uint32_t timeoutMs, Decode decode,
                       const char** err);
    // Fails without sending anything; the reason follows the command's name (none for code 0).
    bool RefuseUnsent(uint32_t cmd, const char* reason, const char** err);
    // Sends `request` and copies `count` f32 values of the reply into `values`.
    bool GetValues(uint32_t cmd, const std::vector<uint8_t>& request, size_t count, float* values,
                   const char** err);

    ImageInfoRecord imageInfo_;
    // ---- end of the block commands ----
};
