#include "network_controller/esp32/Dev32RepeatedReplies.h"

#include <algorithm>
#include <cstring>

#include "network_controller/esp32/Dev32CmdFrame.h"

namespace {
constexpr uint64_t kLeastHoldMs = 500;
}  // namespace

bool RepeatedReplies::IsRepeat(const Dev32CmdFrame& frame) const {
    return std::any_of(lastTaken_.begin(), lastTaken_.end(), [&frame](const std::vector<uint8_t>& taken) {
        return taken.size() == frame.TotalLength() &&
               std::memcmp(taken.data(), frame.Data(), taken.size()) == 0;
    });
}

void RepeatedReplies::Taken(const Dev32CmdFrame& frame) {
    if (commandStarts_) lastTaken_.clear();
    commandStarts_ = false;
    lastTaken_.emplace_back(frame.Data(), frame.Data() + frame.TotalLength());
}

void RepeatedReplies::TimedOut(uint32_t cmd) {
    answerOwed_ = true;
    owedCommand_ = cmd;
}

bool RepeatedReplies::MustHold(uint32_t cmd) {
    if (!answerOwed_ || owedCommand_ != cmd) return false;
    answerOwed_ = false;
    return true;
}

uint32_t RepeatedReplies::HoldMs(uint32_t limitMs) const {
    return static_cast<uint32_t>(std::min<uint64_t>(std::max(kLeastHoldMs, 2 * slowestAnswerMs_), limitMs));
}

void RepeatedReplies::Answered(uint64_t ms) {
    slowestAnswerMs_ = std::max(slowestAnswerMs_, ms);
}

void RepeatedReplies::Forget() {
    *this = RepeatedReplies();
}
