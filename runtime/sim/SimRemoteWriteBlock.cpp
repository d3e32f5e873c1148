/*
 * Sends a value of the device to a remote block or Modbus target when the enable, deadband and
 * interval inputs allow it. A point address write is settled within the step. A Modbus write is
 * handed to the write manager, and later steps poll its state until it is done; only then do
 * value_ and the interval's start move. force_ skips the poll, deadband and interval for the first
 * write, after a disable and after a failed request.
 */
#include "runtime/sim/SimRemoteWriteBlock.h"

#include <cmath>

#include "project_model/RemoteBlocks.h"
#include "runtime/RTdata.h"
#include "runtime/sim/SimRemoteTarget.h"
#include "runtime/sim/SimStopwatch.h"
#include "tools/tools_src/Clock.h"
#include "tools/tools_src/TextBasics.h"
#include "transports/modbus/ModbusValues.h"

OVWRVblkImpl::OVWRVblkImpl(const SimBlockSite& site, RTdata* rt)
    : SimBlkImpl(site.Index(), site.Def(), kSimNoValue), rt_(rt) {
    auto* def = static_cast<WRVFncBlkDef*>(site.Def());
    const RemoteInput& remote = def->remote;
    lastWriteMs_ = ActiveClock().SteadyMs();
    valueToWrite_ = site.Input(def->input1);
    enable_ = site.Input(def->input2);
    deadband_ = site.Input(def->input3);
    interval_ = site.Input(def->input4);
    intervalUnits_ = static_cast<uint32_t>(def->input4.kind);
    ownProtocol_ = remote.sourceKind == 0;
    formatCode_ = def->valueFormat.formatIndex;

    resolved_ = BindRemotePoint(site.Device(), remote, &target_);
    if (ownProtocol_) {
        FormatText(label_, sizeof(label_), "OV-WRV %s.(%d).(%d)", target_.commName, target_.deviceAddress,
                   target_.blockNumber);
        return;
    }

    resolved_ = false;
    writeKey_.device = remote.device;
    // Modbus function 5 writes a single coil, function 6 a single register.
    writeKey_.function = def->GetType() == kBlockWDV ? 5 : 6;
    writeKey_.mbRegister = static_cast<int32_t>(remote.mbRegister);
    writeKey_.formatCode = formatCode_;
    FormatText(writeKey_.comm, sizeof(writeKey_.comm), "%s", remote.comm);
    FormatText(label_, sizeof(label_), "MB-WRV %s.(%d).(%d)", remote.comm, remote.device,
               static_cast<int>(remote.mbRegister));
    StatusText why;
    if (!CheckModbusTarget(remote, label_, &why)) {
        site.NoteLimit("%s", why.text);
        return;
    }
    resolved_ = true;
    rt_->MBWriteSubscribe(id_.Get(), &writeKey_);
}

OVWRVblkImpl::~OVWRVblkImpl() {
    // Matches the constructor, which subscribes only for a Modbus target that passed its check.
    if (!ownProtocol_ && resolved_) rt_->MBWriteUnsubscribe(id_.Get(), writeKey_);
}

void OVWRVblkImpl::Disable(float* values) {
    values[index_] = kSimNoValue;
    value_ = kSimNoValue;
    // Forgetting the last value lets the same value be sent again once the block is enabled.
    lastWritten_ = kSimNoValue;
    writeDone_ = false;
    force_ = true;  // the next write ignores the interval
}

StatusText OVWRVblkImpl::Write(float v, const StatusText& pending, bool* requested) {
    StatusText status;
    *requested = true;
    if (ownProtocol_) {
        status = rt_->SetValue(v, target_);
        if (status.code == 0) {
            lastWriteMs_ = ActiveClock().SteadyMs();
            value_ = v;
        }
        return status;
    }
    // This value was already handed over, so it is not queued twice; the caller gets the state of
    // that earlier request instead.
    if (v == lastWritten_) {
        *requested = false;
        return pending;
    }
    lastWritten_ = v;
    writeDone_ = false;
    // The detour through int16_t keeps the sign when the value is widened: -5 is passed on as
    // 0xFFFFFFFB.
    const int32_t raw = static_cast<int16_t>(ScaleToRegister(v, RegisterScaleOf(formatCode_)));
    status = rt_->MBWriteSetValue(static_cast<uint32_t>(raw), &writeKey_);
    // The value was not handed over: nothing is on its way, so the next step asks again.
    if (status.code != 0) lastWritten_ = kSimNoValue;
    return status;
}

bool OVWRVblkImpl::Execute(float* values) {
    if (hold_) return WriteValue(values);
    if (!resolved_) return false;
    float enable = 0.0f;
    const bool enableSet = enable_.Read(values, &enable);
    // Only a readable zero disables the block. An unreadable enable falls through to the check
    // below, which keeps the current value and sends nothing.
    if (enableSet && enable == 0.0f) {
        Disable(values);
        return false;
    }
    float v = 0.0f;
    float deadband = 0.0f;
    float interval = 0.0f;
    if (!enableSet || !valueToWrite_.Read(values, &v) || !deadband_.Read(values, &deadband) ||
        !interval_.Read(values, &interval))
        return WriteValue(values);
    const int32_t intervalSeconds = RemoteSecondsInUnit(interval, intervalUnits_);

    StatusText pending(0, "%s", "");
    if (!force_) {
        if (!ownProtocol_ && !writeDone_) {
            uint8_t done = 0;
            uint64_t time = 0;
            pending = rt_->MBWriteGetState(&done, &time, &writeKey_);
            if (pending.code == 0) {
                // Until the write is done, value_ stays at the last confirmed value, so the
                // deadband below compares against what the target is known to have taken.
                writeDone_ = done != 0;
                if (writeDone_) {
                    // Learnt now, written at most one scan cycle ago.
                    lastWriteMs_ = ActiveClock().SteadyMs();
                    value_ = lastWritten_;
                    values[index_] = lastWritten_;
                }
            }
        }
        // With value_ at 20, v at 20.25 and a deadband of 0.5, 25 is less than 50 and nothing is
        // sent; at 20.5 the write may go out. A deadband of 0 holds nothing back, not even an
        // unchanged value.
        if (std::fabs(value_ * 100.0f - v * 100.0f) < deadband * 100.0f) return false;
        // The interval runs on the steady count: a wall clock set back never holds the writes.
        if (SecondsBetween(lastWriteMs_, ActiveClock().SteadyMs()) < intervalSeconds) return false;
    }

    bool requested = false;
    const StatusText status = Write(v, pending, &requested);
    if (status.code == 0) {
        force_ = false;
        // For a Modbus write just handed over, this still shows the earlier confirmed value; the
        // new one appears when the poll finds it done.
        values[index_] = value_;
        return false;
    }
    // A write that failed is made again at the next step, whatever the deadband and interval.
    if (requested) force_ = true;
    values[index_] = kSimNoValue;
    PostMsg(kMsgWarningReport, "%s %s", label_, status.text);
    return false;
}
