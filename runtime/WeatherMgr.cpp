#include "runtime/WeatherMgr.h"

#include <strings.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "tools/tools_src/Clock.h"
#include "tools/tools_src/FileTime.h"
#include "tools/tools_src/MsgRecord.h"
#include "tools/tools_src/RegistrySetting.h"
#include "tools/tools_src/SideFiles.h"
#include "tools/tools_src/TextBasics.h"
#include "transports/shp/ShpSocket.h"
#include "transports/sockets/qdNetInterface.h"

namespace {

constexpr const char* kWeatherServerKey = "SOFTWARE\\Quendrix\\CloudWeatherServer";
constexpr const char* kDefaultWeatherServer = "cloudweather.quendrix.com";

// A whole record from a cache file; a missing or damaged (short or long) file leaves it as it was.
template <typename Record>
bool ReadCache(const std::string& name, Record* record) {
    uint8_t bytes[sizeof(Record) + 1];
    const char* err = nullptr;
    if (BinFileRead(name.c_str(), bytes, sizeof bytes, &err) != static_cast<int32_t>(sizeof(Record)))
        return false;
    std::memcpy(record, bytes, sizeof(Record));
    return true;
}

template <typename Record>
void WriteCache(const std::string& name, const Record& record) {
    const char* err = nullptr;
    BinFileWrite(name.c_str(), reinterpret_cast<const uint8_t*>(&record), sizeof record, &err);
}

}  // namespace

WeatherMgrImpl::WeatherMgrImpl(const char* location, const char* serverHost, uint16_t port,
                               NetTransactionCodec* codec)
    : MsgBase("WeatherMgrImpl") {
    CopyText(location_, location ? location : "");
    client_.reset(CreateCloudWeatherClient(this, serverHost, port, codec));
    char name[128];
    FormatText(name, sizeof name, "Weather API (%s)", location_);
    if (!StartThread(name, 16384, 0, 0)) PostMsg(kMsgError, "StartThread Failed -%s", name);
}

WeatherMgrImpl::~WeatherMgrImpl() {
    RequestStop();
    // The thread uses the client and this object: it ends (however long a fetch takes) before they go.
    FinishThread();
}

bool WeatherMgrImpl::WaitForStop(uint32_t ms) {
    std::unique_lock<std::mutex> lock(stopLock_);
    // The wait is shown only once its end is fixed, so whoever follows it can move the clock at once.
    const bool stop = ActiveClock().WaitFor(lock, stopCv_, ms, [&] {
        waitingMs_ = ms;
        return stopRequested_;
    });
    waitingMs_ = 0;
    return stop;
}

std::string WeatherMgrImpl::CacheName(const char* kind) const {
    return std::string(location_) + "_" + kind;
}

SHPSocket* WeatherMgrImpl::CreateSHPSocket(const char* host, uint16_t port, const char**) {
    return ::CreateSHPSocket(host, port);
}

qdUdp* WeatherMgrImpl::CreateUdpSocket(uint16_t port) {
    const char* error = nullptr;
    return CreateqdUdp(port, &error);
}

int32_t WeatherMgrImpl::Fetch() {
    // The transactions run without the lock, so a block reading the records never waits for the
    // server; each record is stored as soon as it has come.
    StatusText status;
    WeatherCurrentRecord current;
    client_->GetCurrent(&status, location_, &current);
    if (status.code != 0) {
        lastFailure_ = status;
        return 2;
    }
    {
        std::lock_guard<std::mutex> guard(lock_);
        current_ = current;
    }
    WeatherForecastRecord forecast;
    client_->GetForecast(&status, location_, &forecast);
    if (status.code != 0) {
        lastFailure_ = status;
        return 2;
    }
    std::lock_guard<std::mutex> guard(lock_);
    forecast_ = forecast;
    WriteCache(CacheName("wc"), current_);
    WriteCache(CacheName("wf"), forecast_);
    return 0;
}

void WeatherMgrImpl::FirstPass() {
    WeatherForecastRecord cached;
    if (!ReadCache(CacheName("wf"), &cached)) {
        lastResult_ = Fetch();
    } else {
        bool stale = true;
        {
            std::lock_guard<std::mutex> guard(lock_);
            forecast_ = cached;
            ReadCache(CacheName("wc"), &current_);
            stale = FileTimeDiffSeconds(current_.time, NowFileTimeUtc()) > kWeatherCacheMaxAgeSeconds;
        }
        if (stale) lastResult_ = Fetch();
    }
    firstPassDone_ = true;
    initDone_.Set();
}

uint32_t WeatherMgrImpl::NextWaitMs() {
    if (lastResult_ == 0) {
        failureCount_ = 0;
        return kWeatherFetchAgainMs;
    }
    const int32_t n = ++failureCount_;
    const uint32_t wait = n <= 5 ? static_cast<uint32_t>(n) * kWeatherRetryStepMs : kWeatherRetryLongMs;
    std::printf("WEATHERERR::%s\n", lastFailure_.text);
    PostMsg(kMsgWarning, "WEATHER%s", lastFailure_.text);
    return wait;
}

