/*
 * Counts starts and stops without recording, and swaps the recorder into the process holder for a
 * scope, putting the earlier one back when the scope ends.
 */
#include "tests/support/runtime/NullHistRecorder.h"

#include "tools/tools_src/Blob.h"

namespace rttest {

bool NullHistRecorder::Start(uint32_t periodSeconds, uint8_t flag) {
    ++starts;
    // A refused start is still counted but leaves the period, flag and running state as they were.
    if (refuseStart) return false;
    lastPeriod = periodSeconds;
    lastFlag = flag;
    running = true;
    return true;
}

void NullHistRecorder::Stop() {
    ++stops;
    running = false;
}

Blob* NullHistRecorder::GetHistData(const DeviceCord*, const uint64_t[2], uint32_t, const NameList*) {
    return CreateBlob(0);
}

ScopedNullRecorder::ScopedNullRecorder()
    : recorder_(new NullHistRecorder),
      previous_(SetProcessHistRecorder(RefHolder<HistRecorderRT>(recorder_))) {}

ScopedNullRecorder::~ScopedNullRecorder() {
    SetProcessHistRecorder(previous_);
}

}  // namespace rttest
