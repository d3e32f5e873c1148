#include "device_access/OwedAnswer.h"

namespace {

bool IsDevice(int32_t address, size_t devices) {
    return address >= 1 && address < static_cast<int32_t>(devices);
}

}  // namespace

void OwedAnswer::RememberRead(int32_t address, const uint8_t* pdu, int32_t length) {
    if (!IsDevice(address, reads_.size()) || length < 1) return;
    Read& read = reads_[static_cast<size_t>(address)];
    read.address = address;
    read.pdu.assign(pdu, pdu + length);
    lastReadAddress_ = address;
}

const OwedAnswer::Read* OwedAnswer::ReadAhead(int32_t address) const {
    if (IsDevice(address, reads_.size()) && !reads_[static_cast<size_t>(address)].pdu.empty())
        return &reads_[static_cast<size_t>(address)];
    return lastReadAddress_ < 0 ? nullptr : &reads_[static_cast<size_t>(lastReadAddress_)];
}

void OwedAnswer::AskedTwice(const Bytes& first, const Bytes& second) {
    if (first == second && !lastTwiceAnswer_.empty() && lastTwiceAnswer_ != second) owed_ = false;
    lastTwiceAnswer_ = owed_ ? second : Bytes{};
}
