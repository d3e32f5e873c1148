/*
 * Shows a remote value in a block's slot of the value array and replaces it with a default once it
 * is too old. The constructor either binds a point address or subscribes to a Modbus register.
 * Each Execute then works out the maximum age, fetches value, stamp and age, reports errors and
 * staleness, and takes the value only when its stamp has changed. A local set holds remote values
 * back until a newer one arrives. Execute and the value accessors share the state under lock_.
 */
#include "runtime/sim/SimRemoteReadBlock.h"

#include <algorithm>
#include <cmath>

#include "project_model/RemoteBlocks.h"
#include "runtime/RTdata.h"
#include "runtime/sim/SimRemoteTarget.h"
#include "tools/tools_src/Clock.h"
#include "tools/tools_src/TextBasics.h"
#include "transports/modbus/ModbusFunctions.h"
#include "transports/modbus/ModbusValues.h"

namespace {

// Must equal the initial value of maximumAgeSeconds_ in the header; otherwise WorkOutMaximumAge
// would return before ever reading a constant input.
constexpr int32_t kMaximumAgeNotWorkedOut = static_cast<int32_t>(0x80000002u);
constexpr int32_t kReportReset = 10;

// The steady count in 100-ns units, the unit of wall stamps.
int64_t SteadyTicks(Clock& clock) {
    // One millisecond is 10,000 units, so 1,500 ms becomes 15,000,000.
    return static_cast<int64_t>(clock.SteadyMs()) * 10000;
}

int32_t RoundedAge(double seconds) {
    const double rounded = std::round(seconds);
    // The comparison is negated so that NaN also lands here; converting NaN or an out-of-range
    // double to an integer is undefined.
    if (!(rounded > -2147483648.0)) return static_cast<int32_t>(-2147483647 - 1);
    if (rounded > 2147483647.0) return 2147483647;
    return static_cast<int32_t>(rounded);
}

}  // namespace

OVRVBlkImpl::OVRVBlkImpl(const SimBlockSite& site, RTdata* rt)
    : SimBlkImpl(site.Index(), site.Def()), rt_(rt) {
    auto* def = static_cast<RVFncBlkDef*>(site.Def());
    const RemoteInput& remote = def->remote;
    // The block starts as if set locally (setLocally_ is initially true), so until a remote value
    // takes over its age counts from construction.
    setAt_ = SteadyTicks(ActiveClock());
    maximumAge_ = site.Input(def->input1);
    maximumAgeUnits_ = static_cast<uint32_t>(def->input1.kind);
    maximumAgeFollowsBlock_ = maximumAge_.kind == SimBlkInput::kReference;
    defaultValue_ = site.Input(def->input2);
    ownProtocol_ = remote.sourceKind == 0;
    const bool digital = def->GetType() == kBlockRDV;

    if (remote.sourceKind == 0) {
        FormatText(label_, sizeof(label_), "OV-NetParam(%s,Dev(%d),%s)", remote.comm, remote.device,
                   remote.block);
    } else if (remote.sourceKind == 1) {
        FormatText(label_, sizeof(label_), "MB-NetParam(%s,Dev(%d),MBFnuc(%d) Reg(%d))", remote.comm,
                   remote.device, static_cast<int>(remote.function), static_cast<int>(remote.mbRegister));
    } else {
        FormatText(label_, sizeof(label_), "UDEF-NetParam(%s,Dev(%d))", remote.comm, remote.device);
    }

    resolved_ = BindRemotePoint(site.Device(), remote, &target_);
    if (ownProtocol_) return;

    // For a Modbus source the point binding does not count. resolved_ turns true only just before
    // the subscription, and the destructor relies on it to unsubscribe exactly what was
    // subscribed.
    resolved_ = false;
    scanKey_.device = remote.device;
    // A function of 0 leaves the choice to the block type: discrete inputs for a digital block,
    // holding registers otherwise.
    scanKey_.function = remote.function != 0
                            ? static_cast<int32_t>(remote.function)
                            : (digital ? kModbusReadDiscreteInputs : kModbusReadHoldingRegisters);
    scanKey_.mbRegister = static_cast<int32_t>(remote.mbRegister);
    scanKey_.formatCode = def->valueFormat.formatIndex;
    FormatText(scanKey_.comm, sizeof(scanKey_.comm), "%s", remote.comm);
    scanKey_.registerFlag = remote.netFlag;

    StatusText why;
    if (!CheckModbusTarget(remote, label_, &why)) {
        site.NoteLimit("%s", why.text);
        return;
    }
    // Only the read functions are sent to read a value; a write function here would write the device.
    if (!IsMBReadFunction(scanKey_.function)) {
        site.NoteLimit("%s is not connected: Modbus function %d does not read; use function 1, 2, 3 or 4.",
                       label_, static_cast<int>(scanKey_.function));
        return;
    }
    resolved_ = true;
    rt_->MBScanSubscribe(id_.Get(), &scanKey_);
}

