/*
 * Turns virtual-node messages into datagrams and back. Each writer hands its fields to
 * WritePacket, which puts the command byte first and the tagged record behind it; each reader goes
 * through OpenPacket, which refuses a wrong command, type or version before any field is read.
 * Fields are stored and fetched purely by position, so a writer and its reader must name them in
 * the same order. Only a relay packet has raw bytes behind its record. No state is kept between
 * calls.
 */
#include "transports/virtual_nodes/VNodePacket.h"

#include <cstring>
#include <functional>
#include <memory>

#include "tools/tools_src/ByteStream.h"
#include "tools/tools_src/TextBasics.h"

namespace {

// The record types of the commands.
constexpr uint32_t kKeepAliveType = 2;
constexpr uint32_t kRelayType = 3;
constexpr uint32_t kAckType = 5;
// From here on the record type differs from the command byte: a pair packet is command 7 with type
// 6, a list reply command 33 with type 8. Reading checks both, so one cannot stand in for the
// other.
constexpr uint32_t kPairType = 6;
constexpr uint32_t kPairRequestType = 7;
constexpr uint32_t kListReplyType = 8;
constexpr uint32_t kInfoRequestType = 9;
constexpr uint32_t kInfoReplyType = 10;

// Writes straight into out, so a packet that fails may leave a partial record there; callers must
// go by the returned length, where 0 means there is nothing to send.
int32_t WritePacket(uint8_t command, uint32_t type, uint8_t* out, int32_t capacity,
                    const std::function<void(pStreamW&)>& body) {
    if (capacity < 1) return 0;
    out[0] = command;
    std::unique_ptr<bStream> stream(CreatebStreamMem(out + 1, static_cast<uint32_t>(capacity - 1)));
    int64_t length = 0;
    bool failed = false;
    {
        pStreamWriter writer(stream.get(), type, kVnRecordVersion);
        body(writer);
        writer.UpdateHeader();
        // Asked after the last field and the header update, so one field that did not fit turns
        // the whole result into 0.
        failed = writer.Failed();
        // Length() leaves out the header, so it is added here; with the command byte, a body of 40
        // bytes gives 41 plus the header size.
        length = writer.Length() + static_cast<int64_t>(sizeof(pStreamHeader));
    }
    return failed ? 0 : static_cast<int32_t>(1 + length);
}

// Opens the record after the command byte and checks command, type and version.
bool OpenPacket(const uint8_t* data, int32_t length, uint8_t command, uint32_t type, pStreamReader* reader) {
    if (!data || length < 1 || data[0] != command) return false;
    if (!reader->OpenBytes(data + 1, static_cast<uint64_t>(length - 1))) return false;
    const char* ignored = nullptr;
    return CheckpStreamRecord(reader, type, kVnRecordVersion, &ignored);
}

// The array parameter is really a pointer, hence sizeof(VNodeText), 32 bytes, and not sizeof(out).
// Setting out[0] on a zero result leaves a terminated empty text even where the caller's array was
// never initialised.
void ReadText(pStreamR& reader, VNodeText out) {
    if (reader.ReadString(out, sizeof(VNodeText)) == 0) out[0] = 0;
}

uint32_t ReadU32(pStreamR& reader) {
    uint32_t value = 0;
    reader.Read32(&value);
    return value;
}

bool FailPacket(const char** error, const char* text) {
    if (error) *error = text;
    return false;
}

}  // namespace

int32_t WriteKeepAlive(const char* node, const char* address, uint8_t* out, int32_t capacity) {
    return WritePacket(kVnKeepAlive, kKeepAliveType, out, capacity, [&](pStreamW& w) {
        w.WriteString(node);
        w.WriteString(address);
    });
}

int32_t WriteRelay(const char* sourceNode, uint32_t sourcePort, const char* destinationNode,
                   uint32_t destinationPort, const uint8_t* payload, int32_t length, uint8_t* out,
                   int32_t capacity) {
    // The record goes first because its length, which varies with both names, decides where the
    // payload starts and how much room is left. With capacity 1450 and a record ending at 100,
    // 1350 payload bytes fit and 1351 give 0.
    const int32_t recordEnd = WritePacket(kVnRelay, kRelayType, out, capacity, [&](pStreamW& w) {
        w.WriteString(sourceNode);
        w.WriteU32(sourcePort);
        w.WriteString(destinationNode);
        w.WriteU32(destinationPort);
    });
    // A packet that would not hold the whole payload is not sent cut short.
    if (recordEnd == 0 || length < 0 || length > capacity - recordEnd) return 0;
    // An empty payload is valid and yields the record alone; payload may then be null.
    if (length > 0) std::memcpy(out + recordEnd, payload, static_cast<size_t>(length));
    return recordEnd + length;
}

int32_t WriteAckRegistration(const char* address, uint8_t* out, int32_t capacity) {
    return WritePacket(kVnAckRegistration, kAckType, out, capacity,
                       [&](pStreamW& w) { w.WriteString(address); });
}

int32_t WritePair(const VNodePair& pair, uint8_t* out, int32_t capacity) {
    return WritePacket(kVnPair, kPairType, out, capacity, [&](pStreamW& w) {
        w.WriteString(pair.node);
        w.WriteString(pair.address);
        w.WriteU32(pair.port);
        w.WriteString(pair.secondAddress);
    });
}

int32_t WritePairRequest(const char* ownNode, const char* wantedNode, uint8_t* out, int32_t capacity) {
    return WritePacket(kVnPairRequest, kPairRequestType, out, capacity, [&](pStreamW& w) {
        w.WriteString(ownNode);
        w.WriteString(wantedNode);
    });
}

