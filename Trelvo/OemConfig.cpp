/*
 * Keeps the OEM settings in globals that start with compiled-in values and can be replaced by a
 * key=value text. ReadOEMConfig fetches that text from the resource and hands it to
 * ApplyOemConfigText, which changes the tables, the name and the flags. Both applying and
 * resetting first call KeepDefaults, so that ResetOemConfig has the original core names to put
 * back.
 */
#include "Trelvo/OemConfig.h"

#include <cstring>
#include <memory>
#include <string>

#include "device_access/HwCodeTable.h"
#include "tools/tools_src/LogNameMgr.h"
#include "tools/tools_src/Resources.h"
#include "tools/tools_src/TextBasics.h"
#include "tools/tools_src/TokenLists.h"

namespace {

constexpr const char* kDefaultApplicationName = "DEBUGTrelvo";

// Texts from the resource live for the whole process in buffers of 256 bytes.
char g_applicationName[256];
char g_coreNames[kCoreNameCount][256];
char g_searchTexts[kSearchTextCount][256];
const char* g_appName = kDefaultApplicationName;
bool g_networkController = true;
bool g_serverGateway = false;
const char* g_defaultCoreNames[kCoreNameCount];
bool g_defaultsKept = false;

// Saves the core names once only; a second save after a configuration was applied would keep the
// replaced names as defaults.
void KeepDefaults() {
    if (g_defaultsKept) return;
    std::memcpy(g_defaultCoreNames, ShortHwCoreNames, sizeof g_defaultCoreNames);
    g_defaultsKept = true;
}

// Empty, or nothing but separators.
bool IsAbsent(const char* value) {
    // A null value ends the loop at once and counts as absent.
    for (const char* p = value; p && *p; ++p)
        if (!std::strchr(" ,\t\n\r", *p)) return false;
    return true;
}

// Replaces only as many entries as the value has fields: two fields change entries 0 and 1, and
// the rest stay as they were.
void FillTable(const char* value, const char** table, char (*buffers)[256], int32_t size) {
    if (IsAbsent(value)) return;
    csvTokens fields(value, 0);
    for (int32_t n = 0; n < fields.Count() && n < size; ++n) {
        // The tokenizer is local to this call, so the table points at the static copy instead.
        CopyText(buffers[n], fields.Token(n));
        table[n] = buffers[n];
    }
}

}  // namespace

const char* HexFileSearchStr[kSearchTextCount] = {"Unknown"};

const char* ApplicationName() {
    return g_appName;
}

bool NetworkControllerMethodEnabled() {
    return g_networkController;
}

bool ServerGatewayMethodEnabled() {
    return g_serverGateway;
}

void ApplyOemConfigText(const char* text) {
    KeepDefaults();
    std::unique_ptr<LogNameMgr> store(CreateLogNameMgr(text));
    FillTable(store->GetValue("ShortHwCoreNames", 0), ShortHwCoreNames, g_coreNames, kCoreNameCount);
    FillTable(store->GetValue("HexFileSearchStr", 0), HexFileSearchStr, g_searchTexts, kSearchTextCount);
    const char* name = store->GetValue("ApplicationName", 0);
    if (!IsAbsent(name)) {
        CopyText(g_applicationName, name);
        g_appName = g_applicationName;
    }
    const char* serverGateway = store->GetValue("ServerGateway", 0);
    // Only the exact lower-case text switches this on; a missing key or any other value switches
    // it off.
    g_serverGateway = !IsAbsent(serverGateway) && std::strcmp(serverGateway, "true") == 0;
    const char* q = store->GetValue("Q387T", 0);
    // This flag is only ever cleared here: a later text without the key leaves it off until
    // ResetOemConfig.
    if (!IsAbsent(q) && std::strcmp(q, "false") == 0) g_networkController = false;
}

bool ReadOEMConfig(const char** errorText) {
    const void* data = nullptr;
    uint32_t size = 0;
    const char* error = nullptr;
    if (!LoadResourceData(kOemConfigResourceId, kResourceTypeRcData, &data, &size, &error)) {
        if (errorText) *errorText = "Read OEM RCData Error:";
        return false;
    }
    // The resource ends with a NUL; a copy makes sure of it whatever the bytes are.
    std::string text(static_cast<const char*>(data), size);
    ApplyOemConfigText(text.c_str());
    return true;
}

void ResetOemConfig() {
    KeepDefaults();
    std::memcpy(ShortHwCoreNames, g_defaultCoreNames, sizeof g_defaultCoreNames);
    for (const char*& entry : HexFileSearchStr) entry = nullptr;
    HexFileSearchStr[0] = "Unknown";
    g_appName = kDefaultApplicationName;
    g_networkController = true;
    g_serverGateway = false;
}
