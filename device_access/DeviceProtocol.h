#pragma once
// The device protocol of the product family, carried in Modbus function 70: one free function per
// request, the reply parser and the two checks that every request uses. Each request pauses 20 ms,
// sends on any ovNet expecting a reply, checks and decodes the reply, and returns a StatusText whose
// code is 101001 on success.

#include <cstdint>
#include <string>

#include "device_access/ovNet.h"
#include "tools/tools_src/FileTime.h"
#include "tools/tools_src/RTStatus.h"
#include "tools/tools_src/StatusText.h"
#include "transports/modbus/DeviceAddress.h"
#include "transports/modbus/ModbusFunctions.h"

// Device requests answer kRTDone, kRTDeviceReply (the reply is missing, an error or not the expected
// one), kRTNotFound (the request could not be completed), kRTNotSent (transport status 4), kRTBusy
// (not sent: others kept the line busy, status 6; or another master asked the device too and no answer
// is proved ours, status 7) or kRTBadFrame (a bad frame, status 5).

// The pause before every device request is handed to the transport.
constexpr int32_t kDeviceRequestPauseMs = 20;

// The device identity that IdentScan fills.
struct DevIdent {
    uint32_t serialNumber = 0;
    uint8_t hardwareCode = 0;
    uint8_t hardwareByte2 = 0;
    uint8_t versionMajor = 0;
    uint8_t versionMinor = 0;
    int64_t programId = 0;
    char programName[16] = {};
    char secondText[16] = {};
    char thirdText[8] = {};
    uint8_t flag = 0;
    uint8_t lastByte = 0;
    // Filled by the comm-port run-time with its scanning flag.
    uint8_t scanning = 0;
};

// Decodes the data of an identity reply (after the reply code). Fields that the data does not reach
// keep their defaults; nothing past `length` is read.
DevIdent DecodeDevIdent(const uint8_t* data, int32_t length);

// A parsed device reply.
class ModbusRsp {
public:
    virtual ~ModbusRsp() = default;
    virtual bool IsOk() const = 0;
    virtual const char* ErrorText() const = 0;
    virtual uint8_t RspCode() const = 0;
    virtual int32_t DataLength() const = 0;
    virtual const uint8_t* Data() const = 0;
};

// The data pointer points into the transport result's PDU: keep the result alive while reading it.
class ModbusRspOVImpl : public ModbusRsp {
public:
    bool IsOk() const override { return ok != 0; }
    const char* ErrorText() const override { return text; }
    uint8_t RspCode() const override { return code; }
    int32_t DataLength() const override { return dataLength; }
    const uint8_t* Data() const override { return data; }

    char text[256] = {};
    uint8_t ok = 0;
    uint8_t code = 0;
    const uint8_t* data = nullptr;
    int32_t dataLength = 0;
};

ModbusRspOVImpl ParseOVRsp(const uint8_t* pdu, int32_t length);

// The operation names that the checks put into the texts of failed requests.
namespace devop {
inline constexpr char kIdentScan[] = "Ident Scan";
inline constexpr char kDevScan[] = "DevScan";
inline constexpr char kDevScan2[] = "DevScan2";
inline constexpr char kSetValue[] = "Set value";
inline constexpr char kProgramUpload[] = "Program Upload";
inline constexpr char kDeviceReset[] = "Device Reset";
inline constexpr char kPreConfig[] = "PreConfig";
inline constexpr char kAddressChange[] = "Address Change";
inline constexpr char kDevReadRTC[] = "DevReadRTC";
inline constexpr char kDevWriteRTC[] = "DevWriteRTC";
inline constexpr char kScanManualOverride[] = "ScanManualOverride";
inline constexpr char kClearNV[] = "Clear NV";
}  // namespace devop

