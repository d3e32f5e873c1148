#pragma once
// What the history recorder needs of a device run-time: to keep the device scanning while it is
// recorded. A device run-time implements it (or hands an adapter); a simulated device has none.
// Both calls come with the recorder's lock held, so they may take only the device's own leaf lock.

class HistScanSource {
public:
    virtual ~HistScanSource() = default;
    virtual void AddScanRequest(const void* requester) = 0;
    virtual void RemoveScanRequest(const void* requester) = 0;
};
