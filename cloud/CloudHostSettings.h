#pragma once
// Where the cloud services are: the hosts of the relay, history and UDP relay name servers (the
// weather server's host belongs to the weather manager)
// and the relay's TCP port. Each is the registry store's value ("DNS", or "Name" for the UDP name
// server, "Port" for the port) under SOFTWARE\Quendrix\<key>, else the build's default; read on first
// use and kept for the process. Host texts hold at most 63 characters and stay valid for the process.

#include <cstdint>

inline constexpr uint32_t kDefaultCloudServerPort = 8153;
// The cloud history server listens on the relay port + 4 (TCP frames and the UDP identity query).
inline constexpr uint32_t kCloudHistPortOffset = 4;

const char* GetCloudServerHost();
const char* GetCloudHistServerHost();
const char* GetUDPCloudServerHost();
// A "Port" value that is not a number from 1 to 65535 keeps the default, 8153, with a warning in
// the application log.
uint32_t GetCloudServerPort();

// The port a "Port" text stands for (blanks around the digits allowed); false when it is no port
// number from 1 to 65535.
bool ParseCloudServerPort(const char* text, uint32_t* port);

// Forgets what was read, so the next call reads the store again (tests, and a site that changed it).
void ReloadCloudHostSettings();
