/*
 * Fetches weather text, current conditions and forecasts as request and reply transactions. Each
 * getter gives Exchange a request number and a reader; Exchange writes the request, SendWithReply
 * connects when needed and sorts the result into data, error text or status, and the reader fills
 * the caller's record from data. The outcome goes to the caller's StatusText. The connection is
 * kept between requests; an error reply marks it as gone, so the next request repeats the identity
 * query and connects again. Nothing locks this state, so requests must not overlap.
 */
#include "cloud/clients/CloudWeatherClient.h"

#include <cstring>
#include <memory>

#include "cloud/clients/CloudIdClient.h"
#include "tools/tools_src/ByteStream.h"
#include "tools/tools_src/NetSecrets.h"
#include "tools/tools_src/RecordStream.h"
#include "tools/tools_src/TextBasics.h"
#include "transports/net_transactions/NetTransaction.h"
#include "transports/shp/ShpSocket.h"
#include "transports/sockets/qdNetInterface.h"

namespace {

// Reads the 32-bit values of a reply into the record's fields in the order the server sends them.
bool ReadWords(pStreamR& body, std::initializer_list<void*> fields) {
    // Stops at the first short read, with the earlier fields already changed; the callers
    // therefore read into a local record and copy it only when whole.
    for (void* field : fields)
        if (body.Read32(field) != 4) return false;
    return true;
}

class CloudWeatherClientImpl : public CloudWeatherClient, public NetTransactionClientParent {
public:
    CloudWeatherClientImpl(ConnectionsParent* provider, const char* serverName, uint16_t port,
                           NetTransactionCodec* codec)
        : provider_(provider), port_(port), codec_(codec) {
        CopyText(server_, serverName ? serverName : "");
    }

    void GetText(StatusText* out, const char* request, char* text, uint32_t textSize) override {
        Exchange(out, kWeatherTextRequest, request,
                 [&](const Blob* reply) { return ReadWeatherTextReply(reply, text, textSize); });
    }

    void GetCurrent(StatusText* out, const char* location, WeatherCurrentRecord* record) override {
        Exchange(out, kWeatherCurrentRequest, location,
                 [&](const Blob* reply) { return ReadWeatherCurrentReply(reply, record); });
    }

    void GetForecast(StatusText* out, const char* location, WeatherForecastRecord* record) override {
        Exchange(out, kWeatherForecastRequest, location,
                 [&](const Blob* reply) { return ReadWeatherForecastReply(reply, record); });
    }

    void OnError(const char*) override {}
    void OnClosed() override {}
    bool IsEncrypted(uint32_t) override { return true; }

private:
    // One request record {string} of type `id`, its data reply handed to `read`.
    template <typename Reader>
    void Exchange(StatusText* out, uint32_t id, const char* text, Reader read) {
        std::unique_ptr<bStreamPlus> request(CreatebStreamPlus(4096));
        {
            // The inner block ends the writer's life before the request is sent.
            pStreamWriter w(request.get(), id, kWeatherRequestVersion);
            w.WriteString(text);
        }
        Blob* reply = nullptr;
        if (!SendWithReply(out, id, request.get(), &reply)) return;
        if (!read(reply)) {
            out->Set(1, "The weather server's reply to %u holds no whole record (%d bytes)", id,
                     reply ? reply->Size() : 0);
            return;
        }
        out->Set(0, "Success");
    }

    bool Connect(const char** err) {
        if (connected_) return true;
        qdUdp* udp = provider_->CreateUdpSocket(0);
        if (!udp) {
            *err = "CloudWeatherClientImpl Create_Udp_Socket Failed";
            return false;
        }
        uint32_t value = 0;
        const char* idError = nullptr;
        // An unanswered query ends the attempt before a TCP connection is tried. The null
        // application name accepts whatever the server calls itself, and the query takes over udp,
        // so it is not deleted here.
        if (!QueryIdServer(server_, port_, &value, &idError, nullptr, udp)) {
            FormatText(error_, sizeof error_, "CloudWeather Server (%s) Not On-Line", server_);
            *err = error_;
            return false;
        }
        const char* shpError = nullptr;
        SHPSocket* socket = provider_->CreateSHPSocket(server_, port_, &shpError);
        if (!socket) {
            CopyText(error_, shpError ? shpError : "The weather server's connection could not be made");
            *err = error_;
            return false;
        }
        transactions_.reset(CreateNetTransactionClient(socket, this, codec_));
        connected_ = true;
        return true;
    }

