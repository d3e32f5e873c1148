#pragma once
// Command and reply ids of the remote network-controller protocol. Each command is one transaction
// whose id is the command's; the request and the reply are each one tagged record.

#include <cstdint>

enum RemoteCommandId : uint32_t {
    kRcSetDef = 11101,
    kRcSyncDef = 11102,
    kRcGetDef = 11103,
    kRcReset = 11104,
    kRcDevSetV = 11105,
    kRcDevChangeAddress = 11106,
    kRcDevGetV = 11107,
    kRcDevGetStatus = 11108,
    kRcDevRefreshNVs = 11109,
    kRcCommScanIdent = 11110,
    kRcDevGetNpoints = 11113,
    kRcStartRecord = 11117,
    kRcStopRecord = 11118,
    kRcValidatePassword = 11119,
    kRcDevInitFlash = 11120,
    kRcFlashStatus = 11121,
    kRcGetFlashLog = 11122,
    kRcCancelFlash = 11123,
    kRcDevReadRTC = 11124,
    kRcDevWriteRTC = 11125,
    kRcSetPassword = 11126,
    kRcCtrlGetStatus = 11127,
    kRcSetScanMode = 11130,
    kRcCommSyncDef = 11131,
    kRcDevSyncDef = 11132,
    kRcCommSendReset = 11133,
    kRcDevInitUpload = 11134,
    kRcCommGetStatus = 11135,
    kRcDevGetPreconfig = 11136,
    kRcCommMBTransaction = 11137,
    kRcDevGetVs = 11138,
    kRcDevGetBulkV = 11139,
    kRcDevSetBulkV = 11140,
    kRcDevSetBlkAutoManV = 11141,
    kRcDevGetBlukAutoManV = 11142,
    kRcPing = 11145,
    kRcDevSaveNV = 11146,
    kRcDevClearNV = 11147,
    kRcDevGetHistData = 11149,
    kRcSetRecordingRate = 11150,
    kRcGetCloudHistDataName = 11151,
    kRcSetCloudHistName = 11152,
    kRcForceHistSend = 11153,
    kRcGetHistSendInfo = 11154,
    kRcSetRecordingSettings = 11155,
    kRcGetRecInfo = 11156,
    kRcGetRecList = 11157,
    kRcDevGetVsSM = 11158,
    // Server commands.
    kRcGetDevUploadStatus = 14101,
    kRcSendControllerName = 14102,
};

// Reply ids other than the command's own data reply.
inline constexpr uint32_t kRcReplyFailed = 1;
inline constexpr uint32_t kRcReplyStatus = 10;
inline constexpr uint32_t kRcReplyAccepted = 22101;
// The relay's answers to the controller name.
inline constexpr uint32_t kRelayRefused = 1;
inline constexpr uint32_t kRelayServerVersion = 1000;

// Request record versions.
inline constexpr uint32_t kRcVersion = 112;
inline constexpr uint32_t kRcVersion113 = 113;
inline constexpr uint32_t kRcVersion114 = 114;

// Servers from this version on speak a protocol this client does not know.
inline constexpr int32_t kRcFirstRefusedVersion = 144;
