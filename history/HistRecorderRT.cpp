#include "history/HistRecorderRT.h"

RefHolder<HistRecorderRT>& ProcessHistRecorder() {
    static RefHolder<HistRecorderRT> holder;
    return holder;
}

void HistRecorderRT::AddDevice(HistScanSource*, const DeviceCord*, OVPointDefList*, uint32_t) {}
void HistRecorderRT::RemoveDevice(const DeviceCord*) {}
void HistRecorderRT::AddSample(const DeviceCord*, const float*) {}
void HistRecorderRT::CloseDataFile(const DeviceCord*) {}
bool HistRecorderRT::IsRecording() {
    return false;
}
