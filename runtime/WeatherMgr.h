#pragma once
// The weather of one location for the weather blocks: a manager with its own thread fetches the
// current conditions and the forecast from the cloud weather server, keeps them, caches them in two
// side files ("<location>_wc.bin", "<location>_wf.bin") and fetches again every 720 s, sooner after
// failures (18 s x n for the n-th failure in a row up to the fifth, then 1440 s). Blocks naming the
// same location (letter case ignored) share one manager through a process-wide registry.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "cloud/clients/CloudWeatherClient.h"
#include "tools/tools_src/CThread.h"
#include "tools/tools_src/MsgBase.h"
#include "tools/tools_src/StatusText.h"
#include "tools/tools_src/WaitableEvent.h"

class WeatherMgr {
public:
    virtual ~WeatherMgr() = default;
    virtual WeatherCurrentRecord GetCurrent(const char** error) = 0;
    virtual WeatherForecastRecord GetForecast(const char** error) = 0;
    virtual std::string GetLocation(const char** error) = 0;
    // Whether the first pass (cache or first fetch) is done; waits up to 6000 ms for it.
    virtual bool WaitInit(const char** error) = 0;
    // The same, waiting up to `ms` (0: only asks).
    virtual bool WaitInitFor(uint32_t ms) = 0;
    // Asks the manager's thread to end without waiting for it: a fetch under way runs to its end.
    virtual void RequestStop() = 0;
    // True once its thread has ended, waiting up to `realMs`.
    virtual bool WaitStopped(uint32_t realMs) = 0;
};

inline constexpr uint32_t kWeatherFetchAgainMs = 7200000;
inline constexpr uint32_t kWeatherRetryStepMs = 180000;
inline constexpr uint32_t kWeatherRetryLongMs = 14400000;
inline constexpr double kWeatherCacheMaxAgeSeconds = 7200.0;
inline constexpr uint32_t kWeatherInitWaitMs = 6000;

class WeatherMgrImpl final : public MsgBase,
                             public ErrorHandler,
                             public WeatherMgr,
                             public ConnectionsParent,
                             public CThread {
public:
    WeatherMgrImpl(const char* location, const char* serverHost, uint16_t port = kCloudWeatherPort,
                   NetTransactionCodec* codec = DefaultNetTransactionCodec());
    ~WeatherMgrImpl() override;

    WeatherCurrentRecord GetCurrent(const char** error) override;
    WeatherForecastRecord GetForecast(const char** error) override;
    std::string GetLocation(const char** error) override;
    bool WaitInit(const char** error) override;
    bool WaitInitFor(uint32_t ms) override;
    void RequestStop() override;
    bool WaitStopped(uint32_t realMs) override;

    SHPSocket* CreateSHPSocket(const char* host, uint16_t port, const char** err) override;
    qdUdp* CreateUdpSocket(uint16_t port) override;

    // The wait the thread is in now, in ms (0 while it is not waiting); lets a caller follow the timing.
    uint32_t WaitingMs() const { return waitingMs_.load(); }

private:
    uint32_t Run() override;
    void FirstPass();
    // 0 success, 2 failure (the client's status is kept as the failure's text).
    int32_t Fetch();
    uint32_t NextWaitMs();
    // Waits `ms` on the active clock; true when a stop was asked for.
    bool WaitForStop(uint32_t ms);
    std::string CacheName(const char* kind) const;

    char location_[64] = {};
    std::atomic<bool> firstPassDone_{false};
    int32_t lastResult_ = 0;
    int32_t failureCount_ = 0;
    StatusText lastFailure_;
    std::unique_ptr<CloudWeatherClient> client_;
    std::mutex lock_;  // the records, the location and the error text
    WeatherCurrentRecord current_;
    WeatherForecastRecord forecast_;
    WaitableEvent initDone_{true, false};
    std::atomic<uint32_t> waitingMs_{0};
    std::mutex stopLock_;
    std::condition_variable stopCv_;
    bool stopRequested_ = false;  // guarded by stopLock_
};

struct WeatherMgrEntry {
    std::shared_ptr<WeatherMgr> manager;
    int32_t users = 0;
    char location[64] = {};
};

// The entry of the location's manager, made (with its manager and thread) when none names it yet.
WeatherMgrEntry* acquireWeatherMgr(const char* location);
// One user fewer; the last one ends the manager and its thread. A manager still in a fetch is freed
// by a thread of its own once the fetch ends, so the caller never waits for it.
void releaseWeatherMgr(WeatherMgrEntry* entry);
// Waits at most `timeoutMs` for the managers released in a fetch to be freed; true once none is left
// (for a program or test that ends while a fetch may still run).
bool WaitForReleasedWeatherMgrs(uint32_t timeoutMs);

// The weather server: the registry store's SOFTWARE\Quendrix\CloudWeatherServer values "DNS" (host)
// and "Port", read on every call.
std::string GetCloudWeatherServerHost();
uint16_t GetCloudWeatherServerPort();
