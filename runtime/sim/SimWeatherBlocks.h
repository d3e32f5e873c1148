#pragma once
// The weather blocks: one field of a location's current conditions (WV) or of one day of its forecast
// (WFV), read from the location's shared weather manager at every step.

#include "runtime/sim/SimBlockSite.h"

struct WeatherCurrentRecord;
struct WeatherForecastRecord;
struct WeatherMgrEntry;

// The shared part: the manager entry held from construction to destruction, name, value and hold.
class SimWeatherBlk : public RtSimBlk {
public:
    ~SimWeatherBlk() override;

    bool Execute(float* values) override;
    void SetValue(float v) override { value_ = v; }
    float GetValue() override { return value_; }
    const char* GetName() override { return name_; }
    bool GetNameValue(const char**, float*) override { return false; }
    bool SetValueIfSettable(float) override { return false; }
    uint8_t SetHold(uint8_t hold) override { return hold_ = hold; }
    void Reset() override {}

    bool Registered() const { return entry_ != nullptr; }

protected:
    // `enabled`: the definition's flag; only an enabled block takes the location's manager.
    SimWeatherBlk(const SimBlockSite& site, const char* location, bool enabled);
    // The field the block shows, from the manager's records.
    virtual float Read(WeatherMgrEntry* entry) = 0;

    uint32_t selector_ = 0;

private:
    int32_t index_;
    float value_ = 0.0f;
    WeatherMgrEntry* entry_ = nullptr;
    char name_[64] = {};
    uint8_t hold_ = 0;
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
