#pragma once
// Where the cloud services live: three hosts and the relay's TCP port (the weather server's host
// belongs to the weather manager), each read once from the
// local-machine registry store on first use, else the built-in default. The returned texts stay
// valid for the life of the process; at most 63 characters.

#include <cstdint>

const char* GetCloudServerHost();
const char* GetCloudHistServerHost();
// The virtual-node name server of the UDP relay.
const char* GetUDPCloudServerHost();
// A "Port" value that is not a number from 1 to 65535 keeps the default, 8153, with a warning in
// the application log.
uint32_t GetCloudServerPort();

// The port a "Port" text stands for (blanks around the digits allowed); false when it is no port
// number from 1 to 65535.
bool ParseCloudServerPort(const char* text, uint32_t* port);
