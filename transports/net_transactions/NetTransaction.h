#pragma once
// Request/response transactions over an SHP socket. A request is the record 3010 {scrambled header
// record 3011, body record 3011} sent as one frame whose type is the transaction id, enciphered when
// asked; the reply is the next frame the peer sends. The first transaction of a client is the hello
// (id 101) that gets the session number.

#include <cstdint>

#include "tools/tools_src/Blob.h"
#include "transports/net_transactions/NetTransactionCodec.h"
#include "transports/shp/ShpSocket.h"

inline constexpr uint32_t kTransactionRecordType = 3010;
inline constexpr uint32_t kTransactionPartType = 3011;
inline constexpr uint32_t kTransactionVersion = 101;
inline constexpr uint32_t kTransactionHelloId = 101;
inline constexpr uint32_t kTransactionFailed = 1;
inline constexpr uint32_t kTransactionHelloWaitMs = 8000;
// The header record: 12-byte record header, u32 session, u32 body hash, char name[64].
inline constexpr int32_t kTransactionHeaderSize = 84;
// Its first bytes that go into the scrambled packet (the name is cut to 52 characters there).
inline constexpr int32_t kTransactionScrambledSize = 72;

class NetTransactionClient {
public:
    virtual ~NetTransactionClient() = default;
    // Keeps up to 63 characters; null gives "".
    virtual void SetName(const char* name) = 0;
    // The reply id with *reply its payload, or 1 with *reply a terminated error text (a server's reply
    // of id 1 looks the same). *reply belongs to the client and stays valid until the next Transact.
    // A transaction that gets no reply ends the connection, so that a late reply is never taken as the
    // answer to a later request.
    virtual uint32_t Transact(uint32_t id, const Blob* body, Blob** reply, uint32_t timeoutMs,
                              uint8_t encrypt) = 0;
};

// Implemented by the owner; OnError and OnClosed come on the socket's receive thread.
class NetTransactionClientParent {
public:
    virtual ~NetTransactionClientParent() = default;
    virtual void OnError(const char* text) = 0;
    virtual void OnClosed() = 0;
    // Whether a reply of this id arrives enciphered.
    virtual bool IsEncrypted(uint32_t replyId) = 0;
};

// Takes over the socket and receives on it. The owner must outlive the client.
NetTransactionClient* CreateNetTransactionClient(SHPSocket* socket, NetTransactionClientParent* owner,
                                                 NetTransactionCodec* codec = DefaultNetTransactionCodec());
// The same client with another type for the body record: the controller and cloud history servers
// read the body as record 3012, the weather server as 3011; everything else is the same.
NetTransactionClient* CreateNetTransactionClientWithBodyType(SHPSocket* socket,
                                                             NetTransactionClientParent* owner,
                                                             NetTransactionCodec* codec,
                                                             uint32_t bodyRecordType);

// djb2: h = 5381, then h = h * 33 + byte for every byte, modulo 2^32.
uint32_t djb2Hash(const Blob* blob);
