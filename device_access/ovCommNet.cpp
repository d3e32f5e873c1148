/*
 * Passes each request on to the transport behind it, except that one for the busy address comes
 * back as a time-out result without being sent, unless it is a program page.
 */
#include "device_access/ovCommNet.h"

#include "transports/modbus/ModbusFunctions.h"

namespace {

// Function 70, sub-command 6: a page of the program being uploaded.
bool IsProgramPage(const uint8_t* pdu, int32_t length) {
    return pdu && length >= 2 && pdu[0] == kDeviceFunction && pdu[1] == 0x06;
}

}  // namespace

ovCommNet::ovCommNet(std::unique_ptr<ovNet> behind) : behind_(std::move(behind)) {}

MBResult* ovCommNet::Exchange(int32_t address, const uint8_t* pdu, int32_t length, uint8_t expectReply,
                              int32_t timeoutMs) {
    // Loaded once, so both tests below judge the same address.
    const int32_t busy = busyAddress_.load();
    if (busy != kNoBusyAddress && address == busy && !IsProgramPage(pdu, length))
        return new MBResultError(kMBTimeout, "Busy uploading program or flashing firmware");
    return behind_->Transact(address, pdu, length, expectReply, timeoutMs);
}
