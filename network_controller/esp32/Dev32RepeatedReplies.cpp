#include "network_controller/esp32/Dev32RepeatedReplies.h"

#include <algorithm>
#include <cstring>

#include "network_controller/esp32/Dev32CmdFrame.h"

namespace {

// A held reply waits at least this long after it came for the reply behind it.
constexpr uint64_t kLeastFollowMs = 50;

// The command word and the payload: what a copy repeats, whatever word it carries.
std::vector<uint8_t> ContentOf(const Dev32CmdFrame& reply) {
    std::vector<uint8_t> content(4 + reply.PayloadLength());
    const uint32_t command = reply.Command();
    std::memcpy(content.data(), &command, 4);
    std::memcpy(content.data() + 4, reply.Payload(), reply.PayloadLength());
    return content;
}

// Sooner than the fastest answer by more than the controller's own jitter (a sixteenth, and at least
// the millisecond the times are counted in).
bool SoonerThanEver(uint64_t ms, uint64_t fastestMs) {
    const uint64_t jitterMs = std::max<uint64_t>(1, fastestMs / 16);
    return fastestMs > jitterMs && ms < fastestMs - jitterMs;
}

}  // namespace

bool RepeatedReplies::EqualsLast(const Dev32CmdFrame& reply) const {
    return haveLast_ && ContentOf(reply) == last_;
}

RepeatedReplies::Verdict RepeatedReplies::Judge(const Dev32CmdFrame& reply, uint32_t cmd, uint64_t ms) const {
    const bool mayBeACopy = EqualsLast(reply) && !copyOfLastCame_;
    const auto latency = latency_.find(cmd);
    if (latency != latency_.end() && SoonerThanEver(ms, latency->second.fastestMs))
        return mayBeACopy ? Verdict::kHoldFast : Verdict::kHoldEarly;
    return mayBeACopy && sendsCopies_ ? Verdict::kHoldCopy : Verdict::kTake;
}

RepeatedReplies::Follower RepeatedReplies::Followed(const Dev32CmdFrame& held, const Dev32CmdFrame& next,
                                                    Verdict verdict) {
    sendsCopies_ = true;
    if (ContentOf(held) != ContentOf(next)) return Follower::kTakeFollower;
    return verdict == Verdict::kHoldEarly ? Follower::kWaitOn : Follower::kTakeHeld;
}

bool RepeatedReplies::Unasked(const Dev32CmdFrame& reply) {
    if (!EqualsLast(reply)) {
        last_ = ContentOf(reply);
        haveLast_ = true;
        copyOfLastCame_ = false;
        return false;
    }
    copyOfLastCame_ = true;
    sendsCopies_ = true;
    return true;
}

void RepeatedReplies::Taken(const Dev32CmdFrame& reply, uint32_t cmd, uint64_t ms) {
    last_ = ContentOf(reply);
    haveLast_ = true;
    copyOfLastCame_ = false;
    Answered(cmd, ms);
}

void RepeatedReplies::Answered(uint32_t cmd, uint64_t ms) {
    Latency& latency = latency_[cmd];
    latency.fastestMs = std::min(latency.fastestMs, ms);
    latency.slowestMs = std::max(latency.slowestMs, ms);
}

uint64_t RepeatedReplies::SlowestMs(uint32_t cmd) const {
    const auto latency = latency_.find(cmd);
    return latency == latency_.end() ? 0 : latency->second.slowestMs;
}

uint64_t RepeatedReplies::HoldUntilMs(uint32_t cmd, uint64_t arrivedMs, uint64_t limitMs) const {
    return std::min(std::max(2 * SlowestMs(cmd), arrivedMs + kLeastFollowMs), limitMs);
}
