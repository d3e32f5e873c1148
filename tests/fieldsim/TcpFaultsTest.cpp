// The simulator's Modbus TCP side from a plain socket: every fault switch it accepts shows on the
// connection, and a gateway's exception answers for a unit that nobody serves.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "fieldsim/FieldSim.h"
#include "tests/fieldsim/ReadUntilQuiet.h"

namespace fieldsim {
namespace {

using Bytes = std::vector<uint8_t>;

class TcpClient {
public:
    explicit TcpClient(uint16_t port) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        if (fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~TcpClient() {
        if (fd_ >= 0) close(fd_);
    }
    bool Ok() const { return fd_ >= 0; }

    void Send(uint16_t transaction, uint8_t unit, const Bytes& pdu) {
        const size_t length = pdu.size() + 1;
        Bytes frame = {static_cast<uint8_t>(transaction >> 8), static_cast<uint8_t>(transaction), 0,   0,
                       static_cast<uint8_t>(length >> 8),      static_cast<uint8_t>(length),      unit};
        frame.insert(frame.end(), pdu.begin(), pdu.end());
        ASSERT_EQ(send(fd_, frame.data(), frame.size(), MSG_NOSIGNAL), static_cast<ssize_t>(frame.size()));
    }

    Bytes Receive(int firstMs = 2000, int quietMs = 30) { return ReadUntilQuiet(fd_, firstMs, quietMs); }
    // What arrives until `count` bytes have come, in whatever pieces (10 s at most for each piece).
    Bytes ReceiveBytes(size_t count) {
        Bytes got;
        while (got.size() < count) {
            const Bytes piece = ReadUntilQuiet(fd_, 10000, 0);
            if (piece.empty()) break;
            got.insert(got.end(), piece.begin(), piece.end());
        }
        return got;
    }

private:
    int fd_ = -1;
};

// Reading holding register 15 of a unit, and the MBAP head of its answer.
const Bytes kReadOption = {0x03, 0x00, 0x0F, 0x00, 0x01};
Bytes Head(uint16_t transaction, uint8_t unit, size_t pduLength) {
    return {static_cast<uint8_t>(transaction >> 8),
            static_cast<uint8_t>(transaction),
            0,
            0,
            0,
            static_cast<uint8_t>(pduLength + 1),
            unit};
}
Bytes Frame(Bytes head, const Bytes& pdu) {
    head.insert(head.end(), pdu.begin(), pdu.end());
    return head;
}

class TcpFaultsTest : public ::testing::Test {
protected:
    void Start(int absentUnitException) {
        SimOptions options;
        DeviceSetup device;
        device.address = 3;
        device.registersLocked = false;
        DeviceSetup other = device;
        other.address = 4;
        options.devices = {device, other};
        options.absentUnitException = absentUnitException;
        std::string error;
        sim_ = StartTcpFieldSim(options, 0, &error);
        ASSERT_TRUE(sim_) << error;
        client_ = std::make_unique<TcpClient>(sim_->Port());
        ASSERT_TRUE(client_->Ok());
    }
    void Fault(int address, const char* text) {
        fieldsim::Fault fault;
        std::string error;
        ASSERT_TRUE(ParseFault(text, &fault, &error)) << error;
        sim_->SetFault(address, fault);
    }

    std::unique_ptr<FieldSim> sim_;
    std::unique_ptr<TcpClient> client_;
};

TEST_F(TcpFaultsTest, EveryFaultShowsOnTheConnection) {
    Start(0);
    const Bytes answer = Frame(Head(1, 3, 4), {0x03, 0x02, 0x00, 0xFF});
    client_->Send(1, 3, kReadOption);
    ASSERT_EQ(client_->Receive(), answer);

    // The gateway hears a corrupt answer on its line as none.
    Fault(3, "badcrc*1");
    client_->Send(2, 3, kReadOption);
    EXPECT_EQ(client_->Receive(), Frame(Head(2, 3, 2), {0x83, 0x0B}));

    Fault(3, "short=5*1");
    client_->Send(1, 3, kReadOption);
    EXPECT_EQ(client_->Receive(2000, 200), Bytes(answer.begin(), answer.begin() + 5));

    // A fresh connection: the short frame left the old one out of step.
    client_ = std::make_unique<TcpClient>(sim_->Port());
    ASSERT_TRUE(client_->Ok());
    // The answer in two halves that the simulator sent 150 ms apart at least; the client may read them
    // together when a busy machine held it back meanwhile.
    Fault(3, "split=150*1");
    sim_->ClearTranscript();
    client_->Send(1, 3, kReadOption);
    EXPECT_EQ(client_->ReceiveBytes(answer.size()), answer);
    // A part is entered once it went out: the client may have it a moment before.
    std::vector<TranscriptEntry> parts;
    for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);;) {
        parts.clear();
        for (const TranscriptEntry& entry : sim_->Transcript())
            if (entry.direction == TranscriptEntry::kSent) parts.push_back(entry);
        if (parts.size() >= 2 || std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].bytes, Bytes(answer.begin(), answer.begin() + 5));
    EXPECT_EQ(parts[1].bytes, Bytes(answer.begin() + 5, answer.end()));
    // The transcript stamps each part a moment apart from the simulator's own pause: without the pause
    // the halves go out well under a millisecond apart.
    EXPECT_GE(parts[1].micros - parts[0].micros, 100000) << "the halves went out without the pause";

    Fault(3, "noise=60*1");
    client_->Send(1, 3, kReadOption);
    const Bytes noisy = client_->Receive(2000, 100);
    ASSERT_GT(noisy.size(), answer.size());
    EXPECT_EQ(Bytes(noisy.begin(), noisy.begin() + static_cast<std::ptrdiff_t>(answer.size())), answer);
    EXPECT_EQ(noisy.back(), 0xFF);
}

TEST_F(TcpFaultsTest, UnitsThatNobodyServesGetTheGatewayExceptionWhenAsked) {
    Start(11);
    client_->Send(7, 9, kReadOption);
    EXPECT_EQ(client_->Receive(), Frame(Head(7, 9, 2), {0x83, 0x0B}));
    // A served unit whose device keeps silent is not absent: no answer.
    Fault(3, "silent*1");
    client_->Send(8, 3, kReadOption);
    EXPECT_TRUE(client_->Receive(300).empty());
    // Two devices on one address collide on the gateway's line.
    client_->Send(9, 4, {0x46, 11, 3});
    ASSERT_FALSE(client_->Receive().empty());
    client_->Send(10, 4, {0x46, 8});
    ASSERT_FALSE(client_->Receive().empty());
    client_->Send(11, 3, kReadOption);
    EXPECT_EQ(client_->Receive(), Frame(Head(11, 3, 2), {0x83, 0x0B}));
}

TEST(TcpFaults, WithoutTheSwitchAnAbsentUnitGetsNoAnswer) {
    SimOptions options;
    std::string error;
    auto sim = StartTcpFieldSim(options, 0, &error);
    ASSERT_TRUE(sim) << error;
    TcpClient client(sim->Port());
    ASSERT_TRUE(client.Ok());
    client.Send(1, 9, kReadOption);
    EXPECT_TRUE(client.Receive(300).empty());
}

}  // namespace
}  // namespace fieldsim
