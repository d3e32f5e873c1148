#pragma once
// The remote read blocks (RAV, RDV): show a value that lives elsewhere, a block of another device
// reached by point address or a Modbus register read by the comm port's scan manager, and fall back
// to a default value when nothing fresh has come for longer than a maximum age.

#include <cstdint>
#include <mutex>

#include "project_model/PointAddress.h"
#include "runtime/LiveIds.h"
#include "runtime/MBScanMgr.h"
#include "runtime/sim/SimBlockSite.h"
#include "tools/tools_src/StatusText.h"

class RTdata;

class OVRVBlkImpl : public SimBlkImpl {
public:
    // Binds the target and, for a Modbus target, subscribes to its register; a target that cannot be
    // served leaves the block unbound with the reason noted on the site.
    OVRVBlkImpl(const SimBlockSite& site, RTdata* rt);  // rt: never null
    ~OVRVBlkImpl() override;

    bool Execute(float* values) override;
    // A local set: remote values are not shown again until one newer than the set arrives.
    void SetValue(float v) override;
    bool SetValueIfSettable(float v) override;
    float GetValue() override;

    bool Resolved() const { return resolved_; }
    const char* Label() const { return label_; }
    const MBScanKey& ScanKey() const { return scanKey_; }

private:
    struct Fetched {
        StatusText status;
        float value = 0.0f;
        uint64_t time = 0;
        int32_t age = 0;
    };
    void WorkOutMaximumAge(const float* values);
    // Reads the remote value and its age at `steadyNow` (steady count in 100-ns units).
    Fetched Fetch(float* values, int64_t steadyNow);

    RTdata* rt_;
    LiveId id_{this};
    bool resolved_ = false;
    PointAddress target_;
    std::mutex lock_;
    MBScanKey scanKey_;
    SimBlkInput defaultValue_;
    SimBlkInput maximumAge_;
    bool maximumAgeFollowsBlock_ = false;
    uint32_t maximumAgeUnits_ = 2;
    bool setLocally_ = true;
    // Times on the steady count, in 100-ns units: ages count from them, so a clock set forward does
    // not make a value stale at once, nor one set back keep it fresh.
    int64_t setAt_ = 0;  // the local set
    bool ownProtocol_ = true;
    int32_t maximumAgeSeconds_ = static_cast<int32_t>(0x80000002u);
    int32_t errorCount_ = 10;
    char label_[256] = {};
    bool staleReportArmed_ = true;
    uint64_t valueTime_ = 0;   // the remote value's own stamp (wall time)
    int64_t valueBornAt_ = 0;  // when that value was new: its arrival less the age its stamp gave it then
};
