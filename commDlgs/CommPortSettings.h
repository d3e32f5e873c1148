#pragma once
// The port settings of every communication method that the upload application keeps in its comm
// definition: one channel without devices whose port carries the settings of all kinds, so that
// switching the method back and forth loses nothing. The child dialogs edit these fields in place.

#include <cstdint>

struct SerialPortSettings {
    char portName[32] = "COM1";
    uint32_t baud = 19200;
    uint32_t timeOutMs = 500;
    uint8_t parity = 'N';
};

struct GatewaySettings {
    char host[256] = {};
    uint32_t port = 502;
};

// Kept so that a stored definition is written back as it was read.
struct TarselSettings {
    char loginText1[256] = {};
    char loginText2[256] = {};
    char serviceHost[256] = {};
    uint32_t servicePort = 0;
    uint32_t targetId = 0;
    uint8_t toDevice = 0;
};

struct OndrelSettings {
    char portName[256] = {};
    uint32_t number = 0;
};

struct ServerGatewaySettings {
    char host[256] = {};
    uint32_t port = 0;
    char userName[256] = {};
    char password[256] = {};
    uint32_t networkId = 0;
};

struct UploadCommDef {
    char name[256] = "CommDef";
    uint8_t flag = 0;
    int64_t portStamp = 0;
    int64_t deviceListStamp = 0;
    uint32_t portKind = 0;
    SerialPortSettings serial;
    GatewaySettings gateway;
    TarselSettings tarsel;
    OndrelSettings ondrel;
    ServerGatewaySettings serverGateway;
};
