// The recorder's thread against scanners: samples from several threads while recording starts and
// stops, devices come and go and histories are read, on the manual clock under a watchdog.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "history/HistBlob.h"
#include "history/HistRecorderRTImpl.h"
#include "tests/history/HistRecorderTestSupport.h"
#include "tests/support/clock/ManualClock.h"
#include "tests/support/history/HistTestData.h"
#include "tests/support/runtime/Watchdog.h"

namespace {

using namespace histtest;

TEST(HistRecorderStress, ScannersSampleWhileRecordingStartsStopsAndIsRead) {
    // A deadlock between the recorder's thread and the scanners would otherwise hang the run.
    rttest::Watchdog watchdog(60, "history recorder stress");
    ManualClock clock(At(0));
    ScopedActiveClock useClock(clock);
    auto points = Points({"T", "U", "V"});
    FakeScanSource source;
    std::vector<DeviceCord> cords;
    for (int d = 0; d < 4; ++d) cords.push_back(Cord("Plant", "Line1", std::to_string(d + 1).c_str()));
    std::atomic<bool> done{false};
    {
        // Built without the false that the stepped tests pass, so it runs its own thread. The
        // inner block destroys it before the source, the cords and the clock it uses.
        HistRecorderRTImpl recorder;
        for (auto& cord : cords) recorder.AddDevice(&source, &cord, &points, 1);
        std::vector<std::thread> scanners;
        for (int s = 0; s < 3; ++s) {
            scanners.emplace_back([&, s] {
                const float values[] = {1.0f * s, 2, 3};
                for (int i = 0; !done.load(); ++i) {
                    // The offset s starts each scanner on a different device. cords is not changed
                    // once the threads run, so they read it without a lock.
                    const DeviceCord& cord = cords[static_cast<size_t>(i + s) % cords.size()];
                    recorder.AddSample(&cord, values, 3);
                    // 7 and the 4 devices share no factor, so the closes reach every device: with
                    // s = 0, i = 0, 7, 14, 21 close devices 0, 3, 2, 1.
                    if (i % 7 == 0) recorder.CloseDataFile(&cord);
                    if (i % 64 == 0) std::this_thread::yield();
                }
            });
        }
        for (int round = 0; round < 200; ++round) {
            // Alternates starts that make scan requests (0) with passive ones (1). Only every
            // third round stops, so many starts meet a recorder that is already recording.
            recorder.Start(1, static_cast<uint8_t>(round % 2));
            clock.Advance(1000);
            if (round % 5 == 0) {
                // Replaces a device while the scanners may be sampling or closing the same cord.
                recorder.RemoveDevice(&cords[3]);
                recorder.AddDevice(&source, &cords[3], &points, 4);
            }
            // Set anew each round, because a request writes the span it found back into the
            // window.
            uint64_t window[2] = {At(0), At(1e6)};
            std::unique_ptr<Blob> blob(recorder.GetHistDataSpan(&cords[0], window, 1, nullptr));
            std::unique_ptr<HistData> history(ReadHistDataBlob(blob.get()));
            EXPECT_LE(history->SegmentCount(), 1000);
            if (round % 3 == 0) recorder.Stop();
        }
        // Must come before the joins, as the scanners loop until they see it; they must also end
        // while the recorder still exists.
        done = true;
        for (auto& scanner : scanners) scanner.join();
        recorder.Stop();
        // However starts, stops and replacements interleaved, no scan request may be left behind
        // after the last stop.
        EXPECT_EQ(source.Requesters(), 0u);
    }
}

}  // namespace
