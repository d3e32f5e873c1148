#pragma once
// The remote write blocks (WAV, WDV): write a value of their device to a block elsewhere, by point
// address, or to a Modbus register or coil through the comm port's write manager; only while enabled,
// only when the value moved by the deadband, and not more often than the interval.

#include <cstdint>

#include "project_model/PointAddress.h"
#include "runtime/LiveIds.h"
#include "runtime/MBWriteMgr.h"
#include "runtime/sim/SimBlockSite.h"
#include "tools/tools_src/StatusText.h"

class RTdata;

class OVWRVblkImpl : public SimBlkImpl {
public:
    // Binds the target and, for a Modbus target, subscribes to the write manager; a target that
    // cannot be served leaves the block unbound with the reason noted on the site.
    OVWRVblkImpl(const SimBlockSite& site, RTdata* rt);  // rt: never null
    ~OVWRVblkImpl() override;

    // Returns false always.
    bool Execute(float* values) override;

    bool Resolved() const { return resolved_; }
    const char* Label() const { return label_; }
    const MBWriteKey& WriteKey() const { return writeKey_; }

private:
    void Disable(float* values);
    // The write itself: the status of the request, or `pending` when none was made (*requested false).
    StatusText Write(float v, const StatusText& pending, bool* requested);

    RTdata* rt_;
    LiveId id_{this};
    bool resolved_ = false;
    PointAddress target_;
    MBWriteKey writeKey_;
    SimBlkInput valueToWrite_;
    SimBlkInput enable_;
    SimBlkInput deadband_;
    SimBlkInput interval_;
    uint32_t intervalUnits_ = 2;
    bool ownProtocol_ = true;
    int32_t formatCode_ = 0;
    bool force_ = true;
    char label_[256] = {};
    float lastWritten_ = kSimNoValue;
    uint64_t lastWriteMs_ = 0;  // steady count of the last write
    bool writeDone_ = false;
};
