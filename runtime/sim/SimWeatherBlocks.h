#pragma once
// The weather blocks: one field of a location's current conditions (WV) or of one day of its forecast
// (WFV), read from the location's shared weather manager at every step.

#include "runtime/sim/SimBlockSite.h"

struct WeatherCurrentRecord;
struct WeatherForecastRecord;
struct WeatherMgrEntry;

// The shared part: the manager entry, held from construction to destruction.
class SimWeatherBlk : public SimBlkImpl {
public:
    ~SimWeatherBlk() override;

    bool Execute(float* values) override;
    void AwaitInputs(uint64_t deadlineMs, const std::function<bool()>& stopped) override;

    bool Registered() const { return entry_ != nullptr; }

protected:
    // `enabled`: the definition's flag; only an enabled block takes the location's manager.
    SimWeatherBlk(const SimBlockSite& site, const char* location, bool enabled);
    // The field the block shows, from the manager's records.
    virtual float Read(WeatherMgrEntry* entry) = 0;

    uint32_t selector_ = 0;

private:
    WeatherMgrEntry* entry_ = nullptr;
};

class rtWVBlkImpl : public SimWeatherBlk {
public:
    explicit rtWVBlkImpl(const SimBlockSite& site);

protected:
    float Read(WeatherMgrEntry* entry) override;
};

class rtWFVBlkImpl : public SimWeatherBlk {
public:
    explicit rtWFVBlkImpl(const SimBlockSite& site);

protected:
    float Read(WeatherMgrEntry* entry) override;

private:
    uint32_t day_ = 0;
};

// Field `selector` of the records, as the blocks read them; 0 for an unknown selector or day.
float CurrentWeatherField(const WeatherCurrentRecord& record, uint32_t selector);
float ForecastWeatherField(const WeatherForecastRecord& record, uint32_t selector, uint32_t day);
