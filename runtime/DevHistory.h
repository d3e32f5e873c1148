#pragma once
// What a device run-time needs of the history recorder: register the device with its points, hand
// it one sample per successful scan, close its data file when scanning stops, and drop it. The
// recorder that implements it installs itself here; without one the device records nothing.
// The recorder takes its own lock inside; device run-times never call it under their image lock.

#include <cstdint>
#include <vector>

#include "history/HistTypes.h"

class DeviceDef;

class DevHistorySink {
public:
    virtual ~DevHistorySink() = default;
    // `requester` is the device's live id (its scan requests come from the recorder with it).
    virtual void AddDevice(uint32_t requester, const DeviceCord& cord, DeviceDef* definition,
                           const std::vector<int32_t>& pointIndexes, int32_t modbusAddress) = 0;
    virtual void RemoveDevice(const DeviceCord& cord) = 0;
    // One value per point index, in the order given at AddDevice.
    virtual void AddSample(const DeviceCord& cord, const std::vector<float>& samples) = 0;
    virtual void CloseDataFile(const DeviceCord& cord) = 0;
};

// The installed sink or null. A sink must outlive every device run-time made while it is installed.
DevHistorySink* ProcessDevHistory();
// Installs `sink` (null: none) and returns the one it replaces.
DevHistorySink* SetProcessDevHistory(DevHistorySink* sink);
