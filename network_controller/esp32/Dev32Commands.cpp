/*
 * Turns a command code into readable text by binary search in a constant table. The table has one
 * entry for each enumerator of Dev32Command and has to stay in ascending order of code, because
 * the search relies on that order and nothing checks it at build or run time. The data is
 * constant, so the lookup needs no lock.
 */
#include "network_controller/esp32/Dev32Commands.h"

#include <algorithm>
#include <iterator>

namespace {

// One table row. A new command needs its row at the position its code dictates, not simply at the
// end: a code of 0x403 would belong between GET_CLOUDNAME (0x402) and OTA BEGIN (0x800).
struct CommandName {
    // Search key: the bare request code, without a reply offset such as 0x8000.
    uint32_t code;
    // A string literal, so the pointer Dev32CmdName hands out stays valid for the whole run and
    // must not be freed.
    const char* name;
};

// Sorted by code.
constexpr CommandName kNames[] = {
    {dev32::kSetWifi, "SET_WIFI"},
    {dev32::kSetEthernet, "SET_ETHERNET"},
    {dev32::kGetWifi, "GET_WIFI"},
    {dev32::kGetEthernet, "GET_ETHERNET"},
    {dev32::kDoFactoryReset, "DO_FACTORYRESET"},
    {dev32::kSetRTC, "SET_RTC"},
    {dev32::kGetRTC, "GET_RTC"},
    {dev32::kSetUDPCloudHostName, "SET_UDP_CLOUDHOSTNAME"},
    {dev32::kGetUDPCloudHostName, "GET_UDP_CLOUDHOSTNAME"},
    {dev32::kSetComSettings, "SET_COMSETTINGS"},
    {dev32::kGetComSettings, "GET_COMSETTINGS"},
    {dev32::kSetPassword, "SET_PASSWORD"},
    {dev32::kGetPassword, "GET_PASSWORD"},
    {dev32::kSetClock, "SET_CLOCK"},
    {dev32::kGetClock, "GET_CLOCK"},
    {dev32::kSetNTPHostName, "SET_NTP_HOSTNAME"},
    {dev32::kSetMsgMonHostName, "SET_MSGMON_HOSTNAME"},
    {dev32::kGetNTPHostName, "GET_NTP_HOSTNAME"},
    {dev32::kGetMsgMonHostName, "GET_MSGMON_HOSTNAME"},
    {dev32::kSetUDPCloudHistHostName, "SET_UDP_CLOUDHISTHOSTNAME"},
    {dev32::kGetUDPCloudHistHostName, "GET_UDP_CLOUDHISTHOSTNAME"},
    {dev32::kSetDevAddress, "SET_DEVADDRESS"},
    {dev32::kGetDevAddress, "GET_DEVADDRESS"},
    {dev32::kSetEmailSettings, "SET_EMAIL_SETTINGS"},
    {dev32::kGetEmailSettings, "GET_EMAIL_SETTINGS"},
    {dev32::kGetHeapStatus, "GET_HEAP_STATUS"},
    {dev32::kGetWifiStatus, "GET_WIFI_STATUS"},
    {dev32::kGetEthernetStatus, "GET_ETHERNET_STATUS"},
    {dev32::kGetFactoryStatus, "GET_FACTORY_STATUS"},
    {dev32::kGetApplicationStatus, "GET_APPLACTION_STATUS"},
    {dev32::kGetESP32AliveStatus, "GET_ESP32_ALIVE_STATUS"},
    {dev32::kResetDevice, "RESET_DEVICE"},
    {dev32::kGetCloudStatus, "GET_CLOUD_STATUS"},
    {dev32::kGetAllStatus, "GET_ALL_STATUS"},
    {dev32::kFactoryBootloader, "Factory_Bootloader"},
    {dev32::kGetDevID, "GET_DEV_ID"},
    {dev32::kSetDevID, "SET_DEV_ID"},
    {dev32::kGetCloudName, "GET_CLOUDNAME"},
    {dev32::kOtaBegin, "OTA BEGIN"},
    {dev32::kOtaFrameWrite, "OTA FRAME WRITE"},
    {dev32::kOtaComplete, "OTA COMPLETE"},
    {dev32::kOtaBootFromApp, "OTA BOOT FROM APP"},
    {dev32::kOtaPICBegin, "OTA PIC BEGIN"},
    {dev32::kOtaPICPageWrite, "OTA PIC Page WRITE"},
    {dev32::kOtaPICComplete, "OTA PIC COMPLETE"},
    {dev32::kOtaBootPICApp, "OTA BOOT PIC APP"},
    {dev32::kImageStart, "Image Start"},
    {dev32::kImageWrite, "Image Write"},
    {dev32::kImageComplete, "Image Complete"},
    {dev32::kImageConfirm, "Image Confirm"},
    {dev32::kGetImageInfo, "Get Image Info"},
    {dev32::kSetValue, "Set Value"},
    {dev32::kGetValue, "Get Value"},
    {dev32::kGetNValues, "Get N Values"},
    {dev32::kSetValueIx, "Set Value(ix)"},
    {dev32::kGetValueIx, "Get Value(ix)"},
    {dev32::kGetNValuesIxs, "Get N Values(ixs)"},
    {dev32::kGetHistData, "Get GetHistData"},
    {dev32::kClearNV, "Clear NV"},
    {dev32::kSendHistoryNow, "Send History Now"},
    {dev32::kStartRecord, "STARTRECORD"},
    {dev32::kStopRecord, "STOPRECORD"},
    {dev32::kSetRecordingSettings, "SETRECORDINGSETTINGS"},
    {dev32::kGetRecordingSettings, "GETRECORDINGSETTINGS"},
    {dev32::kGetRecList, "GETRECLIST"},
    {dev32::kSetRecList, "SETRECLIST"},
    {dev32::kGetRecListID, "GETRECLISTID"},
    {dev32::kGetRecStatus, "GETRECSTATUS"},
    {dev32::kGetRecSetting, "GETRECSETTING"},
    {dev32::kGetLastHistSend, "GETLASTHISTSEND"},
    {dev32::kGetVs, "GetVs"},
    {dev32::kBlocksDoMbTransaction, "BlocksDoMbTransaction"},
    {dev32::kDevIsScanOn, "DevIsScanOn"},
    {dev32::kDevSetScan, "DevSetScan"},
    {dev32::kClearProg, "ClearProg"},
    {dev32::kGetDev32ConfigVer, "GetDev32ConfigVer"},
    {dev32::kSetAutoMan, "SetAutoMan"},
    {dev32::kGetAutoMan, "GetAutoMan"},
    {dev32::kModbusProxyTransaction, "Modbus Proxy Transaction"},
};

}  // namespace

// Reply codes are not reduced to their request here. A caller that wants the name behind 0x8400
// has to subtract kDataReply first, which gives 0x400 and GET_DEV_ID.
const char* Dev32CmdName(uint32_t code) {
    // Finds the first row whose code is not below the one asked for; in an unsorted table it could
    // miss a code that is present.
    const auto* found =
        std::lower_bound(std::begin(kNames), std::end(kNames), code,
                         [](const CommandName& entry, uint32_t value) { return entry.code < value; });
    // Both tests are needed, the end test first so that the end is not dereferenced. 0x8400 lies
    // above the last row, 0x1020, and yields the end; 0x119 falls in a gap and stops at
    // GET_HEAP_STATUS (0x200), whose code differs.
    return found != std::end(kNames) && found->code == code ? found->name : "Unknown CMD";
}
