/*
 * Keeps the process-wide recorder behind a mutex, so that a reader copies the holder while
 * start-up or tear-down swaps it, and supplies the device-side defaults of a recorder that records
 * nothing.
 */
#include "history/HistRecorderRT.h"

#include <mutex>

namespace {

// Scanner threads read the holder while start-up and tear-down set it.
std::mutex& HolderLock() {
    // Allocated on first use and never deleted, so a thread still running at process exit finds it
    // valid.
    static std::mutex* lock = new std::mutex;
    return *lock;
}

RefHolder<HistRecorderRT>& Holder() {
    static RefHolder<HistRecorderRT>* holder = new RefHolder<HistRecorderRT>;
    return *holder;
}

}  // namespace

RefHolder<HistRecorderRT> ProcessHistRecorder() {
    std::lock_guard<std::mutex> guard(HolderLock());
    return Holder();
}

RefHolder<HistRecorderRT> SetProcessHistRecorder(RefHolder<HistRecorderRT> recorder) {
    std::lock_guard<std::mutex> guard(HolderLock());
    Holder().Swap(recorder);
    return recorder;
}

void HistRecorderRT::AddDevice(HistScanSource*, const DeviceCord*, OVPointDefList*, uint32_t) {}
void HistRecorderRT::RemoveDevice(const DeviceCord*) {}
void HistRecorderRT::AddSample(const DeviceCord*, const float*, int32_t) {}
void HistRecorderRT::CloseDataFile(const DeviceCord*) {}
bool HistRecorderRT::IsRecording() {
    return false;
}
