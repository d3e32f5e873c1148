/*
 * Plays an identity server over UDP and a weather server over SHP under one port number. Identity
 * datagrams are answered by a thread of this class in ServeIdentity; SHP frames reach ServeShp
 * through the callback given to ShpTestPeer, which decodes them, records what was asked and builds
 * an encrypted answer. Setters choose the replies and the kind of misbehaviour, sharing lock_ with
 * both services. The connections class at the end counts the sockets it is asked for and refuses
 * SHP connections to ports other than this server's.
 */
#include "tests/support/weather/WeatherTestServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "cloud/clients/CloudIdClient.h"
#include "fieldsim/SimUdp.h"
#include "tools/tools_src/RecordStream.h"
#include "transports/net_transactions/NetTransaction.h"
#include "transports/net_transactions/PacketScrambler.h"
#include "transports/shp/ShpSocket.h"
#include "transports/sockets/qdNetInterface.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Copies four bytes as they lie in memory, so integers and floats both go through here and keep
// the host's byte order.
void Put32(Bytes* out, const void* field) {
    const auto* p = static_cast<const uint8_t*>(field);
    out->insert(out->end(), p, p + 4);
}

void Put64(Bytes* out, uint64_t v) {
    const auto* p = reinterpret_cast<const uint8_t*>(&v);
    out->insert(out->end(), p, p + 8);
}

// The length counts the terminating zero: "abc" becomes the length 4 and four bytes, eight bytes
// in all.
void PutString(Bytes* out, const std::string& text) {
    const int32_t length = static_cast<int32_t>(text.size() + 1);
    Put32(out, &length);
    out->insert(out->end(), text.begin(), text.end());
    out->push_back(0);
}

// Puts a 12-byte header before the body, with the body's size last. The eight bytes PutString
// makes of "abc" give a record of 20 bytes.
Bytes Record(uint32_t type, const Bytes& body) {
    Bytes out;
    const uint32_t header[3] = {type, 100, static_cast<uint32_t>(body.size())};
    for (uint32_t h : header) Put32(&out, &h);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

}  // namespace

// The codec chosen here serves both directions, and Decode compares codec_ with testCodec_ to know
// which packet layout to expect.
WeatherTestServer::WeatherTestServer(bool productCodec)
    : codec_(productCodec ? DefaultNetTransactionCodec() : &testCodec_) {
    // Like the real server, identity and weather share one port number (UDP and TCP): take the SHP
    // server's port for UDP too, with another SHP port when that UDP port is taken.
    for (int attempt = 0; attempt < 20 && udp_ < 0; ++attempt) {
        // Each attempt replaces the peer of the one before, which is how a new port number comes
        // up for the UDP bind to try.
        shp_ = std::make_unique<ShpTestPeer>([this](const ShpPeerFrame& frame) { return ServeShp(frame); });
        if (!shp_->Start()) continue;
        identityPort_ = shp_->Port();
        udp_ = fieldsim::BindLoopbackUdp(identityPort_, &identityPort_);
    }
    uint16_t otherPort = 0;
    // A second socket with a port of its own, from which ServeIdentity sends the answers that
    // should come from the wrong port.
    otherUdp_ = fieldsim::BindLoopbackUdp(otherPort, &otherPort);
    if (pipe(wake_) != 0) wake_[0] = wake_[1] = -1;
    identityThread_ = std::thread([this] { ServeIdentity(); });
}

WeatherTestServer::~WeatherTestServer() {
    shp_->Stop();
    if (wake_[1] >= 0) {
        const char stop = 0;
        (void)!write(wake_[1], &stop, 1);
    }
    // The thread polls udp_ and the pipe until it sees the wake-up byte, so the descriptors are
    // closed after the join.
    if (identityThread_.joinable()) identityThread_.join();
    for (int fd : {udp_, otherUdp_, wake_[0], wake_[1]})
        if (fd >= 0) close(fd);
}

void WeatherTestServer::SetIdentity(const std::string& appName, uint32_t value, const std::string& text) {
    std::lock_guard<std::mutex> guard(lock_);
    appName_ = appName;
    value_ = value;
    text_ = text;
    // Ends an earlier SetRawTextReply: of the two setters, the one called last decides the text
    // reply.
    useRawText_ = false;
}