    // True with *reply the data reply; otherwise *out says why.
    bool SendWithReply(StatusText* out, uint32_t id, const Blob* request, Blob** reply) {
        const char* err = nullptr;
        if (!Connect(&err)) {
            connected_ = false;
            out->Set(kWeatherConnectFailed, "%s", err);
            return false;
        }
        // Looked up for each request, so a changed value is used without a new connection.
        transactions_->SetName(CurrentNetSecrets().cloudAccess);
        const uint32_t result = transactions_->Transact(id, request, reply, kWeatherTransactionWaitMs, 1);
        if (result == 1) {
            connected_ = false;
            const Blob* text = *reply;
            char message[256] = {};
            // The error text need not carry a terminator, so strnlen bounds it by the reply's
            // size; message keeps at most 255 characters and stays empty without a reply.
            if (text && text->Size() > 0)
                CopyText(message, sizeof message,
                         std::string(reinterpret_cast<const char*>(text->Data()),
                                     strnlen(reinterpret_cast<const char*>(text->Data()),
                                             static_cast<size_t>(text->Size())))
                             .c_str());
            out->Set(1, "%s", message);
            return false;
        }
        // A status reply ends the exchange whatever its code, so the caller's record stays as it
        // was.
        if (result == kWeatherStatusReply) {
            if (!ReadWeatherStatusReply(*reply, out))
                out->Set(1, "The weather server's status reply holds no whole record");
            return false;
        }
        return true;
    }

    ConnectionsParent* provider_;
    uint16_t port_;
    NetTransactionCodec* codec_;
    char server_[64] = {};
    char error_[256] = {};
    bool connected_ = false;
    // Declared last: its receive thread calls back into this object, so it goes first.
    std::unique_ptr<NetTransactionClient> transactions_;
};

}  // namespace

bool ReadWeatherCurrentReply(const Blob* reply, WeatherCurrentRecord* out) {
    pStreamReader body;
    WeatherCurrentRecord r;
    float* v = r.values;
    // After the 8-byte time come ten words, and the last goes to v[5]: words 3 to 7 fill v[0] to
    // v[4], words 8 and 9 fill v[6] and v[7]. Sorting the list by index would mix up values
    // without any read failing.
    if (!body.OpenBlob(reply) || body.Read64(&r.time) != 8 ||
        !ReadWords(body, {&r.condition, r.extra, &v[0], &v[1], &v[2], &v[3], &v[4], &v[6], &v[7], &v[5]}))
        return false;
    *out = r;
    return true;
}

bool ReadWeatherForecastReply(const Blob* reply, WeatherForecastRecord* out) {
    pStreamReader body;
    WeatherForecastRecord r;
    if (!body.OpenBlob(reply) || body.Read64(&r.time) != 8) return false;
    auto& s = r.series;
    // Each day has seven words, with s[3] last, after s[4] and s[5]. Day 1 starts at byte 8 + 28 =
    // 36 of the body, its s[3][1] at 36 + 24 = 60, and the whole takes 8 + 3 * 28 = 92 bytes.
    for (int d = 0; d < 3; ++d)
        if (!ReadWords(body, {&r.condition[d], &s[0][d], &s[1][d], &s[2][d], &s[4][d], &s[5][d], &s[3][d]}))
            return false;
    *out = r;
    return true;
}

bool ReadWeatherTextReply(const Blob* reply, char* text, uint32_t textSize) {
    pStreamReader body;
    char kept[4096];
    // Holds up to 4095 characters, which are then cut to the caller's size.
    if (!body.OpenBlob(reply) || body.ReadString(kept, sizeof kept) == 0) return false;
    // With a null text or zero size the reply is still checked and its text dropped.
    if (text && textSize > 0) CopyText(text, textSize, kept);
    return true;
}

bool ReadWeatherStatusReply(const Blob* reply, StatusText* out) {
    pStreamReader body;
    uint32_t code = 0;
    char text[256] = {};
    if (!body.OpenBlob(reply) || body.Read32(&code) != 4) return false;
    // The text is optional: only a missing code fails the read, and then *out is untouched.
    body.ReadString(text, sizeof text);
    out->Set(code, "%s", text);
    return true;
}

CloudWeatherClient* CreateCloudWeatherClient(ConnectionsParent* provider, const char* serverName,
                                             uint16_t port, NetTransactionCodec* codec) {
    return new CloudWeatherClientImpl(provider, serverName, port, codec);
}
