// The simulator on a loopback TCP port: Modbus TCP, MBAP header with the transaction id echoed and the
// unit id taken as the device address.

#include <algorithm>

#include "fieldsim/TcpSimServer.h"

namespace fieldsim {
namespace {

// Two bytes each for transaction id, protocol id and length, then one for the unit id.
constexpr size_t kMbapLength = 7;
// The exception a gateway answers when its line brought no usable reply.
constexpr uint8_t kGatewayTargetFailed = 0x0B;

// Cuts MBAP frames out of a client's bytes, has the core plan each reply and wraps the planned PDU
// in a header again. All of it runs on the serving thread, so a delay for one client holds up the
// others too.
class TcpFieldSim : public TcpSimServer {
public:
    explicit TcpFieldSim(const SimOptions& options) : TcpSimServer(options) {}
    // The serving thread calls Consume, which belongs to this class, so it has to end before this
    // part of the object is gone.
    ~TcpFieldSim() override { Stop(); }

private:
    bool Consume(Client& client) override {
        while (client.buffer.size() >= kMbapLength) {
            const std::vector<uint8_t>& b = client.buffer;
            size_t length = static_cast<size_t>((b[4] << 8) | b[5]);
            // The length counts the unit id and the PDU: at least 2, so that HandleFrame finds a
            // function code in pdu[0], and at most 254, for a PDU of 253 bytes. After a bad header
            // the start of the next frame cannot be found, so the connection is closed.
            if (b[2] != 0 || b[3] != 0 || length < 2 || length > 254) {
                core_.Record(TranscriptEntry::kReceived, b.data(), b.size(),
                             "bad MBAP header, connection closed");
                return false;
            }
            // The six bytes up to and including the length field are not counted in it: a request
            // with length 6 takes 12 bytes. An incomplete frame stays in the buffer until more
            // bytes arrive.
            size_t total = 6 + length;
            if (b.size() < total) break;
            // Copied out before the erase, since `b` refers to the very buffer that is cut.
            std::vector<uint8_t> frame(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(total));
            client.buffer.erase(client.buffer.begin(),
                                client.buffer.begin() + static_cast<std::ptrdiff_t>(total));
            // A late reply of the request before goes out ahead of this request's own handling,
            // which may hold back a new one.
            if (!SendHeld(client) || !HandleFrame(client, frame)) return false;
        }
        return true;
    }

    // False when the connection cannot go on: the simulator stops or the client does not read.
    bool HandleFrame(Client& client, const std::vector<uint8_t>& frame) {
        const int fd = client.fd;
        core_.Record(TranscriptEntry::kReceived, frame.data(), frame.size(), "");
        std::vector<uint8_t> pdu(frame.begin() + kMbapLength, frame.end());
        const uint8_t unit = frame[6];
        const uint8_t function = static_cast<uint8_t>(pdu[0] & 0x7F);
        ReplyPlan plan = core_.Handle(unit, pdu);
        if (!plan.note.empty()) core_.Record(TranscriptEntry::kNote, nullptr, 0, plan.note);
        const int absentException = core_.Options().absentUnitException;
        std::string note = plan.fault.kind == FaultKind::kNone ? "" : "fault";
        if (!plan.send) {
            // Silence stays silence when no exception is configured, for unit 0, the broadcast
            // address, and when the plan counts the request as served. Otherwise the gateway
            // answers for the absent unit: function 3 with exception 11 gives the PDU 83 0B.
            if (absentException == 0 || unit == 0 || plan.served) {
                core_.Record(TranscriptEntry::kNote, nullptr, 0, "no reply");
                return true;
            }
            plan.pdu = {static_cast<uint8_t>(function | 0x80), static_cast<uint8_t>(absentException)};
            note = "no device at this unit: gateway exception";
        }
        if (plan.fault.kind == FaultKind::kDelay && !wake_.Sleep(plan.fault.param)) return false;
        // The gateway hears a corrupt or colliding answer on its line as no answer at all.
        if (plan.fault.kind == FaultKind::kBadCrc || plan.collision) {
            plan.pdu = {static_cast<uint8_t>(function | 0x80), kGatewayTargetFailed};
            note = plan.collision ? "collision: several devices answer, gateway exception" : "fault: bad CRC";
        }
        // The cast wraps, so unit 255 is answered as 0.
        const uint8_t replyUnit =
            plan.fault.kind == FaultKind::kWrongAddress ? static_cast<uint8_t>(unit + 1) : unit;
        // The length field covers the unit id as well: a PDU of 5 bytes gives length 6 and a frame
        // of 12 bytes.
        size_t length = plan.pdu.size() + 1;
        // Sized first: g++ 12 at -O2 takes an insert after a seven-byte list for an overflow.
        std::vector<uint8_t> reply(7 + plan.pdu.size());
        const uint8_t header[7] = {
            frame[0], frame[1], 0, 0, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length),
            replyUnit};
        std::copy(header, header + 7, reply.begin());
        std::copy(plan.pdu.begin(), plan.pdu.end(), reply.begin() + 7);
        switch (plan.fault.kind) {
            case FaultKind::kShortFrame:
                // The header keeps the length of the whole reply, so the client goes on waiting
                // for bytes that do not come. The minimum keeps the resize from padding a short
                // reply with zeros.
                reply.resize(std::min(reply.size(), static_cast<size_t>(plan.fault.param)));
                if (!Send(fd, reply, "fault: short frame")) return false;
                break;
            case FaultKind::kSplitReply: {
                // With an odd size the second part is the longer one: 9 bytes go out as 4 and 5.
                const auto half = static_cast<std::ptrdiff_t>(reply.size() / 2);
                if (!Send(fd, std::vector<uint8_t>(reply.begin(), reply.begin() + half),
                          "fault: split, first part") ||
                    !wake_.Sleep(plan.fault.param) ||
                    !Send(fd, std::vector<uint8_t>(reply.begin() + half, reply.end()),
                          "fault: split, second part"))
                    return false;
                break;
            }
            default: {
                // The gateway's own answer, length 3 for unit, function and code. SendReply uses
                // it only for the exception that comes before a late reply; the other kinds ignore
                // it.
                const std::vector<uint8_t> failed = {frame[0],
                                                     frame[1],
                                                     0,
                                                     0,
                                                     0,
                                                     3,
                                                     unit,
                                                     static_cast<uint8_t>(function | 0x80),
                                                     kGatewayTargetFailed};
                if (!SendReply(client, plan.fault.kind, reply, failed, note)) return false;
                break;
            }
        }
        // Noise on the gateway's connection: stray bytes after the reply for the fault's time.
        if (plan.fault.kind == FaultKind::kLineNoise) {
            if (!wake_.Sleep(kNoiseStartMs)) return false;
            for (int ms = 0; ms < plan.fault.param; ms += kNoiseStepMs) {
                if (!Send(fd, {0xFF}, "fault: noise") || !wake_.Sleep(kNoiseStepMs)) return false;
            }
        }
        return true;
    }
};

}  // namespace

std::unique_ptr<FieldSim> StartTcpFieldSim(const SimOptions& options, uint16_t port, std::string* error) {
    // When the start fails, the object is destroyed on return and its destructor closes what was
    // opened; `error` then holds the reason.
    auto sim = std::make_unique<TcpFieldSim>(options);
    if (!sim->Start(port, error)) return nullptr;
    return sim;
}

}  // namespace fieldsim
