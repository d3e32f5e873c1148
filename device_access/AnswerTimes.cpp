#include "device_access/AnswerTimes.h"

#include <algorithm>

int64_t AnswerTimes::NoteAnswer(int32_t address, int64_t turnaroundNs, int64_t minimumGainNs) {
    if (devices_.size() >= kDevices && devices_.find(address) == devices_.end()) devices_.clear();
    Recent& recent = devices_[address];
    int64_t usualNs = 0;
    if (recent.count >= kNeeded) {
        std::array<int64_t, kKept> sorted = recent.turnaroundNs;
        std::sort(sorted.begin(), sorted.begin() + static_cast<long>(recent.count));
        usualNs = sorted[recent.count / 2];
    }
    recent.turnaroundNs[recent.next] = turnaroundNs;
    recent.next = (recent.next + 1) % kKept;
    recent.count = std::min(recent.count + 1, kKept);
    const bool muchSooner =
        usualNs > 0 && 2 * turnaroundNs <= usualNs && usualNs - turnaroundNs >= minimumGainNs;
    return muchSooner ? usualNs : 0;
}
