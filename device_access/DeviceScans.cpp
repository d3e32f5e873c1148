// The scan requests: the first reply (sub-command 4) and its continuations (sub-commands 19 to 29).

#include <algorithm>
#include <cstring>

#include "device_access/DeviceProtocol.h"
#include "device_access/DeviceRequest.h"

namespace {

constexpr int32_t kLastContinuation = 10;
// A raw scan goes on while replies carry more than this many bytes.
constexpr int32_t kRawScanFullReply = 115;

StatusText CannotFill() {
    return StatusText(kRTNotFound, "Cannot fill scan buffer of requested size");
}

StatusText ScanRequest(ovNet* net, int32_t address, uint8_t sub, int32_t timeoutMs, const char* opName,
                       uint8_t code, RefHolder<MBResult>* held, ModbusRspOVImpl* rsp) {
    const uint8_t pdu[] = {kDeviceFunction, sub};
    *held = SendDeviceRequest(net, address, pdu, sizeof pdu, timeoutMs);
    return CheckOVRsp(held->Get(), opName, code, 0, rsp);
}

StatusText ContinuationRequest(ovNet* net, int32_t address, int32_t n, RefHolder<MBResult>* held,
                               ModbusRspOVImpl* rsp) {
    return ScanRequest(net, address, static_cast<uint8_t>(19 + n), 0, devop::kDevScan2,
                       static_cast<uint8_t>(70 + n), held, rsp);
}

int32_t WholeWords(int32_t count) {
    return count / 4 * 4;
}

// Asks for continuation replies n, n + 1, ... and hands each to `take` until it says the scan is
// complete; fails past the last continuation and on the first request that fails.
template <typename Take>
StatusText ReadContinuations(ovNet* net, int32_t address, int32_t n, Take take) {
    // The index is added to the first continuation's sub-command: below 0 it would name another request.
    if (n < 0) return StatusText(kRTNotFound, "DevScan2 error:scan index %d is below 0", n);
    for (;; ++n) {
        if (n > kLastContinuation) return CannotFill();
        RefHolder<MBResult> held;
        ModbusRspOVImpl rsp;
        StatusText status = ContinuationRequest(net, address, n, &held, &rsp);
        if (status.code != kRTDone) return status;
        if (take(rsp)) return status;
    }
}

}  // namespace

StatusText DevScan(ovNet* net, int32_t address, uint8_t* buffer, int32_t size, int32_t headLength) {
    RefHolder<MBResult> held;
    ModbusRspOVImpl rsp;
    StatusText status = ScanRequest(net, address, 4, 500, devop::kDevScan, 'D', &held, &rsp);
    if (status.code != kRTDone) return status;
    const int32_t m = std::max(0, std::min(size, rsp.DataLength()));
    const int32_t head = std::max(0, headLength);
    if (head > m) {
        // The reply does not even hold the head: keep what it has and fail.
        std::memcpy(buffer, rsp.Data(), static_cast<size_t>(m));
        return StatusText(kRTDeviceReply, "Unexpected rsp length(%d) for %s", rsp.DataLength(),
                          devop::kDevScan);
    }
    std::memcpy(buffer, rsp.Data(), static_cast<size_t>(head + WholeWords(m - head)));
    if (m < size) return DevScan2(net, address, 0, buffer + m, size - m);
    return status;
}

StatusText DevScan2(ovNet* net, int32_t address, int32_t n, uint8_t* buffer, int32_t size) {
    return ReadContinuations(net, address, n, [&](const ModbusRspOVImpl& rsp) {
        const int32_t m = std::max(0, std::min(size, rsp.DataLength()));
        std::memcpy(buffer, rsp.Data(), static_cast<size_t>(WholeWords(m)));
        if (m >= size) return true;
        buffer += m;
        size -= m;
        return false;
    });
}

StatusText DevScanRaw(ovNet* net, int32_t address, uint8_t* buffer, int32_t* total) {
    RefHolder<MBResult> held;
    ModbusRspOVImpl rsp;
    StatusText status = ScanRequest(net, address, 4, 500, devop::kDevScan, 'D', &held, &rsp);
    if (status.code != kRTDone) return status;
    const int32_t m = std::max(0, std::min(rsp.DataLength(), kScanRawSize));
    std::memcpy(buffer, rsp.Data(), static_cast<size_t>(m));
    *total = m;
    if (m > kRawScanFullReply) return DevScanRaw2(net, address, 0, buffer + m, kScanRawSize - m, total);
    return status;
}

StatusText DevScanRaw2(ovNet* net, int32_t address, int32_t n, uint8_t* buffer, int32_t size,
                       int32_t* total) {
    return ReadContinuations(net, address, n, [&](const ModbusRspOVImpl& rsp) {
        const int32_t m = std::max(0, std::min(rsp.DataLength(), size));
        if (m != 0) {
            *total += m;
            std::memcpy(buffer, rsp.Data(), static_cast<size_t>(m));
        }
        if (m <= kRawScanFullReply) return true;
        buffer += m;
        size -= m;
        return false;
    });
}

StatusText ScanManualOverride(ovNet* net, int32_t address, uint8_t* buffer, int32_t size, int32_t length) {
    RefHolder<MBResult> held;
    ModbusRspOVImpl rsp;
    StatusText status = ScanRequest(net, address, 34, 0, devop::kScanManualOverride, 'S', &held, &rsp);
    if (status.code != kRTDone || length > size || length <= 0) return status;
    if (rsp.DataLength() < length) {
        // Copy only what the reply holds, and say that it was short.
        std::memcpy(buffer, rsp.Data(), static_cast<size_t>(rsp.DataLength()));
        return StatusText(kRTDeviceReply, "Unexpected rsp length(%d) for %s", rsp.DataLength(),
                          devop::kScanManualOverride);
    }
    std::memcpy(buffer, rsp.Data(), static_cast<size_t>(length));
    return status;
}
