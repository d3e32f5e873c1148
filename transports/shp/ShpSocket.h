#pragma once
// The SHP socket: typed, length-prefixed frames over one TCP connection. It answers the peer's
// keep-alive requests itself (in both modes) and hands every other frame to a receiver on the TCP
// socket's receive thread, or to a caller that waits for one frame (Receive).

#include <cstdint>

#include "tools/tools_src/Blob.h"
#include "tools/tools_src/StatusText.h"
#include "transports/sockets/TcpSocket.h"

enum SHPResultStatus : uint32_t { kSHPComplete = 1, kSHPTimeout = 2, kSHPError = 3 };

// One received frame, or why there is none. As a Blob: the payload.
class SHPResult : public Blob {
public:
    virtual uint32_t Type() const = 0;
    virtual uint32_t PayloadSize() const = 0;
    virtual uint32_t Status() const = 0;
    virtual const char* ErrorText() const = 0;
};

// Owns a copy of the frame's payload.
class SHPTransResultComplete : public SHPResult {
public:
    SHPTransResultComplete(uint32_t type, const uint8_t* payload, uint32_t size);
    const uint8_t* Data() const override { return payload_.get(); }
    int32_t Size() const override { return static_cast<int32_t>(size_); }
    uint32_t Type() const override { return type_; }
    uint32_t PayloadSize() const override { return size_; }
    uint32_t Status() const override { return kSHPComplete; }
    const char* ErrorText() const override { return ""; }

private:
    uint32_t type_;
    uint32_t size_;
    std::unique_ptr<uint8_t[]> payload_;
};

class SHPTransResultError : public SHPResult, public ErrorHandler {
public:
    SHPTransResultError(uint32_t status, const char* text);
    const uint8_t* Data() const override { return nullptr; }
    int32_t Size() const override { return 0; }
    uint32_t Type() const override { return 0; }
    uint32_t PayloadSize() const override { return 0; }
    uint32_t Status() const override { return status_; }
    const char* ErrorText() const override { return ErrorHandler::ErrorText(); }

private:
    uint32_t status_;
};

// Implemented by the user of a socket; called on the socket's receive thread.
class SHPReceiver {
public:
    virtual ~SHPReceiver() = default;
    virtual void OnFrame(uint32_t type, const uint8_t* payload, uint32_t size) = 0;
    virtual void OnError(const char* text) = 0;
    virtual void OnClosed() = 0;
};

class SHPSocket {
public:
    virtual ~SHPSocket() = default;
    // One send of the header {magic, type, size} and the `len` data bytes (callers pass size = len).
    virtual bool SendFrame(uint32_t type, uint32_t size, const void* data, uint32_t len,
                           const char** err) = 0;
    virtual bool SendRaw(const void* data, uint32_t len, const char** err) = 0;
    // Asynchronous mode: frames go to the receiver, which must outlive the socket or be replaced first.
    virtual void SetReceiver(SHPReceiver* receiver) = 0;
    // Ends the receive thread.
    virtual void Stop() = 0;
    // Synchronous mode (no receiver): one frame within the time, owned by the caller. Keep-alives
    // that arrive meanwhile are answered and the wait goes on. A wait of 0 takes a frame that has
    // already arrived. A time-out in the middle of a frame is an error: its first bytes are gone, so
    // the stream can no longer be read in step.
    virtual SHPResult* Receive(uint32_t timeoutMs) = 0;
    // Whether the last Receive failed on a reset of the connection before any byte came in it: the
    // peer's side of the connection was gone (a peer restarted, or one that closed with what we sent
    // unread).
    virtual bool ResetBeforeAnyByte() const { return false; }
    // Asks the peer for a keep-alive reply and waits up to 3000 ms; false (and OnClosed to the
    // receiver) when the send fails or no reply comes.
    virtual bool SendKeepAlive(const char** err) = 0;
    // Ends the connection: bytes still on their way from the peer are never read. A socket made by
    // CreateSHPSocket connects again before its next send.
    virtual void Disconnect() = 0;
};

inline constexpr uint32_t kShpKeepAliveWaitMs = 3000;

// A socket to host:port that connects before its first send (2500 ms) and again after a failure;
// an unknown host makes every send fail with the look-up's text. Null when no object can be made.
SHPSocket* CreateSHPSocket(const char* host, uint16_t port);
// Wraps an already connected socket, which it owns.
SHPSocket* CreateSHPSocketFromTcp(TcpSocket* connected);
