#pragma once
// The settings file of the upload application: one record (type 0, version 103) holding the
// communication method, the comm definition, the address list, the program file, the network
// controller's settings and the last chosen device.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "project_model/CommDef.h"
#include "project_model/PointAddress.h"

// A new comm definition "CommDef" with the serial port "COM1" and the gateway port 502.
std::unique_ptr<CommDefImpl> NewUploadCommDef();

// Passwords stored protected with another user's key (or damaged): this user reads them as no
// password. A save writes each back as it stands unless this user sets that password, so that one
// user's save never takes away what another stored in a shared settings file.
struct UnopenedPasswords {
    std::string serverGateway;      // the stored text, empty when it opened or there was none
    std::string networkController;  // the same
    bool Any() const { return !serverGateway.empty() || !networkController.empty(); }
};

// Stored passwords whose protection mark was found damaged, each as "at offset N: what": such a password
// reads as none, and is not written back, so that damage never becomes a password.
struct DamagedPasswords {
    std::string serverGateway;
    std::string networkController;
    bool Any() const { return !serverGateway.empty() || !networkController.empty(); }
};

struct UploadSettings {
    int32_t method = 0;
    // The port settings of every method, kept as a comm channel without devices.
    std::unique_ptr<CommDefImpl> commDef = NewUploadCommDef();
    char addressList[256] = {};
    char programFile[256] = {};
    char kirrelAddress[256] = {};
    char kirrelConnectName[256] = {};
    char kirrelPassword[256] = {};
    uint32_t kirrelPort = 5002;
    uint8_t kirrelViaCloud = 0;
    PointAddress lastDevice;
    // Filled by a read: the stored passwords that this user's key cannot open, and those found damaged.
    UnopenedPasswords unopened;
    DamagedPasswords damagedPasswords;
    // Filled by a read of a damaged or cut file: where and how, as "at offset N: what".
    std::string damage;
};

enum class SettingsReadResult {
    kRead,
    kMissing,
    // Not a settings record, or a file the system does not let this user read: nothing was taken.
    // `damage` says why (the system's text).
    kUnreadable,
    // The comm definition was damaged and is the default one; so are the fields after it, which cannot
    // be found in damaged bytes. `damage` says where.
    kCommDefDamaged,
    // The file is cut short or damaged after the comm definition: the fields from the damaged one on
    // keep their defaults. `damage` says where.
    kDamaged,
    // The path is longer than a settings path may be (255 characters): nothing was read.
    kPathTooLong,
    // The file is one the owner rule refuses (OwnFileRefusal), or root's that this user may not open
    // (kUnreachableRefusal): nothing was read, and the opener told why and what mends it. `damage` says why.
    kRefused,
};

// Reads what the bytes hold into `out`. A file cut short or damaged is read up to the field where the
// damage is found: that field and those after it keep their values, as nothing read from damaged
// bytes is used.
SettingsReadResult ParseUploadSettings(const uint8_t* data, size_t size, UploadSettings* out);
SettingsReadResult ReadUploadSettings(const char* path, UploadSettings* out);
// Writes the file; false with `error` when it cannot be written. Passwords are written protected
// (the server gateway's in its record of the comm definition); one that cannot be protected is left
// out and `warning` says so. An empty password with an unopened stored text writes that text.
bool WriteUploadSettings(const char* path, const UploadSettings& settings, std::string* error,
                         std::string* warning);
