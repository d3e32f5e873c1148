#include "network_controller/esp32/Dev32OwedAnswers.h"

#include <algorithm>

std::vector<OwedAnswers::Owed>::const_iterator OwedAnswers::Find(uint32_t cmd, int32_t device) const {
    return std::find_if(owed_.begin(), owed_.end(),
                        [cmd, device](const Owed& owed) { return owed.cmd == cmd && owed.device == device; });
}

void OwedAnswers::Owe(uint32_t cmd, int32_t device, uint64_t untilMs) {
    const auto owed = Find(cmd, device);
    if (owed == owed_.end())
        owed_.push_back({cmd, device, untilMs});
    else
        owed_[static_cast<size_t>(owed - owed_.begin())].untilMs = std::max(owed->untilMs, untilMs);
}

void OwedAnswers::Came(uint32_t cmd, int32_t device) {
    const auto owed = Find(cmd, device);
    if (owed != owed_.end()) owed_.erase(owed);
}

uint64_t OwedAnswers::DueUntilMs(uint32_t cmd, int32_t device) const {
    const auto owed = Find(cmd, device);
    return owed == owed_.end() ? 0 : owed->untilMs;
}

bool OwedAnswers::Sent(uint32_t cmd, int32_t device) {
    const auto owed = Find(cmd, device);
    if (owed == owed_.end()) return false;
    owed_.erase(owed);
    return true;
}
