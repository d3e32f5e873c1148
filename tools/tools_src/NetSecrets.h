#pragma once
// The shared secrets of the network protocols: the transaction key and IV of the blob cipher, the
// scrambled packet's program marker and the cloud access string. Each is a value in the registry
// store under SOFTWARE\Quendrix\Ovelta\NetSecrets ("TransactionKey" and "TransactionIV": 32
// hexadecimal digits, "PacketMarker": 16, "CloudAccess": text of at most 8 characters), so that a
// site can match its servers; a missing or malformed value keeps the built-in default. None of them
// is ever logged or shown.

#include <cstdint>

inline constexpr const char* kNetSecretsKey = "SOFTWARE\\Quendrix\\Ovelta\\NetSecrets";

struct NetSecrets {
    uint8_t transactionKey[16];
    uint8_t transactionIv[16];
    uint8_t packetMarker[8];
    char cloudAccess[9];
};

// Read from the store on first use and kept for the process.
const NetSecrets& CurrentNetSecrets();
// Reads the store again (after a test or a site changed it).
void ReloadNetSecrets();
// What the store holds now, over the built-in defaults; names of malformed values go to *problems
// (comma separated, never the values), empty when all is well.
NetSecrets ReadNetSecrets(char* problems, int32_t problemsSize);
