#include "network_controller/esp32/Dev32RepeatedReplies.h"

#include <algorithm>
#include <cstring>

#include "network_controller/esp32/Dev32CmdFrame.h"
#include "network_controller/esp32/Dev32Commands.h"

namespace {

// A held reply waits at least this long after it came for the reply behind it.
constexpr uint64_t kLeastFollowUs = 20000;
// A reply held briefly waits for the slowest answer, an eighth more and at least this much more.
constexpr uint64_t kLeastBriefMarginUs = 5000;
// A reply held briefly that came later than any answer did waits three times its own time, and at least
// this much more.
constexpr uint64_t kLaterThanEverFollowUs = 50000;
// The controller's jitter: a sixteenth of its soonest answer, and at least this much.
constexpr uint64_t kLeastJitterUs = 250;
// How many replies a copy may come behind its original.
constexpr size_t kRepliesKept = 8;
// After this many held replies that nothing followed, a controller no longer counts as sending copies.
constexpr int kUnfollowedHoldsToForget = 4;
// FILETIME units in a second: a word that moves in whole seconds only may repeat for different replies.
constexpr uint64_t kWordUnitsPerSecond = 10000000;

// The command word and the payload: what a copy repeats, whatever word it carries.
std::vector<uint8_t> ContentOf(const Dev32CmdFrame& reply) {
    std::vector<uint8_t> content(4 + reply.PayloadLength());
    const uint32_t command = reply.Command();
    std::memcpy(content.data(), &command, 4);
    std::memcpy(content.data() + 4, reply.Payload(), reply.PayloadLength());
    return content;
}

uint64_t WordOf(const Dev32CmdFrame& reply) {
    return reply.Word(dev32::kTimeLow) | static_cast<uint64_t>(reply.Word(dev32::kTimeHigh)) << 32;
}

// The command a request (its command word, then its payload) carries.
uint32_t CommandOf(const std::vector<uint8_t>& request) {
    uint32_t command = 0;
    if (request.size() >= 4) std::memcpy(&command, request.data(), 4);
    return command;
}

bool SoonerThanEver(uint64_t us, uint64_t fastestUs) {
    const uint64_t jitterUs = std::max(kLeastJitterUs, fastestUs / 16);
    return fastestUs > jitterUs && us < fastestUs - jitterUs;
}

}  // namespace

bool RepeatedReplies::EqualsLast(const Dev32CmdFrame& reply) const {
    return !seen_.empty() && ContentOf(reply) == seen_.back().content;
}

bool RepeatedReplies::EqualsASeen(const Dev32CmdFrame& reply) const {
    const std::vector<uint8_t> content = ContentOf(reply);
    return std::any_of(seen_.begin(), seen_.end(), [&](const Seen& seen) { return seen.content == content; });
}

bool RepeatedReplies::EqualsAnEarlierAnswer(const Dev32CmdFrame& reply, const std::vector<uint8_t>& request,
                                            bool lastToo) const {
    if (seen_.empty()) return false;
    const std::vector<uint8_t> content = ContentOf(reply);
    // A value polled that has not moved equals the last reply: that is no sign of a copy.
    const bool moved = content != seen_.back().content;
    return std::any_of(seen_.begin(), lastToo ? seen_.end() : seen_.end() - 1, [&](const Seen& seen) {
        return seen.content == content && (seen.request != request || moved);
    });
}

bool RepeatedReplies::IsTheSameDatagram(const Dev32CmdFrame& reply) const {
    if (!wordMovesFinely_) return false;
    const std::vector<uint8_t> content = ContentOf(reply);
    const uint64_t word = WordOf(reply);
    return std::any_of(seen_.begin(), seen_.end(),
                       [&](const Seen& seen) { return seen.word == word && seen.content == content; });
}

void RepeatedReplies::Remember(const Dev32CmdFrame& reply, const std::vector<uint8_t>& request) {
    const uint64_t word = WordOf(reply);
    if (!seen_.empty()) {
        const uint64_t before = seen_.back().word;
        const uint64_t step = word > before ? word - before : before - word;
        if (step != 0 && step % kWordUnitsPerSecond != 0) wordMovesFinely_ = true;
    }
    if (repliesSinceCopyWhileAsked_ <= kRecentReplies) ++repliesSinceCopyWhileAsked_;
    seen_.push_back({ContentOf(reply), word, request});
    if (seen_.size() > kRepliesKept) seen_.pop_front();
    copyOfLastCame_ = false;
}

void RepeatedReplies::CopySeen() {
    sendsCopies_ = true;
    unfollowedHolds_ = 0;
}

