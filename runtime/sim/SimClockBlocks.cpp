/*
 * Computes the values of the clock-driven blocks and of the diagnostics block. Each constructor
 * takes its settings from the definition, and `Step` then derives the value and writes it to the
 * block's slot. The weekly program and the daily window work from a stored time refreshed through
 * `CountRefreshStep`, whereas the date and time field reads the clock on each computed step. A
 * held block skips `Step`, so its refresh counter and its step statistics stand still meanwhile.
 */
#include "runtime/sim/SimClockBlocks.h"

#include "project_model/DataBlocks.h"
#include "project_model/DeviceDef.h"
#include "project_model/ValueBlocks.h"
#include "tools/tools_src/FileUtils.h"

namespace {

// The clock-driven blocks read the time again only on every 22nd step (counter above 20).
bool CountRefreshStep(int32_t& steps) {
    // From 0, the calls that see 0 to 20 return false and the 22nd, seeing 21, returns true and
    // restarts the count. A counter that starts above 20 refreshes on its first call.
    const int32_t old = steps++;
    if (old <= 20) return false;
    steps = 0;
    return true;
}

float TimeField(const SYSTEMTIME& t, uint32_t selector) {
    switch (selector) {
        case 0:
            return t.wYear;
        case 1:
            return t.wMonth;
        case 2:
            return t.wDay;
        case 3:
            return t.wHour;
        case 4:
            return t.wMinute;
        case 5:
            return t.wSecond;
        case 6:
            return t.wDayOfWeek;
        case 7:
            // Minute of the day: 13:50 gives 830.
            return static_cast<float>(t.wHour * 60 + t.wMinute);
        case 8:
            return static_cast<float>(t.wHour * 3600 + t.wMinute * 60 + t.wSecond);
        default:
            return 0.0f;
    }
}

}  // namespace

RTCSimBlkImpl::RTCSimBlkImpl(const SimBlockSite& site) : SimComputingBlk(site.Index(), site.Def()) {
    selector_ = static_cast<RTCFncBlkDef*>(site.Def())->timeField;
}

bool RTCSimBlkImpl::Step(float* values) {
    SYSTEMTIME now;
    GetLocalTimeNow(&now);
    value_ = TimeField(now, selector_);
    return WriteValue(values);
}

CLKSimBlkImpl::CLKSimBlkImpl(const SimBlockSite& site)
    : SimComputingBlk(site.Index(), site.Def()), def_(static_cast<CLKFncBlkDef*>(site.Def())) {
    // Read here because the first refresh comes only on the 22nd step; the steps before it use
    // this time.
    GetLocalTimeNow(&now_);
    ChooseProgram();
}

void CLKSimBlkImpl::ChooseProgram() {
    programDay_ = MondayFirstWeekday(now_.wDayOfWeek);
    program_ = -1;
    // There is no early exit, so when several programs include the day the last one wins; with
    // none, -1 stays and the output is off.
    for (int32_t p = 0; p < 7; ++p)
        if (def_->entries[p].days[programDay_]) program_ = p;
}

bool CLKSimBlkImpl::Step(float* values) {
    if (CountRefreshStep(steps_)) {
        GetLocalTimeNow(&now_);
        if (MondayFirstWeekday(now_.wDayOfWeek) != programDay_) ChooseProgram();
    }
    value_ = 0.0f;
    if (program_ >= 0) {
        // Quarter hours count from midnight: 13:50 gives 52 + 3 = 55, and 23:59 gives the last,
        // 95.
        const int32_t quarter = now_.wHour * 4 + now_.wMinute / 15;
        value_ = OnOff(def_->entries[program_].quarterHours[quarter] != 0);
    }
    return WriteValue(values);
}

SCHSimBlkImpl::SCHSimBlkImpl(const SimBlockSite& site) : SimComputingBlk(site.Index(), site.Def()) {
    const auto* def = static_cast<SCHFncBlkDef*>(site.Def());
    for (int d = 0; d < 7; ++d) {
        start_[d] = def->onMinute[d];
        stop_[d] = def->offMinute[d];
    }
}

bool SCHSimBlkImpl::Step(float* values) {
    // `steps_` starts at 22, so the first step already reads the time and sets the day before they
    // are used.
    if (CountRefreshStep(steps_)) {
        LocalTimeFromUtcNow(&now_);
        day_ = MondayFirstWeekday(now_.wDayOfWeek);
    }
    const int32_t minute = now_.wHour * 60 + now_.wMinute;
    // Both ends are included: 480 to 1020 is on from 08:00 to the end of minute 17:00. A start
    // later than its stop matches no minute.
    value_ = OnOff(start_[day_] <= minute && minute <= stop_[day_]);
    return WriteValue(values);
}

SYSSimBlkImpl::SYSSimBlkImpl(const SimBlockSite& site, bool kirrel)
    : SimComputingBlk(site.Index(), site.Def()),
      kirrel_(kirrel),
      selector_(static_cast<SYSFncBlkDef*>(site.Def())->diagIndex),
      address_(site.Device()->GetAddress()),
      average_(kirrel ? 0.0f : -1.0f) {}

float SYSSimBlkImpl::Figure(float stepMs) const {
    switch (selector_) {
        case 0:
            return static_cast<float>(address_);
        case 1:
            return average_;
        case 2:
            return largest_;
        case 3:
            return kirrel_ ? static_cast<float>(PrivateBytesSinceStart()) / 1000.0f : stepMs / 1000.0f;
        case 4:
            return kirrel_ ? 0.0f : 1.0f;
        case 5:
        case 6:
        case 7:
            return 0.0f;
        default:
            // Returning the current value leaves it unchanged, as `Step` assigns the result back.
            return kirrel_ ? 0.0f : value_;
    }
}

bool SYSSimBlkImpl::Step(float* values) {
    const float stepMs = static_cast<float>(stopwatch_.ElapsedSeconds(true) * 1000.0);
    if (stepMs > largest_) largest_ = stepMs;
    // -1 marks an average with no sample yet. A first step of 40 ms then gives 40 and a next one
    // of 20 ms gives 30; the variant starts from 0, so its first 40 ms gives 20.
    if (!kirrel_ && average_ == -1.0f) average_ = stepMs;
    average_ = (average_ + stepMs) * 0.5f;
    value_ = Figure(stepMs);
    return WriteValue(values);
}
