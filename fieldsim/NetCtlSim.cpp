// The network controller's serving loop: one UDP socket on loopback, requests joined from their
// datagrams, opened, answered and sealed back to the sender.

#include "fieldsim/NetCtlSim.h"
#include "fieldsim/NetCtlFrame.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "fieldsim/NetCtlBlocks.h"
#include "fieldsim/NetCtlFirmware.h"
#include "fieldsim/NetCtlSettings.h"
#include "fieldsim/NetCtlStatus.h"
#include "fieldsim/QuotedText.h"
#include "fieldsim/SimCore.h"
#include "fieldsim/SimUdp.h"
#include "fieldsim/SimWake.h"

namespace fieldsim {
namespace {

// Added on top of kData, so an error reply is a data reply with this extra value in its code and
// plain text as its payload.
constexpr uint32_t kError = 0x4000;
constexpr uint32_t kModbusTransaction = 0x1019;
// The frame's CRC word: outside the enciphered part, so flipping it breaks every frame.
constexpr size_t kCrcWordOffset = 12;
// How long the good reply follows a damaged one, unless the fault says.
constexpr int kDamagedGapMs = 100;

// Reads a little-endian word: bytes 41 23 00 00 give 0x2341, which is 9025. The caller must make
// sure that four bytes are there. The cast keeps a high top byte from being shifted into the sign
// of an int.
uint32_t WordAt(const uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

std::vector<uint8_t> Text(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

// Record 9000 v2: type word, second word, number, 8 reserved bytes.
std::vector<uint8_t> IdentityRecord(uint32_t typeWord, uint32_t number) {
    // A 12-byte header (type, version, body length 20) and the 20-byte body. The loop below fills
    // the first 24 bytes; the last 8 stay zero.
    std::vector<uint8_t> record(12 + 20, 0);
    const uint32_t words[] = {9000, 2, 20, typeWord, 0, number};
    // Each word goes low byte first at four times its index: number 1001 (0x3E9) becomes E9 03 00
    // 00 at offset 20.
    for (size_t w = 0; w < 6; ++w)
        for (int i = 0; i < 4; ++i) record[w * 4 + i] = static_cast<uint8_t>(words[w] >> (8 * i));
    return record;
}

// One serving thread runs Run, Answer and the handlers, one request at a time, while other threads
// use the public methods. `lock_` guards the fault, the handler map and the command list, which
// both sides touch. A fault or handler that sleeps therefore holds up the requests behind it.
class NetCtlSimImpl : public NetCtlSim {
public:
    // The handlers go in before the thread exists, so filling the map needs no lock.
    explicit NetCtlSimImpl(const NetCtlOptions& options) : options_(options), core_(options.field) {
        InstallBuiltIns();
    }
    ~NetCtlSimImpl() override {
        // The thread must have ended before the sockets close, or the loop could still poll or
        // send on a closed descriptor.
        Stop();
        if (fd_ >= 0) close(fd_);
        if (strangerFd_ >= 0) close(strangerFd_);
    }

    // On failure no thread is started, and the destructor closes whichever socket did open. The
    // second socket has a port of its own, so what it sends reaches the client from another source
    // port.
    bool Start(uint16_t port, std::string* error) {
        uint16_t strangerPort = 0;
        fd_ = BindLoopbackUdp(port, &port_);
        strangerFd_ = BindLoopbackUdp(0, &strangerPort);
        if (fd_ < 0 || strangerFd_ < 0 || !wake_.Ok()) {
            *error =
                "cannot bind a UDP socket on 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno);
            return false;
        }
        thread_ = std::thread([this] { Run(); });
        return true;
    }

    uint16_t Port() const override { return port_; }
    void SetFault(const NetCtlFault& fault) override {
        std::lock_guard<std::mutex> hold(lock_);
        fault_ = fault;
    }
    // A call already under way finishes with the old handler, because Answer works on its own
    // copy.
    void SetHandler(uint32_t command, Handler handler) override {
        std::lock_guard<std::mutex> hold(lock_);
        handlers_[command] = std::move(handler);
    }
    void SetFieldFault(int address, const Fault& fault) override { core_.SetFault(address, fault); }
    bool WithDevice(int address, const std::function<void(SimDevice&)>& use) override {
        return core_.WithDevice(address, use);
    }
    NetCtlBlocks& Blocks() override { return blocks_; }
    std::vector<uint32_t> Commands() const override {
        std::lock_guard<std::mutex> hold(lock_);
        return commands_;
    }
    // Can be called again: after the join the thread is no longer joinable. It must not be called
    // from a handler, since the thread would then join itself.
    void Stop() override {
        wake_.RequestStop();
        if (thread_.joinable()) thread_.join();
    }

private:
    void InstallBuiltIns() {
        auto data = [](std::vector<uint8_t> payload) {
            return [payload](const NetFrame& request, NetFrame* reply) {
                reply->command = request.command + kData;
                reply->payload = payload;
                return true;
            };
        };
        auto ack = [](const NetFrame& request, NetFrame* reply) {
            reply->command = request.command + kAck;
            return true;
        };
        // Must come before InstallNetCtlSettings, which wraps this entry so that a written
        // identity can replace it.
        handlers_[0x400] = data(IdentityRecord(options_.typeWord, options_.number));
        // The callback only notes the new password. Answer switches to it later, because the reply
        // to this very request still has to be sealed with the old one.
        InstallNetCtlSettings(options_, &handlers_,
                              [this](const std::string& password) { newPassword_ = password; });
        InstallNetCtlStatus(options_, &handlers_);
        InstallNetCtlFirmware(options_, &handlers_);
        handlers_[0x206] = ack;
        handlers_[kModbusTransaction] = [this](const NetFrame& request, NetFrame* reply) {
            return PassModbus(request, reply);
        };
        handlers_[0x209] = ack;
        blocks_.Install(&handlers_);
    }

    // Record 9025 in and out: u32 time-out, u8 flag, u32 address, u32 length, the PDU.
    bool PassModbus(const NetFrame& request, NetFrame* reply) {
        const std::vector<uint8_t>& in = request.payload;
        auto word = [&in](size_t at) { return WordAt(in.data() + at); };
        // The size test comes first because the word reads after it need those 25 bytes. Both
        // lengths must fit the payload exactly: with a 5-byte PDU it is 30 bytes, word(8) is 18
        // and word(21) is 5.
        if (in.size() < 12 + 13 || word(0) != 9025 || word(8) != in.size() - 12 ||
            word(21) != in.size() - 25) {
            // Returns true although the record is bad: false would make Answer replace this text
            // with "Unknown Cmd".
            reply->command = request.command + kData + kError;
            reply->payload = Text("Bad MbTransaction record");
            return true;
        }
        const uint32_t address = word(17);
        const std::vector<uint8_t> pdu(in.begin() + 25, in.end());
        ReplyPlan plan = core_.Handle(static_cast<uint8_t>(address), pdu);
        if (plan.fault.kind == FaultKind::kDelay && !wake_.Sleep(plan.fault.param)) return false;
        if (!plan.send) {
            // The controller's own wait on its line ended without an answer.
            if (currentFault_ == NetCtlFault::kFullLineWait && !wake_.Sleep(static_cast<int>(word(12))))
                return false;
            // Without the full-wait fault this answer goes out at once, so an absent device does
            // not cost the client the time-out it asked for.
            reply->command = request.command + kData + kError;
            reply->payload = Text("MB Timeout");
            return true;
        }
        if (plan.fault.kind == FaultKind::kWrongAddress)
            plan.address = static_cast<uint8_t>(plan.address + 1);
        // The time-out and flag go back as they came. Address and length are overwritten at body
        // offsets 5 and 9, which are payload offsets 17 and 21 less the 12-byte header.
        std::vector<uint8_t> body(in.begin() + 12, in.begin() + 25);
        body.resize(13);
        for (int i = 0; i < 4; ++i) body[5 + i] = static_cast<uint8_t>(plan.address >> (8 * i));
        for (int i = 0; i < 4; ++i) body[9 + i] = static_cast<uint8_t>(plan.pdu.size() >> (8 * i));
        body.insert(body.end(), plan.pdu.begin(), plan.pdu.end());
        reply->command = request.command + kData;
        // Header of the reply record: 41 23 is 9025 low byte first, then version 1, then four
        // bytes for the body length filled in below. A 5-byte PDU makes the body 18 bytes and the
        // payload 30.
        reply->payload = {0x41, 0x23, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
        for (int i = 0; i < 4; ++i) reply->payload[8 + i] = static_cast<uint8_t>(body.size() >> (8 * i));
        reply->payload.insert(reply->payload.end(), body.begin(), body.end());
        return true;
    }

    void Run() {
        // One joiner for each sender address and port, so that parts of messages from two clients
        // never mix.
        std::map<std::string, MultiFrameJoiner> joiners;
        while (!wake_.Stopping()) {
            // The wake descriptor is what lets Stop end a poll that has no time-out.
            pollfd fds[] = {{wake_.ReadFd(), POLLIN, 0}, {fd_, POLLIN, 0}};
            // After an interrupted poll both `revents` are still zero, so the loop goes round and
            // checks for a stop again.
            if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
            if (fds[0].revents & POLLIN) wake_.Drain();
            if (!(fds[1].revents & POLLIN)) continue;
            uint8_t buffer[2048];
            sockaddr_in from{};
            socklen_t fromLength = sizeof from;
            const ssize_t n =
                recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
            if (n <= 0) continue;
            // Address and port stay in network byte order; the key only has to tell senders apart.
            const std::string key =
                std::to_string(from.sin_addr.s_addr) + ":" + std::to_string(from.sin_port);
            std::vector<uint8_t> message;
            if (joiners[key].Add(buffer, static_cast<size_t>(n), &message)) Answer(message, from);
        }
    }

    // Opens the request, notes its command, picks the fault, runs the handler, and then lets the
    // fault change how the reply goes out.
    void Answer(const std::vector<uint8_t>& message, const sockaddr_in& to) {
        NetFrame request;
        // A non-empty result is a failure to open the frame. Such a message gets no reply, is not
        // listed in Commands() and does not use up a fault.
        if (!OpenNetFrame(message, options_.password, &request).empty()) return;
        NetFrame reply;
        reply.timeLow = request.timeLow;
        reply.timeHigh = request.timeHigh;
        NetCtlFault fault;
        Handler handler;
        {
            // The handler is copied here and called after the lock is released, so it may call
            // SetFault or SetHandler itself without a deadlock, and a slow one does not block
            // Commands().
            std::lock_guard<std::mutex> hold(lock_);
            commands_.push_back(request.command);
            if (fault_.kind != NetCtlFault::kNone && fault_.count != 0) {
                fault = fault_;
                // The copy is taken before the count goes down, so the last hit still works. With
                // a count of 2 the first command leaves 1 and the second clears the fault; -1 is
                // never lowered.
                if (fault_.count > 0 && --fault_.count == 0) fault_ = {};
            }
            auto found = handlers_.find(request.command);
            if (found != handlers_.end()) handler = found->second;
        }
        // Handlers are not given the fault, so PassModbus reads it from this field.
        currentFault_ = fault.kind;
        if (!handler || !handler(request, &reply)) {
            reply.command = request.command + kData + kError;
            reply.payload = Text("Unknown Cmd");
        }
        // The handler has already run, so a setting it stored stays stored even when the reply is
        // held back or changed. Cases that return also skip the final send and the password change
        // after it.
        switch (fault.kind) {
            case NetCtlFault::kSilent:
                return;
            case NetCtlFault::kDelay:
                if (!wake_.Sleep(fault.delayMs)) return;
                break;
            case NetCtlFault::kErrorReply:
                reply.command = request.command + kData + kError;
                reply.payload = Text(fault.errorText);
                break;
            case NetCtlFault::kWrongCode:
                // An acknowledge where data was due and the other way round.
                reply.command = request.command + ((reply.command & kData) ? kAck : kData);
                break;
            case NetCtlFault::kStaleFirst: {
                // Keeps the time words of the real reply; only the code and the payload differ.
                NetFrame stale = reply;
                stale.command = 0x204 + kData;
                stale.payload = Text("stale");
                SendMessage(fd_, stale, request.enciphered, to);
                break;
            }
            case NetCtlFault::kForeignSender:
                SendMessage(strangerFd_, reply, request.enciphered, to);
                return;
            case NetCtlFault::kDamagedFirst:
                // This copy is sealed and then damaged; the good one is sealed anew by the send
                // after the switch.
                SendMessage(fd_, reply, request.enciphered, to, kCrcWordOffset);
                if (!wake_.Sleep(fault.delayMs > 0 ? fault.delayMs : kDamagedGapMs)) return;
                break;
            case NetCtlFault::kReplayPrevious:
                // Sends the earlier bytes without sealing them again. Before the first reply there
                // are none, so only the wait takes place.
                SendDatagrams(fd_, lastSent_, to);
                if (!wake_.Sleep(fault.delayMs > 0 ? fault.delayMs : kDamagedGapMs)) return;
                break;
            case NetCtlFault::kPlainReply:
                SendMessage(fd_, reply, false, to);
                return;
            // Already dealt with in PassModbus; other commands are answered as usual.
            case NetCtlFault::kFullLineWait:
            case NetCtlFault::kNone:
                break;
        }
        SendMessage(fd_, reply, request.enciphered, to);
        // A new password is taken up once its acknowledge went out under the old one.
        if (newPassword_) options_.password = *std::exchange(newPassword_, std::nullopt);
    }

    // Replies go back enciphered when the request came enciphered. A `damageAt` inside the frame
    // flips that byte after sealing.
    void SendMessage(int fd, const NetFrame& reply, bool enciphered, const sockaddr_in& to,
                     size_t damageAt = SIZE_MAX) {
        std::vector<uint8_t> bytes = SealNetFrame(reply, enciphered ? options_.password : std::string());
        // The default SIZE_MAX is never below the size, so an ordinary reply is left alone. XOR
        // with a non-zero mask is sure to change the byte.
        if (damageAt < bytes.size()) bytes[damageAt] ^= 0x5A;
        // Damaged copies and replies from the stranger's socket are not kept, so a replay repeats
        // only what went out whole from the real port.
        if (fd == fd_ && damageAt == SIZE_MAX) lastSent_ = bytes;
        SendDatagrams(fd, bytes, to);
    }

    void SendDatagrams(int fd, const std::vector<uint8_t>& bytes, const sockaddr_in& to) {
        if (bytes.empty()) return;
        for (const std::vector<uint8_t>& datagram : SplitMultiFrames(bytes))
            sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                   sizeof to);
    }

    // The password in here changes while the simulator runs, on the serving thread.
    NetCtlOptions options_;
    SimCore core_;
    NetCtlBlocks blocks_;
    int fd_ = -1;
    int strangerFd_ = -1;
    uint16_t port_ = 0;
    SimWake wake_;
    std::thread thread_;
    // Mutable because Commands() is const and still has to lock.
    mutable std::mutex lock_;
    NetCtlFault fault_;
    std::map<uint32_t, Handler> handlers_;
    std::vector<uint32_t> commands_;
    // Only the serving thread touches them.
    std::optional<std::string> newPassword_;
    NetCtlFault::Kind currentFault_ = NetCtlFault::kNone;
    // The sealed bytes before they are split into datagrams.
    std::vector<uint8_t> lastSent_;
};

}  // namespace

// Takes the text apart from its end: "delay=250*3" first yields count 3, then 250 ms, and leaves
// "delay" to look up. `fault` is written only when the whole text is valid.
bool ParseNetCtlFault(const std::string& text, NetCtlFault* fault, std::string* error) {
    static const std::map<std::string, NetCtlFault::Kind> kKinds = {
        {"silent", NetCtlFault::kSilent},         {"delay", NetCtlFault::kDelay},
        {"fullwait", NetCtlFault::kFullLineWait}, {"damaged", NetCtlFault::kDamagedFirst},
        {"plain", NetCtlFault::kPlainReply},      {"replay", NetCtlFault::kReplayPrevious}};
    std::string rest = text;
    NetCtlFault parsed;
    auto number = [](const std::string& digits, int* value) {
        // Seven digits at most, so the largest value is 9999999 and std::stoi cannot overflow.
        // Signs are refused too, so a count of -1 comes only from leaving out the '*' part.
        if (digits.empty() || digits.size() > 7 ||
            digits.find_first_not_of("0123456789") != std::string::npos)
            return false;
        *value = std::stoi(digits);
        return true;
    };
    const size_t star = rest.find('*');
    if (star != std::string::npos) {
        if (!number(rest.substr(star + 1), &parsed.count)) {
            *error = "netctl fault " + Quoted(text) + ": the count after '*' is not a number";
            return false;
        }
        rest.resize(star);
    }
    const size_t equals = rest.find('=');
    // The value is accepted after any known kind; when it is left out, delayMs stays 0.
    if (equals != std::string::npos) {
        if (!number(rest.substr(equals + 1), &parsed.delayMs)) {
            *error = "netctl fault " + Quoted(text) + ": the value after '=' is not a number of ms";
            return false;
        }
        rest.resize(equals);
    }
    const auto kind = kKinds.find(rest);
    if (kind == kKinds.end()) {
        *error = "unknown netctl fault " + Quoted(rest) +
                 " (known: silent, delay=MS, fullwait, damaged, plain, replay)";
        return false;
    }
    parsed.kind = kind->second;
    *fault = parsed;
    return true;
}

std::unique_ptr<NetCtlSim> StartNetCtlSim(const NetCtlOptions& options, uint16_t port, std::string* error) {
    auto sim = std::make_unique<NetCtlSimImpl>(options);
    // When this fails, returning destroys the object and with it any socket that was opened.
    if (!sim->Start(port, error)) return nullptr;
    return sim;
}

}  // namespace fieldsim
