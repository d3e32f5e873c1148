/*
 * Asks a server over UDP who it is and turns the asynchronous answer into a blocking call. A
 * request records its number in pending_, sends four bytes and waits on cv_; the socket delivers
 * to Receive, which stores a fitting answer, clears pending_ and wakes the waiter. The waiter then
 * copies the answer to buffers the caller may read. There is a single pending_ slot, so a client
 * carries one request at a time.
 */
#include "cloud/clients/CloudIdClient.h"

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "tools/tools_src/Clock.h"
#include "tools/tools_src/ConsoleMsgs.h"
#include "tools/tools_src/StatusText.h"
#include "tools/tools_src/TextBasics.h"
#include "transports/sockets/TcpAddress.h"
#include "transports/sockets/qdNetInterface.h"

namespace {

uint32_t ReadU32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

class UdpIDclientImpl : public UdpIDclient, public qdUdpReceiver, public ErrorHandler {
public:
    // A null socket or an unresolved host leaves ready_ false, and each later request then fails
    // with the text stored here.
    UdpIDclientImpl(const char* host, uint16_t port, qdUdp* socket) : socket_(socket), port_(port) {
        CopyText(host_, host ? host : "");
        if (!socket_) {
            SetError("UdpIDclientImpl has no socket");
            return;
        }
        // Replies are matched against the address the requests go to.
        std::unique_ptr<TCPAddress> address(CreateTCPAddress(host_, port_, 1));
        const char* failure = nullptr;
        if (!address->IsValid(&failure)) {
            SetError("UdpIDclientImpl cannot resolve %s: %s", host_, failure ? failure : "");
            return;
        }
        CopyText(serverAddress_, address->DottedText());
        // Comes after serverAddress_ is filled, because Receive compares senders with it from the
        // first delivery on.
        socket_->SetReceiver(this);
        ready_ = true;
    }
    ~UdpIDclientImpl() override {
        // Waits for a delivery in progress; nothing is delivered to this object afterwards.
        if (socket_) socket_->SetReceiver(nullptr);
    }

    bool Identify(const uint8_t** record, uint32_t* value, const char** err) override {
        if (!Ask(kIdentifyRequest, err)) return false;
        std::lock_guard<std::mutex> guard(lock_);
        // The record starts after the 4-byte request number; the value sits at datagram offset 264
        // - 4 = 260, which is byte 256 of the record.
        std::memcpy(recordCopy_, reply_ + 4, kIdentityRecordSize);
        *record = recordCopy_;
        *value = ReadU32(reply_ + kIdentifyReplySize - 4);
        return true;
    }

    bool GetText(const char** text, const char** err) override {
        if (!Ask(kIdentityTextRequest, err)) return false;
        std::lock_guard<std::mutex> guard(lock_);
        std::memcpy(textCopy_, text_, sizeof text_);
        *text = textCopy_;
        return true;
    }

    void Receive(const uint8_t* data, int32_t length, const char* fromHost, uint16_t fromPort) override {
        if (fromPort != port_ || !fromHost || std::strcmp(fromHost, serverAddress_) != 0) return;
        std::lock_guard<std::mutex> guard(lock_);
        const uint32_t id = length >= 4 ? ReadU32(data) : 0;
        // The length must be exactly 264. A datagram shorter than 4 bytes has id 0, which fits
        // neither branch.
        if (id == pending_ && id == kIdentifyRequest && length == kIdentifyReplySize) {
            std::memcpy(reply_, data, kIdentifyReplySize);
            pending_ = 0;
        } else if (id == pending_ && id == kIdentityTextRequest) {
            // The text ends at its terminator or at the end of the datagram, whichever comes first.
            const int32_t available = length - 4;
            int32_t n = 0;
            while (n < available && n < static_cast<int32_t>(sizeof text_) - 1 && data[4 + n] != 0) ++n;
            std::memcpy(text_, data + 4, static_cast<size_t>(n));
            text_[n] = 0;
            pending_ = 0;
        }
        // Set for an unfitting datagram too: an identify answer of 100 bytes wakes the waiter with
        // pending_ still 1001, and Ask reports "Server error" without waiting out the 1000 ms.
        replied_ = true;
        cv_.notify_all();
    }
    // Socket errors do not wake a waiting Ask; it runs into its time limit.
    void OnError(const char*) override {}
    void OnClosed() override {}

private:
    bool Ask(uint32_t request, const char** err) {
        if (!ready_) {
            *err = ErrorText();
            return false;
        }
        {
            // Done before sending, since the answer may arrive on another thread before Send
            // returns; clearing replied_ afterwards could wipe out that answer.
            std::lock_guard<std::mutex> guard(lock_);
            pending_ = request;
            replied_ = false;
        }
        uint8_t bytes[4];
        std::memcpy(bytes, &request, 4);
        const char* sendError = nullptr;
        if (!socket_->Send(bytes, 4, host_, port_, &sendError)) {
            ConsolePrint(2, "UdpIDclientImpl ERROR TEST %s", sendError ? sendError : "");
            SetError("%s", sendError ? sendError : "send failed");
            *err = ErrorText();
            return false;
        }
        std::unique_lock<std::mutex> lock(lock_);
        if (!ActiveClock().WaitFor(lock, cv_, kIdentityReplyWaitMs, [this] { return replied_; })) {
            *err = "Server not responding";
            return false;
        }
        if (pending_ != 0) {
            *err = "Server error";
            return false;
        }
        return true;
    }

    std::unique_ptr<qdUdp> socket_;
    char host_[64] = {};
    char serverAddress_[64] = {};
    uint16_t port_;
    bool ready_ = false;
    std::mutex lock_;
    std::condition_variable cv_;
    uint32_t pending_ = 0;  // the request whose reply is awaited; 0 once it came
    bool replied_ = false;
    uint8_t reply_[kIdentifyReplySize] = {};
    uint8_t recordCopy_[kIdentityRecordSize] = {};
    char text_[32] = {};
    char textCopy_[32] = {};
};

}  // namespace

UdpIDclient* CreateUdpIDclient(const char* host, uint16_t port, qdUdp* socket) {
    return new UdpIDclientImpl(host, port, socket);
}

bool QueryIdServer(const char* server, uint16_t port, uint32_t* value, const char** err,
                   const char* expectedApp, qdUdp* socket) {
    // The reason may point into the client, which is deleted on return, so it is copied; the copy
    // lasts until this thread's next failure here.
    thread_local char failure[32];
    std::unique_ptr<UdpIDclient> client(CreateUdpIDclient(server, port, socket));
    const uint8_t* record = nullptr;
    const char* reason = nullptr;
    if (!client->Identify(&record, value, &reason)) {
        CopyText(failure, reason ? reason : "");
        *err = failure;
        return false;
    }
    // *value is already written when the name differs. The comparison stops at the terminator or
    // after 260 bytes.
    if (expectedApp &&
        strncmp(reinterpret_cast<const char*>(record), expectedApp, kIdentityRecordSize) != 0) {
        *err = "wrong appname";
        return false;
    }
    return true;
}
