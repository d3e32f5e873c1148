#include "device_access/AnswerTimes.h"

#include <algorithm>

#include "transports/modbus/ModbusFunctions.h"

AnswerTimes::Key AnswerTimes::KeyOf(const uint8_t* request, int32_t length) {
    if (length < 2) return {-1, 0};
    const uint8_t* pdu = request + 1;
    const int32_t pduLength = length - 3;
    uint32_t kind = pduLength > 0 ? pdu[0] : 0;
    // The functions whose first data bytes say what is asked: the device protocol's sub-function, the
    // diagnostics' sub-function (two bytes), the encapsulated interface's type.
    constexpr uint8_t kEncapsulatedInterface = 43;
    if (pduLength >= 2 && (kind == kDeviceFunction || kind == kEncapsulatedInterface)) {
        kind = kind << 8 | pdu[1];
    } else if (pduLength >= 3 && kind == kModbusDiagnostics) {
        kind = kind << 16 | uint32_t{pdu[1]} << 8 | pdu[2];
    }
    return {request[0], kind};
}

AnswerTimes::Recent& AnswerTimes::Of(const uint8_t* request, int32_t length) {
    const Key key = KeyOf(request, length);
    if (kinds_.size() >= kKinds && kinds_.find(key) == kinds_.end()) kinds_.clear();
    return kinds_[key];
}

int64_t AnswerTimes::NoteAnswer(const uint8_t* request, int32_t length, int64_t turnaroundNs,
                                int64_t minimumGainNs) {
    Recent& recent = Of(request, length);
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
    // Judged against the soonest answer the device has shown to be its own, where that is sooner: a
    // device whose time jitters, or that answers some requests from a cache, pays the wait once.
    const int64_t referenceNs = recent.ownSoonestNs >= 0 ? std::min(usualNs, recent.ownSoonestNs) : usualNs;
    const bool muchSooner =
        usualNs > 0 && 2 * turnaroundNs <= referenceNs && referenceNs - turnaroundNs >= minimumGainNs;
    return muchSooner ? usualNs : 0;
}

void AnswerTimes::NoteOwnSoonAnswer(const uint8_t* request, int32_t length, int64_t turnaroundNs) {
    Recent& recent = Of(request, length);
    if (recent.ownSoonestNs < 0 || turnaroundNs < recent.ownSoonestNs)
        recent.ownSoonestNs = std::max<int64_t>(0, turnaroundNs);
}

void AnswerTimes::NoteStray(const uint8_t* request, int32_t length, int64_t usualNs) {
    Recent& recent = Of(request, length);
    if (recent.count == 0) return;
    recent.turnaroundNs[(recent.next + kKept - 1) % kKept] = usualNs;
}

bool AnswerTimes::FirstSoonAnswer(const uint8_t* request, int32_t length) {
    Recent& recent = Of(request, length);
    const bool first = !recent.told;
    recent.told = true;
    return first;
}

int64_t AnswerTimes::LongestRecentNs(const uint8_t* request, int32_t length) const {
    const auto found = kinds_.find(KeyOf(request, length));
    if (found == kinds_.end() || found->second.count == 0) return -1;
    const Recent& recent = found->second;
    return *std::max_element(recent.turnaroundNs.begin(),
                             recent.turnaroundNs.begin() + static_cast<std::ptrdiff_t>(recent.count));
}
