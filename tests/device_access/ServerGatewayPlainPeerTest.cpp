// The server-gateway transport against a gateway written apart from the project's own peers, on plain
// sockets: it logs everyone in and answers each read with the register it names, so every answer shows
// which request it belongs to. Its faults are those of real gateways: a reply that comes only after
// the client's time-out, a reply repeated 3 ms later, the previous reply resent before each answer,
// and small writes held back by Nagle's algorithm. After the disturbance every read must get its own
// register.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "device_access/DeviceProtocol.h"
#include "device_access/ServerGatewayNet.h"
#include "tests/support/clock/ManualClock.h"
#include "tests/support/modbustcp/LoopbackServer.h"

namespace {

using Bytes = std::vector<uint8_t>;

enum class Fault {
    kNone,
    kLateAfterTimeOut,  // the first request's answer comes only with the next request's
    kRepeated3msLater,  // the first answer once more, 3 ms after it
    kResentBeforeEach,  // before each answer, the previous answer on the connection again
    kHeldBackByNagle,   // no TCP_NODELAY, each frame in two writes, the first answer's repeat held
                        // back until the next request comes
};

class PlainGateway : public LoopbackServer {
public:
    // `refuseLastPage`: a program's last page is answered 'B' (not accepted).
    explicit PlainGateway(Fault fault, bool refuseLastPage = false)
        : fault_(fault), refuseLastPage_(refuseLastPage) {}
    ~PlainGateway() override { Stop(); }

private:
    struct Connection {
        bool first = false;  // the first connection made to the gateway
        int requests = 0;
        Bytes previous;  // the last answer written
        Bytes late;      // written before the next answer
    };

    static Bytes Frame(uint32_t type, const Bytes& payload) {
        Bytes frame(12);
        const uint32_t header[3] = {0x62A0B300, type, static_cast<uint32_t>(payload.size())};
        for (int i = 0; i < 12; ++i) frame[i] = static_cast<uint8_t>(header[i / 4] >> (8 * (i % 4)));
        frame.insert(frame.end(), payload.begin(), payload.end());
        return frame;
    }
    static bool ReadAll(int fd, uint8_t* into, size_t size) {
        for (size_t got = 0; got < size;) {
            const ssize_t n = read(fd, into + got, size - got);
            if (n <= 0) return false;
            got += static_cast<size_t>(n);
        }
        return true;
    }
    void Write(int fd, const Bytes& frame) const {
        // Behind Nagle the payload waits for the header's acknowledgement.
        const size_t first = fault_ == Fault::kHeldBackByNagle ? 12 : frame.size();
        if (write(fd, frame.data(), first) != static_cast<ssize_t>(first)) return;
        if (first < frame.size()) (void)!write(fd, frame.data() + first, frame.size() - first);
    }
    Bytes Answer(const Bytes& payload) const {
        // {u32 network, u8 address, PDU}: a read's value is its register's low byte; a program page
        // is acknowledged.
        if (payload.size() >= 9 && payload[5] == 0x03)
            return Frame(kSgwReply, {payload[4], 0x03, 0x02, 0x00, payload[7]});
        if (payload.size() >= 9 && payload[5] == kDeviceFunction && payload[6] == 6) {
            const bool last = payload[7] + 1 == payload[8];
            return Frame(kSgwReply, {payload[4], kDeviceFunction,
                                     refuseLastPage_ && last ? uint8_t{'B'} : uint8_t{'A'}});
        }
        return Frame(kSgwDeviceError, {'?', 0});
    }

    // One frame of the client's, on the serving thread.
    bool Serve(int fd) override {
        if (!connections_.count(fd)) {
            connections_[fd].first = seen_++ == 0;
            const int noDelay = fault_ == Fault::kHeldBackByNagle ? 0 : 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
        }
        Connection& c = connections_[fd];
        uint8_t header[12];
        Bytes payload;
        if (ReadAll(fd, header, sizeof header)) {
            payload.resize(header[8] | header[9] << 8);
            if (ReadAll(fd, payload.data(), payload.size())) {
                Take(fd, c, header[4] | header[5] << 8 | header[6] << 16 | uint32_t{header[7]} << 24,
                     payload);
                return true;
            }
        }
        connections_.erase(fd);
        return false;
    }

    void Take(int fd, Connection& c, uint32_t type, const Bytes& payload) {
        if (type == kSgwSaltRequest)
            return Write(fd, Frame(kSgwSalt, {'0', '1', '2', '3', 'a', 'b', 'c', 'd', 0}));
        if (type == kSgwLogin) return Write(fd, Frame(kSgwLoginAccepted, {}));
        const Bytes answer = Answer(payload);
        const bool firstRequest = c.first && c.requests++ == 0;
        if (fault_ == Fault::kLateAfterTimeOut && firstRequest) {
            c.late = answer;
            return;
        }
        if (!c.late.empty()) Write(fd, c.late);
        c.late.clear();
        if (fault_ == Fault::kResentBeforeEach && !c.previous.empty()) Write(fd, c.previous);
        Write(fd, answer);
        if (firstRequest && fault_ == Fault::kRepeated3msLater) {
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
            Write(fd, answer);
        }
        // Nagle holds a small write while the last one is unacknowledged; the client's
        // acknowledgement rides on its next request, so the repeat leaves only then.
        if (firstRequest && fault_ == Fault::kHeldBackByNagle) c.late = answer;
        c.previous = answer;
    }

