// The simulator as a server gateway on a loopback TCP port. Messages are SHP frames: a 12-byte
// header {u32 magic 0x62A0B300, u32 type, u32 payload size}, little-endian, then the payload.
//   101 (no payload)             -> 201 a fresh salt, text with a 0 byte
//   102 MD5(salt + password) [16], user name, 0 -> 202 admitted, or 203 and a text
//   1001 u32 network ID, u8 device address, PDU  -> 2001 address and reply PDU; 2002 the device did
//        not answer; 2003 its reply failed the CRC; 2004 another error; 99 when not logged in
//   11 keep-alive                -> 12 "KAR"
// A salt serves one login attempt. Bytes that do not start with the magic close the connection.

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "fieldsim/TcpSimServer.h"

namespace fieldsim {
namespace {

// Sent low byte first, so a frame starts with the bytes 00 B3 A0 62.
constexpr uint32_t kMagic = 0x62A0B300u;
constexpr size_t kHeader = 12;
// The largest message a client of this gateway has reason to send.
constexpr uint32_t kLargestPayload = 4096;
constexpr size_t kDigestSize = 16;
constexpr size_t kTextMax = 255;

// The fixed 32-bit base type lets these values be compared with, and written as, the header's type
// word without casts.
enum : uint32_t {
    kKeepAlive = 11,
    kKeepAliveReply = 12,
    kErrorResponse = 99,
    kSaltRequest = 101,
    kLogin = 102,
    kRequest = 1001,
    kSalt = 201,
    kAdmitted = 202,
    kRefused = 203,
    kReply = 2001,
    kNoAnswer = 2002,
    kCrcError = 2003,
    kOtherError = 2004,
};

// Each byte is widened to unsigned before its shift; a byte promoted to int and shifted by 24
// could run into the sign bit.
uint32_t Le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void PutLe32(std::vector<uint8_t>* out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

std::vector<uint8_t> Frame(uint32_t type, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> frame;
    PutLe32(&frame, kMagic);
    PutLe32(&frame, type);
    PutLe32(&frame, static_cast<uint32_t>(payload.size()));
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

// The closing 0 byte counts in the payload size: "KAR" makes a 4-byte payload and a 16-byte frame.
std::vector<uint8_t> TextPayload(const std::string& text) {
    std::vector<uint8_t> payload(text.begin(), text.end());
    payload.push_back(0);
    return payload;
}

// Returns an empty vector when the digest fails. LogIn checks the length, so such a failure
// refuses the login.
std::vector<uint8_t> Md5(const std::string& text) {
    std::vector<uint8_t> digest(EVP_MAX_MD_SIZE);
    unsigned int size = 0;
    if (EVP_Digest(text.data(), text.size(), digest.data(), &size, EVP_md5(), nullptr) != 1) return {};
    digest.resize(size);
    return digest;
}

// Gives 16 hexadecimal digits, so the salt never holds a 0 byte that would end its text early.
std::string FreshSalt() {
    static const char kDigits[] = "0123456789abcdef";
    std::random_device random;
    std::string salt;
    for (int i = 0; i < 16; ++i) salt.push_back(kDigits[random() % 16]);
    return salt;
}

// Consume cuts a client's buffered bytes into frames, Handle picks the action by type, and LogIn
// and Request write the answers. The salt and the admission are kept per client, so one
// connection's login does not open another.
class GatewayFieldSim : public TcpSimServer {
public:
    explicit GatewayFieldSim(const SimOptions& options) : TcpSimServer(options) {}
    // Stopping here ends the serving while this class's Consume still exists; by the time the base
    // destructor runs, the override is gone.
    ~GatewayFieldSim() override { Stop(); }

private:
    // Takes each complete frame in the buffer and leaves a partial one for the next call.
    // Returning false gives the connection up.
    bool Consume(Client& client) override {
        while (client.buffer.size() >= kHeader) {
            const uint8_t* b = client.buffer.data();
            const uint32_t size = Le32(b + 8);
            // The size is checked before waiting for the payload, so a header that claims
            // gigabytes cannot make the buffer grow to hold them.
            if (Le32(b) != kMagic || size > kLargestPayload) {
                core_.Record(TranscriptEntry::kReceived, b, client.buffer.size(),
                             "not an SHP frame this gateway takes, connection closed");
                return false;
            }
            // With a payload size of 6 the frame needs 18 bytes; at 17 the loop stops and nothing
            // is consumed.
            if (client.buffer.size() < kHeader + size) break;
            const uint32_t type = Le32(b + 4);
            // The payload is copied, and the frame recorded, before the erase below, which makes b
            // invalid.
            std::vector<uint8_t> payload(b + kHeader, b + kHeader + size);
            core_.Record(TranscriptEntry::kReceived, b, kHeader + size, "SHP " + std::to_string(type));
            client.buffer.erase(client.buffer.begin(),
                                client.buffer.begin() + static_cast<std::ptrdiff_t>(kHeader + size));
            // This comes before Handle, so anything it sends goes out ahead of the answer to this
            // request.
            if (type == kRequest && !SendHeld(client)) return false;
            if (!Handle(client, type, payload)) return false;
        }
        return true;
    }

    // The result is that of the send, so a failed send ends the connection, while an unknown type
    // is answered and the connection stays open.
    bool Handle(Client& client, uint32_t type, const std::vector<uint8_t>& payload) {
        switch (type) {
            case kKeepAlive:
                return Answer(client, kKeepAliveReply, TextPayload("KAR"), "keep-alive reply");
            case kSaltRequest:
                client.salt = FreshSalt();
                // Asking for a salt also ends an earlier admission, so the client has to log in
                // again before its next request.
                client.admitted = false;
                return Answer(client, kSalt, TextPayload(client.salt), "salt");
            case kLogin:
                return LogIn(client, payload);
            case kRequest:
                return Request(client, payload);
            default:
                return Answer(client, kErrorResponse,
                              TextPayload("Unknown message type " + std::to_string(type)), "unknown message");
        }
    }

    bool LogIn(Client& client, const std::vector<uint8_t>& payload) {
        const SimOptions::GatewayLogin& known = core_.Options().gatewayLogin;
        const std::string salt = client.salt;
        // The salt is used up before any check, so every way out of this method, success included,
        // needs a new one for the next login.
        client.salt.clear();
        client.admitted = false;
        if (salt.empty())
            return Answer(client, kRefused, TextPayload("Ask for a salt first"), "login without a salt");
        std::string user;
        if (payload.size() > kDigestSize) {
            const char* name = reinterpret_cast<const char*>(payload.data() + kDigestSize);
            // The search for the 0 byte is bounded by the payload, because a client may leave the
            // terminator out.
            user.assign(name, strnlen(name, payload.size() - kDigestSize));
        }
        // Salt and password are cut to 255 characters together. The salt takes 16, so characters
        // of the password after the 239th do not count.
        const std::vector<uint8_t> expected = Md5((salt + known.password).substr(0, kTextMax));
        // Both lengths are checked first: std::equal would read past a short payload, and an empty
        // digest would match anything.
        const bool digestMatches = payload.size() >= kDigestSize && expected.size() == kDigestSize &&
                                   std::equal(expected.begin(), expected.end(), payload.begin());
        if (!digestMatches || user != known.user)
            return Answer(client, kRefused, TextPayload("Unknown user or wrong password"), "login refused");
        client.admitted = true;
        return Answer(client, kAdmitted, {}, "login accepted: " + user);
    }

    bool Request(Client& client, const std::vector<uint8_t>& payload) {
        if (!client.admitted)
            return Answer(client, kErrorResponse, TextPayload("Log in first"), "request before a login");
        // Six bytes are the network ID (4), the address (1) and at least one PDU byte, which the
        // fixed offsets below rely on.
        if (payload.size() < 6)
            return Answer(client, kOtherError, TextPayload("The request holds no PDU"), "short request");
        const uint32_t network = Le32(payload.data());
        const int64_t served = core_.Options().gatewayLogin.networkId;
        // A negative setting skips the test. Otherwise both sides are compared as unsigned 64-bit
        // values, so a setting above the 32-bit range matches no network.
        if (served >= 0 && network != static_cast<uint64_t>(served))
            return Answer(client, kOtherError, TextPayload("Unknown network " + std::to_string(network)),
                          "unknown network");
        const uint8_t address = payload[4];
        const std::vector<uint8_t> pdu(payload.begin() + 5, payload.end());
        ReplyPlan plan = core_.Handle(address, pdu);
        if (!plan.note.empty()) core_.Record(TranscriptEntry::kNote, nullptr, 0, plan.note);
        // A broadcast gets no answer of any kind.
        if (address == 0) return true;
        if (!plan.send)
            return Answer(client, kNoAnswer,
                          TextPayload("Device " + std::to_string(address) + " did not answer"), "no reply");
        // When the wait returns false, the reply is dropped and the connection given up.
        if (plan.fault.kind == FaultKind::kDelay && !wake_.Sleep(plan.fault.param)) return false;
        // SHP frames carry no CRC, so a damaged reply on the device's line is reported by message
        // type and no bytes are corrupted.
        if (plan.fault.kind == FaultKind::kBadCrc || plan.collision)
            return Answer(client, kCrcError,
                          TextPayload("The reply of device " + std::to_string(address) + " failed its CRC"),
                          plan.collision ? "collision" : "fault: bad CRC");
        // The cast wraps, so device 255 would appear to answer as 0.
        const uint8_t replyAddress =
            plan.fault.kind == FaultKind::kWrongAddress ? static_cast<uint8_t>(address + 1) : address;
        // Sized first: g++ 12 at -O2 takes an insert after a one-byte list for an overflow.
        std::vector<uint8_t> reply(1 + plan.pdu.size());
        reply[0] = replyAddress;
        std::copy(plan.pdu.begin(), plan.pdu.end(), reply.begin() + 1);
        if (plan.fault.kind == FaultKind::kSplitReply) {
            const std::vector<uint8_t> frame = Frame(kReply, reply);
            // A 5-byte PDU makes an 18-byte frame cut into 9 and 9, so the first part ends inside
            // the 12-byte header. The second part is sent only if the first send and the wait both
            // succeed.
            const auto half = static_cast<std::ptrdiff_t>(frame.size() / 2);
            return Send(client.fd, std::vector<uint8_t>(frame.begin(), frame.begin() + half),
                        "fault: split, first part") &&
                   wake_.Sleep(plan.fault.param) &&
                   Send(client.fd, std::vector<uint8_t>(frame.begin() + half, frame.end()),
                        "fault: split, second part");
        }
        // The real reply and a "did not answer" frame are both handed over, together with the
        // fault kind.
        return SendReply(
            client, plan.fault.kind, Frame(kReply, reply),
            Frame(kNoAnswer, TextPayload("Device " + std::to_string(address) + " did not answer")),
            plan.fault.kind == FaultKind::kNone ? "" : "fault");
    }

    bool Answer(Client& client, uint32_t type, const std::vector<uint8_t>& payload, const std::string& note) {
        return Send(client.fd, Frame(type, payload), note);
    }
};

}  // namespace

// On failure the object is destroyed on return, so its Stop also has to work after a Start that
// did not succeed.
std::unique_ptr<FieldSim> StartServerGatewayFieldSim(const SimOptions& options, uint16_t port,
                                                     std::string* error) {
    auto sim = std::make_unique<GatewayFieldSim>(options);
    if (!sim->Start(port, error)) return nullptr;
    return sim;
}

}  // namespace fieldsim
