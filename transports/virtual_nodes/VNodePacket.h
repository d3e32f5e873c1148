#pragma once
// The virtual-node packets: a command byte, then one tagged record; a relay packet carries its
// payload after the record. Readers keep at most 31 characters of each name or address text.

#include <cstdint>
#include <string>
#include <vector>

#include "tools/tools_src/RecordStream.h"

enum VNodeCommand : uint8_t {
    kVnKeepAlive = 2,
    kVnRelay = 3,
    kVnAckRegistration = 5,
    kVnPair = 7,
    kVnPairRequest = 8,
    kVnListRequest = 9,
    kVnInfoRequest = 10,
    kVnListReply = 33,
    kVnInfoReply = 34,
};

constexpr uint32_t kVnRecordVersion = 100;
constexpr int32_t kVnSmallPacket = 128;
constexpr int32_t kVnLargePacket = 1450;
constexpr int32_t kVnMaxPayload = 1350;
// A port with this bit went through the name server.
constexpr uint32_t kVnRelayedPortBit = 0x8000;
constexpr uint32_t kVnListMax = 20;
constexpr uint16_t kVnNameServerPort = 8160;

using VNodeText = char[32];

// What the tagged record of each command holds (texts cut to 31 characters when read).
struct VNodeKeepAlive {
    VNodeText node;
    VNodeText address;
};
struct VNodeRelayHeader {
    VNodeText sourceNode;
    uint32_t sourcePort;
    VNodeText destinationNode;
    uint32_t destinationPort;
};
struct VNodePair {
    VNodeText node;
    VNodeText address;
    uint32_t port;
    VNodeText secondAddress;
};
struct VNodeInfoRequest {
    VNodeText requester;
    VNodeText wanted;
};

// A partner's addresses and times (88 bytes; also the body of the information reply).
struct VNodeInfo {
    char address[32];
    uint32_t port;
    char secondAddress[32];
    uint32_t secondPort;
    uint64_t created;    // FILETIME, UTC
    uint64_t lastHeard;  // 0: never
};
static_assert(sizeof(VNodeInfo) == 88);

// Writers: each builds the whole packet into `out` (its capacity the packet's buffer size) and returns
// its length, or 0 when it does not fit.
int32_t WriteKeepAlive(const char* node, const char* address, uint8_t* out, int32_t capacity);
// The names are written whole: a packet that then cannot hold the whole payload is not written.
int32_t WriteRelay(const char* sourceNode, uint32_t sourcePort, const char* destinationNode,
                   uint32_t destinationPort, const uint8_t* payload, int32_t length, uint8_t* out,
                   int32_t capacity);
int32_t WriteAckRegistration(const char* address, uint8_t* out, int32_t capacity);
int32_t WritePair(const VNodePair& pair, uint8_t* out, int32_t capacity);
int32_t WritePairRequest(const char* ownNode, const char* wantedNode, uint8_t* out, int32_t capacity);
int32_t WriteInfoRequest(const char* requester, const char* wanted, uint8_t* out, int32_t capacity);
// At most kVnListMax of the names.
int32_t WriteListReply(const std::vector<std::string>& names, uint8_t* out, int32_t capacity);
int32_t WriteInfoReply(const VNodeInfo& info, uint8_t* out, int32_t capacity);

// Readers: false with *error (the reader's text) when the command byte, the record's type or its
// version do not fit. Texts that cannot be read are taken as empty.
bool ReadKeepAlive(const uint8_t* data, int32_t length, VNodeKeepAlive* out, const char** error);
// The payload is the rest of the datagram after the record.
bool ReadRelay(const uint8_t* data, int32_t length, VNodeRelayHeader* out, const uint8_t** payload,
               int32_t* payloadLength, const char** error);
bool ReadAckRegistration(const uint8_t* data, int32_t length, VNodeText address, const char** error);
bool ReadPair(const uint8_t* data, int32_t length, VNodePair* out, const char** error);
bool ReadPairRequest(const uint8_t* data, int32_t length, VNodeInfoRequest* out, const char** error);
bool ReadInfoRequest(const uint8_t* data, int32_t length, VNodeInfoRequest* out, const char** error);
bool ReadListReply(const uint8_t* data, int32_t length, std::vector<std::string>* names, const char** error);
bool ReadInfoReply(const uint8_t* data, int32_t length, VNodeInfo* out, const char** error);
