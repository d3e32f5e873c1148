// The device requests that send a fixed PDU and check an acknowledgement or a short reply.

#include <vector>

#include "device_access/DeviceProtocol.h"
#include "device_access/DeviceRequest.h"
#include "transports/modbus/DeviceAddress.h"
#include "transports/modbus/ModbusFunctions.h"

namespace {

// The holder keeps the result until CheckOVAck has turned it into a status, so callers get only
// the status and have nothing to release.
StatusText AckRequest(ovNet* net, int32_t address, const std::vector<uint8_t>& pdu, int32_t timeoutMs,
                      const char* opName) {
    RefHolder<MBResult> result =
        SendDeviceRequest(net, address, pdu.data(), static_cast<int32_t>(pdu.size()), timeoutMs);
    return CheckOVAck(result.Get(), opName);
}

// Type codes that DecodePreConfig lets through from a device whose version is below 12.
bool IsKnownOldType(uint8_t type) {
    return type == 0x7F || type == 'G' || type == 'Z' || type == '[';
}

}  // namespace

// The decoded identity is written only after the reply passed its check, so a failure leaves the
// caller's struct as it was; a null out just tests the exchange.
StatusText IdentScan(ovNet* net, int32_t address, DevIdent* out) {
    const uint8_t pdu[] = {kDeviceFunction, 3};
    RefHolder<MBResult> result = SendDeviceRequest(net, address, pdu, sizeof pdu, 0);
    ModbusRspOVImpl rsp;
    StatusText status = CheckOVRsp(result.Get(), devop::kIdentScan, 'C', 49, &rsp);
    if (status.code == kRTDone && out) *out = DecodeDevIdent(rsp.Data(), rsp.DataLength());
    return status;
}

// The value follows the index with its lowest byte first: 0x12345678 goes out as 78 56 34 12.
StatusText SetValue(ovNet* net, int32_t address, uint8_t index, uint32_t value) {
    return AckRequest(
        net, address,
        {kDeviceFunction, 5, index, static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
         static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)},
        0, devop::kSetValue);
}

// Sends one page per call: page number, page count and byte count, one byte each, then the data.
// Bad arguments fail before anything is sent. A count of 0 is allowed, even with null data, and
// sends the header alone.
StatusText ProgramUpload(ovNet* net, int32_t address, const uint8_t* data, int32_t count, int32_t page,
                         int32_t pageCount) {
    // The byte count travels in one byte: a longer page cannot be framed.
    if (count < 0 || count > 255 || (count > 0 && data == nullptr)) {
        return StatusText(kRTNotFound, "Program Upload error:page of %d bytes cannot be sent", count);
    }
    // Both numbers are cast to one byte below, where 256 would silently become 0.
    if (page < 0 || page > 255 || pageCount < 0 || pageCount > 255) {
        return StatusText(kRTNotFound, "Program Upload error:page %d of %d cannot be sent (0 to 255 each)",
                          page, pageCount);
    }
    std::vector<uint8_t> pdu = {kDeviceFunction, 6, static_cast<uint8_t>(page),
                                static_cast<uint8_t>(pageCount), static_cast<uint8_t>(count)};
    pdu.insert(pdu.end(), data, data + count);
    // Pages count from 0, so of 4 pages number 3 is the last; it is given 3500 ms for its
    // acknowledgement, the others 1500 ms.
    return AckRequest(net, address, pdu, page == pageCount - 1 ? 3500 : 1500, devop::kProgramUpload);
}

StatusText DeviceReset(ovNet* net, int32_t address) {
    return AckRequest(net, address, {kDeviceFunction, 8}, 0, devop::kDeviceReset);
}

StatusText ClearNV(ovNet* net, int32_t address) {
    return AckRequest(net, address, {kDeviceFunction, 35}, 0, devop::kClearNV);
}

StatusText AddressChange(ovNet* net, DeviceAddressMove move) {
    // A device moved outside 1 to 247 could no longer be reached, or would act on every broadcast.
    if (!IsDeviceAddress(move.to)) {
        return StatusText(kRTNotFound, "Address Change error:new address %d is outside %d to %d", move.to,
                          kLowestDeviceAddress, kHighestDeviceAddress);
    }
    // The request goes to the address the device still has; the new one is only payload, and the
    // check above makes its cast to a byte lossless.
    return AckRequest(net, move.from, {kDeviceFunction, 11, static_cast<uint8_t>(move.to)}, 0,
                      devop::kAddressChange);
}

