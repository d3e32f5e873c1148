/*
 * Routes device registrations, samples, file closes and removals to the history recorder.
 * ProcessDevHistory returns either the sink installed through SetProcessDevHistory or the static
 * one here, which looks up the process recorder on each call and keeps a reference until that call
 * is done. A device can therefore hold one sink pointer while the recorder behind it changes, and
 * with no recorder its calls do nothing.
 */
#include "runtime/DevHistory.h"

#include <atomic>

#include "history/HistRecorderRT.h"
#include "project_model/PointDefList.h"

namespace {

// Hands a device's points and samples to whichever recorder the process holds at the time.
class RecorderDevHistory : public DevHistorySink {
public:
    void AddDevice(HistScanSource* source, const DeviceCord& cord, DeviceDef* definition,
                   const std::vector<int32_t>& pointIndexes, int32_t modbusAddress) override {
        RefHolder<HistRecorderRT> recorder = ProcessHistRecorder();
        if (!recorder || !definition) return;
        // The recorder copies the names and definitions: the list lives only for the call.
        DevOVPointDefList points(definition, pointIndexes);
        recorder->AddDevice(source, &cord, &points, static_cast<uint32_t>(modbusAddress));
    }
    void RemoveDevice(const DeviceCord& cord) override {
        if (RefHolder<HistRecorderRT> recorder = ProcessHistRecorder()) recorder->RemoveDevice(&cord);
    }
    void AddSample(const DeviceCord& cord, const std::vector<float>& samples) override {
        if (RefHolder<HistRecorderRT> recorder = ProcessHistRecorder())
            recorder->AddSample(&cord, samples.data(), static_cast<int32_t>(samples.size()));
    }
    void CloseDataFile(const DeviceCord& cord) override {
        if (RefHolder<HistRecorderRT> recorder = ProcessHistRecorder()) recorder->CloseDataFile(&cord);
    }
};

RecorderDevHistory g_recorderSink;
std::atomic<DevHistorySink*> g_sink{nullptr};

}  // namespace

DevHistorySink* ProcessDevHistory() {
    DevHistorySink* sink = g_sink.load();
    return sink ? sink : &g_recorderSink;
}

DevHistorySink* SetProcessDevHistory(DevHistorySink* sink) {
    // The swap is one atomic step. Passing the returned pointer back later restores the earlier
    // state, including null for the default sink.
    return g_sink.exchange(sink);
}
