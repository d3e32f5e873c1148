#pragma once
// The cloud weather client: checks the weather server with the identity request, then fetches the
// current conditions and the three-day forecast of a location with enciphered transactions over an
// SHP connection to the same server. A failed transaction drops the connection; the next one connects
// again, identity check first.

#include <cstdint>

#include "tools/tools_src/Blob.h"
#include "tools/tools_src/StatusText.h"
#include "transports/net_transactions/NetTransactionCodec.h"

class SHPSocket;
class qdUdp;

inline constexpr uint16_t kCloudWeatherPort = 8158;
inline constexpr uint32_t kWeatherTextRequest = 910001;
inline constexpr uint32_t kWeatherCurrentRequest = 910002;
inline constexpr uint32_t kWeatherForecastRequest = 910003;
inline constexpr uint32_t kWeatherRequestVersion = 100;
inline constexpr uint32_t kWeatherStatusReply = 10;
inline constexpr uint32_t kWeatherTransactionWaitMs = 3000;
inline constexpr uint32_t kWeatherConnectFailed = 102001;

#pragma pack(push, 4)
// The current conditions as the weather blocks read them and as their cache file holds them.
struct WeatherCurrentRecord {
    uint64_t time = 0;  // FILETIME (UTC) of the data; 0: none yet
    int32_t condition = 0;
    float values[8] = {};
    uint8_t extra[4] = {};
};
// The forecast of days 0, 1 and 2.
struct WeatherForecastRecord {
    uint64_t time = 0;
    int32_t condition[3] = {};
    float series[6][3] = {};
};
#pragma pack(pop)
static_assert(sizeof(WeatherCurrentRecord) == 48);
static_assert(sizeof(WeatherForecastRecord) == 92);

// Makes the client's sockets (implemented by its owner).
class ConnectionsParent {
public:
    virtual ~ConnectionsParent() = default;
    // Null when the socket cannot be made; *err may say why.
    virtual SHPSocket* CreateSHPSocket(const char* host, uint16_t port, const char** err) = 0;
    // Port 0: any free port. Null on failure.
    virtual qdUdp* CreateUdpSocket(uint16_t port) = 0;
};

class CloudWeatherClient {
public:
    virtual ~CloudWeatherClient() = default;
    // The server's answer text to `request`, cut to textSize - 1 characters.
    virtual void GetText(StatusText* out, const char* request, char* text, uint32_t textSize) = 0;
    // Each fills its record only when *out is {0, "Success"}.
    virtual void GetCurrent(StatusText* out, const char* location, WeatherCurrentRecord* record) = 0;
    virtual void GetForecast(StatusText* out, const char* location, WeatherForecastRecord* record) = 0;
};

// Readers of the server's data replies (a record whose body holds the fields in the server's order)
// and of its status reply {u32 code, string text}; false, with the output untouched, when the reply
// holds no whole record with every field.
bool ReadWeatherCurrentReply(const Blob* reply, WeatherCurrentRecord* out);
bool ReadWeatherForecastReply(const Blob* reply, WeatherForecastRecord* out);
bool ReadWeatherTextReply(const Blob* reply, char* text, uint32_t textSize);
bool ReadWeatherStatusReply(const Blob* reply, StatusText* out);

// A client of the server `serverName` (at most 63 characters) on `port` (the identity request and the
// SHP connection); not connected yet. The caller deletes it; `provider` must outlive it.
CloudWeatherClient* CreateCloudWeatherClient(ConnectionsParent* provider, const char* serverName,
                                             uint16_t port = kCloudWeatherPort,
                                             NetTransactionCodec* codec = DefaultNetTransactionCodec());