namespace {

// Runs the pre-configuration request and hands out the checked reply's data.
StatusText PreConfigReply(ovNet* net, int32_t address, RefHolder<MBResult>* held, ModbusRspOVImpl* rsp) {
    // The result is stored in the caller's holder, so it is still held while the caller reads rsp.
    const uint8_t pdu[] = {kDeviceFunction, 10};
    *held = SendDeviceRequest(net, address, pdu, sizeof pdu, 0);
    return CheckOVRsp(held->Get(), devop::kPreConfig, 'E', 5, rsp);
}

// Reads bytes 0 to 4 without a length check, so call it only after PreConfigReply returned
// kRTDone. Both output pointers must be non-null.
void DecodePreConfig(const uint8_t* data, uint8_t* version, uint8_t* deviceType) {
    // The type is the sum of bytes 0, 2 and 3, cut to eight bits: 0xF0 + 0x20 + 0x37 is 0x147,
    // which gives 0x47, 'G'. Byte 1 takes no part.
    uint8_t type = static_cast<uint8_t>(data[0] + data[2] + data[3]);
    *version = data[4];
    // Version 11 with type 0x50 reports 0xFF, while version 12 with the same type keeps 0x50.
    if (*version < 12 && !IsKnownOldType(type)) type = 0xFF;
    *deviceType = type;
}

}  // namespace

StatusText PreConfig(ovNet* net, int32_t address, uint8_t* version, uint8_t* deviceType) {
    RefHolder<MBResult> held;
    ModbusRspOVImpl rsp;
    StatusText status = PreConfigReply(net, address, &held, &rsp);
    if (status.code != kRTDone) return status;
    // Decoding goes through locals because DecodePreConfig writes both outputs, while the caller
    // may pass null for either.
    uint8_t v = 0, type = 0;
    DecodePreConfig(rsp.Data(), &v, &type);
    if (version) *version = v;
    if (deviceType) *deviceType = type;
    return status;
}

// Does the same exchange but also hands out byte 1 and the bytes after the version. Every output
// may be null, and on failure only the status is written.
void PreConfig(StatusText* out, ovNet* net, int32_t address, uint8_t* version, uint8_t* secondByte,
               uint8_t* deviceType, uint8_t* reserved, int32_t reservedSize) {
    RefHolder<MBResult> held;
    ModbusRspOVImpl rsp;
    StatusText status = PreConfigReply(net, address, &held, &rsp);
    if (status.code == kRTDone) {
        uint8_t v = 0, type = 0;
        DecodePreConfig(rsp.Data(), &v, &type);
        if (version) *version = v;
        if (deviceType) *deviceType = type;
        if (secondByte) *secondByte = rsp.Data()[1];
        // Copies from data byte 5 on and fills the rest with zeros: 7 data bytes and a
        // reservedSize of 4 give bytes 5 and 6, then 0, 0.
        for (int32_t i = 0; reserved && i < reservedSize; ++i) {
            reserved[i] = 5 + i < rsp.DataLength() ? rsp.Data()[5 + i] : 0;
        }
    }
    if (out) *out = status;
}

StatusText MBRead(ovNet* net, int32_t address, int32_t* value) {
    // A standard Modbus read of one holding register at address 0x000F; address and quantity go
    // high byte first.
    const uint8_t pdu[] = {kModbusReadHoldingRegisters, 0x00, 0x0F, 0x00, 0x01};
    RefHolder<MBResult> result = SendDeviceRequest(net, address, pdu, sizeof pdu, 0);
    if (result->Status() != kMBComplete)
        return StatusText(kRTDeviceReply, "MB Read error: %s", result->ErrorText());
    const uint8_t* reply = result->Pdu();
    const int32_t length = reply ? result->PduLength() : 0;
    // A full reply has function, byte count and two value bytes. Anything shorter is reported as
    // an exception, whose code is the second byte; a null or one-byte reply reports code 0.
    if (length < 4) {
        return StatusText(kRTDeviceReply, "MB Read response error: ExceptionCode:%d",
                          length >= 2 ? reply[1] : 0);
    }
    // The register is high byte first and signed: FF FE gives -2.
    if (value) *value = static_cast<int16_t>((reply[2] << 8) | reply[3]);
    return StatusText(kRTDone, "%s", "");
}

// The forms from here on write the status through out unconditionally, so it must not be null.
void DeviceReset(StatusText* out, ovNet* net, int32_t address) {
    *out = DeviceReset(net, address);
}
void ClearNV(StatusText* out, ovNet* net, int32_t address) {
    *out = ClearNV(net, address);
}
void AddressChange(StatusText* out, ovNet* net, DeviceAddressMove move) {
    *out = AddressChange(net, move);
}
