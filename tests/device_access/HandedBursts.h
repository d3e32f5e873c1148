#pragma once
// What the serial transport was handed, and when: each burst its port handed over (when its first
// bytes were seen, when the transport had taken it, which of all the bytes handed it held), and each
// moment the transport found the line empty after a request, once the receive delay had passed. A
// far end that notes where in the stream of its bytes each frame it wrote begins can then tell, frame
// by frame, whether and when the transport had it in hand.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "tests/device_access/SerialLineSteps.h"

namespace serial_line_steps {

class BurstRecordingNet : public CountingCommNet {
public:
    struct Burst {
        TimePoint began;          // stamped once the transport noted the burst's start
        TimePoint handed;         // stamped once the transport had taken the whole burst
        size_t from = 0, to = 0;  // its bytes, as offsets into every byte handed
    };
    struct Look {
        size_t sends = 0;  // frames sent when the line was found empty: it was empty after the last
        TimePoint at;      // stamped after the transport noted the empty line
    };

    void OnFirstChar() override {
        CountingCommNet::OnFirstChar();
        std::lock_guard<std::mutex> guard(lock_);
        began_ = std::chrono::steady_clock::now();
    }
    void OnData(const uint8_t* data, uint32_t count) override {
        CountingCommNet::OnData(data, count);
        const TimePoint handed = std::chrono::steady_clock::now();
        std::lock_guard<std::mutex> guard(lock_);
        bursts_.push_back({began_, handed, bytes_.size(), bytes_.size() + count});
        bytes_.insert(bytes_.end(), data, data + count);
    }

    std::vector<Burst> Bursts() {
        std::lock_guard<std::mutex> guard(lock_);
        return bursts_;
    }
    Bytes BytesHanded() {
        std::lock_guard<std::mutex> guard(lock_);
        return bytes_;
    }
    // When the line was found empty after the frame `send` (counted from 0) went out; none when the
    // transport never found it so.
    std::optional<TimePoint> LineFoundEmptyAfter(size_t send) {
        std::lock_guard<std::mutex> guard(lock_);
        for (const Look& look : looks_)
            if (look.sends == send + 1) return look.at;
        return std::nullopt;
    }

protected:
    void LineSeenQuietAfterTheRequest() override {
        CountingCommNet::LineSeenQuietAfterTheRequest();
        const size_t sends = Sends().size();
        const TimePoint at = std::chrono::steady_clock::now();
        std::lock_guard<std::mutex> guard(lock_);
        looks_.push_back({sends, at});
    }

private:
    std::mutex lock_;
    TimePoint began_{};
    std::vector<Burst> bursts_;
    Bytes bytes_;
    std::vector<Look> looks_;
};

// The burst that held all of the `length` bytes from `offset` on; none when they were not all handed
// over, or came split over two bursts.
inline std::optional<BurstRecordingNet::Burst> BurstHolding(
    const std::vector<BurstRecordingNet::Burst>& bursts, size_t offset, size_t length) {
    for (const BurstRecordingNet::Burst& burst : bursts) {
        if (offset >= burst.from && offset < burst.to)
            return offset + length <= burst.to ? std::optional(burst) : std::nullopt;
    }
    return std::nullopt;
}

}  // namespace serial_line_steps