int32_t WriteInfoRequest(const char* requester, const char* wanted, uint8_t* out, int32_t capacity) {
    return WritePacket(kVnInfoRequest, kInfoRequestType, out, capacity, [&](pStreamW& w) {
        w.WriteString(requester);
        w.WriteString(wanted);
    });
}

int32_t WriteListReply(const std::vector<std::string>& names, uint8_t* out, int32_t capacity) {
    // Clamped before writing, because the count precedes the names and must match them: 25 names
    // store the count 20 and the first 20 names.
    const uint32_t count = names.size() < kVnListMax ? static_cast<uint32_t>(names.size()) : kVnListMax;
    return WritePacket(kVnListReply, kListReplyType, out, capacity, [&](pStreamW& w) {
        w.WriteU32(count);
        for (uint32_t i = 0; i < count; ++i) w.WriteString(names[i].c_str());
    });
}

int32_t WriteInfoReply(const VNodeInfo& info, uint8_t* out, int32_t capacity) {
    return WritePacket(kVnInfoReply, kInfoReplyType, out, capacity, [&](pStreamW& w) {
        w.WriteString(info.address);
        w.WriteU32(info.port);
        w.WriteString(info.secondAddress);
        w.WriteU32(info.secondPort);
        w.WriteU64(info.created);
        w.WriteU64(info.lastHeard);
    });
}

bool ReadKeepAlive(const uint8_t* data, int32_t length, VNodeKeepAlive* out, const char** error) {
    pStreamReader reader;
    if (!OpenPacket(data, length, kVnKeepAlive, kKeepAliveType, &reader)) {
        return FailPacket(error, "Not a Keep Alive command");
    }
    ReadText(reader, out->node);
    ReadText(reader, out->address);
    return true;
}

// The payload pointer leads into data and nothing is copied, so it is usable only as long as the
// caller's datagram buffer.
bool ReadRelay(const uint8_t* data, int32_t length, VNodeRelayHeader* out, const uint8_t** payload,
               int32_t* payloadLength, const char** error) {
    pStreamReader reader;
    if (!OpenPacket(data, length, kVnRelay, kRelayType, &reader))
        return FailPacket(error, "Not a Relay command");
    ReadText(reader, out->sourceNode);
    out->sourcePort = ReadU32(reader);
    ReadText(reader, out->destinationNode);
    out->destinationPort = ReadU32(reader);
    const int32_t recordEnd = 1 + static_cast<int32_t>(sizeof(pStreamHeader) + reader.Length());
    *payload = data + recordEnd;
    *payloadLength = length - recordEnd;
    return true;
}

bool ReadAckRegistration(const uint8_t* data, int32_t length, VNodeText address, const char** error) {
    pStreamReader reader;
    if (!OpenPacket(data, length, kVnAckRegistration, kAckType, &reader)) {
        return FailPacket(error, "Not ACKREGISTRATION command");
    }
    ReadText(reader, address);
    return true;
}

bool ReadPair(const uint8_t* data, int32_t length, VNodePair* out, const char** error) {
    pStreamReader reader;
    if (!OpenPacket(data, length, kVnPair, kPairType, &reader))
        return FailPacket(error, "Not a PAIR command");
    ReadText(reader, out->node);
    ReadText(reader, out->address);
    out->port = ReadU32(reader);
    ReadText(reader, out->secondAddress);
    return true;
}

// Shares VNodeInfoRequest with ReadInfoRequest, since both records hold two names; command and
// type keep the two packets apart.
bool ReadPairRequest(const uint8_t* data, int32_t length, VNodeInfoRequest* out, const char** error) {
    pStreamReader reader;
    if (!OpenPacket(data, length, kVnPairRequest, kPairRequestType, &reader)) {
        return FailPacket(error, "Not a PAIR request command");
    }
    ReadText(reader, out->requester);
    ReadText(reader, out->wanted);
    return true;
}

bool ReadInfoRequest(const uint8_t* data, int32_t length, VNodeInfoRequest* out, const char** error) {
    pStreamReader reader;
    if (!OpenPacket(data, length, kVnInfoRequest, kInfoRequestType, &reader)) {
        return FailPacket(error, "Not a Get EXVNode info REQ command");
    }
    ReadText(reader, out->requester);
    ReadText(reader, out->wanted);
    return true;
}

bool ReadListReply(const uint8_t* data, int32_t length, std::vector<std::string>* names, const char** error) {
    pStreamReader reader;
    if (!OpenPacket(data, length, kVnListReply, kListReplyType, &reader))
        return FailPacket(error, "Not a list reply");
    const uint32_t count = ReadU32(reader);
    // Cleared only once the packet is accepted, so a refused one leaves the caller's list as it
    // was.
    names->clear();
    // The count comes from the datagram, so kVnListMax bounds the loop as well: a count of 1000
    // reads 20 entries. A name that cannot be read still adds an empty entry.
    for (uint32_t i = 0; i < count && i < kVnListMax; ++i) {
        VNodeText name;
        ReadText(reader, name);
        names->emplace_back(name);
    }
    return true;
}

bool ReadInfoReply(const uint8_t* data, int32_t length, VNodeInfo* out, const char** error) {
    pStreamReader reader;
    if (!OpenPacket(data, length, kVnInfoReply, kInfoReplyType, &reader))
        return FailPacket(error, "Not an info reply");
    *out = VNodeInfo{};
    ReadText(reader, out->address);
    out->port = ReadU32(reader);
    ReadText(reader, out->secondAddress);
    out->secondPort = ReadU32(reader);
    // The results go unchecked; out was zeroed above, so a time that is not stored stays 0, which
    // for lastHeard means never.
    reader.Read64(&out->created);
    reader.Read64(&out->lastHeard);
    return true;
}