    Fault fault_;
    bool refuseLastPage_;
    int seen_ = 0;
    std::map<int, Connection> connections_;
};

std::unique_ptr<MBResult> Read(ServerGatewayNet& net, uint8_t reg) {
    const uint8_t read[] = {0x03, 0x00, reg, 0x00, 0x01};
    return std::unique_ptr<MBResult>(net.Transact(1, read, sizeof read, 1, 0));
}

struct FaultRow {
    const char* name;
    Fault fault;
};
void PrintTo(const FaultRow& row, std::ostream* out) {
    *out << row.name;
}

class ServerGatewayAfterAFault : public ::testing::TestWithParam<FaultRow> {};

TEST_P(ServerGatewayAfterAFault, EveryReadGetsItsOwnRegister) {
    PlainGateway gateway(GetParam().fault);
    ASSERT_TRUE(gateway.Start());
    std::unique_ptr<ServerGatewayNet> net(CreateServerGatewayNet());
    net->Configure("127.0.0.1", gateway.Port(), "admin", "secret", 1);
    if (GetParam().fault == Fault::kLateAfterTimeOut) {
        // The first read waits out its time on the test clock; its answer comes only with the next
        // request on that connection.
        ManualClock clock;
        ScopedActiveClock active(clock);
        std::atomic<bool> done{false};
        std::unique_ptr<MBResult> first;
        std::thread worker([&] {
            first = Read(*net, 1);
            done.store(true);
        });
        AdvanceUntil(
            clock, [&] { return done.load(); }, 50);
        worker.join();
        EXPECT_EQ(first->Status(), kMBError) << first->ErrorText();
    } else {
        std::unique_ptr<MBResult> first = Read(*net, 1);
        ASSERT_EQ(first->Status(), kMBComplete) << first->ErrorText();
        EXPECT_EQ(first->Pdu()[3], 1);
    }
    for (uint8_t reg = 2; reg <= 21; ++reg) {
        std::unique_ptr<MBResult> result = Read(*net, reg);
        ASSERT_EQ(result->Status(), kMBComplete) << "register " << int(reg) << ": " << result->ErrorText();
        EXPECT_EQ(Bytes(result->Pdu(), result->Pdu() + result->PduLength()), (Bytes{0x03, 0x02, 0x00, reg}))
            << "register " << int(reg) << " read another request's answer";
    }
}

INSTANTIATE_TEST_SUITE_P(ServerGatewayNet, ServerGatewayAfterAFault,
                         ::testing::Values(FaultRow{"None", Fault::kNone},
                                           FaultRow{"LateAfterTheTimeOut", Fault::kLateAfterTimeOut},
                                           FaultRow{"Repeated3msLater", Fault::kRepeated3msLater},
                                           FaultRow{"ResentBeforeEachAnswer", Fault::kResentBeforeEach},
                                           FaultRow{"HeldBackByNagle", Fault::kHeldBackByNagle}),
                         [](const ::testing::TestParamInfo<FaultRow>& info) {
                             return std::string(info.param.name);
                         });

// A steady gateway keeps one connection for every read.
TEST(ServerGatewayPlainPeer, ASteadyGatewayKeepsOneConnection) {
    PlainGateway gateway(Fault::kNone);
    ASSERT_TRUE(gateway.Start());
    std::unique_ptr<ServerGatewayNet> net(CreateServerGatewayNet());
    net->Configure("127.0.0.1", gateway.Port(), "admin", "secret", 1);
    for (uint8_t reg : {7, 7, 8, 9}) ASSERT_EQ(Read(*net, reg)->Status(), kMBComplete);
    EXPECT_EQ(gateway.Accepted(), 1);
    EXPECT_EQ(net->DroppedFrames(), 0u);
}

// The device refuses the last page of a four-page program; the gateway repeats an acknowledgement.
// Whatever earlier acknowledgement is still on its way, the last page is never reported done.
TEST(ServerGatewayPlainPeer, ARefusedLastPageIsNeverReportedDone) {
    for (Fault fault :
         {Fault::kNone, Fault::kRepeated3msLater, Fault::kResentBeforeEach, Fault::kHeldBackByNagle}) {
        PlainGateway gateway(fault, true);
        ASSERT_TRUE(gateway.Start());
        std::unique_ptr<ServerGatewayNet> net(CreateServerGatewayNet());
        net->Configure("127.0.0.1", gateway.Port(), "admin", "secret", 1);
        const uint8_t page[] = {0x10};
        for (int32_t index = 0; index < 3; ++index) {
            const StatusText status = ProgramUpload(net.get(), 1, page, 1, index, 4);
            EXPECT_EQ(status.code, kRTDone) << "page " << index << ": " << status.text;
        }
        const StatusText last = ProgramUpload(net.get(), 1, page, 1, 3, 4);
        EXPECT_NE(last.code, kRTDone) << "fault " << static_cast<int>(fault) << ": " << last.text;
    }
}

}  // namespace
