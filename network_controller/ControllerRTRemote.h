#pragma once
// The run-time of a controller that a network-controller server elsewhere runs: every request becomes
// one transaction with that server. The connection opens on the first request and is made again
// after a loss; the two concrete classes differ only in how it is made (straight to the server, or
// through the cloud relay).
//
// One client lock serialises whole exchanges (send to the end of the reply), so the progress poller
// and the commands never interleave on the shared client; the request lock orders the commands.
// Lock order: the base lock (history requests), then the request lock, then the client lock.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "network_controller/ControllerRTBase.h"
#include "tools/tools_src/RecordStream.h"
#include "transports/net_transactions/NetTransaction.h"

// What a connection needs beyond the controller's own server settings.
struct RemoteControllerSettings {
    // Named in the refusal of a too new server.
    std::string applicationName = "Trelvo";
    // The cloud relay and the cloud history server when the controller's record names none.
    std::string relayHost;
    uint16_t relayPort = 8153;
    std::string cloudHistServerHost;
    NetTransactionCodec* codec = DefaultNetTransactionCodec();
};

// One reply record with its own copy of the bytes.
struct RemoteReply {
    std::unique_ptr<uint8_t[]> bytes;
    pStreamReader record;
};

class ControllerRTRemote : public ControllerRTBase, public NetTransactionClientParent {
public:
    explicit ControllerRTRemote(RemoteControllerSettings settings);
    ~ControllerRTRemote() override;

    // Makes the connection; on failure *err is why (or left as it was when no socket could be made).
    virtual bool Connect(const char** err) = 0;
    // Milliseconds added to every transaction's time-out.
    virtual uint32_t GetExtraTimeout() = 0;

    // One command exchange; `request` holds exactly one record. *reply takes the reply record when the
    // server sent data. `retries` more attempts follow a failed exchange, each over a new connection.
    StatusText Transaction(uint32_t command, const Blob* request, std::unique_ptr<RemoteReply>* reply,
                           uint32_t timeoutMs, int32_t retries);

    void OnError(const char*) override {}
    void OnClosed() override;
    bool IsEncrypted(uint32_t replyId) override;

    int32_t ServerVersion() const { return serverVersion_.load(); }
    bool Connected() const { return connected_.load() != 0; }

