#pragma once
// A cloud weather server for tests, on 127.0.0.1 and ports of the system's choice:
// - identity: a UDP socket that answers u32 1001 with u32 1001 and a 260-byte record (application name,
//   a u32 value in the last four bytes) and u32 1002 with u32 1002 and a text; the answer can be left
//   out, cut short or made long, sent from another port (a wrong sender), or preceded by one from there;
// - weather: an SHP server whose transactions (transparent test codec) answer the hello, 910001 with a
//   text, 910002 and 910003 with the location's records as the real server orders their fields, or
//   with a status reply {code, text}, an error reply (id 1) or nothing (then the hello too), as the
//   test sets. It reads and
//   writes either the transparent test codec or the product's codec (scrambler and transaction key).
// Both listen on one port number, as the real server does on 8158.

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cloud/clients/CloudWeatherClient.h"
#include "tests/support/shp/ShpTestPeer.h"
#include "tests/support/shp/TestTransactionCodec.h"

class WeatherTestServer {
public:
    enum class IdentityAnswer { kWhole, kSilent, kShort, kLong, kFromOtherPort, kOtherPortFirst };
    enum class WeatherAnswer { kData, kStatus, kError, kSilent, kShortRecord };

    explicit WeatherTestServer(bool productCodec = false);
    ~WeatherTestServer();
    WeatherTestServer(const WeatherTestServer&) = delete;
    WeatherTestServer& operator=(const WeatherTestServer&) = delete;

    // The port of both (0 when no port could be had).
    uint16_t Port() const { return udp_ >= 0 ? identityPort_ : 0; }

    void SetIdentity(const std::string& appName, uint32_t value, const std::string& text);
    void SetIdentityAnswer(IdentityAnswer answer) { identityAnswer_ = answer; }
    // Replaces the text reply by these bytes after the id word (no terminator is added).
    void SetRawTextReply(const std::vector<uint8_t>& bytes);
    void SetWeather(const std::string& location, const WeatherCurrentRecord& current,
                    const WeatherForecastRecord& forecast);
    // How the weather requests are answered from now on; kStatus uses code and text.
    void SetWeatherAnswer(WeatherAnswer answer, uint32_t code = 0, const std::string& text = "");

    int Identifies() const { return identifies_.load(); }
    int Hellos() const { return hellos_.load(); }
    // Weather requests of this id received so far (whatever they were answered).
    int Requests(uint32_t id);
    // The locations and access names of the weather requests, in order.
    std::vector<std::string> Locations();
    std::vector<std::string> Names();
    int Connections() const { return shp_->Accepted(); }

    // The body of a current-conditions or forecast reply, fields in the server's order.
    static std::vector<uint8_t> CurrentReplyBody(const WeatherCurrentRecord& r);
    static std::vector<uint8_t> ForecastReplyBody(const WeatherForecastRecord& r);

private:
    void ServeIdentity();
    ShpPeerAnswer ServeShp(const ShpPeerFrame& frame);
    ShpPeerAnswer Answer(uint32_t id, const std::vector<uint8_t>& plain);
    // The body and the access name of a request frame's payload; false when it cannot be read.
    bool Decode(const std::vector<uint8_t>& payload, std::vector<uint8_t>* body, std::string* name);

    NetTransactionCodec* codec_;
    TestTransactionCodec testCodec_;

    int udp_ = -1;
    int otherUdp_ = -1;
    int wake_[2] = {-1, -1};
    uint16_t identityPort_ = 0;
    std::thread identityThread_;
    std::atomic<IdentityAnswer> identityAnswer_{IdentityAnswer::kWhole};
    std::atomic<int> identifies_{0};
    std::atomic<int> hellos_{0};

    std::mutex lock_;
    std::string appName_ = "CloudWeather";
    uint32_t value_ = 0;
    std::string text_ = "weather test server";
    std::vector<uint8_t> rawText_;
    bool useRawText_ = false;
    struct Weather {
        WeatherCurrentRecord current;
        WeatherForecastRecord forecast;
    };
    std::map<std::string, Weather> weather_;
    WeatherAnswer weatherAnswer_ = WeatherAnswer::kData;
    uint32_t statusCode_ = 0;
    std::string statusText_;
    std::map<uint32_t, int> requests_;
    std::vector<std::string> locations_;
    std::vector<std::string> names_;

    std::unique_ptr<ShpTestPeer> shp_;
};

// A connection provider that reaches only the test server: UDP sockets of the product's network layer
// and SHP connections to the server's port. It counts what it made.
class WeatherTestConnections : public ConnectionsParent {
public:
    explicit WeatherTestConnections(WeatherTestServer& server) : server_(server) {}
    SHPSocket* CreateSHPSocket(const char* host, uint16_t port, const char** err) override;
    qdUdp* CreateUdpSocket(uint16_t port) override;

    std::atomic<int> shpSockets{0};
    std::atomic<int> udpSockets{0};

private:
    WeatherTestServer& server_;
};