void WeatherTestServer::SetRawTextReply(const std::vector<uint8_t>& bytes) {
    std::lock_guard<std::mutex> guard(lock_);
    rawText_ = bytes;
    // Raw bytes go out after the request id without a terminating zero, so a test can send text
    // that lacks one. The app name and value stay as they were.
    useRawText_ = true;
}

void WeatherTestServer::SetWeather(const std::string& location, const WeatherCurrentRecord& current,
                                   const WeatherForecastRecord& forecast) {
    std::lock_guard<std::mutex> guard(lock_);
    weather_[location] = Weather{current, forecast};
}

void WeatherTestServer::SetWeatherAnswer(WeatherAnswer answer, uint32_t code, const std::string& text) {
    std::lock_guard<std::mutex> guard(lock_);
    weatherAnswer_ = answer;
    statusCode_ = code;
    statusText_ = text;
}

int WeatherTestServer::Requests(uint32_t id) {
    std::lock_guard<std::mutex> guard(lock_);
    // Hellos aren't in this count, since ServeShp returns for them before it gets to requests_.
    return requests_[id];
}

std::vector<std::string> WeatherTestServer::Locations() {
    std::lock_guard<std::mutex> guard(lock_);
    return locations_;
}

std::vector<std::string> WeatherTestServer::Names() {
    std::lock_guard<std::mutex> guard(lock_);
    return names_;
}

