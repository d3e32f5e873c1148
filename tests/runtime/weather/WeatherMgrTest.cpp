// The weather manager and blocks against the weather test server: the first pass from the cache or the
// server, the cache files, the retry timing on a manual clock, the shared registry, and what the WV and
// WFV blocks show.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "project_model/ValueBlocks.h"
#include "runtime/WeatherMgr.h"
#include "runtime/sim/CommRTSim.h"
#include "runtime/sim/DefaultCommRTMaker.h"
#include "runtime/sim/SimWeatherBlocks.h"
#include "tests/runtime/sim/SimControllerFixture.h"
#include "tests/runtime/sim/SimTestDevice.h"
#include "tests/support/clock/ManualClock.h"
#include "tests/support/diag/RecordingMsgMgr.h"
#include "tests/support/files/ScopedEnvVar.h"
#include "tests/support/files/ScopedRegistryStore.h"
#include "tests/support/weather/WeatherTestServer.h"
#include "tools/tools_src/FileTime.h"
#include "tools/tools_src/SideFiles.h"
#include "transports/net_transactions/NetTransaction.h"

namespace {

namespace fs = std::filesystem;
using Weather = WeatherTestServer::WeatherAnswer;

WeatherCurrentRecord Current(uint64_t time, int32_t condition = 801) {
    WeatherCurrentRecord r;
    r.time = time;
    r.condition = condition;
    for (int i = 0; i < 8; ++i) r.values[i] = 1.0f + static_cast<float>(i);  // value n holds n
    return r;
}

WeatherForecastRecord Forecast(uint64_t time) {
    WeatherForecastRecord r;
    r.time = time;
    for (int d = 0; d < 3; ++d) {
        r.condition[d] = 500 + d;
        for (int s = 0; s < 6; ++s) r.series[s][d] = static_cast<float>(10 * (s + 1) + d);  // series s, day d
    }
    return r;
}

// A program folder of the test's own (the cache files' home).
class ProgramFolder {
public:
    ProgramFolder() {
        path_ = fs::temp_directory_path() / ("trelvo_weather_" + std::to_string(::getpid()) + "_" +
                                             std::to_string(reinterpret_cast<uintptr_t>(this)));
        fs::create_directories(path_);
        home_ = std::make_unique<ScopedEnvVar>("TRELVO_HOME", path_.string());
    }
    ~ProgramFolder() {
        home_.reset();
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    fs::path File(const std::string& name) const { return path_ / (name + ".bin"); }

private:
    fs::path path_;
    std::unique_ptr<ScopedEnvVar> home_;
};

template <typename Record>
void WriteCache(const std::string& name, const Record& r) {
    const char* err = nullptr;
    ASSERT_TRUE(BinFileWrite(name.c_str(), reinterpret_cast<const uint8_t*>(&r), sizeof r, &err)) << err;
}

class WeatherMgrTest : public ::testing::Test {
protected:
    WeatherMgrTest() { server.SetWeather("Oslo", Current(NowFileTimeUtc()), Forecast(NowFileTimeUtc())); }
    std::unique_ptr<WeatherMgrImpl> Start(const char* location = "Oslo") {
        return std::make_unique<WeatherMgrImpl>(location, "127.0.0.1", server.Port(), &codec);
    }

