#pragma once
// The network controller's side of the Dev32 frame and of the multi-frame datagram header, written
// apart from the program's own code (bit-wise CRC, libcrypto directly) so each checks the other.

#include <cstdint>
#include <string>
#include <vector>

namespace fieldsim {

struct NetFrame {
    uint32_t command = 0;
    uint32_t timeLow = 0;
    uint32_t timeHigh = 0;
    bool enciphered = false;
    std::vector<uint8_t> payload;
};

// Added to a request's command to give its reply's: an acknowledgement, or a reply with data.
inline constexpr uint32_t kAck = 0x2000;
inline constexpr uint32_t kData = 0x8000;

// A whole frame; enciphered with the password unless it is empty.
std::vector<uint8_t> SealNetFrame(const NetFrame& frame, const std::string& password);
// Empty text on success, else why the frame was refused.
std::string OpenNetFrame(const std::vector<uint8_t>& bytes, const std::string& password, NetFrame* out);

// The 12-byte header of the multi-frame datagram layer: six little-endian words.
inline constexpr size_t kMultiHeaderSize = 12;
inline constexpr size_t kMultiFramePayload = 1338;
// Cuts a message into datagrams.
std::vector<std::vector<uint8_t>> SplitMultiFrames(const std::vector<uint8_t>& message);

// Joins the datagrams of one sender into messages.
class MultiFrameJoiner {
public:
    // True with the whole message when the datagram completed one.
    bool Add(const uint8_t* data, size_t length, std::vector<uint8_t>* message);

private:
    uint16_t expected_ = 0;
    std::vector<std::vector<uint8_t>> parts_;
    size_t received_ = 0;
};

}  // namespace fieldsim
