// A program upload and a firmware flash handed to the loopback controller, which then writes them into
// its device and answers status polls: what the monitor hears and in which order, how a failed,
// stalled or malformed job ends the polling, and stopping the poller (by a stop, a new upload or the
// run-time going away) with no report after it.

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "image_builders/HwProg.h"
#include "network_controller/PollProgramUpload.h"
#include "network_controller/RemoteCommandIds.h"
#include "tests/network_controller/RemoteFixture.h"
#include "tests/support/records/RecordBuilder.h"
#include "tests/support/remotectl/RemoteProgramJob.h"
#include "tests/support/runtime/RecordingProgress.h"
#include "tests/support/runtime/ThreadWait.h"
#include "tests/support/runtime/Watchdog.h"

namespace remote_program_upload_test {

using Bytes = std::vector<uint8_t>;
using Reports = std::vector<std::string>;

// Network and line are fixed, so two jobs in one test differ by the address number alone, and so
// do the address bytes that the polls are matched on.
PointAddress Device(int32_t address) {
    PointAddress device;
    device.Init("Plant", "Line1", address, nullptr);
    return device;
}

// The i / 251 term breaks the repeat that i * 7 has every 256 bytes: byte 0 is 0, but byte 256 is
// 1792 + 1 = 1793, cut to 1. Pages or chunks that arrive swapped, doubled or shifted therefore
// fail the comparison with the image; byte 63900, the first of the second flash chunk, is 66 and
// not 0.
Bytes Pattern(size_t size) {
    Bytes b(size);
    for (size_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>(i * 7 + i / 251);
    return b;
}

// Copies instead of casting, since the offset need not be aligned for a uint32_t. The value is
// read in the byte order of the test machine, and the caller makes sure that four bytes exist from
// the offset on.
uint32_t U32At(const Bytes& b, size_t at) {
    uint32_t v = 0;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

// Looks at one copy of the reports, so that the emptiness check and the last entry belong to the
// same moment while the poller may be adding more. An error is matched by its prefix because its
// text and counts follow in the same string.
bool Ended(rttest::RecordingProgress& monitor) {
    const Reports r = monitor.Reports();
    return !r.empty() && (r.back() == "done" || r.back().rfind("error", 0) == 0);
}

// Real time, with room for a loaded machine.
bool WaitFor(const std::function<bool()>& done, int ms = 30000) {
    // Counts the sleeps, not the clock: 30000 means 15000 rounds of at least 2 ms, so on a busy
    // machine the wait lasts longer than the number says, which only helps the tests.
    for (int waited = 0; waited < ms; waited += 2) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // One more look, for a condition that came true during the last sleep.
    return done();
}

// The device address carried by a poll request.
Bytes PolledDevice(const RemoteRequest& r) {
    // The first 12 bytes are the record's header; the rest is the address. A shorter record would
    // make the range invalid, so this is for poll requests only.
    return Bytes(r.record.begin() + 12, r.record.end());
}

// Counts over everything the server has logged since the test began, so the number never falls and
// two readings can be compared to see whether polling went on. Attempts repeated after a failed
// answer count as well.
int PollsFor(RemoteControllerServer& server, const PointAddress& device) {
    int polls = 0;
    for (const RemoteRequest& r : server.Requests())
        if (r.id == kRcGetDevUploadStatus && PolledDevice(r) == AddressBytes(device)) ++polls;
    return polls;
}

class RemoteProgramUploadTest : public RemoteFixture {
protected:
    // Has to run before the first command that needs an answer from the job. It replaces both the
    // job and the handler, so a test that wants other answers sets its own handler after this call
    // and may still pass requests on to the job.
    void Serve(ProgramJobSwitches switches) {
        job = std::make_unique<RemoteProgramJob>(std::move(switches));
        // Captures the fixture and not the job, so each request goes to the job that is current
        // when it arrives.
        server.SetHandler([this](const RemoteRequest& r) { return job->Answer(r); });
    }
    // The program buffer is freed when this returns, while the poller may still be running. That
    // works because the upload request carries the whole image and the later polls carry only the
    // device address.
    StatusText Upload(ControllerRT* controller, const Bytes& image, AsyncProgressMonitor* to,
                      int32_t address = 5) {
        std::unique_ptr<HwProgBuf> program(CreateHwProgBuf(image.data(), static_cast<int32_t>(image.size())));
        return controller->DevInitUpload(Device(address), to, program.get());
    }

    // Declared first of these members and so destroyed last, after the job and the monitor.
    rttest::Watchdog watchdog{120, "remote program upload"};
    rttest::RecordingProgress monitor;  // outlives every controller of a test
    std::unique_ptr<RemoteProgramJob> job;
};

TEST_F(RemoteProgramUploadTest, AnUploadIsFollowedToItsEndWithEachNewProgressOnce) {
    Serve({.pageSize = 64, .pagesPerPoll = 2});
    auto controller = Direct();
    const Bytes image = Pattern(5 * 64 - 10);  // 5 pages: 2, 4, then 5 and finished
    // The result speaks for the handing over only. How the job goes on after that is told to the
    // monitor.
    const StatusText result = Upload(controller.get(), image, &monitor);
    ASSERT_EQ(result.code, kRTDone) << result.text;
    // The first poll is answered before the upload returns.
    EXPECT_EQ(monitor.Reports(), Reports({"progress 2/5"}));
    ASSERT_TRUE(WaitFor([&] { return Ended(monitor); }));
    // The poll that finds the job finished gives "done" alone, with no "progress 5/5" before it.
    EXPECT_EQ(monitor.Reports(), Reports({"progress 2/5", "progress 4/5", "done"}));
    EXPECT_EQ(job->Image(), image);

    const std::vector<RemoteRequest> requests = server.Requests();
    // One upload request and three polls, which found 2, 4 and 5 pages written.
    ASSERT_EQ(requests.size(), 4u);
    testrec::RecordBuilder upload;
    upload.Begin(kRcDevInitUpload, 112).Raw(AddressBytes(Device(5)));
    // The image travels in a record of its own, nested after the device address: its length first,
    // then its bytes. The two End calls close the inner and then the outer record.
    upload.Begin(3005, 100).U32(static_cast<uint32_t>(image.size())).Raw(image).End().End();
    EXPECT_BYTES_EQ(upload.Bytes(), requests[0].record);
    testrec::RecordBuilder poll;
    poll.Begin(kRcGetDevUploadStatus, 112).Raw(AddressBytes(Device(5))).End();
    // Each poll is the same record, with the device address and nothing of the progress known so
    // far.
    for (size_t i = 1; i < requests.size(); ++i) EXPECT_BYTES_EQ(poll.Bytes(), requests[i].record);
}

TEST_F(RemoteProgramUploadTest, AtTheProductsPaceTheFirstPollComesAfterASecond) {
    Serve({.pagesPerPoll = 9});  // finished at the first poll: no thread
    // Built here instead of with Direct(), and none of its settings are changed afterwards, so the
    // pause measured is the one that the class starts with.
    ControllerRTRemoteDirect controller("127.0.0.1", server.Port(), "secret", TestSettings(&codec));
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(Upload(&controller, Pattern(100), &monitor).code, kRTDone);
    const auto took = std::chrono::steady_clock::now() - start;
    // The upload returns only after its first poll is answered, so the time it took includes the
    // pause before that poll. The lower bound is the rule under test; the upper one is wide, for
    // slow machines.
    EXPECT_GE(took, std::chrono::milliseconds(1000));
    EXPECT_LT(took, std::chrono::seconds(20));
    EXPECT_EQ(monitor.Reports(), Reports({"done"}));
}

TEST_F(RemoteProgramUploadTest, AFlashGoesInChunksWithTheDeviceInTheLastThenIsFollowed) {
    Serve({.pageSize = 128, .pagesPerPoll = 600});
    auto controller = Direct();
    // 127801 is 2 * 63900 + 1, the smallest size that needs a third chunk after two full ones. In
    // pages of 128 bytes it makes 999, the last one partly filled.
    const Bytes image = Pattern(127801);
    const StatusText result =
        controller->DevInitFlash(Device(9), &monitor, image.data(), static_cast<int32_t>(image.size()));
    ASSERT_EQ(result.code, kRTDone) << result.text;
    ASSERT_TRUE(WaitFor([&] { return Ended(monitor); }));
    // The first five reports come from the sending: 0/0 at the start, one for each of the three
    // chunks, and the full count once more at the end. The last two come from the polls, which
    // count pages: 600 of 999 at the first, finished at the second.
    EXPECT_EQ(monitor.Reports(), Reports({"progress 0/0", "progress 1/3", "progress 2/3", "progress 3/3",
                                          "progress 3/3", "progress 600/999", "done"}));
    EXPECT_EQ(job->Image(), image);
    EXPECT_EQ(job->Device(), AddressBytes(Device(9)));

    // The server's log also holds the status polls, so the chunks are picked out by their id, in
    // the order they arrived.
    std::vector<RemoteRequest> chunks;
    for (const RemoteRequest& r : server.Requests())
        if (r.id == kRcDevInitFlash) chunks.push_back(r);
    ASSERT_EQ(chunks.size(), 3u);
    const uint32_t lengths[] = {63900, 63900, 1};
    for (uint32_t i = 0; i < 3; ++i) {
        const Bytes& c = chunks[i].record;
        SCOPED_TRACE(i);
        // Offsets in a chunk: 0 the id, 4 the constant 112, 12 the size of the whole image, 16 the
        // length of this chunk, 20 its number from 1, 24 the number of chunks. The data begins at
        // 28.
        EXPECT_EQ(U32At(c, 0), kRcDevInitFlash);
        EXPECT_EQ(U32At(c, 4), 112u);
        EXPECT_EQ(U32At(c, 12), 127801u);
        EXPECT_EQ(U32At(c, 16), lengths[i]);
        EXPECT_EQ(U32At(c, 20), i + 1);
        EXPECT_EQ(U32At(c, 24), 3u);
        // Only the last chunk carries the device after its data.
        const size_t after = c.size() - 28 - lengths[i];
        // What remains after the 28 bytes ahead of the data and the data itself: nothing for the
        // first two chunks, the device address for the third.
        EXPECT_EQ(after, i == 2 ? AddressBytes(Device(9)).size() : 0u);
    }
}

TEST_F(RemoteProgramUploadTest, AnEmptyFirmwareImageSendsNoChunkAndIsFollowed) {
    Serve({});
    auto controller = Direct();
    // Gives the call a pointer that is not null with a length of 0. A null pointer would be
    // refused before any polling, as the next test shows.
    const uint8_t none = 0;
    ASSERT_EQ(controller->DevInitFlash(Device(9), &monitor, &none, 0).code, kRTDone);
    ASSERT_TRUE(WaitFor([&] { return Ended(monitor); }));
    // The controller has no job for an empty image and says so.
    EXPECT_EQ(monitor.Reports(),
              Reports({"progress 0/0", "progress 0/0", "error No upload in progress -1/-1"}));
}

TEST_F(RemoteProgramUploadTest, ARefusedUploadOrChunkIsTheResultAloneAndNothingIsPolled) {
    Serve({});
    auto controller = Direct();
    server.SetHandler([&](const RemoteRequest& r) {
        // Offset 20 holds the chunk's number, so the first chunk is accepted and the second
        // refused.
        const bool refuse = r.id == kRcDevInitUpload || (r.id == kRcDevInitFlash && U32At(r.record, 20) == 2);
        // An answer with id 1 is a failure, and its payload is the text, ended by a nul, that
        // becomes the text of the result.
        return refuse ? RemoteAnswer{1, Bytes{'d', 'i', 's', 'k', ' ', 'f', 'u', 'l', 'l', 0}}
                      : job->Answer(r);
    });
    const StatusText upload = Upload(controller.get(), Pattern(100), &monitor);
    EXPECT_EQ(upload.code, kRTRemoteFailed);
    EXPECT_STREQ(upload.text, "disk full");
    EXPECT_TRUE(monitor.Reports().empty());

    const Bytes image = Pattern(127801);
    const StatusText flash =
        controller->DevInitFlash(Device(9), &monitor, image.data(), static_cast<int32_t>(image.size()));
    EXPECT_EQ(flash.code, kRTRemoteFailed);
    // The report for a chunk comes before its answer is known: 2/3 is there although chunk 2 was
    // refused. Nothing follows it, not even an error, because the caller already has the failure
    // as the result.
    EXPECT_EQ(monitor.Reports(), Reports({"progress 0/0", "progress 1/3", "progress 2/3"}));
    EXPECT_EQ(job->Polls(), 0);
    // Images that are not there are refused before anything is sent.
    const size_t sent = server.Requests().size();
    // A missing program, a missing image and a negative length each give kRTNotFound, and the
    // request count below shows that none of them reached the server.
    EXPECT_EQ(controller->DevInitUpload(Device(5), &monitor, nullptr).code, kRTNotFound);
    EXPECT_EQ(controller->DevInitFlash(Device(5), &monitor, nullptr, 10).code, kRTNotFound);
    EXPECT_EQ(controller->DevInitFlash(Device(5), &monitor, image.data(), -1).code, kRTNotFound);
    EXPECT_EQ(server.Requests().size(), sent);
}

// How a job ends when the controller's answers to the polls say so, or make no sense.
struct PollEnding {
    // Becomes part of the test's name, so it must be unique in the list and made of letters and
    // digits.
    const char* name;
    ProgramJobSwitches switches;
    // The answer to the n-th poll (from 1); null: the job's own.
    std::function<RemoteAnswer(int poll)> answer;
    // The complete list, first to last, so a surplus report fails the test too.
    Reports expected;
    int polls;  // as the server counts them
};

// Without this, googletest would print a failing parameter as raw bytes. It is found through the
// parameter's namespace and must stay in the same one as PollEnding.
void PrintTo(const PollEnding& c, std::ostream* os) {
    *os << c.name;
}

class PollEndingTest : public RemoteProgramUploadTest, public ::testing::WithParamInterface<PollEnding> {};

TEST_P(PollEndingTest, EndsWithTheErrorForTheMonitor) {
    const PollEnding& c = GetParam();
    Serve(c.switches);
    // The handler refers to this counter and to the parameter, so both are declared before the
    // controller, whose poller is then gone before they are.
    int polls = 0;
    if (c.answer)
        server.SetHandler([&](const RemoteRequest& r) {
            return r.id == kRcGetDevUploadStatus ? c.answer(++polls) : job->Answer(r);
        });
    auto controller = Direct();
    controller->extraMs = 200;
    // The upload succeeds in every case, even where the first poll already fails: endings found by
    // polling go to the monitor alone.
    ASSERT_EQ(Upload(controller.get(), Pattern(5 * 64), &monitor).code, kRTDone);
    ASSERT_TRUE(WaitFor([&] { return Ended(monitor); }));
    EXPECT_EQ(monitor.Reports(), c.expected);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));  // several periods: no poll after the end
    int served = 0;
    for (const RemoteRequest& r : server.Requests()) served += r.id == kRcGetDevUploadStatus;
    EXPECT_EQ(served, c.polls);
}

// Builds a successful reply: the id of the request comes back, where a failure would have 1. The
// counts are unsigned so that a test can send 0x80000000, which is 2147483648 and one more than a
// signed 32-bit number holds.
RemoteAnswer StatusAnswer(uint32_t type, uint32_t done, uint32_t total, bool finished = false) {
    return RemoteAnswer{kRcGetDevUploadStatus, UploadStatusRecord(type, done, total, false, "", finished)};
}

// The counts appear twice: in the sentence itself, and as the pair that the recording monitor puts
// after each error text.
const char kStalled[] =
    "error No upload progress from the controller in 0 s (at 2 of 5); the upload is no longer followed 2/5";

// The pair at the end of an error tells how far the job was known to be: -1/-1 when no poll had
// succeeded, the last good counts when a later poll fails, 0/0 when a reply makes no sense, and
// the reply's own counts when the device failed. In "Stalls", polls 1 and 2 bring news and polls 3
// to 5 do not, which makes five.
INSTANTIATE_TEST_SUITE_P(
    Endings, PollEndingTest,
    ::testing::Values(
        PollEnding{"FailsMidway",
                   {.failAt = 3, .failText = "Device 5 not responding"},
                   nullptr,
                   {"progress 1/5", "progress 2/5", "error Device 5 not responding 3/5"},
                   3},
        PollEnding{"FinishedAtTheFirstPoll", {.pagesPerPoll = 9}, nullptr, {"done"}, 1},
        // Three polls at the same page: reported once, then given up as stalled.
        PollEnding{"Stalls", {.stallAt = 2}, nullptr, {"progress 1/5", "progress 2/5", kStalled}, 5},
        // Three attempts, each over a new connection, before the poll counts as failed.
        PollEnding{"FirstPollFails",
                   {},
                   [](int) {
                       return RemoteAnswer{1, Bytes{'b', 'u', 's', 'y', 0}};
                   },
                   {"error busy -1/-1"},
                   3},
        PollEnding{"LaterPollFails",
                   {},
                   [](int n) {
                       // n counts requests, not polls: request 1 succeeds, and requests 2 to 4 are
                       // the three attempts of the second poll, hence four in all.
                       return n == 1 ? StatusAnswer(14101, 1, 5) : RemoteAnswer{1, Bytes{'x', 0}};
                   },
                   {"progress 1/5", "error x 1/5"},
                   4},
        PollEnding{"ReplyOfAnotherType",
                   {},
                   [](int n) { return n == 1 ? StatusAnswer(14101, 1, 5) : StatusAnswer(14102, 2, 5); },
                   {"progress 1/5", "error Unexpected response type 0/0"},
                   2},
        PollEnding{"NoReplyRecord",
                   {},
                   [](int) {
                       // A reply that arrives but holds no record is not tried again, unlike a
                       // refused poll, so the server sees a single request.
                       return RemoteAnswer{22101, {}};
                   },
                   {"error Unexpected response type 0/0"},
                   1},
        PollEnding{"ReplyCutShort",
                   {},
                   [](int) {
                       RemoteAnswer a = StatusAnswer(14101, 1, 5);
                       a.payload.pop_back();
                       // Dropping the last byte leaves the length at offset 8 as it was, so it is
                       // rewritten as well. The bytes are low end first: 9 + 1 * 256 = 265.
                       std::memcpy(a.payload.data() + 8, "\x09\x01\x00\x00", 4);  // length 265
                       return a;
                   },
                   {"error The controller's upload status reply is incomplete 0/0"},
                   1},
        PollEnding{"MoreDoneThanInAll",
                   {},
                   [](int) { return StatusAnswer(14101, 6, 5); },
                   {"error The controller reported an impossible upload status (6 of 5 done) 0/0"},
                   1},
        PollEnding{"TotalBeyondWhatCanBeShown",
                   {},
                   [](int) { return StatusAnswer(14101, 1, 0x80000000u); },
                   {"error The controller reported an impossible upload status (1 of 2147483648 done) 0/0"},
                   1}),
    [](const ::testing::TestParamInfo<PollEnding>& info) { return info.param.name; });

TEST_F(RemoteProgramUploadTest, TheServersTextIsUsedUpToItsFirstNulAndAtMost255Characters) {
    Serve({});
    // One character more than the 255 that are kept, with no nul among them.
    const std::string full(256, 'E');
    server.SetHandler([&](const RemoteRequest& r) {
        return r.id == kRcGetDevUploadStatus
                   ? RemoteAnswer{kRcGetDevUploadStatus, UploadStatusRecord(14101, 2, 5, true, full, false)}
                   : job->Answer(r);
    });
    auto controller = Direct();
    ASSERT_EQ(Upload(controller.get(), Pattern(100), &monitor).code, kRTDone);
    // No wait is needed: the first poll already carries the failure and is answered before the
    // upload returns. Its counts 2/5 show up in the error only, not as a progress report before
    // it.
    EXPECT_EQ(monitor.Reports(), Reports({"error " + std::string(255, 'E') + " 2/5"}));
}

TEST_F(RemoteProgramUploadTest, StopUploadPollEndsThePollingWhileCommandsGoOn) {
    auto controller = Direct();
    EXPECT_EQ(controller->StopUploadPoll().code, kRTDone);  // nothing to stop
    EXPECT_TRUE(server.Requests().empty());

    Serve({.stallAt = 1});
    // Set before the upload starts the poller. The job stays at page 1, and with the usual limit
    // the polling would soon end by itself as stalled, leaving nothing to stop.
    controller->stallPolls = 1000000;
    ASSERT_EQ(Upload(controller.get(), Pattern(300), &monitor).code, kRTDone);
    // Commands take turns with the polls on the one client.
    for (int i = 0; i < 20; ++i) ASSERT_EQ(controller->Ping().code, kRTDone) << i;
    // Shows that the poller is alive and past its first poll, so that the silence afterwards is
    // the work of the stop.
    ASSERT_TRUE(WaitFor([&] { return job->Polls() >= 4; }));
    const StatusText stopped = controller->StopUploadPoll();
    EXPECT_EQ(stopped.code, kRTDone);
    EXPECT_STREQ(stopped.text, "");
    // Read after the stop has returned; a count taken earlier could miss a poll that was still
    // under way.
    const int polls = job->Polls();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // several periods
    EXPECT_EQ(job->Polls(), polls);
    // A stop is neither "done" nor an error for the monitor: it hears nothing about it.
    EXPECT_EQ(monitor.Reports(), Reports({"progress 1/5"}));
    EXPECT_EQ(controller->Ping().code, kRTDone);
}

TEST_F(RemoteProgramUploadTest, ASecondUploadEndsTheFirstPollerBeforeItsOwnBegins) {
    Serve({.stallAt = 1});
    auto controller = Direct();
    controller->stallPolls = 1000000;
    rttest::RecordingProgress second;
    ASSERT_EQ(Upload(controller.get(), Pattern(300), &monitor, 5).code, kRTDone);
    // The first poll belongs to the upload call itself, so three of them prove that the first
    // job's poller is running when the second upload comes.
    ASSERT_TRUE(WaitFor([&] { return PollsFor(server, Device(5)) >= 3; }));
    // The second upload is answered slowly, so that a poll of the first job is mostly waiting for its
    // turn on the client meanwhile: it may still go out once the upload has its answer, but the first
    // poller has ended before the second one polls.
    server.SetHandler([this](const RemoteRequest& r) {
        if (r.id == kRcDevInitUpload) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return job->Answer(r);
    });
    ASSERT_EQ(Upload(controller.get(), Pattern(300), &second, 6).code, kRTDone);
    // Read once the second upload has returned. From here on the number for device 5 must stand
    // still while device 6 is polled several times.
    const int firstPolls = PollsFor(server, Device(5));
    ASSERT_TRUE(WaitFor([&] { return PollsFor(server, Device(6)) >= 4; }));
    EXPECT_EQ(PollsFor(server, Device(5)), firstPolls);
    // Each monitor hears its own job only.
    EXPECT_EQ(monitor.Reports(), Reports({"progress 1/5"}));
    EXPECT_EQ(second.Reports(), Reports({"progress 1/5"}));
    // Goes through the log in the order of arrival: once a poll for device 6 is seen, none for
    // device 5 may follow.
    bool secondPollerBegun = false;
    for (const RemoteRequest& r : server.Requests()) {
        if (r.id != kRcGetDevUploadStatus) continue;
        if (PolledDevice(r) == AddressBytes(Device(6)))
            secondPollerBegun = true;
        else
            EXPECT_FALSE(secondPollerBegun) << "a poll of the first job after the second job's first poll";
    }
}

TEST_F(RemoteProgramUploadTest, TheRunTimeGoingAwayDuringAPollWaitsForItAndReportsNothingMore) {
    Serve({});  // every poll is a page further
    auto controller = Direct();
    // 300 pages at one page a poll leave the job far from its end when the polls are held.
    ASSERT_EQ(Upload(controller.get(), Pattern(300 * 64), &monitor).code, kRTDone);
    job->HoldPolls();
    ASSERT_TRUE(job->WaitForHeldPoll(30000));
    // Taken while a poll is held, so its progress is not in the list. If that progress were
    // reported later, the comparison at the end would show it.
    const Reports before = monitor.Reports();
    std::atomic<bool> gone{false};
    std::atomic<long> destroyerId{0};
    std::thread destroyer([&] {
        // Published before the reset, since this thread then blocks and could not do it. Zero
        // means that the thread has not started yet.
        destroyerId = rttest::OwnThreadId();
        controller.reset();
        gone = true;
    });
    // The poll in flight holds the destruction: the destroying thread comes to rest waiting for it,
    // and once answered, its progress goes nowhere.
    EXPECT_TRUE(WaitFor([&] { return destroyerId.load() != 0; }));
    const bool destroyerWaits = rttest::WaitUntilAsleep(destroyerId.load(), 30000);
    // These checks do not leave the test when they fail. Returning here would destroy a thread
    // that was not joined, which ends the whole process, and would leave the poll held.
    EXPECT_TRUE(destroyerWaits);
    EXPECT_FALSE(gone.load());
    // Must come before the join: the destroying thread waits for the held poll, so joining first
    // would never end.
    job->Release();
    destroyer.join();
    EXPECT_EQ(monitor.Reports(), before);
    const int polls = job->Polls();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(job->Polls(), polls);
}

}  // namespace remote_program_upload_test