    ProgramFolder folder;
    WeatherTestServer server;
    TestTransactionCodec codec;
};

TEST_F(WeatherMgrTest, WithoutCacheFilesItFetchesAtOnceAndWritesBoth) {
    auto mgr = Start();
    ASSERT_TRUE(mgr->WaitInit(nullptr));
    EXPECT_EQ(server.Requests(kWeatherCurrentRequest), 1);
    EXPECT_EQ(server.Requests(kWeatherForecastRequest), 1);
    EXPECT_EQ(fs::file_size(folder.File("Oslo_wc")), 48u);
    EXPECT_EQ(fs::file_size(folder.File("Oslo_wf")), 92u);
    const WeatherCurrentRecord current = mgr->GetCurrent(nullptr);
    EXPECT_EQ(current.condition, 801);
    EXPECT_EQ(current.values[7], 8.0f);
    EXPECT_EQ(mgr->GetForecast(nullptr).series[1][2], 22.0f);
    EXPECT_TRUE(EventuallyTrue([&] { return mgr->WaitingMs() == 720000; }));
    EXPECT_EQ(mgr->GetLocation(nullptr), "Oslo");
}

TEST_F(WeatherMgrTest, AFreshCacheIsUsedWithoutAFetchUntilTheNextRound) {
    ManualClock clock;
    ScopedActiveClock active(clock);
    const uint64_t hourAgo = AddSecondsToFileTime(NowFileTimeUtc(), -3600);
    WriteCache("Oslo_wc", Current(hourAgo, 600));
    WriteCache("Oslo_wf", Forecast(hourAgo));
    auto mgr = Start();
    ASSERT_TRUE(mgr->WaitInit(nullptr));
    ASSERT_TRUE(EventuallyTrue([&] { return mgr->WaitingMs() == 720000; }));
    EXPECT_EQ(mgr->GetCurrent(nullptr).condition, 600);
    EXPECT_EQ(server.Requests(kWeatherCurrentRequest), 0);
    clock.Advance(719999);
    EXPECT_FALSE(EventuallyTrue([&] { return server.Requests(kWeatherCurrentRequest) > 0; }, 50));
    clock.Advance(1);
    EXPECT_TRUE(EventuallyTrue([&] { return server.Requests(kWeatherForecastRequest) == 1; }));
    EXPECT_TRUE(EventuallyTrue([&] { return mgr->GetCurrent(nullptr).condition == 801; }));
}

TEST_F(WeatherMgrTest, AStaleOrDamagedCacheIsFetchedAgainAtStartUp) {
    const uint64_t stale = AddSecondsToFileTime(NowFileTimeUtc(), -7300);
    WriteCache("Oslo_wc", Current(stale, 600));
    WriteCache("Oslo_wf", Forecast(stale));
    {
        auto mgr = Start();
        ASSERT_TRUE(mgr->WaitInit(nullptr));
        EXPECT_EQ(mgr->GetCurrent(nullptr).condition, 801);
    }
    const char* err = nullptr;
    const uint8_t half[40] = {};
    ASSERT_TRUE(BinFileWrite("Oslo_wf", half, sizeof half, &err));
    auto mgr = Start();
    ASSERT_TRUE(mgr->WaitInit(nullptr));
    EXPECT_EQ(server.Requests(kWeatherForecastRequest), 2);
    EXPECT_EQ(fs::file_size(folder.File("Oslo_wf")), 92u);
}

TEST_F(WeatherMgrTest, FailuresAreRetriedSoonerEachTimeThenEvery1440Seconds) {
    RecordingMsgMgr log;
    ManualClock clock;
    ScopedActiveClock active(clock);
    server.SetWeatherAnswer(Weather::kStatus, 5, "no data today");
    auto mgr = Start();
    ASSERT_TRUE(mgr->WaitInit(nullptr));
    const uint32_t waits[] = {18000, 36000, 54000, 72000, 90000, 1440000, 1440000};
    int fetches = 1;
    for (uint32_t wait : waits) {
        ASSERT_TRUE(EventuallyTrue([&] { return mgr->WaitingMs() == wait; }))
            << wait << " " << mgr->WaitingMs();
        ASSERT_EQ(server.Requests(kWeatherCurrentRequest), fetches);
        clock.Advance(wait - 1);
        EXPECT_FALSE(EventuallyTrue([&] { return server.Requests(kWeatherCurrentRequest) > fetches; }, 30));
        clock.Advance(1);
        ++fetches;
        ASSERT_TRUE(EventuallyTrue([&] { return server.Requests(kWeatherCurrentRequest) == fetches; }));
    }
    server.SetWeatherAnswer(Weather::kData);
    ASSERT_TRUE(EventuallyTrue([&] { return mgr->WaitingMs() == 1440000; }));
    clock.Advance(1440000);
    EXPECT_TRUE(EventuallyTrue([&] { return mgr->WaitingMs() == 720000; }));
    // Each failure names the server's own reason.
    EXPECT_GE(log.Count("WEATHERno data today", 10), 8);
}

TEST_F(WeatherMgrTest, WaitInitGivesUpAfterSixSecondsWhileTheFirstFetchHangs) {
    ManualClock clock;
    ScopedActiveClock active(clock);
    server.SetWeatherAnswer(Weather::kSilent);  // the hello goes unanswered for its 8 s
    auto mgr = Start();
    ASSERT_TRUE(EventuallyTrue([&] { return server.Hellos() == 1; }));
    std::atomic<bool> done{false};
    const char* err = nullptr;
    bool ready = true;
    std::thread caller([&] {
        ready = mgr->WaitInit(&err);
        done = true;
    });
    // The time moves once both wait: the fetch thread for the hello's answer, the caller for the pass.
    EXPECT_TRUE(EventuallyTrue([&] { return clock.ActiveWaits() == 2; }));
    const uint64_t start = clock.SteadyMs();
    EXPECT_TRUE(AdvanceUntil(
        clock, [&] { return done.load(); }, 100, 200));
    caller.join();
    EXPECT_LT(clock.SteadyMs() - start, 8000u) << "the caller waited for the hello";
    EXPECT_FALSE(ready);
    EXPECT_STREQ(err, "Init Time out");
    // The fetch fails once the hello's wait is over; the first pass is then done.
    ASSERT_TRUE(AdvanceUntil(
        clock, [&] { return mgr->WaitingMs() != 0; }, 100));
    EXPECT_TRUE(mgr->WaitInit(nullptr));
}

TEST_F(WeatherMgrTest, AFailedForecastKeepsTheNewCurrentConditionsButNotTheCache) {
    WriteCache("Oslo_wc", Current(1, 600));
    WriteCache("Oslo_wf", Forecast(1));
    server.SetWeather("Oslo", Current(NowFileTimeUtc(), 802), Forecast(NowFileTimeUtc()));
    server.SetWeatherAnswer(Weather::kShortRecord);
    auto mgr = Start();
    ASSERT_TRUE(mgr->WaitInit(nullptr));
    EXPECT_EQ(mgr->GetCurrent(nullptr).condition, 600) << "a short reply fills nothing";
    WeatherCurrentRecord cached;
    const char* err = nullptr;
    ASSERT_EQ(BinFileRead("Oslo_wc", reinterpret_cast<uint8_t*>(&cached), sizeof cached, &err), 48);
    EXPECT_EQ(cached.condition, 600);
}

// Blocks get their managers from the registry, which reaches the server of the registry store's
// setting with the product's codec: a server that speaks it.
class WeatherBlocksTest : public ::testing::Test {
protected:
    WeatherBlocksTest()
        : server(true),
          store("[SOFTWARE\\Quendrix\\CloudWeatherServer]\nDNS=127.0.0.1\nPort=" +
                std::to_string(server.Port()) + "\n") {
        server.SetWeather("Oslo", Current(NowFileTimeUtc()), Forecast(NowFileTimeUtc()));
    }
    void AddWV(SimTestDevice& dev, const char* name, const char* location, uint32_t selector,
               bool enabled = true) {
        auto* def = dev.Add(new WVFncBlkDef(name));
        std::strcpy(def->location, location);
        def->selector = selector;
        def->flag = enabled ? 1 : 0;
    }
    void AddWFV(SimTestDevice& dev, const char* name, const char* location, uint32_t selector, uint32_t day) {
        auto* def = dev.Add(new WFVFncBlkDef(name));
        std::strcpy(def->location, location);
        def->selector = selector;
        def->selector2 = day;
        def->flag = 1;
    }

