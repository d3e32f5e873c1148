#pragma once
// The client of the cloud history server. Each operation is one transaction (commands 900002 to
// 900018) over a framed TCP connection to the server on the cloud relay port + 4, checked first with
// the UDP identity query. Requests are records whose type is the command; replies are records, a
// status record (reply 10: u32 code, string text) or an error text (reply 1). Results are StatusText:
// {0, "Success"} or the failure; out arguments are new objects the caller owns, written only on success.
// The client is not locked: its owner calls it from one thread at a time.

#include <cstdint>

#include "history/HistData.h"
#include "history/HistTypes.h"
#include "history/HistUsage.h"
#include "tools/tools_src/Blob.h"
#include "tools/tools_src/NameList.h"
#include "tools/tools_src/RTStatus.h"
#include "tools/tools_src/StatusText.h"

// Commands.
inline constexpr uint32_t kCloudHistGetHistData = 900002;
inline constexpr uint32_t kCloudHistSendHistData = 900003;
inline constexpr uint32_t kCloudHistListNames = 900004;
inline constexpr uint32_t kCloudHistListNamesOf = 900005;
inline constexpr uint32_t kCloudHistNameCommand = 900006;
inline constexpr uint32_t kCloudHistSetNameSettings = 900007;
inline constexpr uint32_t kCloudHistGetDevicePoints = 900009;
inline constexpr uint32_t kCloudHistGetDeviceCordList = 900010;
inline constexpr uint32_t kCloudHistGetHistSpan = 900011;
inline constexpr uint32_t kCloudHistGetFloatAt = 900013;
inline constexpr uint32_t kCloudHistGetNameSettings = 900014;
inline constexpr uint32_t kCloudHistGetHistUsage = 900015;
inline constexpr uint32_t kCloudHistGetNameCount = 900016;
inline constexpr uint32_t kCloudHistSetFlag = 900017;
inline constexpr uint32_t kCloudHistGetFlag = 900018;
// Replies with a meaning of their own.
inline constexpr uint32_t kCloudHistStatusReply = 10;
inline constexpr uint32_t kCloudHistSentReply = 920001;
// The client's own results: kRTCloudFailed, kRTCloudUnexpected and kRTBadFrame (tools/tools_src/RTStatus.h).

inline constexpr uint32_t kCloudHistWaitMs = 30000;
inline constexpr uint32_t kCloudHistSendWaitMs = 15000;

struct CloudHistNameSettings {
    uint32_t value = 0;
    uint8_t flag = 0;
};

struct CloudHistSpan {
    uint64_t first = 0;
    uint64_t second = 0;
};

class CloudHistClientIntf {
public:
    virtual ~CloudHistClientIntf() = default;
};

class CloudHistDataClientIntf : public CloudHistClientIntf {
public:
    virtual StatusText ListNames(NameList** out) = 0;
    virtual StatusText ListNamesOf(const char* text, NameList** out) = 0;
    // Sends nothing.
    virtual StatusText NoRequest(uint32_t a, uint32_t b, uint32_t c) = 0;
    virtual StatusText GetDeviceCordList(const char* account, const char* name, HistDeviceCordList** out) = 0;
    virtual StatusText GetDevicePoints(const char* account, const char* name, DeviceCord cord,
                                       NameList** out) = 0;
    virtual StatusText SetNameSettings(const char* account, const char* name, uint32_t value,
                                       uint8_t flag) = 0;
    virtual StatusText GetNameSettings(const char* account, const char* name, CloudHistNameSettings* out) = 0;
    virtual StatusText GetHistUsage(const char* account, const char* name, HistUsage** out) = 0;
    virtual StatusText GetFloatAt(const char* text, uint32_t number, uint64_t time, float* out) = 0;
    virtual StatusText GetNameCount(const char* account, const char* name, uint32_t* out) = 0;
    virtual StatusText NameCommand(const char* account, const char* name) = 0;
    virtual StatusText GetHistSpan(const char* account, const char* name, CloudHistSpan* out) = 0;
    virtual StatusText SetFlag(const char* text, uint8_t flag) = 0;
    virtual StatusText GetFlag(const char* text, uint8_t* out) = 0;
    virtual StatusText SendHistData(uint32_t number, const char* account, const char* name, DeviceCord cord,
                                    const Blob* hist) = 0;
    // *out: a history blob; null when the reply carried none.
    virtual StatusText GetHistData(const char* account, const char* name, DeviceCord cord, uint64_t from,
                                   uint64_t to, uint32_t interval, const NameList* points, Blob** out) = 0;
};

// `server`: the cloud history server's host (at most 255 characters kept). Connects on first use.
CloudHistDataClientIntf* CreateCloudHistDataClient(const char* server);