OVRVBlkImpl::~OVRVBlkImpl() {
    if (!ownProtocol_ && resolved_) rt_->MBScanUnsubscribe(id_.Get(), scanKey_);
}

void OVRVBlkImpl::WorkOutMaximumAge(const float* values) {
    // A constant age is worked out once; an age that refers to another block is read again at each
    // step. An unreadable input gives the unlimited age.
    if (maximumAgeSeconds_ != kMaximumAgeNotWorkedOut && !maximumAgeFollowsBlock_) return;
    float age = 0.0f;
    maximumAgeSeconds_ =
        maximumAge_.Read(values, &age) ? RemoteSecondsInUnit(age, maximumAgeUnits_) : kRemoteUnlimitedSeconds;
}

OVRVBlkImpl::Fetched OVRVBlkImpl::Fetch(float* values, int64_t steadyNow) {
    Fetched f;
    if (ownProtocol_) {
        f.status = rt_->GetValue(&f.value, &f.time, target_);
    } else {
        uint32_t raw = 0;
        f.status = rt_->MBScanGetValue(&raw, &f.time, &scanKey_);
        if (f.status.code == 0)
            f.value = ScaleFromRegister(RegisterScaleOf(scanKey_.formatCode), static_cast<int32_t>(raw));
    }
    // A failed read brings nothing: the block keeps its value and its value time.
    if (f.status.code != 0) {
        // With the old stamp handed back, Execute finds no new value and returns before it changes
        // anything more.
        f.time = valueTime_;
        f.value = value_;
    }
    // The age is that of the value taken earlier or of the local set, not of the one just read,
    // because Execute moves valueBornAt_ only after this call.
    f.age = RoundedAge(static_cast<double>(steadyNow - (setLocally_ ? setAt_ : valueBornAt_)) /
                       static_cast<double>(kFileTimeUnitsPerSecond));
    float fallback = 0.0f;
    // The default goes straight into the value array, since Execute may return early on an
    // unchanged stamp. Without a readable default the old value stays.
    if (f.age > maximumAgeSeconds_ && defaultValue_.Read(values, &fallback)) {
        value_ = fallback;
        values[index_] = fallback;
        f.value = fallback;
    }
    return f;
}

bool OVRVBlkImpl::Execute(float* values) {
    std::lock_guard<std::mutex> guard(lock_);
    if (hold_) return WriteValue(values);
    if (!resolved_) return false;
    WorkOutMaximumAge(values);
    Clock& clock = ActiveClock();
    const uint64_t wallNow = clock.NowFileTime();
    const int64_t steadyNow = SteadyTicks(clock);
    const Fetched f = Fetch(values, steadyNow);

    if (f.status.code == 0) {
        // Starting from 10, the first failure after a success is reported at once. The count then
        // restarts at 0, so ten failures stay silent and the eleventh is reported.
        errorCount_ = kReportReset;
    } else if (errorCount_++ >= kReportReset) {
        PostMsg(kMsgWarningReport, "%s %s  age:%d", label_, f.status.text, f.age);
        errorCount_ = 0;
    }

    if (f.age > maximumAgeSeconds_) {
        // One report is made for each stale spell; the flag is armed again when the age is back
        // within the limit.
        if (staleReportArmed_) {
            PostMsg(kMsgWarningReport, "%s Set to default Age:%d MaxAge:%d", label_, f.age,
                    maximumAgeSeconds_);
            staleReportArmed_ = false;
        }
    } else {
        staleReportArmed_ = true;
    }

    if (f.time == valueTime_) return false;
    // A value stamped 5 s ago is born at steadyNow less 50,000,000 units. A stamp ahead of the
    // wall clock gives a negative difference, which the max turns into an age of zero.
    valueTime_ = f.time;
    // A value is as old as its stamp says when it arrives (never younger than new), and ages on the
    // steady count from then on.
    valueBornAt_ = steadyNow - std::max<int64_t>(0, static_cast<int64_t>(wallNow - f.time));
    if (!setLocally_) {
        const bool changed = settable_ && !(values[index_] == f.value);
        value_ = f.value;
        values[index_] = value_;
        return changed;
    }
    // The newer value only ends the local set here; the value array is written when a later stamp
    // arrives.
    if (valueBornAt_ > setAt_) setLocally_ = false;
    return false;
}

void OVRVBlkImpl::SetValue(float v) {
    std::lock_guard<std::mutex> guard(lock_);
    if (setLocally_) return;
    PostMsg(kMsgInfo, "rvSETV %f", static_cast<double>(v));
    value_ = v;
    setLocally_ = true;
    setAt_ = SteadyTicks(ActiveClock());
}

bool OVRVBlkImpl::SetValueIfSettable(float v) {
    std::lock_guard<std::mutex> guard(lock_);
    return SimBlkImpl::SetValueIfSettable(v);
}

float OVRVBlkImpl::GetValue() {
    std::lock_guard<std::mutex> guard(lock_);
    return value_;
}