RepeatedReplies::Verdict RepeatedReplies::Judge(const Dev32CmdFrame& reply,
                                                const std::vector<uint8_t>& request, uint64_t us) const {
    if (IsTheSameDatagram(reply)) return Verdict::kDrop;
    // An error reply reads the same whatever it answers ("MB Timeout"): being equal to an earlier one
    // shows nothing, and taking a copy of one for the answer would lose no value.
    const bool content = !(reply.Command() & dev32::kErrorReply);
    const bool mayBeACopyOfTheLast = content && EqualsLast(reply) && !copyOfLastCame_;
    const bool mayBeACopyOfAnEarlier = content && EqualsAnEarlierAnswer(reply, request, false);
    const auto latency = latency_.find(CommandOf(request));
    if (latency != latency_.end() && SoonerThanEver(us, latency->second.fastestUs))
        return mayBeACopyOfTheLast || mayBeACopyOfAnEarlier ? Verdict::kHoldFast : Verdict::kHoldEarly;
    if (sendsCopies_ && (mayBeACopyOfAnEarlier || mayBeACopyOfTheLast)) return Verdict::kHoldCopy;
    // Equal to an answer to another request at a controller not seen sending copies: that answer again,
    // unless no other comes by the time the slowest answer would have.
    if (mayBeACopyOfAnEarlier || (mayBeACopyOfTheLast && seen_.back().request != request))
        return Verdict::kHoldBrief;
    return Verdict::kTake;
}

RepeatedReplies::Follower RepeatedReplies::Followed(const Dev32CmdFrame& held, const Dev32CmdFrame& next,
                                                    Verdict verdict) {
    CopySeen();
    repliesSinceCopyWhileAsked_ = 0;
    if (ContentOf(held) == ContentOf(next))
        return verdict == Verdict::kHoldEarly ? Follower::kWaitOn : Follower::kTakeHeld;
    // A follower that repeats a reply seen lately is a copy too, whatever request that reply answered (a
    // value read again may have changed since): the answer is still to come.
    if (IsTheSameDatagram(next) || EqualsASeen(next)) return Follower::kWaitOn;
    return Follower::kTakeFollower;
}

bool RepeatedReplies::Unasked(const Dev32CmdFrame& reply) {
    if (EqualsASeen(reply)) {
        if (EqualsLast(reply)) copyOfLastCame_ = true;
        CopySeen();
        return true;
    }
    Remember(reply, {});
    return false;
}

bool RepeatedReplies::TakeUnfollowed(const Dev32CmdFrame& held, Verdict verdict,
                                     const std::vector<uint8_t>& request) {
    if (verdict == Verdict::kHoldEarly || verdict == Verdict::kHoldBrief || !sendsCopies_) return true;
    if (++unfollowedHolds_ >= kUnfollowedHoldsToForget) {
        // Nothing followed so many times: the copies were a passing fault.
        sendsCopies_ = false;
        repliesSinceCopyWhileAsked_ = kRecentReplies + 1;
        unfollowedHolds_ = 0;
        return true;
    }
    // A copy of the last reply still to come answers the request the last one answered; where copies came
    // lately while a later request waited, that copy of a reading that may have moved since may be this
    // reply.
    return !EqualsLast(held) || copyOfLastCame_ ||
           (seen_.back().request == request && !CopiesComeWhileAsked());
}

void RepeatedReplies::Taken(const Dev32CmdFrame& reply, const std::vector<uint8_t>& request, uint64_t us,
                            bool timed) {
    Remember(reply, request);
    if (timed) Answered(request, us);
}

void RepeatedReplies::Answered(const std::vector<uint8_t>& request, uint64_t us) {
    Latency& latency = latency_[CommandOf(request)];
    latency.fastestUs = std::min(latency.fastestUs, us);
    latency.slowestUs = std::max(latency.slowestUs, us);
}

uint64_t RepeatedReplies::SlowestUs(const std::vector<uint8_t>& request) const {
    const auto latency = latency_.find(CommandOf(request));
    return latency == latency_.end() ? 0 : latency->second.slowestUs;
}

uint64_t RepeatedReplies::HoldUntilUs(const std::vector<uint8_t>& request, Verdict verdict,
                                      uint64_t arrivedUs, uint64_t limitUs) const {
    const uint64_t slowestUs = SlowestUs(request);
    const uint64_t briefUs = slowestUs + std::max(kLeastBriefMarginUs, slowestUs / 8);
    // Later than the controller ever answered: how soon it answers now is not known.
    if (verdict == Verdict::kHoldBrief && arrivedUs > briefUs)
        return std::min(std::max(3 * arrivedUs, arrivedUs + kLaterThanEverFollowUs), limitUs);
    if (verdict == Verdict::kHoldBrief) return std::min(briefUs, limitUs);
    return std::min(std::max(2 * slowestUs, arrivedUs + kLeastFollowUs), limitUs);
}
