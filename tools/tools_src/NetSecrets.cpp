/*
 * Builds the set of network secrets by laying well-formed values from the registry store over
 * built-in ones, value by value. ReadNetSecrets does a fresh read and reports the names of
 * malformed values; CurrentNetSecrets keeps one result behind a mutex and prints those names as a
 * warning when it loads.
 */
#include "tools/tools_src/NetSecrets.h"

#include <cctype>
#include <cstring>
#include <mutex>
#include <string>

#include "tools/tools_src/ConsoleMsgs.h"
#include "tools/tools_src/RegistryKey.h"
#include "tools/tools_src/TextBasics.h"

namespace {

// Built-in defaults; sites whose servers use other values set them in the store.
constexpr NetSecrets kDefaults = {
    {'Q', 'u', 'e', 'n', 'd', 'r', 'i', 'x', 'T', 'x', 'K', 'e', 'y', '0', '0', '1'},
    {'Q', 'u', 'e', 'n', 'd', 'r', 'i', 'x', 'T', 'x', 'I', 'V', '0', '0', '0', '1'},
    {'Q', 'D', 'X', 'P', 'K', 'T', 'M', '1'},
    "pmqtr47k",
};

// Exactly 2 * n hexadecimal digits, optionally separated by blanks, commas or colons.
bool ParseHexSecret(const std::string& text, uint8_t* out, int n) {
    int digits = 0;
    uint8_t value = 0;
    for (char c : text) {
        if (c == ' ' || c == ',' || c == ':' || c == '\t') continue;
        // A digit too many is refused before it is used, so `out` is never written past n bytes.
        if (!std::isxdigit(static_cast<unsigned char>(c)) || digits >= 2 * n) return false;
        const int nibble = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10;
        // The cast drops the digit before last, so `value` needs no reset between bytes: "4F 2A"
        // passes through 04, 4F, F2 and 2A, and is stored after every second digit.
        value = static_cast<uint8_t>(value << 4 | nibble);
        if (++digits % 2 == 0) out[digits / 2 - 1] = value;
    }
    return digits == 2 * n;
}

void NoteProblem(char* problems, int32_t size, const char* name) {
    if (!problems || size < 1) return;
    // Appends to what is there, so the text must already be terminated; ReadNetSecrets empties it
    // first.
    const size_t used = std::strlen(problems);
    FormatText(problems + used, size - used, "%s%s", used ? ", " : "", name);
}

std::mutex g_mutex;
bool g_loaded = false;
NetSecrets g_secrets;

}  // namespace

NetSecrets ReadNetSecrets(char* problems, int32_t problemsSize) {
    if (problems && problemsSize > 0) problems[0] = 0;
    NetSecrets secrets = kDefaults;
    try {
        RegistryKey key(RegistryKey::kLocalMachine, kNetSecretsKey);
        std::string text;
        struct HexValue {
            const char* name;
            uint8_t* target;
            int size;
        } hexValues[] = {{"TransactionKey", secrets.transactionKey, 16},
                         {"TransactionIV", secrets.transactionIv, 16},
                         {"PacketMarker", secrets.packetMarker, 8}};
        for (const HexValue& value : hexValues) {
            // An absent value keeps its default and is not reported as a problem.
            if (!key.GetString(value.name, &text)) continue;
            // Parsed aside because a text that fails halfway has already written some bytes; the
            // default must be replaced whole or not at all. 16 is the largest size in the table.
            uint8_t parsed[16];
            if (ParseHexSecret(text, parsed, value.size))
                std::memcpy(value.target, parsed, value.size);
            else
                NoteProblem(problems, problemsSize, value.name);
        }
        if (key.GetString("CloudAccess", &text)) {
            // 1 to 8 characters fit beside the terminator; an empty text counts as malformed.
            if (!text.empty() && text.size() < sizeof secrets.cloudAccess)
                CopyText(secrets.cloudAccess, text.c_str());
            else
                NoteProblem(problems, problemsSize, "CloudAccess");
        }
    } catch (const char*) {
        // An unreadable store keeps the defaults.
    }
    return secrets;
}

const NetSecrets& CurrentNetSecrets() {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_loaded) {
        char problems[128];
        g_secrets = ReadNetSecrets(problems, sizeof problems);
        g_loaded = true;
        if (problems[0])
            ConsolePrint(kConsoleWarning, "Registry %s: malformed %s ignored, built-in value used",
                         kNetSecretsKey, problems);
    }
    return g_secrets;
}

void ReloadNetSecrets() {
    std::lock_guard<std::mutex> lock(g_mutex);
    // Only clears the flag; the store is read at the next CurrentNetSecrets call, which may warn
    // again.
    g_loaded = false;
}
