/*
 * Turns a UDP exchange into a blocking call. Ask sends the request and sleeps on reply_; OnReceive
 * stores a matching reply under lock_, clears pending_ and wakes it. Identify and GetText then
 * copy the stored reply into buffers of their own for the caller. QueryIdServer wraps one such
 * exchange with a client that lives only for the call.
 */
#include "tools/portable/UdpIdClient.h"

#include <cstring>
#include <memory>
#include <mutex>

#include "tools/tools_src/ConsoleMsgs.h"
#include "tools/tools_src/EventFlags.h"
#include "tools/tools_src/TextBasics.h"

namespace {

// The request word and the record: 4 + 260 = 264 bytes.
constexpr int32_t kIdentifyReplySize = 4 + kIdentifyRecordSize;

class UdpIDclientImpl : public UdpIDclient, public UdpRcvr {
public:
    UdpIDclientImpl(const char* host, uint16_t port, UdpSocket* socket)
        : socket_(socket), port_(port), group_(CreateEventFlagGroup()), reply_(group_->CreateFlag(0, 0)) {
        CopyText(host_, host ? host : "");
        // Comes last, since replies can arrive from here on and OnReceive uses the lock, the flag
        // and the buffers.
        if (socket_) socket_->SetReceiver(this);
    }
    ~UdpIDclientImpl() override {
        // Stops deliveries before the members they use are destroyed.
        if (socket_) socket_->SetReceiver(nullptr);
    }

    bool Identify(const uint8_t** record, uint32_t* value, const char** err) override {
        if (!Ask(kIdentifyRequest, err)) return false;
        std::lock_guard<std::mutex> lock(lock_);
        // The caller reads this copy without the lock, so a late reply written to identity_ cannot
        // change it under the caller's eyes.
        std::memcpy(record_, identity_ + 4, sizeof record_);
        if (record) *record = record_;
        // Offset 264 - 4 = 260 in the reply, which is byte 256 of the record. The bytes are taken
        // in the machine's own order.
        if (value) std::memcpy(value, identity_ + kIdentifyReplySize - 4, 4);
        return true;
    }

    bool GetText(const char** text, const char** err) override {
        if (!Ask(kIdentifyTextRequest, err)) return false;
        std::lock_guard<std::mutex> lock(lock_);
        std::memcpy(textOut_, text_, sizeof textOut_);
        if (text) *text = textOut_;
        return true;
    }

    void OnReceive(const uint8_t* data, int32_t length, const char*, uint16_t) override {
        // Stays 0 for null or short data, which matches neither request.
        uint32_t id = 0;
        if (data && length >= 4) std::memcpy(&id, data, 4);
        {
            std::lock_guard<std::mutex> lock(lock_);
            if (id == kIdentifyRequest && length == kIdentifyReplySize) {
                std::memcpy(identity_, data, kIdentifyReplySize);
                pending_ = false;
            } else if (id == kIdentifyTextRequest && length > 4) {
                const size_t n =
                    strnlen(reinterpret_cast<const char*>(data + 4), static_cast<size_t>(length - 4));
                // At most 31 characters are kept, to leave room for the terminator: a text of 40
                // is cut to 31. The length limit on strnlen covers texts sent without a
                // terminator.
                const size_t kept = n < sizeof text_ - 1 ? n : sizeof text_ - 1;
                std::memcpy(text_, data + 4, kept);
                text_[kept] = 0;
                pending_ = false;
            }
        }
        // Raised for a datagram that matched nothing too, so Ask reports "Server error" at once
        // instead of waiting out the full second.
        reply_->Set();
    }
    void OnError(const char*) override {}
    void OnClosed() override {}

private:
    bool Ask(uint32_t request, const char** err) {
        if (!socket_) return Fail(err, "no UDP socket");
        {
            std::lock_guard<std::mutex> lock(lock_);
            pending_ = true;
        }
        // Both pending_ and the flag are prepared before the send; done afterwards, they could
        // wipe out a quick reply.
        reply_->Reset();
        uint8_t bytes[4];
        std::memcpy(bytes, &request, 4);
        const char* sendErr = "send failed";
        if (!socket_->Send(bytes, 4, host_, port_, &sendErr)) {
            ConsolePrint(kConsoleInfo, "UdpIDclientImpl ERROR TEST %s", sendErr);
            return Fail(err, sendErr);
        }
        // Waits without the lock, which OnReceive needs to store the reply.
        if (group_->WaitOnGrpEventFlag(reply_, kIdentifyWaitMs) != 0)
            return Fail(err, "Server not responding");
        std::lock_guard<std::mutex> lock(lock_);
        if (pending_) return Fail(err, "Server error");
        return true;
    }
    static bool Fail(const char** err, const char* text) {
        if (err) *err = text;
        return false;
    }

    std::unique_ptr<UdpSocket> socket_;
    char host_[64] = {};
    uint16_t port_;
    std::unique_ptr<EventFlagGroup> group_;
    GrpEventFlag* reply_;
    std::mutex lock_;
    bool pending_ = false;                       // guarded by lock_
    uint8_t identity_[kIdentifyReplySize] = {};  // guarded by lock_
    char text_[32] = {};                         // guarded by lock_
    uint8_t record_[kIdentifyRecordSize] = {};   // caller's thread only
    char textOut_[32] = {};                      // caller's thread only
};

}  // namespace

UdpIDclient* CreateUdpIDclient(const char* host, uint16_t port, UdpSocket* socket) {
    return new UdpIDclientImpl(host, port, socket);
}

bool QueryIdServer(const char* server, uint16_t port, uint32_t* value, const char** err,
                   const char* expectedApp, UdpSocket* socket) {
    // The client and its socket are destroyed on return, so the failure text is copied to storage
    // that outlives them.
    thread_local char lastError[32];
    std::unique_ptr<UdpIDclient> client(CreateUdpIDclient(server, port, socket));
    const uint8_t* record = nullptr;
    const char* failure = "";
    if (!client->Identify(&record, value, &failure)) {
        CopyText(lastError, failure);
        if (err) *err = lastError;
        return false;
    }
    // The comparison ends at the first null, so bytes after the name do not matter, but a longer
    // or shorter name fails. By now *value is already filled in, even when the name turns out
    // wrong.
    if (expectedApp &&
        std::strncmp(reinterpret_cast<const char*>(record), expectedApp, kIdentifyRecordSize) != 0) {
        if (err) *err = "wrong appname";
        return false;
    }
    return true;
}
