#pragma once
// TcpSocket: a connected TCP socket. Sending is direct and moves every byte or fails. Receiving fills
// a protocol layer's RecieveBuffer either on a receive thread that reports to a TcpReceiver
// (asynchronous), or in the caller's own thread with a time-out (Receive).

#include <cstdint>

#include "tools/tools_src/WaitableEvent.h"
#include "transports/sockets/TcpAddress.h"

// Filled by a socket; implemented by the protocol layers.
class RecieveBuffer {
public:
    virtual ~RecieveBuffer() = default;
    virtual void Reset() = 0;
    virtual const char* ErrorText() = 0;
    virtual bool IsComplete() = 0;
    // Where the next bytes go and how many may be read now.
    virtual uint8_t* WritePointer() = 0;
    virtual uint32_t BytesNeeded() = 0;
    // `n` bytes were written at the write pointer; false: a format error (see ErrorText).
    virtual bool Add(uint32_t n) = 0;
};

// Told by the receive thread what happened; implemented by the protocol layers.
class TcpReceiver {
public:
    virtual ~TcpReceiver() = default;
    // Called before every read; false ends the receive thread.
    virtual bool WaitForStart(WaitableEvent* stopEvent) = 0;
    virtual void OnComplete() = 0;
    virtual void OnError(int32_t code, const char* text) = 0;
    virtual void OnClosed() = 0;
};

// What Receive and OnError report.
enum TcpReceiveCode : uint32_t {
    kTcpComplete = 0,
    kTcpTimeout = 1,
    kTcpClosed = 2,
    kTcpReset = 3,  // connection reset, or the receive was stopped
    kTcpReceiveError = 4,
};

class TcpSocket {
public:
    virtual ~TcpSocket() = default;
    // Sends all `len` bytes or fails ("Send failed with error %d\n"); a failure leaves the socket
    // unusable, so that its owner connects anew.
    virtual bool Send(const void* data, uint32_t len, const char** err) = 0;
    // Resets the buffer; a different receiver restarts the receive thread for it (null: no thread).
    virtual void SetReceiver(RecieveBuffer* buffer, TcpReceiver* receiver) = 0;
    // Ends the receive thread and forgets the receiver.
    virtual void Stop() = 0;
    // Fills the buffer with one message within `timeoutMs` (on the active clock). TcpReceiveCode;
    // *err holds the text (empty when complete), valid until the next Receive.
    virtual uint32_t Receive(RecieveBuffer* buffer, uint32_t timeoutMs, const char** err) = 0;
    // Whether the peer has closed (or reset) the connection, looked at without waiting and without
    // taking anything it sent: a client that sends on a connection the peer closed while idle would
    // have its request lost.
    virtual bool PeerClosed() = 0;
};

// Takes over a connected socket.
TcpSocket* CreateTcpSocket(int connectedSocket);
// A socket that connects to `server` on demand (2500 ms) and again after a failure; it tries once at
// creation. Keeps its own copy of the address.
TcpSocket* CreateTcpSocketV2(const TCPAddress* server);
