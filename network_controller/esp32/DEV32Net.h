#pragma once
// The transport of Dev32 frames to one ESP32-based device over a datagram socket: a plain UDP
// socket on the local network (peer named by address or host name) or a virtual port of the cloud
// relay (peer named by its node name).

#include <cstdint>

class Dev32CmdFrame;
class qdUdp;

class DEV32NetReceiver {
public:
    virtual ~DEV32NetReceiver() = default;
    // A frame arrived and opened; the frame lives only for the call.
    virtual void OnFrame(Dev32CmdFrame* frame, const char* fromHost, uint16_t fromPort) = 0;
    // The socket failed.
    virtual void OnError(const char* text) = 0;
    // A datagram from the peer that does not open (damaged, another password, plain on an
    // enciphered link). It answers nothing, so by default it is only reported like an error.
    virtual void OnUnreadable(const char* text) { OnError(text); }
};

class DEV32Net {
public:
    virtual ~DEV32Net() = default;
    virtual bool Send(Dev32CmdFrame* frame, const char** err) = 0;
    virtual void SetReceiver(DEV32NetReceiver* receiver) = 0;
    virtual const char* GetPassword() = 0;
    // Whether a timed-out or failed command may be sent once more (a relay peer that is known).
    virtual bool CanRetry() = 0;
    // After the device accepted a new password, requests are sealed and replies opened with it.
    virtual void ChangePassword(const char* password) = 0;
    // Whether a datagram has come that has not reached the receiver yet (false where it cannot be told).
    virtual bool ReplyPending() { return false; }
};

// Takes ownership of `socket` (may be null). Unless `anySender` is set (the finder's broadcast),
// only datagrams from the peer's own address and port reach the receiver.
DEV32Net* CreateDEV32Net(const char* host, uint16_t port, qdUdp* socket, const char* password,
                         uint8_t hostIsNodeName, bool anySender = false);
