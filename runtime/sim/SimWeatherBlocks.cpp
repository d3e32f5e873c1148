/*
 * Shows one field of a location's weather as a block value. An enabled block acquires the
 * location's manager entry on construction and releases it on destruction, while a disabled one
 * keeps a null entry and writes its value unchanged. AwaitInputs does the waiting ahead of the
 * step, and Execute then only polls and lets the derived class's Read pick the field through the
 * selector tables.
 */
#include "runtime/sim/SimWeatherBlocks.h"

#include <algorithm>

#include "project_model/ValueBlocks.h"
#include "runtime/WeatherMgr.h"
#include "tools/tools_src/Clock.h"

float CurrentWeatherField(const WeatherCurrentRecord& record, uint32_t selector) {
    // Selector -> value number (1..8); 0 is the condition code.
    static const int kField[9] = {1, 2, 5, 0, 3, 4, 7, 8, 6};
    if (selector >= 9) return 0.0f;
    // Selector 2 maps to 5 and reads values[4], while selector 3 reads the condition code.
    const int field = kField[selector];
    return field == 0 ? static_cast<float>(record.condition) : record.values[field - 1];
}

float ForecastWeatherField(const WeatherForecastRecord& record, uint32_t selector, uint32_t day) {
    // Selector -> series number (1..6); 0 is the condition code.
    static const int kSeries[7] = {2, 3, 0, 1, 5, 6, 4};
    if (selector >= 7 || day >= 3) return 0.0f;
    // Selector 4 on day 1 maps to series 5 and reads series[4][1].
    const int series = kSeries[selector];
    return series == 0 ? static_cast<float>(record.condition[day]) : record.series[series - 1][day];
}

SimWeatherBlk::SimWeatherBlk(const SimBlockSite& site, const char* location, bool enabled)
    : SimBlkImpl(site.Index(), site.Def()) {
    if (enabled) entry_ = acquireWeatherMgr(location);
}

SimWeatherBlk::~SimWeatherBlk() {
    if (entry_) releaseWeatherMgr(entry_);
}

void SimWeatherBlk::AwaitInputs(uint64_t deadlineMs, const std::function<bool()>& stopped) {
    if (!entry_) return;
    // In short slices, so that a stop is seen at once.
    for (uint64_t now = ActiveClock().SteadyMs(); now < deadlineMs && !stopped();
         now = ActiveClock().SteadyMs()) {
        // With 120 ms left the waits are at most 50, 50 and 20 ms, with stopped() asked before
        // each one.
        if (entry_->manager->WaitInitFor(static_cast<uint32_t>(std::min<uint64_t>(deadlineMs - now, 50))))
            return;
    }
}

// The step never waits: the port thread waited for the weather before it took its locks.
bool SimWeatherBlk::Execute(float* values) {
    // A zero timeout only asks whether the manager is ready, and until then the value is 0. A held
    // block keeps its value.
    if (!hold_ && entry_) value_ = entry_->manager->WaitInitFor(0) ? Read(entry_) : 0.0f;
    return WriteValue(values);
}

rtWVBlkImpl::rtWVBlkImpl(const SimBlockSite& site)
    : SimWeatherBlk(site, static_cast<WVFncBlkDef*>(site.Def())->location,
                    static_cast<WVFncBlkDef*>(site.Def())->flag != 0) {
    selector_ = static_cast<WVFncBlkDef*>(site.Def())->selector;
}

float rtWVBlkImpl::Read(WeatherMgrEntry* entry) {
    return CurrentWeatherField(entry->manager->GetCurrent(nullptr), selector_);
}

rtWFVBlkImpl::rtWFVBlkImpl(const SimBlockSite& site)
    : SimWeatherBlk(site, static_cast<WFVFncBlkDef*>(site.Def())->location,
                    static_cast<WFVFncBlkDef*>(site.Def())->flag != 0) {
    auto* def = static_cast<WFVFncBlkDef*>(site.Def());
    selector_ = def->selector;
    day_ = def->selector2;
}

float rtWFVBlkImpl::Read(WeatherMgrEntry* entry) {
    return ForecastWeatherField(entry->manager->GetForecast(nullptr), selector_, day_);
}