// Loops until the wake-up byte arrives or poll fails. A datagram too short for a four-byte id, or
// with an id other than the two known ones, gets no answer.
void WeatherTestServer::ServeIdentity() {
    for (;;) {
        pollfd fds[2] = {{udp_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0 || fds[1].revents) return;
        uint8_t request[2048];
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        const ssize_t n =
            recvfrom(udp_, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (n < 4) continue;
        uint32_t id;
        std::memcpy(&id, request, 4);
        Bytes reply;
        Put32(&reply, &id);
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (id == kIdentifyRequest) {
                ++identifies_;
                uint8_t record[kIdentityRecordSize] = {};
                // In a zeroed record of N bytes the name takes at most the first N - 5 and the
                // value the last 4. The byte between them stays zero, so even a cut name is
                // terminated.
                std::strncpy(reinterpret_cast<char*>(record), appName_.c_str(), kIdentityRecordSize - 5);
                std::memcpy(record + kIdentityRecordSize - 4, &value_, 4);
                reply.insert(reply.end(), record, record + kIdentityRecordSize);
            } else if (id == kIdentityTextRequest) {
                if (useRawText_) {
                    reply.insert(reply.end(), rawText_.begin(), rawText_.end());
                } else {
                    reply.insert(reply.end(), text_.begin(), text_.end());
                    reply.push_back(0);
                }
            } else {
                continue;
            }
        }
        const IdentityAnswer answer = identityAnswer_.load();
        if (answer == IdentityAnswer::kSilent) continue;
        // The reply holds at least the four id bytes, so there is a byte to remove. A text reply
        // of "OK" has 4 + 2 + 1 = 7 bytes: 6 when short, 8 when long.
        if (answer == IdentityAnswer::kShort) reply.pop_back();
        if (answer == IdentityAnswer::kLong) reply.push_back(0);
        const auto* to = reinterpret_cast<const sockaddr*>(&from);
        // kOtherPortFirst sends the same reply twice, first from the wrong port and then from the
        // right one; kFromOtherPort stops after the wrong one.
        if (answer == IdentityAnswer::kFromOtherPort || answer == IdentityAnswer::kOtherPortFirst)
            sendto(otherUdp_, reply.data(), reply.size(), 0, to, fromLength);
        if (answer == IdentityAnswer::kFromOtherPort) continue;
        sendto(udp_, reply.data(), reply.size(), 0, to, fromLength);
    }
}

// Writes the time and ten four-byte fields, 8 + 40 = 48 bytes. values[5] goes last, after
// values[7]; since the fields are equally wide, a changed order would keep the size and just mix
// up the readings.
std::vector<uint8_t> WeatherTestServer::CurrentReplyBody(const WeatherCurrentRecord& r) {
    Bytes body;
    Put64(&body, r.time);
    const float* v = r.values;
    for (const void* field :
         {static_cast<const void*>(&r.condition), static_cast<const void*>(r.extra),
          static_cast<const void*>(&v[0]), static_cast<const void*>(&v[1]), static_cast<const void*>(&v[2]),
          static_cast<const void*>(&v[3]), static_cast<const void*>(&v[4]), static_cast<const void*>(&v[6]),
          static_cast<const void*>(&v[7]), static_cast<const void*>(&v[5])})
        Put32(&body, field);
    return body;
}

// Writes the time and then three groups, each with one condition and six series values: 8 + 3 * 7
// * 4 = 92 bytes. Series 3 comes last in its group, so the order is not that of the array.
std::vector<uint8_t> WeatherTestServer::ForecastReplyBody(const WeatherForecastRecord& r) {
    Bytes body;
    Put64(&body, r.time);
    for (int d = 0; d < 3; ++d) {
        const auto& s = r.series;
        Put32(&body, &r.condition[d]);
        for (int series : {0, 1, 2, 4, 5, 3}) Put32(&body, &s[series][d]);
    }
    return body;
}

// Hellos are answered first and apart: of the weather answer modes, kSilent alone affects them.
// Other frames are decoded, logged and then answered by the mode set.
ShpPeerAnswer WeatherTestServer::ServeShp(const ShpPeerFrame& frame) {
    if (frame.type == kTransactionHelloId) {
        ++hellos_;
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (weatherAnswer_ == WeatherAnswer::kSilent) return ShpPeerAnswer{};
        }
        const uint32_t hello[4] = {101, 101, 4, 0x5151};
        return Answer(101, Bytes(reinterpret_cast<const uint8_t*>(hello),
                                 reinterpret_cast<const uint8_t*>(hello) + 16));
    }
    Bytes request;
    std::string name;
    const bool decoded = Decode(frame.payload, &request, &name);
    std::lock_guard<std::mutex> guard(lock_);
    // Requests that can't be decoded are counted and logged too, with empty strings, so names_ and
    // locations_ keep one entry per request at the same index.
    ++requests_[frame.type];
    names_.push_back(name);
    // The request record {type, 100, length} {i32 length, text}.
    std::string text;
    if (decoded && request.size() >= 16) {
        int32_t length = 0;
        std::memcpy(&length, request.data() + 12, 4);
        // The positive check comes before the cast, which would turn a negative length into a huge
        // one. For "Oslo" the length is 5, the request has at least 16 + 5 = 21 bytes, and the
        // text takes 4, without the zero.
        if (length > 0 && static_cast<size_t>(length) <= request.size() - 16)
            text.assign(reinterpret_cast<const char*>(request.data() + 16), static_cast<size_t>(length - 1));
    }
    locations_.push_back(text);
    switch (weatherAnswer_) {
        case WeatherAnswer::kSilent:
            return ShpPeerAnswer{};
        // The message goes out as bare zero-terminated text under the failure id, with no record
        // header around it, unlike kStatus.
        case WeatherAnswer::kError: {
            Bytes message(statusText_.begin(), statusText_.end());
            message.push_back(0);
            return Answer(kTransactionFailed, message);
        }
        case WeatherAnswer::kStatus: {
            Bytes body;
            Put32(&body, &statusCode_);
            PutString(&body, statusText_);
            return Answer(kWeatherStatusReply, Record(kWeatherStatusReply, body));
        }
        // The remaining modes, kShortRecord among them, go on to build a regular body.
        default:
            break;
    }
    Bytes body;
    if (frame.type == kWeatherTextRequest) {
        PutString(&body, "answer to " + text);
    } else {
        const auto found = weather_.find(text);
        // A location no test has set gets a status record of the same form as kStatus. It returns
        // before the kShortRecord cut, so it goes out whole.
        if (found == weather_.end()) {
            Bytes status;
            const uint32_t code = 404;
            Put32(&status, &code);
            PutString(&status, "Unknown location " + text);
            return Answer(kWeatherStatusReply, Record(kWeatherStatusReply, status));
        }
        // Any type other than the text and current requests is answered with the forecast, under
        // the request's own type.
        body = frame.type == kWeatherCurrentRequest ? CurrentReplyBody(found->second.current)
                                                    : ForecastReplyBody(found->second.forecast);
    }
    // Cutting before Record makes the header agree with the shorter body: a current reply of 48
    // bytes becomes 24 and the header says 24, so what is missing is fields, not announced bytes.
    if (weatherAnswer_ == WeatherAnswer::kShortRecord) body.resize(body.size() / 2);
    return Answer(frame.type, Record(frame.type, body));
}

