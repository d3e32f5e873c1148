#pragma once
// The command set of an ESP32-based device over a Dev32 transport: each command builds one sealed
// request, sends it, waits for its reply and checks the reply's code. One command at a time.

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "esp_devices/DEV32Net.h"
#include "esp_devices/Dev32CmdFrame.h"
#include "esp_devices/Dev32Records.h"
#include "esp_devices/Dev32SettingsRecords.h"
#include "tools/tools_src/RefHolder.h"
#include "tools/tools_src/StatusText.h"

class Dev32IntfImpl : public DEV32NetReceiver, public ErrorHandler {
public:
    Dev32IntfImpl() = default;
    ~Dev32IntfImpl() override;

    // Keeps the transport (taking ownership, releasing the previous one) and receives its frames.
    void SetTransport(DEV32Net* net);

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
    // Whether the last failed command failed because no reply came in time.
    bool LastFailureWasTimeout() const { return lastTimedOut_; }

    // A Modbus request to a device on the controller's line; the controller is told `timeoutMs`,
    // this side waits at least 2000 ms. The separate address is not sent: the request carries its own.
    bool BlocksDoMbTransaction(uint32_t address, const MbTransactionFrame* request, MbTransactionFrame* reply,
                               uint32_t timeoutMs, uint8_t flag, const char** err);

    // Settings, status and identity. Get operations answer the stored copy of the reply record
    // (valid until the next command of its kind) or null with *err set.
    bool SetUDPCloudHostName(const HostNameRecord* record, const char** err);
    const HostNameRecord* GetUDPCloudHostName(const char** err);
    bool SetUDPCloudHistHostName(const HostNameRecord* record, const char** err);
    const HostNameRecord* GetUDPCloudHistHostName(const char** err);
    bool SetNTPHostName(const HostNameRecord* record, const char** err);
    const HostNameRecord* GetNTPHostName(const char** err);
    bool SetMsgMonHostName(const HostNameRecord* record, const char** err);
    const HostNameRecord* GetMsgMonHostName(const char** err);
    // Once the device acknowledged the new password, the transport seals with it.
    bool SetPassword(const HostNameRecord* record, const char** err);
    const HostNameRecord* GetPassword(const char** err);
    bool SetComSettings(const ComSettingsRecord* record, const char** err);
    const ComSettingsRecord* GetComSettings(const char** err);
    bool SetDevAddress(uint32_t address, const char** err);
    bool GetDevAddress(uint32_t* address, const char** err);
    bool DoFactoryReset(const char** err);
    bool SetRTC(uint64_t fileTime, const char** err);
    // On failure: the FILETIME of 1 January 2000, 00:00:00 UTC.
    uint64_t GetRTC(const char** err);
    // The same, telling a failed read apart from the fallback date.
    bool GetRTC(uint64_t* fileTime, const char** err);
    const AliveStatusRecord* GetESP32AliveStatus(const char** err);
    // The same probe with a 200 ms wait.
    const AliveStatusRecord* IsAlive(const char** err);
    // Sends the text with its NUL.
    bool ResetDevice(const char* text, const char** err);
    bool FactoryBootloader(const char** err);
    const DevIDRecord* GetDevID(const char** err);
    bool SetDevID(const DevIDRecord* record, const char** err);
    const char* GetCloudName(const char** err);

    // The lock under which a caller decodes Reply() after one of the routines above.
    std::recursive_mutex& CommandLock() { return commandLock_; }

    void OnFrame(Dev32CmdFrame* frame, const char* fromHost, uint16_t fromPort) override;
    void OnError(const char* text) override;

private:
    enum Result : uint32_t { kReplied = 0, kTimedOut = 1, kFailed = 2, kRefused = 3 };
    // Builds, seals and exchanges one command (with the one retry a relay peer allows) and checks
    // that the reply carries `cmd` + `replyOffset`; `mismatchText` follows the name when it does not.
    bool Command(uint32_t cmd, const void* payload, uint32_t length, uint32_t timeoutMs, uint32_t replyOffset,
                 const char* mismatchText, const char** err);
    Result Exchange(uint32_t timeoutMs, uint32_t cmd);

    bool SendRecord(uint32_t cmd, const std::vector<uint8_t>& record, const char** err);
    // Asks for a data reply and decodes it with `decode` (null, or why the record was refused).
    template <typename Decode>
    bool GetRecord(uint32_t cmd, uint32_t timeoutMs, Decode decode, const char** err);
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
    bool lastTimedOut_ = false;

    // The stored reply records.
    HostNameRecord hostName_;
    ComSettingsRecord comSettings_;
    AliveStatusRecord aliveStatus_;
    DevIDRecord devID_;
    char cloudName_[64] = {};
};
