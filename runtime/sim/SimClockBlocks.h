#pragma once
// The simulated blocks that take their value from the local clock or from the simulation itself: one
// field of the date and time (RTC), a weekly quarter-hour program (CLK), a daily on/off window per
// weekday (SCH), and the device diagnostics (SYS, and its variant for devices of type 14).

#include "runtime/sim/SimBlockSite.h"
#include "runtime/sim/SimStopwatch.h"
#include "tools/tools_src/FileTime.h"

class RTCSimBlkImpl : public SimComputingBlk {
public:
    explicit RTCSimBlkImpl(const SimBlockSite& site);

protected:
    bool Step(float* values) override;

private:
    uint32_t selector_ = 0;
};

class CLKFncBlkDef;

// The local time is read again on every 22nd step only; the program is chosen again whenever the
// weekday of the time read differs from the one it was chosen for, so a new day runs its own program.
class CLKSimBlkImpl : public SimComputingBlk {
public:
    explicit CLKSimBlkImpl(const SimBlockSite& site);

protected:
    bool Step(float* values) override;

private:
    void ChooseProgram();

    CLKFncBlkDef* def_;
    SYSTEMTIME now_{};
    int32_t program_ = -1;
    int32_t programDay_ = -1;
    int32_t steps_ = 0;
};

class SCHSimBlkImpl : public SimComputingBlk {
public:
    explicit SCHSimBlkImpl(const SimBlockSite& site);

protected:
    bool Step(float* values) override;

private:
    int32_t start_[7] = {};
    int32_t stop_[7] = {};
    SYSTEMTIME now_{};
    int32_t day_ = 0;
    int32_t steps_ = 22;
};

// `kirrel`: the variant of devices of type 14 (its own figures for selectors 3 and 4 and above).
class SYSSimBlkImpl : public SimComputingBlk {
public:
    SYSSimBlkImpl(const SimBlockSite& site, bool kirrel);

protected:
    bool Step(float* values) override;

private:
    float Figure(float stepMs) const;

    bool kirrel_;
    int32_t selector_ = 0;
    int32_t address_ = 0;
    SimStopwatch stopwatch_;
    float average_;
    float largest_ = 0.0f;
};

// Monday = 0 .. Sunday = 6 from the system's Sunday = 0 numbering.
inline int32_t MondayFirstWeekday(uint16_t systemWeekday) {
    return systemWeekday == 0 ? 6 : systemWeekday - 1;
}
