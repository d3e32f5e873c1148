/*
 * Answers the controller data calls from plain public members and appends the arguments of
 * subscriptions and writes to vectors. One Answer serves both the float read by address and the
 * raw Modbus read, and one status serves both kinds of write, so a test sets these members before
 * it runs the code that calls in. The vectors keep call order and are cleared by no method, so a
 * later check also sees the earlier calls.
 */
#pragma once
// A controller data interface whose answers a test sets and whose calls it reads back.

#include <cstdint>
#include <vector>

#include "runtime/RTdata.h"
#include "tools/tools_src/RTStatus.h"
#include "transports/modbus/MBResult.h"

class FakeRTdata : public RTdata {
public:
    struct Answer {
        StatusText status{0, "%s", "Success"};
        float value = 0.0f;
        uint32_t raw = 0;
        uint64_t time = 0;
    };
    struct WriteState {
        StatusText status{0, "%s", "Success"};
        uint8_t done = 0;
        uint64_t time = 0;
    };

    // Writes the value even under a failing status, but then gives time 0, whatever read.time
    // holds.
    StatusText GetValue(float* value, uint64_t* time, PointAddress point) override {
        reads.push_back(point);
        *value = read.value;
        *time = read.status.code == 0 ? read.time : 0;
        return read.status;
    }
    StatusText SetValue(float value, PointAddress point) override {
        written.push_back(value);
        // Entry i here belongs to entry i of written, so both must grow together.
        writtenTo.push_back(point);
        return writeStatus;
    }
    void MBScanSubscribe(uint32_t id, const MBScanKey* key) override {
        scanSubscriptions.push_back({id, *key});
    }
    void MBScanUnsubscribe(uint32_t id, MBScanKey) override { scanUnsubscribed.push_back(id); }
    void MBWriteSubscribe(uint32_t id, const MBWriteKey* key) override {
        writeSubscriptions.push_back({id, *key});
    }
    void MBWriteUnsubscribe(uint32_t id, MBWriteKey) override { writeUnsubscribed.push_back(id); }
    // Unlike GetValue, a failing status leaves both outputs as the caller had them.
    StatusText MBScanGetValue(uint32_t* value, uint64_t* time, const MBScanKey*) override {
        if (read.status.code == 0) {
            *value = read.raw;
            *time = read.time;
        }
        return read.status;
    }
    StatusText MBWriteSetValue(uint32_t value, const MBWriteKey*) override {
        // Kept as signed: a raw 0xFFFFFFFF reads back as -1.
        rawWritten.push_back(static_cast<int32_t>(value));
        return writeStatus;
    }
    StatusText MBWriteGetState(uint8_t* done, uint64_t* time, const MBWriteKey*) override {
        ++stateQueries;
        *done = state.done;
        *time = state.time;
        return state.status;
    }

    StatusText ReadRegValue(int32_t, int32_t, uint16_t*, uint8_t) override { return RTNotSupported(); }
    StatusText WriteRegValue(int32_t, int32_t, int32_t, uint8_t) override { return RTNotSupported(); }
    StatusText GetDevScanState(int32_t, int32_t*, uint8_t) override { return RTNotSupported(); }
    // The fake keeps no pointer to the new result, so freeing it is up to the caller.
    MBResult* MBTransaction(int32_t, const uint8_t*, int32_t, uint8_t) override {
        return new MBResultError(4, "not used here");
    }
    int32_t FindBlockIndex(const char*, int32_t, const char*) override { return -1; }
    int32_t GetOwnAddress() override { return 1; }

    // The non-zero code is what steers the two read methods to their failure path.
    static StatusText Failure(const char* text) { return StatusText(101004, "%s", text); }

    Answer read;
    StatusText writeStatus{0, "%s", "Success"};
    WriteState state;
    int stateQueries = 0;
    std::vector<PointAddress> reads;
    std::vector<float> written;
    std::vector<PointAddress> writtenTo;
    std::vector<int32_t> rawWritten;
    std::vector<std::pair<uint32_t, MBScanKey>> scanSubscriptions;
    std::vector<uint32_t> scanUnsubscribed;
    std::vector<std::pair<uint32_t, MBWriteKey>> writeSubscriptions;
    std::vector<uint32_t> writeUnsubscribed;
};
