#pragma once
// The process-wide history recorder as the controller run-times use it: switched on with a recording
// period, switched off, and asked for a device's history as a blob.

#include <cstdint>

#include "history/HistTypes.h"
#include "tools/tools_src/RefHolder.h"

class Blob;
class HistDeviceCordList;
class HistScanSource;
class NameList;
class OVPointDefList;

class HistRecorderRT {
public:
    virtual ~HistRecorderRT() = default;
    // Switches recording on with the period in seconds; flag 0 first passes every registered device's
    // current record, flag 1 (start-up) does not. False when recording could not start.
    virtual bool Start(uint32_t periodSeconds, uint8_t flag) = 0;
    // Closes every device's current sample period into a record and switches recording off.
    virtual void Stop() = 0;
    // A new history blob the caller owns: the device's history in window {from, to} at the interval,
    // reduced to `points` (null: all); a device the recorder does not hold gives the empty blob.
    virtual Blob* GetHistData(const DeviceCord* cord, const uint64_t window[2], uint32_t interval,
                              const NameList* points) = 0;

    // The device side. The recorder that records nothing ignores all of these.
    // Registers a device (replacing an earlier one of the cord, with its history); `source`, when
    // not null, is asked to keep the device scanning while recording is on.
    virtual void AddDevice(HistScanSource* source, const DeviceCord* cord, OVPointDefList* points,
                           uint32_t address);
    virtual void RemoveDevice(const DeviceCord* cord);
    // One value per point of the list the device was added with; a sample of another count is
    // dropped (a device of the same cord with other points took the device's place).
    virtual void AddSample(const DeviceCord* cord, const float* values, int32_t count);
    // The device's data stopped being valid: its next sample begins a new segment.
    virtual void CloseDataFile(const DeviceCord* cord);
    virtual bool IsRecording();
};

// The process-wide recorder: start-up sets it; empty until then and after tear-down.
RefHolder<HistRecorderRT> ProcessHistRecorder();
// Puts `recorder` (may be empty) in the process holder and hands back the one it held, so that the
// caller lets the old one go outside the holder's lock.
RefHolder<HistRecorderRT> SetProcessHistRecorder(RefHolder<HistRecorderRT> recorder);