uint32_t WeatherMgrImpl::Run() {
    if (!firstPassDone_) FirstPass();
    const uint32_t wait = NextWaitMs();
    std::printf("WATING %u\n", wait);
    std::fflush(stdout);
    if (WaitForStop(wait / 10)) return 0;
    lastResult_ = Fetch();
    return 1;
}

WeatherCurrentRecord WeatherMgrImpl::GetCurrent(const char** error) {
    std::lock_guard<std::mutex> guard(lock_);
    if (error) *error = ErrorText();
    return current_;
}

WeatherForecastRecord WeatherMgrImpl::GetForecast(const char** error) {
    std::lock_guard<std::mutex> guard(lock_);
    if (error) *error = ErrorText();
    return forecast_;
}

std::string WeatherMgrImpl::GetLocation(const char** error) {
    std::lock_guard<std::mutex> guard(lock_);
    if (error) *error = ErrorText();
    return location_;
}

void WeatherMgrImpl::RequestStop() {
    {
        std::lock_guard<std::mutex> guard(stopLock_);
        stopRequested_ = true;
    }
    stopCv_.notify_all();
}

bool WeatherMgrImpl::WaitStopped(uint32_t realMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs);
    while (ThreadAlive()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

bool WeatherMgrImpl::WaitInitFor(uint32_t ms) {
    return firstPassDone_ || WaitForEvent(&initDone_, ms) == 0;
}

bool WeatherMgrImpl::WaitInit(const char** error) {
    if (firstPassDone_) return true;
    if (WaitForEvent(&initDone_, kWeatherInitWaitMs) == 0) return true;
    std::lock_guard<std::mutex> guard(lock_);
    SetError("Init Time out");
    if (error) *error = ErrorText();
    return false;
}

namespace {

// Entries are shared so that a block's handle stays valid while another block's release rearranges
// the list; the list itself lives for the process.
struct WeatherRegistry {
    std::mutex lock;
    std::vector<std::shared_ptr<WeatherMgrEntry>> entries;
};

// A thread waiting between fetches ends at once; one in a fetch is not waited for.
constexpr uint32_t kWeatherStopWaitMs = 250;
// Longer than any fetch's time-outs.
constexpr uint32_t kWeatherFetchEndWaitMs = 60000;

WeatherRegistry& Registry() {
    static WeatherRegistry* registry = new WeatherRegistry;
    return *registry;
}

}  // namespace

WeatherMgrEntry* acquireWeatherMgr(const char* location) {
    const char* name = location ? location : "";
    WeatherRegistry& registry = Registry();
    std::lock_guard<std::mutex> guard(registry.lock);
    for (const auto& entry : registry.entries) {
        const std::string managed = entry->manager ? entry->manager->GetLocation(nullptr) : std::string();
        if (strcasecmp(managed.c_str(), name) == 0 || strcasecmp(entry->location, name) == 0) {
            ++entry->users;
            return entry.get();
        }
    }
    auto entry = std::make_shared<WeatherMgrEntry>();
    entry->users = 1;
    CopyText(entry->location, name);
    entry->manager = std::make_shared<WeatherMgrImpl>(entry->location, GetCloudWeatherServerHost().c_str(),
                                                      GetCloudWeatherServerPort());
    registry.entries.push_back(entry);
    return entry.get();
}

namespace {

// Managers released while in a fetch and not yet freed.
std::atomic<int32_t> g_releasedInFetch{0};

}  // namespace

void releaseWeatherMgr(WeatherMgrEntry* entry) {
    std::shared_ptr<WeatherMgrEntry> last;
    {
        WeatherRegistry& registry = Registry();
        std::lock_guard<std::mutex> guard(registry.lock);
        for (auto it = registry.entries.begin(); it != registry.entries.end(); ++it) {
            if (it->get() != entry) continue;
            if (--entry->users <= 0) {
                last = *it;
                registry.entries.erase(it);
            }
            break;
        }
    }
    if (!last) return;
    // The releasing block's port is stopping or reconfiguring: it never waits for a fetch.
    last->manager->RequestStop();
    if (last->manager->WaitStopped(kWeatherStopWaitMs)) return;  // freed here, outside the lock
    // A thread in a fetch: a thread of its own frees the manager once its fetch has ended.
    ++g_releasedInFetch;
    std::thread([last = std::move(last)]() mutable {
        last->manager->WaitStopped(kWeatherFetchEndWaitMs);
        last.reset();
        --g_releasedInFetch;
    }).detach();
}

bool WaitForReleasedWeatherMgrs(uint32_t timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (g_releasedInFetch.load() > 0) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::string GetCloudWeatherServerHost() {
    return RegistrySettingText(kWeatherServerKey, "DNS", kDefaultWeatherServer);
}

uint16_t GetCloudWeatherServerPort() {
    const std::string text = RegistrySettingText(kWeatherServerKey, "Port", "");
    char* end = nullptr;
    const long port = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != 0 || port < 1 || port > 65535) return kCloudWeatherPort;
    return static_cast<uint16_t>(port);
}
