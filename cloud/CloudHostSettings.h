#pragma once
// Where the cloud services are: the hosts of the weather, relay, history and UDP relay name servers
// and the relay's TCP port. Each is the registry store's value ("DNS", or "Name" for the UDP name
// server, "Port" for the port) under SOFTWARE\Quendrix\<key>, else the build's default; read on first
// use and kept for the process. Host texts hold at most 63 characters and stay valid for the process.

#include <cstdint>

inline constexpr uint32_t kDefaultCloudServerPort = 8153;
// The cloud history server listens on the relay port + 4 (TCP frames and the UDP identity query).
inline constexpr uint32_t kCloudHistPortOffset = 4;

const char* GetCloudWeatherServerHost();
const char* GetCloudServerHost();
const char* GetCloudHistServerHost();
const char* GetUDPCloudServerHost();
uint32_t GetCloudServerPort();

// Forgets what was read, so the next call reads the store again (tests, and a site that changed it).
void ReloadCloudHostSettings();
