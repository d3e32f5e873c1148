#pragma once
// The last requests we sent each device on a serial line. A frame that answers one of them (late, or
// repeated by the device) is something we asked for, whatever else its bytes may read as; a device's
// answer that fits none of them answers a request we never made, which only another master sends.

#include <array>
#include <cstdint>
#include <vector>

class SerialLineRequestsSent {
public:
    // The request frame (address, PDU, CRC) went out.
    void Note(const uint8_t* frame, int32_t length);
    // Forgets every request (the line was configured for another port).
    void Clear();
    // The frame (address, PDU, good CRC) is a copy of one of the device's last requests, or answers one.
    bool Answers(const uint8_t* frame, int32_t length) const;
    // The frame is built as a device's answer (its function's structure gives its length, and it has that
    // length) and neither copies nor answers any of the device's last requests.
    bool AnswersNoneOfOurs(const uint8_t* frame, int32_t length) const;

private:
    // Address, function code and CRC.
    static constexpr int32_t kShortest = 4;
    // A late answer belongs to one of the last few requests to its device; a scan asks a device a few
    // blocks in a row.
    static constexpr size_t kKeptPerDevice = 4;
    struct Device {
        std::array<std::vector<uint8_t>, kKeptPerDevice> requests;
        size_t next = 0;
    };
    std::array<Device, 256> devices_{};
};
