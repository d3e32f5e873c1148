#pragma once
// The identity query of the cloud servers: one 4-byte UDP request (u32 1001, or 1002 for the
// server's text) answered within 1000 ms by u32 1001 and a 260-byte identity record (the server's
// application name first, a u32 value in its last four bytes), or by u32 1002 and a short text.
// It tells whether a server is on line before a TCP connection is made.

#include <cstdint>

#include "tools/portable/UdpSocket.h"

inline constexpr uint32_t kIdentifyRequest = 1001;
inline constexpr uint32_t kIdentifyTextRequest = 1002;
inline constexpr int32_t kIdentifyRecordSize = 260;
inline constexpr uint32_t kIdentifyWaitMs = 1000;

class UdpIDclient {
public:
    virtual ~UdpIDclient() = default;
    // *record: the 260 bytes of the identity record, valid until the next call; *value: its last u32.
    virtual bool Identify(const uint8_t** record, uint32_t* value, const char** err) = 0;
    virtual bool GetText(const char** text, const char** err) = 0;
};

// Takes over the socket (null: the client only fails) and receives on it.
UdpIDclient* CreateUdpIDclient(const char* host, uint16_t port, UdpSocket* socket);

// One identity query over the socket (taken over). With `expectedApp`, the record's application name
// must equal it ("wrong appname"). On failure *err is a short text, valid until the thread's next query.
bool QueryIdServer(const char* server, uint16_t port, uint32_t* value, const char** err,
                   const char* expectedApp, UdpSocket* socket);
