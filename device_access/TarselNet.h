#pragma once
// The transport through the HTTP/JSON device-access service: each Modbus request is one GET whose
// query carries the request as hexadecimal text, after a login that yields a session ID; the JSON
// reply carries the device's reply the same way. Requests go to a device of the service or to one of
// its drivers (an RTU line).

#include <cstdint>

#include "device_access/ovNet.h"

class HTTPClient;

class TarselNet : public ovNet {
public:
    // A new HTTP client when host or port change; texts keep at most 255 characters; the next
    // transaction logs in again.
    virtual void Configure(const char* host, int32_t port, const char* firstLoginText,
                           const char* secondLoginText, int32_t id, uint8_t routeToDevice) = 0;
};

using HttpClientMaker = HTTPClient* (*)(const char* host, uint16_t port);

// "localhost", port 80, no client until configured. `makeClient` is for tests that stand in for the
// service; by default the real HTTP client.
TarselNet* CreateTarselNet(HttpClientMaker makeClient = nullptr);

// The file the last failure of the service is written to: "tarsellasterror.txt" in the LOGS folder
// beside the program.
const char* TarselLastErrorPath();
