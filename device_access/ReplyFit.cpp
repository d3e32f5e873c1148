/*
 * Matches replies to requests by structure, without keeping any state between calls. The function
 * code is compared first; then the byte count computed from a read's quantity, the echoed bytes of
 * a write, or the table of device-protocol reply shapes decides. The same table and function
 * groups serve the sizing of a reply that is still arriving and the wording of a log line, so a
 * change to a shape reaches the judging and the sizing together.
 */
#include "device_access/ReplyFit.h"

#include <cstring>

#include "tools/tools_src/TextBasics.h"
#include "transports/modbus/ModbusFunctions.h"
#include "transports/modbus/ModbusValues.h"

namespace {

constexpr uint8_t kRefused = 'B';
constexpr uint8_t kGatewayNoAnswer = 0x0B;
constexpr uint8_t kProgramPage = 6;

// What the device protocol answers to each of its sub-commands.
struct DeviceReplyShape {
    uint8_t sub;
    bool ack;         // the function code and one reply code, nothing more
    uint8_t code;     // the reply code of a data reply; 0: any code
    int32_t minData;  // data bytes after the reply code, at least
};

// Sub-commands 19 to 29 have no row here, because FindDeviceShape works out their reply code from
// the number.
constexpr DeviceReplyShape kDeviceReplyShapes[] = {
    {3, false, 'C', 49},  // identity
    {4, false, 'D', 0},   // scan, first part
    {5, true, 0, 0},      // set value
    {6, true, 0, 0},      // program page
    {8, true, 0, 0},      // reset
    {10, false, 'E', 5},  // pre-configuration
    {11, true, 0, 0},     // address change
    {12, false, 'A', 0},  // in-system programming entry
    {13, true, 0, 0},     // value write
    {14, true, 0, 0},     // EEPROM unlock
    {16, false, 0, 7},    // clock read: seven BCD bytes
    {17, true, 0, 0},     // clock write
    {33, true, 0, 0},     // manual override write
    {34, false, 'S', 0},  // manual override scan
    {35, true, 0, 0},     // clear non-volatiles
};

constexpr uint8_t kFirstScanPart = 19, kLastScanPart = 29, kFirstScanPartCode = 70;

// Fills `shape` only when it returns true; callers leave theirs uninitialised, so they must not
// read it after false. Each scan part has its own reply code, counted up from the first:
// sub-command 21 gives 70 + 21 - 19 = 72, and 29 gives 80.
bool FindDeviceShape(uint8_t sub, DeviceReplyShape* shape) {
    if (sub >= kFirstScanPart && sub <= kLastScanPart) {
        *shape = {sub, false, static_cast<uint8_t>(kFirstScanPartCode + sub - kFirstScanPart), 0};
        return true;
    }
    for (const DeviceReplyShape& entry : kDeviceReplyShapes) {
        if (entry.sub == sub) {
            *shape = entry;
            return true;
        }
    }
    return false;
}

// For the multiple writes the echoed value is the quantity, which stands in the same two request
// bytes as the value of a single write.
bool EchoesAddressAndValue(uint8_t function) {
    return function == kModbusWriteSingleCoil || function == kModbusWriteSingleRegister ||
           function == kModbusWriteMultipleCoils || function == kModbusWriteMultipleRegisters;
}

ReplyFit CheckDeviceReply(const uint8_t* request, int32_t requestLength, const uint8_t* reply,
                          int32_t replyLength) {
    // The reply code is read from the second byte below, so a lone function code cannot be judged.
    if (replyLength < 2) return ReplyFit::kWrongShape;
    DeviceReplyShape shape;
    // With no known shape there is nothing to hold the reply against, so it is accepted at any
    // length from two bytes up.
    if (requestLength < 2 || !FindDeviceShape(request[1], &shape)) return ReplyFit::kAnswers;
    // The value of the reply code is not looked at here, so a refusal of a write also counts as
    // its answer.
    if (shape.ack) return replyLength == 2 ? ReplyFit::kAnswers : ReplyFit::kWrongShape;
    // A data request may be refused, or the gateway in front may say that nobody answered.
    if (replyLength == 2 && (reply[1] == kRefused || reply[1] == kGatewayNoAnswer)) return ReplyFit::kAnswers;
    // Comes after the refusal test, since a refusal code would fail this comparison.
    if (shape.code != 0 && reply[1] != shape.code) return ReplyFit::kWrongShape;
    // The size is a minimum, not an exact length: an identity reply needs 2 + 49 = 51 bytes, and a
    // longer one also passes.
    return replyLength - 2 >= shape.minData ? ReplyFit::kAnswers : ReplyFit::kWrongShape;
}

}  // namespace