    ProgramFolder folder;
    WeatherTestServer server;
    ScopedRegistryStore store;
};

TEST(WeatherFields, SelectorsPickTheFieldsOfTheirTables) {
    const WeatherCurrentRecord c = Current(1, 801);
    const float current[] = {1, 2, 5, 801, 3, 4, 7, 8, 6, 0, 0};
    for (uint32_t s = 0; s < 11; ++s) EXPECT_EQ(CurrentWeatherField(c, s), current[s]) << "selector " << s;
    const WeatherForecastRecord f = Forecast(1);
    // Series n of day d holds 10n + d.
    const float day2[] = {22, 32, 502, 12, 52, 62, 42, 0};
    for (uint32_t s = 0; s < 8; ++s) EXPECT_EQ(ForecastWeatherField(f, s, 2), day2[s]) << "selector " << s;
    EXPECT_EQ(ForecastWeatherField(f, 0, 3), 0.0f);
    EXPECT_EQ(ForecastWeatherField(f, 2, 0), 500.0f);
}

TEST_F(WeatherBlocksTest, BlocksOfOneLocationShareOneManagerWhateverTheLetterCase) {
    GetCloudWeatherServerPort();
    EXPECT_EQ(GetCloudWeatherServerPort(), server.Port());
    EXPECT_EQ(GetCloudWeatherServerHost(), "127.0.0.1");
    WeatherMgrEntry* first = acquireWeatherMgr("Bergen");
    WeatherMgrEntry* second = acquireWeatherMgr("BERGEN");
    EXPECT_EQ(first, second);
    EXPECT_EQ(first->users, 2);
    WeatherMgrEntry* other = acquireWeatherMgr("Tromso");
    EXPECT_NE(other, first);
    releaseWeatherMgr(second);
    EXPECT_EQ(first->users, 1);
    EXPECT_EQ(acquireWeatherMgr("bergen"), first);
    releaseWeatherMgr(first);
    releaseWeatherMgr(first);
    releaseWeatherMgr(other);
    // Both gone: the next one is a new entry with its own manager.
    WeatherMgrEntry* again = acquireWeatherMgr("Bergen");
    EXPECT_EQ(again->users, 1);
    releaseWeatherMgr(again);
}

TEST_F(WeatherBlocksTest, ShowTheFieldsOfTheirLocationAndKeepAHeldValue) {
    {
        SimTestDevice dev;
        AddWV(dev, "COND", "Oslo", 3);
        AddWV(dev, "RAIN", "OSLO", 2);
        AddWV(dev, "NONE", "Oslo", 9);
        AddWV(dev, "OFF", "Oslo", 3, false);
        AddWFV(dev, "F02", "oslo", 0, 2);
        AddWFV(dev, "F7", "Oslo", 7, 0);
        AddWFV(dev, "F3", "Oslo", 0, 3);
        dev.Build();
        dev.Step();
        EXPECT_EQ(dev.Value("COND"), 801.0f);
        EXPECT_EQ(dev.Value("RAIN"), 5.0f);
        EXPECT_EQ(dev.Value("NONE"), 0.0f);
        EXPECT_EQ(dev.Value("OFF"), 0.0f);
        EXPECT_EQ(dev.Value("F02"), 22.0f);
        EXPECT_EQ(dev.Value("F7"), 0.0f);
        EXPECT_EQ(dev.Value("F3"), 0.0f);
        EXPECT_FALSE(static_cast<SimWeatherBlk*>(dev.Block("OFF"))->Registered());
        // One manager for the location: one fetch, under the cloud access name.
        EXPECT_EQ(server.Requests(kWeatherCurrentRequest), 1);
        EXPECT_EQ(server.Names().at(0), "pmqtr47k");

        RtSimBlk* cond = dev.Block("COND");
        cond->SetHold(1);
        cond->SetValue(5.0f);
        dev.Step();
        EXPECT_EQ(dev.Value("COND"), 5.0f);
        const char* name = nullptr;
        float value = 0;
        EXPECT_FALSE(cond->GetNameValue(&name, &value));
        EXPECT_FALSE(cond->SetValueIfSettable(1));
    }
    // Every block let go: the next device of the location starts a new manager, which finds the cache.
    SimTestDevice dev;
    AddWV(dev, "COND", "Oslo", 3);
    dev.Build();
    dev.Step();
    EXPECT_EQ(dev.Value("COND"), 801.0f);
    EXPECT_EQ(server.Requests(kWeatherCurrentRequest), 1);
}

// A weather server that accepts and never answers: the port whose device shows its weather waits for
// it before it takes its locks, so a request to that port or to another one is answered at once, and
// the controller stops without waiting for the fetch. The test clock stands still unless the test moves
// it: the identity query and the hello wait for their answers as long as the test needs (a busy machine
// that delays the server's answer changes nothing), and a request or a stop that waited for the weather
// would never return.
TEST_F(WeatherBlocksTest, AServerThatNeverAnswersHoldsNoRequestAndNoStop) {
    rttest::ScopedNullRecorder recorder;
    // Made before the clock: after an early return the clock goes first, ending the waits on it as
    // time-outs, and the controller then stops on the real time.
    std::unique_ptr<ControllerRTLocalImpl> rt;
    ManualClock clock;
    ScopedActiveClock active(clock);
    RecordingMsgMgr log;
    server.SetWeatherAnswer(Weather::kSilent);
    std::unique_ptr<ControllerDef> def(CreateDefaultController(kModeLocal, 1, "Ctl"));
    CommDef* weatherLine = simtest::AddSimChannel(def.get(), "SimW", {3});
    auto* temperature = new WVFncBlkDef("TEMP");
    std::strcpy(temperature->location, "Nowhere");
    temperature->flag = 1;
    weatherLine->DeviceAt(0)->AddBlock(BlockHandle(temperature));
    simtest::AddSimChannel(def.get(), "SimB", {4});
    def->CompareAndSetStamp(-1, 0x1111);
    rt = std::make_unique<ControllerRTLocalImpl>(DefaultCommRTMaker());
    ASSERT_EQ(rt->SyncDef(def.get(), nullptr).code, kRTDone);
    // The warnings and errors the run-time posted (the weather manager's failed fetch among them), for a
    // failure below.
    auto said = [&] {
        std::string text;
        for (const MsgRecord& r : log.Records())
            if (r.type >= kMsgWarning) text += std::string("\n  ") + r.source + ": " + r.text;
        return text;
    };
    // Only a hang misses these: nothing the code under test waits for moves while the clock stands.
    constexpr uint32_t kHangRealMs = 30000;
    const auto helloWaits = [&] {
        return clock.WaitsBetween(kTransactionHelloWaitMs, kTransactionHelloWaitMs);
    };
    // The manager is in its first fetch: the hello went out and waits for an answer.
    ASSERT_TRUE(EventuallyTrue([&] { return server.Hellos() == 1 && helloWaits() == 1; }, kHangRealMs))
        << "hellos " << server.Hellos() << said();
    // The ports' threads (the internal device's, SimW's and SimB's) are in their first pause; once it is
    // over, SimW's waits for the weather in slices of at most 50 ms.
    ASSERT_TRUE(EventuallyTrue([&] { return clock.WaitsBetween(kSimPortPauseMs, kSimPortPauseMs) == 3; },
                               kHangRealMs))
        << said();
    clock.Advance(kSimPortPauseMs);
    ASSERT_TRUE(EventuallyTrue([&] { return clock.WaitsBetween(1, 50) == 1; }, kHangRealMs))
        << "the port never waited for the weather" << said();

    // Each on a thread of its own, so that one that waits for the weather fails instead of hanging.
    auto returns = [&](const std::function<void()>& work) {
        auto done = std::async(std::launch::async, work);
        if (done.wait_for(std::chrono::milliseconds(kHangRealMs)) == std::future_status::ready) return true;
        clock.Advance(kTransactionHelloWaitMs);  // ends the fetch, and so what waited for it
        done.wait();
        return false;
    };
    StatusText set, get;
    float value = 0;
    EXPECT_TRUE(returns([&] { set = rt->DevSetV(simtest::Point("SimW", 3, "SP"), 7.0f); }))
        << "the request waited for the weather";
    EXPECT_EQ(set.code, kRTDone) << set.text << said();
    EXPECT_TRUE(returns([&] { get = rt->DevGetV(simtest::Point("SimB", 4, "SP"), &value); }))
        << "the request waited for the weather";
    EXPECT_EQ(get.code, kRTDone) << get.text << said();

    // The stop ends the ports one after another, each waiting for its thread. SimW's thread sees the stop
    // asked of it once its slice of the weather wait is over: the slice is ended whenever a stop waits
    // (the internal device's stop, before SimW's, may cost a slice more). The moves stay far below the
    // hello's wait and a stop's.
    auto stopping = std::async(std::launch::async, [&] { rt.reset(); });
    const auto stopped = [&] {
        return stopping.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    };
    constexpr int kMostSliceEnds = 20;
    int sliceEnds = 0;
    while (sliceEnds < kMostSliceEnds &&
           EventuallyTrue(
               [&] {
                   return stopped() || (clock.WaitsBetween(kSimStopWaitMs, kSimStopWaitMs) == 1 &&
                                        clock.WaitsBetween(1, 50) == 1 && clock.WaitsDue() == 0);
               },
               kHangRealMs) &&
           !stopped()) {
        clock.Advance(50);
        ++sliceEnds;
    }
    EXPECT_EQ(stopping.wait_for(std::chrono::milliseconds(kHangRealMs)), std::future_status::ready)
        << "the stop waited for the weather";
    // The fetch still waits for the hello: the stop left it to a thread of its own.
    EXPECT_EQ(helloWaits(), 1);
    EXPECT_FALSE(WaitForReleasedWeatherMgrs(0));
    clock.Advance(kTransactionHelloWaitMs);
    stopping.wait();
    // The fetch ends at the hello's time-out; the test ends once it has, so that nothing it holds is
    // still in use when the program ends.
    EXPECT_TRUE(WaitForReleasedWeatherMgrs(kHangRealMs));
}

}  // namespace
