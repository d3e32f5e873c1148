// A network controller written here apart from the program's frame code and from fieldsim
// (tests/network_controller/esp32/PlainControllerFrames.h): it echoes each request's time word, and at
// one request it first sends something that is not that request's answer: the enciphered reply of
// request 1 sent again, or a reply without a time word. Only the echo tells these from the answer.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "network_controller/esp32/Dev32Commands.h"
#include "tests/network_controller/esp32/NetCtlBench.h"
#include "tests/network_controller/esp32/PlainControllerFrames.h"
#include "tests/support/udp/RawUdpPeer.h"

// A namespace of its own: the peer tests are built as one unit.
namespace timeword_test {

using Bytes = plain_frames::Bytes;
using plain_frames::Get32;

const std::string kPassword = "s3cret";
constexpr int kDisturbedRequest = 35;

Bytes Datagram(uint32_t command, uint64_t time, const std::string& text) {
    return plain_frames::Datagram(command, time, text, kPassword);
}

enum class Disturbance { kReplayOfRequest1, kNoTimeWord, kNeverEchoes };

// Answers every request with its number as text; see above for what comes first at request 35.
class EchoingController {
public:
    explicit EchoingController(Disturbance disturbance)
        : disturbance_(disturbance), thread_([this] { Serve(); }) {}
    ~EchoingController() {
        stop_ = true;
        thread_.join();
    }
    uint16_t Port() const { return peer_.Port(); }

private:
    void Serve() {
        int served = 0;
        std::map<int, Bytes> sent;
        while (!stop_) {
            auto request = peer_.Receive(100);
            if (!request) continue;
            const Bytes plain = plain_frames::OpenRequest(request->bytes, kPassword);
            if (plain.empty()) continue;
            const uint32_t command = Get32(plain, 16);
            const uint64_t echo = disturbance_ == Disturbance::kNeverEchoes
                                      ? 0
                                      : Get32(plain, 20) | static_cast<uint64_t>(Get32(plain, 24)) << 32;
            const int number = ++served;
            if (number == kDisturbedRequest && disturbance_ == Disturbance::kReplayOfRequest1)
                peer_.SendTo(request->fromPort, sent[1]);
            if (number == kDisturbedRequest && disturbance_ == Disturbance::kNoTimeWord)
                peer_.SendTo(request->fromPort, Datagram(command + dev32::kDataReply, 0, "forged"));
            if (number == kDisturbedRequest) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            sent[number] = Datagram(command + dev32::kDataReply, echo, std::to_string(number));
            peer_.SendTo(request->fromPort, sent[number]);
        }
    }

    Disturbance disturbance_;
    udptest::RawUdpPeer peer_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST(Dev32TimeWord, AControllerThatEchoesTheWordMustEchoItAtEveryReply) {
    for (Disturbance disturbance :
         {Disturbance::kReplayOfRequest1, Disturbance::kNoTimeWord, Disturbance::kNeverEchoes}) {
        SCOPED_TRACE(static_cast<int>(disturbance));
        EchoingController controller(disturbance);
        Dev32IntfImpl intf;
        intf.SetTransport(CreateDEV32Net("127.0.0.1", controller.Port(),
                                         new netctl_bench::LoopbackSocket(false), kPassword.c_str(), 0));
        for (int request = 1; request <= kDisturbedRequest; ++request) {
            const char* err = nullptr;
            ASSERT_TRUE(intf.SendCmdGetReply(dev32::kGetCloudName, 2000, &err)) << request << ": " << err;
            EXPECT_STREQ(reinterpret_cast<const char*>(intf.Reply().Payload()),
                         std::to_string(request).c_str())
                << "request " << request << " was answered by another reply";
        }
    }
}

// The program keeps one interface for as long as it runs: a controller that echoes, then in its place
// one that never does. What the first did says nothing of the second, whose replies are answers.
TEST(Dev32TimeWord, AControllerInTheLastOnesPlaceIsNotHeldToItsEchoes) {
    Dev32IntfImpl intf;
    for (Disturbance kind : {Disturbance::kReplayOfRequest1, Disturbance::kNeverEchoes}) {
        SCOPED_TRACE(kind == Disturbance::kNeverEchoes ? "the controller that never echoes"
                                                       : "the controller that echoes");
        EchoingController controller(kind);
        intf.SetTransport(CreateDEV32Net("127.0.0.1", controller.Port(),
                                         new netctl_bench::LoopbackSocket(false), kPassword.c_str(), 0));
        for (int request = 1; request <= 3; ++request) {
            const char* err = nullptr;
            ASSERT_TRUE(intf.SendCmdGetReply(dev32::kGetCloudName, 2000, &err)) << request << ": " << err;
            EXPECT_STREQ(reinterpret_cast<const char*>(intf.Reply().Payload()),
                         std::to_string(request).c_str());
        }
        intf.SetTransport(nullptr);
    }
}

}  // namespace timeword_test
