// A network controller written here apart from the program's frame code and from fieldsim (its
// cipher straight from libcrypto, its CRC bit by bit): it echoes each request's time word, and at
// one request it first sends something that is not that request's answer: the enciphered reply of
// request 1 sent again, or a reply without a time word. Only the echo tells these from the answer.

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <atomic>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "network_controller/esp32/Dev32Commands.h"
#include "tests/network_controller/esp32/NetCtlBench.h"
#include "tests/support/udp/RawUdpPeer.h"

// A namespace of its own: the peer tests are built as one unit.
namespace timeword_test {

using Bytes = std::vector<uint8_t>;

const std::string kPassword = "s3cret";
constexpr int kDisturbedRequest = 35;

uint32_t Get32(const Bytes& b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
void Put32(Bytes* b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) (*b)[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

uint16_t Crc16(const uint8_t* data, size_t n) {
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < n; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    return crc;
}

// AES-128-CBC, key and IV the password repeated to 16 bytes, zero padding.
Bytes Cbc(Bytes in, bool encrypt) {
    in.resize((in.size() + 15) / 16 * 16, 0);
    uint8_t key[16];
    for (size_t i = 0; i < 16; ++i) key[i] = static_cast<uint8_t>(kPassword[i % kPassword.size()]);
    Bytes out(in.size() + 16);
    int n = 0, tail = 0;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_CipherInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key, key, encrypt ? 1 : 0);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_CipherUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size()));
    EVP_CipherFinal_ex(ctx, out.data() + n, &tail);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<size_t>(n + tail));
    return out;
}

// One datagram of the multi-frame layer holding a whole sealed reply.
Bytes Datagram(uint32_t command, uint64_t time, const std::string& text) {
    Bytes frame(32 + text.size() + 1, 0);
    Put32(&frame, 0, 1);
    Put32(&frame, 8, static_cast<uint32_t>(text.size() + 1));
    Put32(&frame, 16, command);
    Put32(&frame, 20, static_cast<uint32_t>(time));
    Put32(&frame, 24, static_cast<uint32_t>(time >> 32));
    std::memcpy(frame.data() + 32, text.c_str(), text.size() + 1);
    Put32(&frame, 12, Crc16(frame.data() + 16, frame.size() - 16));
    Bytes sealed(frame.begin(), frame.begin() + 16);
    const Bytes cipher = Cbc(Bytes(frame.begin() + 16, frame.end()), true);
    sealed.insert(sealed.end(), cipher.begin(), cipher.end());
    Put32(&sealed, 4, 32);
    const uint16_t words[5] = {998, 1, 0, static_cast<uint16_t>(sealed.size()), 1};
    Bytes datagram;
    uint16_t sum = 0;
    for (uint16_t w : words) {
        datagram.push_back(static_cast<uint8_t>(w));
        datagram.push_back(static_cast<uint8_t>(w >> 8));
        sum = static_cast<uint16_t>(sum + w);
    }
    datagram.push_back(static_cast<uint8_t>(sum));
    datagram.push_back(static_cast<uint8_t>(sum >> 8));
    datagram.insert(datagram.end(), sealed.begin(), sealed.end());
    return datagram;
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
            if (!request || request->bytes.size() < 12 + 32) continue;
            const Bytes frame(request->bytes.begin() + 12, request->bytes.end());
            Bytes plain = Cbc(Bytes(frame.begin() + 16, frame.end()), false);
            plain.insert(plain.begin(), frame.begin(), frame.begin() + 16);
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
