/*
 * Keeps the one client connection to the remote server and runs single exchanges over it.
 * Transaction holds the client lock throughout, connects if need be, sends the request and turns
 * the reply id into a status, a reply record or another attempt. Losing the connection only clears
 * flags; the old client object stays until Connect installs a new one.
 */
#include "network_controller/ControllerRTRemote.h"

#include <cstring>

#include "cloud/clients/OVTransactionClient.h"
#include "network_controller/RemoteCommandIds.h"

ControllerRTRemote::ControllerRTRemote(RemoteControllerSettings settings) : settings_(std::move(settings)) {}

// The poller is stopped before the client is destroyed, since its polls use that client, and
// before the lock is taken, since a running poll may need the lock to finish.
ControllerRTRemote::~ControllerRTRemote() {
    EndUploadPoll();
    std::lock_guard<std::mutex> guard(clientLock_);
    client_.reset();
}

void ControllerRTRemote::OnClosed() {
    connected_ = 0;
    SetFetchStarted(false);
}

bool ControllerRTRemote::IsEncrypted(uint32_t replyId) {
    // The history reply comes in the clear; a failure is the client's own text.
    return replyId != kRcDevGetHistData && replyId != kRcReplyFailed;
}

void ControllerRTRemote::InstallClient(SHPSocket* socket, const std::string& password) {
    InstallClient(CreateOVTransactionClient(socket, this, settings_.codec), password);
}

// The old client is destroyed here, and the password is handed to the new one as its name.
void ControllerRTRemote::InstallClient(NetTransactionClient* client, const std::string& password) {
    client_.reset(client);
    client_->SetName(password.c_str());
}

std::string ControllerRTRemote::Password() {
    std::lock_guard<std::mutex> guard(textLock_);
    return password_;
}

void ControllerRTRemote::SetPasswordKept(const std::string& password) {
    std::lock_guard<std::mutex> guard(textLock_);
    password_ = password;
}

void ControllerRTRemote::LoseConnection() {
    connected_ = 0;
    SetFetchStarted(false);
}

StatusText ControllerRTRemote::EnsureConnected() {
    std::lock_guard<std::mutex> guard(clientLock_);
    return ConnectLocked();
}

StatusText ControllerRTRemote::ConnectLocked() {
    if (connected_ && client_) return RTDone();
    // Connect starts from the previous reason, so if it leaves err alone, that text is reported
    // again.
    const char* err = lastError_.empty() ? nullptr : lastError_.c_str();
    if (!Connect(&err)) {
        lastError_ = err ? err : "";
        return StatusText(kRTNoConnection, "%.255s", lastError_.c_str());
    }
    connected_ = 1;
    return RTDone();
}

StatusText ControllerRTRemote::Transaction(uint32_t command, const Blob* request,
                                           std::unique_ptr<RemoteReply>* reply, uint32_t timeoutMs,
                                           int32_t retries) {
    std::lock_guard<std::mutex> guard(clientLock_);
    // With retries at 2 a failing exchange is tried up to three times. A failed connection ends
    // the loop at once, whatever attempts remain.
    for (int32_t attempt = 1;; ++attempt) {
        if (StatusText connected = ConnectLocked(); connected.code != kRTDone) return connected;
        Blob* answer = nullptr;
        const uint32_t replyId =
            client_->Transact(command, request, &answer, timeoutMs + GetExtraTimeout(), 1);
        // Accepted without data: *reply is left as the caller passed it.
        if (replyId == kRcReplyAccepted) return RTDone();
        if (replyId == kRcReplyFailed) {
            // Clearing the connected flag makes ConnectLocked open a new connection on the next
            // attempt.
            LoseConnection();
            if (attempt > retries) {
                // The client's text is terminated; a server's refusal is bounded by its payload.
                const int32_t size = answer ? answer->Size() : 0;
                const char* text = answer ? reinterpret_cast<const char*>(answer->Data()) : "";
                return StatusText(kRTRemoteFailed, "%.*s", static_cast<int>(strnlen(text, size)), text);
            }
            continue;
        }
        auto received = std::make_unique<RemoteReply>();
        const int32_t size = answer ? answer->Size() : 0;
        // The record reads from this copy, which travels with it to the caller; an empty answer
        // still gets one byte, so the pointer is valid.
        received->bytes = std::make_unique<uint8_t[]>(size > 0 ? size : 1);
        if (size > 0) std::memcpy(received->bytes.get(), answer->Data(), size);
        received->record.OpenBytes(received->bytes.get(), size > 0 ? size : 0);
        if (replyId == kRcReplyStatus) {
            uint32_t code = 0;
            char text[256] = {};
            received->record.Read32(&code);
            // Code and text are consumed here, so the caller's record stands just after them, and
            // it is handed over even when the code is a failure.
            received->record.ReadString(text, sizeof text);
            *reply = std::move(received);
            return StatusText(code, "%s", text);
        }
        *reply = std::move(received);
        return RTDone();
    }
}
