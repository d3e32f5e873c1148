/*
 * Reads reply values through Word, which joins two bytes, high byte first, and refuses positions
 * outside the PDU; both Value methods then return 0.
 */
#include "device_access/MBRegResponse.h"

bool MBRegResponse::Word(int64_t at, uint16_t* word) const {
    if (at < 0 || at + 1 >= length_) return false;
    *word = static_cast<uint16_t>((pdu_[at] << 8) | pdu_[at + 1]);
    return true;
}

int32_t MBReadCoilRegResponse::Value(int32_t index) const {
    uint16_t word = 0;
    return Word(int64_t{index} + 2, &word) ? word : 0;
}

int32_t MBReadHoldingRegResponse::Value(int32_t index) const {
    uint16_t word = 0;
    // Index 1 reads bytes 4 and 5; the 64-bit position keeps a large index from overflowing when
    // doubled.
    return Word(int64_t{index} * 2 + 2, &word) ? static_cast<int16_t>(word) : 0;
}
