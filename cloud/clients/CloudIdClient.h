#pragma once
// The identity client of the cloud services: one small UDP request to a server, answered within
// 1000 ms, that tells whether the server is on line (and which application it is) before a TCP
// connection is made. Only datagrams from the address and port asked are taken as its answer.
//
// Datagrams (little-endian): identify request u32 1001, reply u32 1001 + a 260-byte identity record
// (the server's application name as a terminated text; its last four bytes a u32 value); text request
// u32 1002, reply u32 1002 + a terminated text.

#include <cstdint>

class qdUdp;

inline constexpr uint32_t kIdentifyRequest = 1001;
inline constexpr uint32_t kIdentityTextRequest = 1002;
inline constexpr int32_t kIdentityRecordSize = 260;
inline constexpr int32_t kIdentifyReplySize = 4 + kIdentityRecordSize;
inline constexpr uint32_t kIdentityReplyWaitMs = 1000;

class UdpIDclient {
public:
    virtual ~UdpIDclient() = default;
    // The 260-byte identity record (valid until the next request) and its closing value.
    virtual bool Identify(const uint8_t** record, uint32_t* value, const char** err) = 0;
    // The server's text, at most 31 characters.
    virtual bool GetText(const char** text, const char** err) = 0;
};

// Takes over the socket and receives on it. The caller deletes the client.
UdpIDclient* CreateUdpIDclient(const char* host, uint16_t port, qdUdp* socket);

// One identify request through a new client on `socket` (taken over). With `expectedApp` the record's
// application name must equal it ("wrong appname"). On failure *err is the calling thread's copy of
// the reason (at most 31 characters).
bool QueryIdServer(const char* server, uint16_t port, uint32_t* value, const char** err,
                   const char* expectedApp, qdUdp* socket);
