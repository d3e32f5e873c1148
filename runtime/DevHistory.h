#pragma once
// What a device run-time needs of the history recorder: register the device with its points, hand
// it one sample per successful scan, close its data file when scanning stops, and drop it. By default
// these go to the process recorder (ProcessHistRecorder), whichever is installed when they are made;
// tests may install a sink of their own.
// The recorder takes its own lock inside; device run-times never call it under their image lock.

#include <cstdint>
#include <vector>

#include "history/HistTypes.h"

class DeviceDef;
class HistScanSource;

class DevHistorySink {
public:
    virtual ~DevHistorySink() = default;
    // `source` is asked to keep the device scanning while recording is on; it must stay valid until
    // RemoveDevice of the same cord returns. The definition is read during the call only.
    virtual void AddDevice(HistScanSource* source, const DeviceCord& cord, DeviceDef* definition,
                           const std::vector<int32_t>& pointIndexes, int32_t modbusAddress) = 0;
    virtual void RemoveDevice(const DeviceCord& cord) = 0;
    // One value per point index, in the order given at AddDevice.
    virtual void AddSample(const DeviceCord& cord, const std::vector<float>& samples) = 0;
    virtual void CloseDataFile(const DeviceCord& cord) = 0;
};

// The installed sink, or the one that feeds the process recorder. Never null.
DevHistorySink* ProcessDevHistory();
// Installs `sink` (null: back to the process recorder) and returns the one it replaces (null: the
// process recorder's). A sink must outlive every device run-time made while it is installed.
DevHistorySink* SetProcessDevHistory(DevHistorySink* sink);