// Encrypts the plain bytes and frames them under the id. If the codec returns nothing, the frame
// still goes out, with an empty payload.
ShpPeerAnswer WeatherTestServer::Answer(uint32_t id, const Bytes& plain) {
    BlobWrapper in(plain.data(), static_cast<int32_t>(plain.size()));
    const char* err = nullptr;
    std::unique_ptr<Blob> sealed(codec_->Encrypt(&in, &err));
    Bytes bytes;
    if (sealed) bytes.assign(sealed->Data(), sealed->Data() + sealed->Size());
    return ShpPeerAnswer{{{ShpTestPeer::Frame(id, bytes), -1}}, false};
}

// Undoes the codec and splits the request into a header packet and a body, each a four-byte length
// followed by exactly that many bytes. The body is filled before the packet is checked, so use it
// just when the result is true.
bool WeatherTestServer::Decode(const Bytes& payload, Bytes* body, std::string* name) {
    BlobWrapper in(payload.data(), static_cast<int32_t>(payload.size()));
    const char* err = nullptr;
    std::unique_ptr<Blob> plain(codec_->Decrypt(&in, &err));
    pStreamReader request;
    if (!plain || !request.OpenBlob(plain.get()) || request.Type() != kTransactionRecordType) return false;
    pStreamR header(&request);
    pStreamR part(&request);
    uint32_t packetSize = 0;
    uint32_t bodySize = 0;
    if (header.Read32(&packetSize) != 4 || header.Remaining() != packetSize || part.Read32(&bodySize) != 4 ||
        part.Remaining() != bodySize)
        return false;
    const uint8_t* bodyBytes = part.ReadInPlace(bodySize);
    body->assign(bodyBytes, bodyBytes + bodySize);
    // The header record inside the scrambled packet: 12-byte record header, session, body hash, name.
    const uint8_t* packetBytes = header.ReadInPlace(packetSize);
    Bytes packet(packetBytes, packetBytes + packetSize);
    const uint8_t* record = nullptr;
    if (codec_ == &testCodec_) {
        // The test codec's packet has eight bytes before the header record, starting with SCRM, so
        // 8 + 72 = 80 bytes are needed before the name can be read.
        if (packet.size() < 8 + 72 || std::memcmp(packet.data(), "SCRM", 4) != 0) return false;
        record = packet.data() + 8;
    } else {
        uint8_t* inner = nullptr;
        uint32_t innerSize = 0;
        if (!UnscramblePacket(packet.data(), static_cast<uint32_t>(packet.size()), &inner, &innerSize,
                              &err) ||
            innerSize < 72)
            return false;
        record = inner;
    }
    // The name starts at byte 20 and its field runs to byte 72, hence the limit of 52: strnlen
    // stops there when no zero ends the name.
    const char* text = reinterpret_cast<const char*>(record + 20);
    name->assign(text, strnlen(text, 52));
    return true;
}

// Counts the attempt before checking the port, so refused connections show in shpSockets too. The
// leading :: picks the global function; without it the method would call itself.
SHPSocket* WeatherTestConnections::CreateSHPSocket(const char* host, uint16_t port, const char** err) {
    ++shpSockets;
    if (port != server_.Port()) {
        *err = "WeatherTestConnections: not the test server's port";
        return nullptr;
    }
    return ::CreateSHPSocket(host, port);
}

// Counts attempts, whether or not a socket comes of them. The error text is dropped here, so the
// caller has just the returned pointer to go by.
qdUdp* WeatherTestConnections::CreateUdpSocket(uint16_t port) {
    ++udpSockets;
    const char* error = nullptr;
    return CreateqdUdp(port, &error);
}
