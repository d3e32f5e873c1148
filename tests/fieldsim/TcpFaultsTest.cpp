// The simulator's Modbus TCP side from a plain socket: every fault switch it accepts shows on the
// connection, and a gateway's exception answers for a unit that nobody serves.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "fieldsim/FieldSim.h"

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

    // Exactly `count` bytes, in whatever pieces they come (10 s at most for each); fewer when the
    // connection ends or stays silent. Reads no further, so what comes after stays for the next read.
    Bytes ReceiveBytes(size_t count) {
        Bytes got(count);
        size_t have = 0;
        while (have < count) {
            pollfd ready{fd_, POLLIN, 0};
            if (poll(&ready, 1, 10000) <= 0) break;
            const ssize_t n = read(fd_, got.data() + have, count - have);
            if (n <= 0) break;
            have += static_cast<size_t>(n);
        }
        got.resize(have);
        return got;
    }
    // One whole frame, as long as its MBAP head says.
    Bytes ReceiveFrame() {
        Bytes frame = ReceiveBytes(6);
        if (frame.size() < 6) return frame;
        const Bytes rest = ReceiveBytes(static_cast<size_t>((frame[4] << 8) | frame[5]));
        frame.insert(frame.end(), rest.begin(), rest.end());
        return frame;
    }
    // What arrives until it ends with `last` (10 s at most for each piece).
    Bytes ReceiveThrough(const Bytes& last) {
        Bytes got;
        while (got.size() < last.size() || !std::equal(last.begin(), last.end(), got.end() - last.size())) {
            const Bytes piece = ReceiveBytes(1);
            if (piece.empty()) break;
            got.push_back(piece[0]);
        }
        return got;
    }
    // Everything the simulator sends before it closes the connection, once it has read all that was
    // sent to it: its answers to those requests are all on their way by then.
    Bytes ReceiveToEnd() {
        shutdown(fd_, SHUT_WR);
        Bytes got;
        for (Bytes piece; !(piece = ReceiveBytes(1)).empty();) got.push_back(piece[0]);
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
// The transaction a frame answers; -1 for less than a head.
int TransactionOf(const Bytes& frame) {
    return frame.size() < 7 ? -1 : (frame[0] << 8) | frame[1];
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
    ASSERT_EQ(client_->ReceiveFrame(), answer);

    // The gateway hears a corrupt answer on its line as none.
    Fault(3, "badcrc*1");
    client_->Send(2, 3, kReadOption);
    EXPECT_EQ(client_->ReceiveFrame(), Frame(Head(2, 3, 2), {0x83, 0x0B}));

    // Five bytes of the answer and no more: the answer to the next request follows them at once.
    Fault(3, "short=5*1");
    client_->Send(1, 3, kReadOption);
    client_->Send(3, 3, kReadOption);
    const Bytes third = Frame(Head(3, 3, 4), {0x03, 0x02, 0x00, 0xFF});
    Bytes shortThenWhole(answer.begin(), answer.begin() + 5);
    shortThenWhole.insert(shortThenWhole.end(), third.begin(), third.end());
    EXPECT_EQ(client_->ReceiveBytes(shortThenWhole.size()), shortThenWhole);
    // The answer in two halves that the simulator sent 150 ms apart at least; the client may read them
    // together when a busy machine held it back meanwhile.
    Fault(3, "split=150*1");
    sim_->ClearTranscript();
    client_->Send(1, 3, kReadOption);
    EXPECT_EQ(client_->ReceiveBytes(answer.size()), answer);
    // A part is entered once it went out: the client may have it a moment before, and so the answer
    // before it may be entered after the transcript was cleared.
    std::vector<TranscriptEntry> parts;
    for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);;) {
        parts.clear();
        for (const TranscriptEntry& entry : sim_->Transcript())
            if (entry.direction == TranscriptEntry::kSent && entry.note.rfind("fault: split", 0) == 0)
                parts.push_back(entry);
        if (parts.size() >= 2 || std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].bytes, Bytes(answer.begin(), answer.begin() + 5));
    EXPECT_EQ(parts[1].bytes, Bytes(answer.begin() + 5, answer.end()));
    // The transcript stamps each part a moment apart from the simulator's own pause: without the pause
    // the halves go out well under a millisecond apart.
    EXPECT_GE(parts[1].micros - parts[0].micros, 100000) << "the halves went out without the pause";

    // The noise follows the answer, and the simulator goes on to the next request once it is over: the
    // next answer ends what is read, and every noise byte the transcript holds has come before it.
    Fault(3, "noise=60*1");
    sim_->ClearTranscript();
    client_->Send(1, 3, kReadOption);
    client_->Send(4, 3, kReadOption);
    const Bytes fourth = Frame(Head(4, 3, 4), {0x03, 0x02, 0x00, 0xFF});
    const Bytes noisy = client_->ReceiveThrough(fourth);
    ASSERT_GT(noisy.size(), answer.size() + fourth.size());
    EXPECT_EQ(Bytes(noisy.begin(), noisy.begin() + static_cast<std::ptrdiff_t>(answer.size())), answer);
    const Bytes noise(noisy.begin() + static_cast<std::ptrdiff_t>(answer.size()),
                      noisy.end() - static_cast<std::ptrdiff_t>(fourth.size()));
    EXPECT_EQ(noise, Bytes(noise.size(), 0xFF));
    size_t noiseSent = 0;
    for (const TranscriptEntry& entry : sim_->Transcript())
        if (entry.direction == TranscriptEntry::kSent && entry.note == "fault: noise")
            noiseSent += entry.bytes.size();
    EXPECT_EQ(noise.size(), noiseSent);
}

TEST_F(TcpFaultsTest, UnitsThatNobodyServesGetTheGatewayExceptionWhenAsked) {
    Start(11);
    client_->Send(7, 9, kReadOption);
    EXPECT_EQ(client_->ReceiveFrame(), Frame(Head(7, 9, 2), {0x83, 0x0B}));
    // A served unit whose device keeps silent is not absent: no answer, so the next thing on the
    // connection is the answer to the request after it.
    Fault(3, "silent*1");
    client_->Send(8, 3, kReadOption);
    client_->Send(12, 3, kReadOption);
    EXPECT_EQ(client_->ReceiveFrame(), Frame(Head(12, 3, 4), {0x03, 0x02, 0x00, 0xFF}));
    // Two devices on one address collide on the gateway's line.
    client_->Send(9, 4, {0x46, 11, 3});
    ASSERT_EQ(TransactionOf(client_->ReceiveFrame()), 9);
    client_->Send(10, 4, {0x46, 8});
    ASSERT_EQ(TransactionOf(client_->ReceiveFrame()), 10);
    client_->Send(11, 3, kReadOption);
    EXPECT_EQ(client_->ReceiveFrame(), Frame(Head(11, 3, 2), {0x83, 0x0B}));
}

TEST(TcpFaults, WithoutTheSwitchAnAbsentUnitGetsNoAnswer) {
    SimOptions options;
    std::string error;
    auto sim = StartTcpFieldSim(options, 0, &error);
    ASSERT_TRUE(sim) << error;
    TcpClient client(sim->Port());
    ASSERT_TRUE(client.Ok());
    client.Send(1, 9, kReadOption);
    EXPECT_TRUE(client.ReceiveToEnd().empty());
}

}  // namespace
}  // namespace fieldsim
