#include "device_access/AnswerTimes.h"

#include <algorithm>
#include <utility>

int64_t AnswerTimes::NoteAnswer(int32_t address, int64_t turnaroundNs, int64_t minimumGainNs) {
    if (devices_.size() >= kDevices && devices_.find(address) == devices_.end()) devices_.clear();
    Recent& recent = devices_[address];
    int64_t usualNs = 0;
    if (recent.count >= kNeeded) {
        // A handful of values: sorted in place by insertion.
        std::array<int64_t, kKept> sorted = recent.turnaroundNs;
        for (size_t i = 1; i < recent.count; ++i) {
            for (size_t j = i; j > 0 && sorted[j - 1] > sorted[j]; --j) std::swap(sorted[j - 1], sorted[j]);
        }
        usualNs = sorted[recent.count / 2];
    }
    recent.turnaroundNs[recent.next] = turnaroundNs;
    recent.next = (recent.next + 1) % kKept;
    recent.count = std::min(recent.count + 1, kKept);
    const bool muchSooner =
        usualNs > 0 && 2 * turnaroundNs <= usualNs && usualNs - turnaroundNs >= minimumGainNs;
    return muchSooner ? usualNs : 0;
}