// Needs five bytes because the quantity stands in bytes 3 and 4. Ten coils give (10 + 7) / 8 = 2
// bytes, three registers give 6. The caller has to rule out a null request.
int32_t ReadByteCount(const uint8_t* request, int32_t length) {
    if (length < 5) return -1;
    const uint16_t quantity = PduField{3}.GetU16(request);
    switch (request[0]) {
        case kModbusReadCoils:
        case kModbusReadDiscreteInputs:
            return (quantity + 7) / 8;
        case kModbusReadHoldingRegisters:
        case kModbusReadInputRegisters:
        case kModbusReadWriteMultipleRegisters:  // the read quantity comes first
            return 2 * quantity;
        default:
            return -1;
    }
}

// The sum is an int, so page 255 gives 256 and matches no page count; page 3 of 4 matches as 3 + 1
// = 4.
bool IsLastProgramPage(const uint8_t* request, int32_t requestLength) {
    return request != nullptr && requestLength >= 4 && request[0] == kDeviceFunction &&
           request[1] == kProgramPage && request[2] + 1 == request[3];
}

bool AnswerRepeatsRequest(const uint8_t* request, int32_t requestLength) {
    return requestLength >= 1 &&
           (request[0] == kModbusWriteSingleCoil || request[0] == kModbusWriteSingleRegister ||
            request[0] == kModbusDiagnostics || request[0] == kModbusMaskWriteRegister);
}

ReplyFit CheckReplyFit(const uint8_t* request, int32_t requestLength, const uint8_t* reply,
                       int32_t replyLength) {
    if (request == nullptr || reply == nullptr || requestLength < 1 || replyLength < 1)
        return ReplyFit::kWrongShape;
    const uint8_t function = request[0];
    // An exception differs from the request's function by the added bit, so it must be recognised
    // before the comparison below rejects it.
    if (reply[0] == (function | kModbusExceptionBit))
        return replyLength == 2 ? ReplyFit::kAnswers : ReplyFit::kWrongShape;
    if (reply[0] != function) return ReplyFit::kOtherFunction;
    const int32_t byteCount = ReadByteCount(request, requestLength);
    if (byteCount >= 0) {
        // Both the real length and the count byte must agree: for three registers, eight bytes
        // with a 6 in the second. A quantity whose byte count exceeds 255 can match no reply.
        return replyLength == 2 + byteCount && reply[1] == byteCount ? ReplyFit::kAnswers
                                                                     : ReplyFit::kWrongShape;
    }
    if (EchoesAddressAndValue(function)) {
        // The length tests come first so that memcmp stays inside both buffers. Only four bytes
        // are compared, as a multiple write's request goes on with its data.
        return replyLength == 5 && requestLength >= 5 && std::memcmp(reply + 1, request + 1, 4) == 0
                   ? ReplyFit::kAnswers
                   : ReplyFit::kWrongShape;
    }
    if (function == kDeviceFunction) return CheckDeviceReply(request, requestLength, reply, replyLength);
    // A mask write answers with its own bytes: reference, AND mask and OR mask.
    if (function == kModbusMaskWriteRegister) {
        return replyLength == requestLength &&
                       std::memcmp(reply, request, static_cast<size_t>(replyLength)) == 0
                   ? ReplyFit::kAnswers
                   : ReplyFit::kWrongShape;
    }
    // Functions without a rule above, and a read request too short to hold its quantity, are
    // accepted on the function code alone.
    return ReplyFit::kAnswers;
}

