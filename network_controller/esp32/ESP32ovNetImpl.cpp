/*
 * Carries a Modbus request to a field device through the controller's transaction command and
 * wraps the answer as an MBResult. Exchange checks the length and the address before anything is
 * sent, copies the request into a frame and waits for the reply. When the command fails,
 * FailureStatus asks the interface what kind of failure its last one was.
 */
#include "network_controller/esp32/ESP32ovNetImpl.h"

#include <cstring>

#include "network_controller/esp32/Dev32IntfImpl.h"
#include "tools/tools_src/StatusText.h"
#include "transports/modbus/DeviceAddress.h"

namespace {

// A complete reply as the controller gave it back.
class MBResultEspNetComplete : public MBResult, public ErrorHandler {
public:
    // The bytes are copied because the reply frame is a local of Exchange and is gone once the
    // result is returned.
    explicit MBResultEspNetComplete(const MbTransactionFrame& reply)
        : length_(reply.length), unit_(reply.address) {
        std::memcpy(bytes_, reply.data, reply.length);
    }
    const uint8_t* FrameData() const override { return bytes_; }
    int32_t FrameLength() const override { return static_cast<int32_t>(length_); }
    int32_t TransactionId() const override { return 1; }
    int32_t UnitId() const override { return static_cast<int32_t>(unit_); }
    const uint8_t* Pdu() const override { return bytes_; }
    int32_t PduLength() const override { return static_cast<int32_t>(length_); }
    int32_t Status() const override { return kMBComplete; }
    const char* ErrorText() const override { return ErrorHandler::ErrorText(); }

private:
    uint8_t bytes_[512] = {};
    uint32_t length_;
    uint32_t unit_;
};

}  // namespace

// The order matters when more than one kind applies: a time-out wins, then an ambiguous reply. A
// failure that no test claims becomes kMBError.
int32_t ESP32ovNetImpl::FailureStatus() const {
    if (intf_->LastFailureWasTimeout()) return kMBTimeout;
    // What came may be another request's answer: it is not taken.
    if (intf_->LastFailureWasAmbiguous()) return kMBOtherMaster;
    if (intf_->LastFailureWasUnsent()) return kMBNotSent;
    return kMBError;
}

MBResult* ESP32ovNetImpl::Exchange(int32_t address, const uint8_t* pdu, int32_t length, uint8_t,
                                   int32_t timeoutMs) {
    MbTransactionFrame request;
    if (length < 0 || static_cast<size_t>(length) > sizeof request.data)
        return new MBResultError(kMBBadFrame, "Modbus request longer than 256 bytes");
    if (!IsLineAddress(address))
        return new MBResultError(kMBNotSent, AddressRefusalText(address, true).c_str());
    request.address = static_cast<uint32_t>(address);
    if (length > 0) std::memcpy(request.data, pdu, static_cast<size_t>(length));
    request.length = static_cast<uint32_t>(length);
    MbTransactionFrame reply;
    const char* err = nullptr;
    // A zero or negative timeout counts as 0, so the controller is told at least 500 ms; 1000
    // becomes 1500.
    const uint32_t controllerWaitMs = static_cast<uint32_t>(timeoutMs > 0 ? timeoutMs : 0) + 500;
    if (!intf_->BlocksDoMbTransaction(request.address, &request, &reply, controllerWaitMs, 1, &err))
        return new MBResultError(FailureStatus(), err);
    return new MBResultEspNetComplete(reply);
}

const uint8_t* ESP32ovNetImpl::LastTx(int32_t* length) {
    *length = 0;
    // No line bytes are kept here, so both calls answer null with a length of 0.
    return nullptr;
}

const uint8_t* ESP32ovNetImpl::LastRx(int32_t* length) {
    *length = 0;
    return nullptr;
}