// What went wrong with a failed request, without the operation name its check put in ("Ident Scan
// error:TCPIP Network Time-out" -> "TCPIP Network Time-out"), with a device's refusal in words
// ("Exception Response(02)  len=2" -> "the device refused: illegal data address (exception 2)") and so a
// reply that was not taken ("not accepted" -> "the device did not accept it", "Unexpected rsp code(42)"
// -> "the device answered with an unexpected reply code 0x42"): for a line that names the request in a
// service engineer's words. Every job's failure line passes here.
std::string FailureCause(const StatusText& status);
// The same for a text that carries a request's failure (a programmer's "Error:<status text>, Sending
// OV Program Page 2 of 15").
std::string FailureCause(const char* text);
// A device's Modbus exception in words: "the device refused: illegal data address (exception 2)".
std::string DeviceRefusalText(uint8_t exceptionCode);

// Checks a reply for the expected reply code and at least `minDataLength` data bytes; hands the parsed
// reply to `parsed` when given.
StatusText CheckOVRsp(MBResult* result, const char* opName, uint8_t expectedCode, int32_t minDataLength,
                      ModbusRspOVImpl* parsed = nullptr);
// Checks an acknowledgement: 'A' accepted, 'B' not accepted, anything else not acknowledged.
StatusText CheckOVAck(MBResult* result, const char* opName);

StatusText IdentScan(ovNet* net, int32_t address, DevIdent* out);
StatusText DevScan(ovNet* net, int32_t address, uint8_t* buffer, int32_t size, int32_t headLength);
StatusText DevScan2(ovNet* net, int32_t address, int32_t n, uint8_t* buffer, int32_t size);
// Read the whole scan area byte for byte; `buffer` holds 5000 bytes.
constexpr int32_t kScanRawSize = 5000;
StatusText DevScanRaw(ovNet* net, int32_t address, uint8_t* buffer, int32_t* total);
StatusText DevScanRaw2(ovNet* net, int32_t address, int32_t n, uint8_t* buffer, int32_t size, int32_t* total);
StatusText ScanManualOverride(ovNet* net, int32_t address, uint8_t* buffer, int32_t size, int32_t length);
StatusText SetValue(ovNet* net, int32_t address, uint8_t index, uint32_t value);
StatusText ProgramUpload(ovNet* net, int32_t address, const uint8_t* data, int32_t count, int32_t page,
                         int32_t pageCount);
StatusText DeviceReset(ovNet* net, int32_t address);
StatusText PreConfig(ovNet* net, int32_t address, uint8_t* version, uint8_t* deviceType);
// Sent to `move.from`; a `move.to` outside 1 to 247 is refused before anything is sent.
StatusText AddressChange(ovNet* net, DeviceAddressMove move);
// Fills second, minute, hour, day, day of week, month and the two-digit year; milliseconds stay.
StatusText DevReadRTC(ovNet* net, int32_t address, SYSTEMTIME* out);
StatusText DevWriteRTC(ovNet* net, int32_t address, SYSTEMTIME time);
StatusText ClearNV(ovNet* net, int32_t address);
// Reads holding register 15 (function 3) as a signed 16-bit value.
StatusText MBRead(ovNet* net, int32_t address, int32_t* value);

// The same requests in the form the run-times call them: the result goes to `out`.
void DeviceReset(StatusText* out, ovNet* net, int32_t address);
void DevReadRTC(StatusText* out, ovNet* net, int32_t address, SYSTEMTIME* time);
void DevWriteRTC(StatusText* out, ovNet* net, int32_t address, const SYSTEMTIME* time);
void ClearNV(StatusText* out, ovNet* net, int32_t address);
void AddressChange(StatusText* out, ovNet* net, DeviceAddressMove move);
// The pre-configuration record of the run-times: version, the reply's second data byte, the device
// type, and `reservedSize` reserved bytes from the reply's data byte 5 on (zero where the reply ends).
// Null pointers are skipped.
void PreConfig(StatusText* out, ovNet* net, int32_t address, uint8_t* version, uint8_t* secondByte,
               uint8_t* deviceType, uint8_t* reserved, int32_t reservedSize);

// The pause before each request; tests may install their own (null restores the real sleep).
using DeviceRequestPauseFn = void (*)(int32_t ms);
DeviceRequestPauseFn SetDeviceRequestPause(DeviceRequestPauseFn pause);
// The pause before a request, through the installed function (the active clock's sleep by default).
void PauseBeforeDeviceRequest();