    // ControllerRT
    int32_t GetConnState() override { return static_cast<int32_t>(connState_.load()); }
    StatusText SetPassword(const char* oldPassword, const char* newPassword) override;
    StatusText SyncDef(ControllerDef* def, AsyncProgressMonitor* progress) override;
    StatusText SetDef(ControllerDef* def, AsyncProgressMonitor* progress) override;
    StatusText GetDef(ControllerDef** def) override;
    StatusText CommSyncDef(PointAddress comm, CommDef* def, AsyncProgressMonitor* progress) override;
    StatusText DevSyncDef(PointAddress device, DeviceDef* def) override;
    StatusText StopUploadPoll() override;
    StatusText ValidatePassword(const char* password) override;
    StatusText ClearProg() override;
    StatusText Reset() override;
    StatusText StartRecorder() override;
    StatusText StartRecord(uint64_t oldStamp, uint64_t newStamp) override;
    StatusText StopRecord(uint64_t oldStamp, uint64_t newStamp) override;
    StatusText SetRecordingRate(int32_t rate, uint64_t oldStamp, uint64_t newStamp) override;
    StatusText SetRecordingSettings(std::vector<PointAddress> points, uint32_t value, const char* text1,
                                    const char* text2, uint64_t stamp) override;
    StatusText SetCloudHistName(const char* accountName, const char* historyName, uint64_t oldStamp,
                                uint64_t newStamp) override;
    StatusText GetRecList(std::vector<PointAddress>* points, uint32_t unused) override;
    StatusText GetRecInfo(RecInfo* info) override;
    StatusText DevGetPreconfig(PointAddress device, uint8_t* info) override;
    StatusText DevInitUpload(PointAddress device, AsyncProgressMonitor* monitor, HwProgBuf* program) override;
    StatusText DevChangeAddress(PointAddress device, int32_t newAddress) override;
    StatusText DevRefreshNVs(PointAddress device, uint8_t** data, int32_t* size) override;
    StatusText SetScanMode(PointAddress device, int32_t mode, uint64_t oldStamp, uint64_t newStamp) override;
    StatusText DevReadRTC(PointAddress device, SYSTEMTIME* time) override;
    StatusText DevWriteRTC(PointAddress device, SYSTEMTIME time) override;
    StatusText DevGetNpoints(PointAddress device, int32_t value, uint64_t from, uint64_t to,
                             int32_t* count) override;
    StatusText DevInitFlash(PointAddress device, AsyncProgressMonitor* monitor, const uint8_t* image,
                            int32_t length) override;
    StatusText FlashStatus(PointAddress device, int32_t* a, int32_t* b, int32_t* c, int32_t* d,
                           int32_t* e) override;
    StatusText GetFlashLog(PointAddress device, char** log) override;
    StatusText CancelFlash(PointAddress device) override;
    StatusText CtrlGetStatus(ControllerStatus* status) override;
    StatusText CommGetStatus(PointAddress comm, uint8_t* synced) override;
    StatusText DevGetStatus(PointAddress device, uint8_t* scanning) override;
    StatusText CommMBTransaction(PointAddress comm, int32_t address, const uint8_t* pdu, int32_t length,
                                 MBResult** result, uint8_t expectReply) override;
    StatusText CommScanIdent(PointAddress comm, int32_t address, DevIdent* ident) override;
    StatusText CommSendReset(PointAddress comm, int32_t address) override;
    StatusText DevScanHold(PointAddress device) override;
    StatusText DevScanRelease(PointAddress device) override;
    StatusText DevGetV(PointAddress point, float* value) override;
    StatusText DevSetV(PointAddress point, float value) override;
    StatusText DevGetVs(const std::vector<PointAddress>* points, float* values) override;
    StatusText DevGetVsSM(const std::vector<PointNamePath>* points, float* values) override;
    StatusText DevGetBulkV(PointAddress device, std::vector<int32_t> blockNumbers, int32_t* count,
                           float* values) override;
    StatusText DevSetBulkV(PointAddress device, std::vector<int32_t> blockNumbers, int32_t valueCount,
                           const float* values) override;
    StatusText DevSetBlkAutoManV(PointAddress point, uint8_t value) override;
    StatusText DevGetBlukAutoManV(PointAddress device, int32_t* count, uint8_t* flags) override;
    StatusText ForceHistSend(uint32_t* value) override;
    StatusText GetHistSendInfo(uint32_t* value1, uint32_t* value2, uint8_t* flag1, uint8_t* flag2) override;
    StatusText DevSaveNV(PointAddress device) override;
    StatusText DevClearNV(PointAddress device) override;
    StatusText DirtyNV(PointAddress device, uint8_t* changed, uint64_t* lastSave) override;
    StatusText Ping() override;
    // ControllerRTBase
    StatusText GetCloudHistDataName() override;
    Blob* DevGetHistData(PointAddress device, uint64_t from, uint64_t to, uint32_t interval,
                         const NameList* points) override;

protected:
    // Used by Connect: a new client on `socket` replaces the old one.
    void InstallClient(SHPSocket* socket, const std::string& password);
    // Replaces the client outright (a client of the caller's making).
    void InstallClient(NetTransactionClient* client, const std::string& password);
    void SetConnState(uint32_t state) { connState_ = state; }
    void SetServerVersion(int32_t version) { serverVersion_ = version; }
    const RemoteControllerSettings& Settings() const { return settings_; }
    // The password connections are made with (a password change replaces it).
    std::string Password();
    void SetPasswordKept(const std::string& password);
    // The pause before a failed definition chunk is sent again.
    virtual uint32_t ChunkRetryPauseMs() { return 1000; }

private:
    using WriteBody = std::function<void(pStreamW*)>;
    using ReadBody = std::function<void(pStreamR*)>;
    // The common procedure of a command: takes the request lock, checks the server version, writes
    // the request record {id, version, body} and reads the reply on 101001.
    StatusText Command(uint32_t id, uint32_t version, uint32_t timeoutMs, const WriteBody& write,
                       const ReadBody& read, int32_t minServerVersion = 0);
    StatusText CommandLocked(uint32_t id, uint32_t version, uint32_t timeoutMs, const WriteBody& write,
                             const ReadBody& read, int32_t minServerVersion);
    void LoseConnection();
    // Packs the whole controller definition and sends it in numbered chunks under `command`.
    StatusText UploadDef(ControllerDef* def, uint32_t command, AsyncProgressMonitor* monitor);
    // Writes `total` bytes as numbered chunk records {command, version} of at most `chunkSize` bytes
    // each (`write` fills one record's body) and hands each to `send`. Reports chunk 0 of the count
    // first; the first failure ends the transfer and is reported as the monitor's error.
    using ChunkWriter = std::function<void(pStreamW*, uint32_t index, uint32_t from, uint32_t length)>;
    using ChunkSender = std::function<StatusText(const Blob* record, int32_t index, int32_t count)>;
    StatusText SendChunks(uint32_t command, uint32_t version, uint32_t total, uint32_t chunkSize,
                          const ChunkWriter& write, const ChunkSender& send, AsyncProgressMonitor* monitor);
    // A comm or device definition as one record {address, definition}, for servers before chunking.
    StatusText SendSyncRecord(uint32_t command, const PointAddress& address,
                              const std::function<void(pStreamW*)>& saveDefinition);
    // A comm or device definition block in chunks {address, total, length, index, count, data}, each
    // reported to the monitor once the server took it.
    StatusText SendSyncChunks(uint32_t command, const PointAddress& address, const Blob* block,
                              uint32_t timeoutMs, AsyncProgressMonitor* monitor);
    // Makes the connection now when there is none, so that the server's version is known.
    StatusText EnsureConnected();
    // The same, for a caller that holds the client lock.
    StatusText ConnectLocked();
    // Sends one chunk record, again after a failure while `attempts` allow, noting each retry.
    StatusText SendDefinitionChunk(uint32_t command, const Blob* record, uint32_t timeoutMs, int attempts,
                                   AsyncProgressMonitor* monitor, int32_t index, int32_t count);