// Does not judge the reply itself: it follows the order of tests in CheckReplyFit to name the
// likely mismatch, so call it only after a misfit.
void DescribeMisfit(const uint8_t* request, int32_t requestLength, const uint8_t* reply, int32_t replyLength,
                    char* text, int32_t size) {
    if (request == nullptr || reply == nullptr || requestLength < 1 || replyLength < 1) {
        FormatText(text, static_cast<size_t>(size), "an empty reply");
        return;
    }
    const uint8_t function = request[0];
    if (reply[0] != function && reply[0] != (function | kModbusExceptionBit)) {
        FormatText(text, static_cast<size_t>(size), "function %02X for %02X", reply[0], function);
        return;
    }
    const int32_t byteCount = ReadByteCount(request, requestLength);
    if (reply[0] == function && byteCount >= 0 && replyLength >= 2) {
        FormatText(text, static_cast<size_t>(size), "byte count %d in %d bytes for %d", reply[1],
                   replyLength - 2, byteCount);
    } else if (reply[0] == function && EchoesAddressAndValue(function)) {
        FormatText(text, static_cast<size_t>(size), "an echo of another address or value (%d bytes)",
                   replyLength);
    } else if (reply[0] == kDeviceFunction && requestLength >= 2 && replyLength >= 2) {
        FormatText(text, static_cast<size_t>(size), "reply code %02X with %d data bytes for sub-command %d",
                   reply[1], replyLength - 2, request[1]);
    } else {
        // Also takes exceptions of a wrong length and one-byte read replies, which have no second
        // byte to print.
        FormatText(text, static_cast<size_t>(size), "%d bytes for function %02X", replyLength, function);
    }
}

// Goes by the reply's own function code; the request matters only for device-protocol replies.
int32_t ReplyPduLength(const uint8_t* request, int32_t requestLength, const uint8_t* head, int32_t have) {
    if (have < 1) return 0;
    const uint8_t function = head[0];
    if (function & kModbusExceptionBit) return 2;
    switch (function) {
        case kModbusReadCoils:
        case kModbusReadDiscreteInputs:
        case kModbusReadHoldingRegisters:
        case kModbusReadInputRegisters:
        case kModbusReadWriteMultipleRegisters:
            // The second byte counts the data after it, so a count of 6 makes eight bytes in all.
            return have < 2 ? 0 : 2 + head[1];
        case kModbusWriteSingleCoil:
        case kModbusWriteSingleRegister:
        case kModbusWriteMultipleCoils:
        case kModbusWriteMultipleRegisters:
            return 5;
        case kModbusMaskWriteRegister:
            return 7;
        case kDeviceFunction: {
            DeviceReplyShape shape;
            // An acknowledgement does not name its sub-command, so only the request can fix the
            // length at two. Data replies stay unknown, because they may be refused in two bytes
            // or run past their minimum.
            if (request != nullptr && requestLength >= 2 && request[0] == kDeviceFunction &&
                FindDeviceShape(request[1], &shape) && shape.ack)
                return 2;
            return kReplyLengthUnknown;
        }
        default:
            return kReplyLengthUnknown;
    }
}

// Takes two requests, not replies, and compares the shapes of their answers. Identity ('C') and
// first scan ('D') can be told apart; identity and clock read cannot, as the clock's code is open.
bool DeviceRepliesAlike(const uint8_t* one, int32_t oneLength, const uint8_t* other, int32_t otherLength) {
    DeviceReplyShape a;
    DeviceReplyShape b;
    if (oneLength < 2 || otherLength < 2 || !FindDeviceShape(one[1], &a) || !FindDeviceShape(other[1], &b))
        return true;
    if (a.ack || b.ack) return a.ack == b.ack;
    return a.code == 0 || b.code == 0 || a.code == b.code;
}
