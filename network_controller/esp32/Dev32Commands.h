#pragma once
// The Dev32 command codes and their names. Replies carry code + 0x2000 (acknowledge) or
// code + 0x8000 (data); bit 0x4000 marks an error reply whose payload is the error text.

#include <cstdint>

namespace dev32 {
inline constexpr uint32_t kAckReply = 0x2000;
inline constexpr uint32_t kDataReply = 0x8000;
inline constexpr uint32_t kErrorReply = 0x4000;

enum Dev32Command : uint32_t {
    kSetWifi = 0x100,
    kSetEthernet = 0x101,
    kGetWifi = 0x102,
    kGetEthernet = 0x103,
    kDoFactoryReset = 0x104,
    kSetRTC = 0x105,
    kGetRTC = 0x106,
    kSetUDPCloudHostName = 0x107,
    kGetUDPCloudHostName = 0x108,
    kSetComSettings = 0x109,
    kGetComSettings = 0x10A,
    kSetPassword = 0x10B,
    kGetPassword = 0x10C,
    kSetClock = 0x10D,
    kGetClock = 0x10E,
    kSetNTPHostName = 0x10F,
    kSetMsgMonHostName = 0x110,
    kGetNTPHostName = 0x111,
    kGetMsgMonHostName = 0x112,
    kSetUDPCloudHistHostName = 0x113,
    kGetUDPCloudHistHostName = 0x114,
    kSetDevAddress = 0x115,
    kGetDevAddress = 0x116,
    kSetEmailSettings = 0x117,
    kGetEmailSettings = 0x118,
    kGetHeapStatus = 0x200,
    kGetWifiStatus = 0x201,
    kGetEthernetStatus = 0x202,
    kGetFactoryStatus = 0x203,
    kGetApplicationStatus = 0x204,
    kGetESP32AliveStatus = 0x205,
    kResetDevice = 0x206,
    kGetCloudStatus = 0x207,
    kGetAllStatus = 0x208,
    kFactoryBootloader = 0x209,
    kGetDevID = 0x400,
    kSetDevID = 0x401,
    kGetCloudName = 0x402,
    kOtaBegin = 0x800,
    kOtaFrameWrite = 0x801,
    kOtaComplete = 0x802,
    kOtaBootFromApp = 0x803,
    kOtaPICBegin = 0x900,
    kOtaPICPageWrite = 0x901,
    kOtaPICComplete = 0x902,
    kOtaBootPICApp = 0x903,
    kImageStart = 0x1000,
    kImageWrite = 0x1001,
    kImageComplete = 0x1002,
    kImageConfirm = 0x1003,
    kGetImageInfo = 0x1004,
    kSetValue = 0x1005,
    kGetValue = 0x1006,
    kGetNValues = 0x1007,
    kSetValueIx = 0x1008,
    kGetValueIx = 0x1009,
    kGetNValuesIxs = 0x100A,
    kGetHistData = 0x100B,
    kClearNV = 0x100C,
    kSendHistoryNow = 0x100D,
    kStartRecord = 0x100E,
    kStopRecord = 0x100F,
    kSetRecordingSettings = 0x1010,
    kGetRecordingSettings = 0x1011,
    kGetRecList = 0x1012,
    kSetRecList = 0x1013,
    kGetRecListID = 0x1014,
    kGetRecStatus = 0x1015,
    kGetRecSetting = 0x1016,
    kGetLastHistSend = 0x1017,
    kGetVs = 0x1018,
    kBlocksDoMbTransaction = 0x1019,
    kDevIsScanOn = 0x101A,
    kDevSetScan = 0x101B,
    kClearProg = 0x101C,
    kGetDev32ConfigVer = 0x101D,
    kSetAutoMan = 0x101E,
    kGetAutoMan = 0x101F,
    kModbusProxyTransaction = 0x1020,
};
}  // namespace dev32

// What a controller answers (an error reply) when the device it asked on its line did not answer.
inline constexpr char kControllerLineTimeout[] = "MB Timeout";

// The command's name; "Unknown CMD" for any other code (reply codes included).
const char* Dev32CmdName(uint32_t code);