    // Program upload and flash, followed by a poller (RemoteProgramUpload.cpp).
protected:
    // The pace of the polling; tests make it quicker.
    virtual uint32_t UploadPollPauseMs();
    virtual uint32_t UploadPollPeriodMs();
    virtual uint32_t UploadPollStallPolls();
    // Stops the polling and waits for its thread. A class that overrides what a poll calls (Connect,
    // GetExtraTimeout) calls it in its own destructor, so that no poll runs while that class goes away.
    void EndUploadPoll();

private:
    void StartUploadPoll(const PointAddress& device, AsyncProgressMonitor* monitor);
    std::mutex pollerLock_;
    std::shared_ptr<class PollProgramUpload> poller_;  // guarded by pollerLock_

    RemoteControllerSettings settings_;
    std::recursive_mutex requestLock_;
    std::mutex clientLock_;  // one exchange at a time on the client
    std::unique_ptr<NetTransactionClient> client_;
    std::atomic<uint8_t> connected_{0};
    std::atomic<uint32_t> connState_{2};
    std::atomic<int32_t> serverVersion_{999};
    std::string lastError_;  // guarded by clientLock_
    std::mutex textLock_;
    std::string password_;  // guarded by textLock_
};

// A controller reached at its own host and port.
class ControllerRTRemoteDirect : public ControllerRTRemote {
public:
    ControllerRTRemoteDirect(const char* host, uint16_t port, const char* password,
                             RemoteControllerSettings settings = {});
    ~ControllerRTRemoteDirect() override { EndUploadPoll(); }
    bool Connect(const char** err) override;
    uint32_t GetExtraTimeout() override { return 3000; }

private:
    std::string host_;
    uint16_t port_;
    char error_[256] = {};
};

// A controller reached through the cloud relay, which forwards to the controller of that name.
class ControllerRTRemoteViaCloud : public ControllerRTRemote {
public:
    ControllerRTRemoteViaCloud(const char* cloudName, const char* password,
                               RemoteControllerSettings settings = {});
    ~ControllerRTRemoteViaCloud() override { EndUploadPoll(); }
    bool Connect(const char** err) override;
    uint32_t GetExtraTimeout() override { return 6000; }

private:
    std::string cloudName_;
    char error_[256] = {};
};
