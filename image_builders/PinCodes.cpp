#include "image_builders/PinCodes.h"

#include <cstring>
#include <initializer_list>

#include "program_image/HwType.h"

namespace {

// A pin table: `length` channels, of which the listed runs map to codes; the others give 0.
struct PinRun {
    int32_t firstChannel;
    int32_t lastChannel;
    int32_t firstCode;
    int32_t step;  // +1 or -1
};

struct PinTable {
    int32_t length;
    std::initializer_list<PinRun> runs;

    uint8_t Code(int32_t channel) const {
        if (channel < 0 || channel >= length) return 0;
        for (const PinRun& r : runs)
            if (channel >= r.firstChannel && channel <= r.lastChannel)
                return static_cast<uint8_t>(r.firstCode + (channel - r.firstChannel) * r.step);
        return 0;
    }
};

// PIC18 tables.
const PinTable kPicAnalogIn19{23, {{0, 0, 3, 1}, {6, 13, 11, 1}}};
const PinTable kPicAnalogIn{25, {{3, 12, 11, 1}}};
const PinTable kPicAnalogOut19{28, {{22, 22, 1, 1}, {24, 26, 2, 1}}};
const PinTable kPicAnalogOut23{34, {{32, 33, 1, 1}}};
const PinTable kPicAnalogOut{21, {{13, 16, 1, 1}}};
const PinTable kPicDigitalIn19{31, {{6, 13, 11, 1}}};
const PinTable kPicDigitalIn23{16, {{0, 15, 11, 1}}};
const PinTable kPicDigitalIn{25, {{3, 12, 11, 1}, {13, 24, 50, 1}}};
const PinTable kPicDigitalOut19{28, {{17, 21, 31, 1}, {22, 22, 21, 1}, {24, 26, 22, 1}}};
const PinTable kPicDigitalOut23{32, {{16, 31, 31, 1}}};
const PinTable kPicDigitalOut{25, {{13, 16, 21, 1}, {17, 24, 31, 1}}};

// Dravik tables. Only the analog inputs of types 8 and 12 are known here; the other groups list no
// channel yet, so their channels give no pin until their tables are filled in.
const PinTable kDravikAnalogIn8{21, {{0, 0, 3, 1}, {2, 8, 17, -1}, {20, 20, 18, 1}}};
const PinTable kDravikUnknown{0, {}};

const PinTable* KnownDravikTable(int32_t hwType, PinKind kind) {
    if (kind == PinKind::kAnalogIn && (hwType == kHwDravik8 || hwType == kHwDravik12))
        return &kDravikAnalogIn8;
    return nullptr;
}

const PinTable& DravikTable(int32_t hwType, PinKind kind) {
    const PinTable* known = KnownDravikTable(hwType, kind);
    return known ? *known : kDravikUnknown;
}

// A negative channel names its pin by a rule (its negation, 5 or 50 less it), worked out wide: the
// code is one byte, and a channel whose code does not fit in it names no pin at all.
uint8_t RuleCode(int64_t code, bool* outOfRange) {
    if (code >= 0 && code <= 255) return static_cast<uint8_t>(code);
    if (outOfRange) *outOfRange = true;
    return 0;
}

// Digital inputs: 100..999 repeat the table, from 1000 the code is lifted by 20.
uint8_t DigitalInCode(const PinTable& t, int32_t channel, bool* outOfRange) {
    if (channel < 0) return RuleCode(-int64_t{channel}, outOfRange);
    if (channel >= 1000) {
        const uint8_t code = t.Code(channel - 1000);
        return code ? static_cast<uint8_t>(code + 20) : 0;
    }
    if (channel >= 100) return t.Code(channel - 100);
    return t.Code(channel);
}

uint8_t AnalogInNegative(int32_t channel, bool* outOfRange) {
    return channel == -1 ? 3 : RuleCode(-int64_t{channel}, outOfRange);
}

}  // namespace

uint8_t Pic18PinCode(int32_t hwType, PinKind kind, int32_t channel, const char* blockName,
                     bool counterOrFrequency, bool* outOfRange) {
    switch (kind) {
        case PinKind::kAnalogIn:
            if (channel < 0) return counterOrFrequency ? 0 : AnalogInNegative(channel, outOfRange);
            return (hwType == kHwPic18Model19 ? kPicAnalogIn19 : kPicAnalogIn).Code(channel);
        case PinKind::kAnalogOut:
            if (hwType == kHwPic18Model19) return kPicAnalogOut19.Code(channel);
            return (hwType == kHwPic18Model23 ? kPicAnalogOut23 : kPicAnalogOut).Code(channel);
        case PinKind::kDigitalIn:
            if (hwType == kHwPic18Model19) return DigitalInCode(kPicDigitalIn19, channel, outOfRange);
            return DigitalInCode(hwType == kHwPic18Model23 ? kPicDigitalIn23 : kPicDigitalIn, channel,
                                 outOfRange);
        case PinKind::kDigitalOut:
            if (channel < 0) {
                if (!HwTypeIn(hwType, {kHwPic18Model22, kHwPic18Model24, kHwPic18Model25, kHwPic18Model30}))
                    return RuleCode(5 - int64_t{channel}, outOfRange);
                if (channel == -8 && blockName && std::strcmp(blockName, "oF") == 0) return 13;
                if (channel == -19) return 19;
                return RuleCode(50 - int64_t{channel}, outOfRange);
            }
            if (hwType == kHwPic18Model19) return kPicDigitalOut19.Code(channel);
            return (hwType == kHwPic18Model23 ? kPicDigitalOut23 : kPicDigitalOut).Code(channel);
    }
    return 0;
}

uint8_t DravikPinCode(int32_t hwType, PinKind kind, int32_t channel, bool* outOfRange) {
    const PinTable& table = DravikTable(hwType, kind);
    switch (kind) {
        case PinKind::kAnalogIn:
            if (channel < 0) return AnalogInNegative(channel, outOfRange);
            return table.Code(channel);
        case PinKind::kAnalogOut:
            return table.Code(channel);
        case PinKind::kDigitalIn:
            return DigitalInCode(table, channel, outOfRange);
        case PinKind::kDigitalOut:
            if (channel < 0) return RuleCode(5 - int64_t{channel}, outOfRange);
            return table.Code(channel);
    }
    return 0;
}

bool DravikPinKnown(int32_t hwType, PinKind kind, int32_t channel) {
    // Negative channels follow a rule of their own, whatever the hardware type.
    return channel < 0 || KnownDravikTable(hwType, kind) != nullptr;
}

// DEV32 boards share the pin tables of the common PIC18 boards; only negative output channels differ.
uint8_t Dev32PinCode(PinKind kind, int32_t channel, bool* outOfRange) {
    switch (kind) {
        case PinKind::kAnalogIn:
            return channel < 0 ? AnalogInNegative(channel, outOfRange) : kPicAnalogIn.Code(channel);
        case PinKind::kAnalogOut:
            return kPicAnalogOut.Code(channel);
        case PinKind::kDigitalIn:
            return DigitalInCode(kPicDigitalIn, channel, outOfRange);
        case PinKind::kDigitalOut:
            return channel < 0 ? RuleCode(50 - int64_t{channel}, outOfRange) : kPicDigitalOut.Code(channel);
    }
    return 0;
}

std::string PinChannelError(const char* blockName, int32_t channel) {
    return std::string("Block \"") + (blockName ? blockName : "") + "\": channel " + std::to_string(channel) +
           " names no pin (a negative channel's pin number must fit in one byte); correct the channel in the "
           "project and build again";
}
