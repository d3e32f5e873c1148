// The ESP32 controller's own program upload through its run-time, against the network-controller
// simulator on loopback: frames, notes and progress in order, the program then known to the
// controller, refusals at each command, a new upload replacing a running one, and destruction
// during an upload. The steps are paced at a few ms instead of 100.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fieldsim/NetCtlBlocks.h"
#include "fieldsim/NetCtlRecords.h"
#include "fieldsim/NetCtlSim.h"
#include "image_builders/HwProg.h"
#include "network_controller/esp32/ControllerRTESP.h"
#include "network_controller/esp32/Dev32Commands.h"
#include "tests/network_controller/esp32/NetCtlJobs.h"
#include "tests/support/clock/ManualClock.h"
#include "tests/support/runtime/RecordingProgress.h"
#include "tests/support/runtime/Watchdog.h"

namespace controller_r_t_e_s_p_upload_peer_test {

using Commands = std::vector<uint32_t>;
using netctl_jobs::Ended;
using netctl_jobs::JobEnded;
using netctl_jobs::kProgramId;
using netctl_jobs::ProgramImage;
using netctl_jobs::Reports;

constexpr uint32_t kFastStepMs = 2;

std::unique_ptr<HwProgBuf> Buffer(const std::vector<uint8_t>& bytes) {
    return std::unique_ptr<HwProgBuf>(CreateHwProgBuf(bytes.data(), static_cast<int32_t>(bytes.size())));
}

PointAddress Self() {
    PointAddress target;
    target.Init("Esp", "InternalComm", 0, nullptr);
    return target;
}

// What the monitor hears after the last frame of a good upload.
Reports Ending() {
    return {"note Starting new program... 100/100", "note Waiting for program to run... 100/100",
            "note Confirming program integrity... 100/100", "note Confirming image integrity. 100/100",
            "done"};
}

bool HeardAtLeast(rttest::RecordingProgress& monitor, size_t reports, int seconds = 60) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (monitor.Reports().size() < reports && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return monitor.Reports().size() >= reports;
}

Commands Since(fieldsim::NetCtlSim& sim, size_t from) {
    const Commands all = sim.Commands();
    return Commands(all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end());
}

// The simulator's own answer to one of its program commands.
fieldsim::NetCtlSim::Handler BuiltIn(fieldsim::NetCtlSim& sim, uint32_t command) {
    std::map<uint32_t, fieldsim::NetCtlSim::Handler> handlers;
    sim.Blocks().Install(&handlers);
    return handlers.at(command);
}

// The simulator refuses `command` with this text once `after` of them were answered as usual.
std::function<void(fieldsim::NetCtlSim&)> Refuses(uint32_t command, std::string text, int after = 0) {
    return [command, text, after](fieldsim::NetCtlSim& sim) {
        auto seen = std::make_shared<int>(0);
        sim.SetHandler(command, [builtIn = BuiltIn(sim, command), text, after, seen](
                                    const fieldsim::NetFrame& request, fieldsim::NetFrame* reply) {
            if ((*seen)++ < after) return builtIn(request, reply);
            return fieldsim::Refuse(request, reply, text);
        });
    };
}

class EspUpload : public ::testing::Test {
protected:
    EspUpload() { Fresh(); }
    // A new simulator and a new controller run-time for it, not yet connected.
    void Fresh() {
        controller.reset();
        std::string error;
        sim = fieldsim::StartNetCtlSim(fieldsim::NetCtlOptions{}, 0, &error);
        EXPECT_TRUE(sim) << error;
        controller = std::make_unique<ControllerRTESP>("127.0.0.1", sim->Port(), "", 0, 1);
        controller->SetUploadStepMs(kFastStepMs);
    }
    StatusText Upload(const std::vector<uint8_t>& bytes, rttest::RecordingProgress* monitor) {
        std::unique_ptr<HwProgBuf> image = Buffer(bytes);
        return controller->DevInitUpload(Self(), monitor, image.get());
    }

    rttest::Watchdog watchdog{120, "ESP32 controller program upload"};
    std::unique_ptr<fieldsim::NetCtlSim> sim;
    std::unique_ptr<ControllerRTESP> controller;
};

TEST_F(EspUpload, SendsTheFramesThenCompletesWaitsAndConfirms) {
    ASSERT_TRUE(controller->EnsureTransport()) << controller->ErrorText();
    const size_t before = sim->Commands().size();
    const std::vector<uint8_t> image = ProgramImage(10000);
    rttest::RecordingProgress monitor;
    const StatusText started = Upload(image, &monitor);
    ASSERT_EQ(started.code, kRTDone) << started.text;
    ASSERT_TRUE(JobEnded(monitor));

    Reports expected{"progress 1/3", "progress 2/3", "progress 3/3"};
    for (const std::string& report : Ending()) expected.push_back(report);
    EXPECT_EQ(monitor.Reports(), expected);
    EXPECT_EQ(sim->Blocks().Image(), image);
    EXPECT_EQ(sim->Blocks().FrameSizes(), (std::vector<uint32_t>{4096, 4096, 1808}));
    EXPECT_TRUE(sim->Blocks().Confirmed());
    EXPECT_EQ(Since(*sim, before),
              (Commands{dev32::kImageStart, dev32::kImageWrite, dev32::kImageWrite, dev32::kImageWrite,
                        dev32::kImageComplete, dev32::kImageConfirm}));

    // The controller now runs the program: identified by it, in sync with a definition that names it.
    DevIdent ident;
    ASSERT_EQ(controller->CommScanIdent(Self(), 0, &ident).code, kRTDone);
    EXPECT_EQ(ident.serialNumber, 1001u);
    EXPECT_EQ(ident.programId, static_cast<int64_t>(kProgramId));
    EXPECT_STREQ(ident.programName, "Plant");
    EXPECT_STREQ(ident.secondText, "Boiler");
    EXPECT_STREQ(ident.thirdText, "1.2");
    PointAddress device = Self();
    device.stamps[4] = static_cast<int64_t>(kProgramId);
    uint8_t scanning = 0;
    ASSERT_EQ(controller->DevGetStatus(device, &scanning).code, kRTDone);
    EXPECT_EQ(scanning, 1);
}

TEST_F(EspUpload, AnImageSmallerThanAFrameGoesInOneFrame) {
    ASSERT_TRUE(controller->EnsureTransport());
    const std::vector<uint8_t> image = ProgramImage(1000, 3);
    rttest::RecordingProgress monitor;
    ASSERT_EQ(Upload(image, &monitor).code, kRTDone);
    ASSERT_TRUE(JobEnded(monitor));
    EXPECT_EQ(monitor.Reports().front(), "progress 1/1");
    EXPECT_EQ(monitor.Reports().back(), "done");
    EXPECT_EQ(sim->Blocks().FrameSizes(), (std::vector<uint32_t>{1000}));
}

struct Refusal {
    const char* what;
    size_t imageSize;
    std::function<void(fieldsim::NetCtlSim&)> prepare;
    std::string answer;  // a part of the answer's text; empty for OK
    Reports reports;     // what the monitor hears (checked when the upload started)
};

TEST_F(EspUpload, RefusalsAtEachCommand) {
    Reports confirmRefused = Ending();
    confirmRefused.back() = "error Image Confirm:RspErr(bad crc) 100/100";
    Reports largest;
    for (int frame = 1; frame <= 64; ++frame) largest.push_back("progress " + std::to_string(frame) + "/64");
    for (const std::string& report : Ending()) largest.push_back(report);
    const Refusal cases[] = {
        {"an image of 0x40000 bytes", 0x40000, nullptr, "Failed to SetImage", {}},
        {"one byte less is sent", 0x3FFFF, nullptr, "", largest},
        {"the start refused", 1000, Refuses(dev32::kImageStart, "busy"), "Image Start:RspErr(busy)", {}},
        {"the second frame refused",
         10000,
         Refuses(dev32::kImageWrite, "flash error", 1),
         "",
         {"progress 1/3", "error Image Write:RspErr(flash error) 1/3"}},
        {"the completion refused",
         10000,
         Refuses(dev32::kImageComplete, "short image"),
         "",
         {"progress 1/3", "progress 2/3", "progress 3/3", "note Starting new program... 100/100",
          "error Image Complete:RspErr(short image) 100/100"}},
        {"the confirmation refused", 1000, Refuses(dev32::kImageConfirm, "bad crc"), "", {}},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.what);
        Fresh();
        ASSERT_TRUE(controller->EnsureTransport());
        if (c.prepare) c.prepare(*sim);
        const size_t before = sim->Commands().size();
        rttest::RecordingProgress monitor;
        const StatusText answer = Upload(ProgramImage(c.imageSize), &monitor);
        if (!c.answer.empty()) {
            EXPECT_EQ(answer.code, kRTNotFound);
            EXPECT_NE(std::string(answer.text).find(c.answer), std::string::npos) << answer.text;
            EXPECT_TRUE(monitor.Reports().empty());
            const Commands sent = Since(*sim, before);
            EXPECT_TRUE(sent.empty() || sent == Commands{dev32::kImageStart})
                << "no frame after a failed start";
            continue;
        }
        ASSERT_EQ(answer.code, kRTDone) << answer.text;
        ASSERT_TRUE(JobEnded(monitor));
        Reports expected = c.reports;
        if (expected.empty()) {
            expected = {"progress 1/1"};
            expected.insert(expected.end(), confirmRefused.begin(), confirmRefused.end());
        }
        EXPECT_EQ(monitor.Reports(), expected);
    }
}

TEST_F(EspUpload, AnUploadAfterAFailedOneStartsAgainFromItsImage) {
    ASSERT_TRUE(controller->EnsureTransport());
    Refuses(dev32::kImageWrite, "flash error", 1)(*sim);
    rttest::RecordingProgress failed;
    ASSERT_EQ(Upload(ProgramImage(10000), &failed).code, kRTDone);
    ASSERT_TRUE(JobEnded(failed));
    ASSERT_NE(failed.Reports().back(), "done");

    sim->SetHandler(dev32::kImageWrite, BuiltIn(*sim, dev32::kImageWrite));
    const std::vector<uint8_t> image = ProgramImage(10000, 5);
    rttest::RecordingProgress monitor;
    ASSERT_EQ(Upload(image, &monitor).code, kRTDone);
    ASSERT_TRUE(JobEnded(monitor));
    EXPECT_EQ(monitor.Reports().back(), "done");
    EXPECT_EQ(sim->Blocks().Image(), image);
}

TEST_F(EspUpload, ANewUploadEndsTheRunningOneBeforeLoadingItsImage) {
    ASSERT_TRUE(controller->EnsureTransport());
    controller->SetUploadStepMs(30);
    sim->Blocks().SetFrameSize(512);
    rttest::RecordingProgress first;
    ASSERT_EQ(Upload(ProgramImage(20000, 3), &first).code, kRTDone);
    ASSERT_TRUE(HeardAtLeast(first, 2));

    const std::vector<uint8_t> second = ProgramImage(3000, 11);
    rttest::RecordingProgress monitor;
    ASSERT_EQ(Upload(second, &monitor).code, kRTDone);
    const Reports firstAtSecondStart = first.Reports();
    ASSERT_TRUE(JobEnded(monitor));
    EXPECT_EQ(first.Reports(), firstAtSecondStart) << "the first upload went on after the second began";
    EXPECT_FALSE(Ended(firstAtSecondStart)) << "a stopped upload reports nothing";
    EXPECT_EQ(monitor.Reports().back(), "done");
    EXPECT_EQ(monitor.Reports().front(), "progress 1/6");
    EXPECT_EQ(sim->Blocks().Image(), second);
}

TEST_F(EspUpload, DestroyingTheControllerStopsTheUploadBetweenSteps) {
    // The steps are timed on a clock the test moves: the controller goes while the upload waits
    // between two frames, not while a frame is on its way or awaits its answer, however late a busy
    // machine runs either side.
    constexpr uint32_t kStepMs = 30;
    ManualClock clock;
    ScopedActiveClock active(clock);
    ASSERT_TRUE(controller->EnsureTransport());
    controller->SetUploadStepMs(kStepMs);
    sim->Blocks().SetFrameSize(512);
    rttest::RecordingProgress monitor;
    ASSERT_EQ(Upload(ProgramImage(20000), &monitor).code, kRTDone);
    // The upload waits for its next step, none of its waits due: the frames' replies wait on this clock
    // too, and only the step's pause is ended by moving it, never a reply wait while its answer travels.
    const auto stepWaits = [&] { return clock.WaitsBetween(kStepMs, kStepMs) > 0 && clock.WaitsDue() == 0; };
    for (int steps = 0; steps < 100 && monitor.Reports().size() < 2; ++steps) {
        ASSERT_TRUE(EventuallyTrue([&] { return stepWaits() || monitor.Reports().size() >= 2; }, 10000))
            << "the upload does not wait for its next step";
        if (monitor.Reports().size() < 2) clock.Advance(kStepMs);
    }
    ASSERT_GE(monitor.Reports().size(), 2u);
    ASSERT_TRUE(EventuallyTrue(stepWaits)) << "the upload does not wait for its next step";

    // The clock stands still: a close that waited for the step would not end at all; the bound only
    // catches one that waits out some real-time limit instead.
    const auto start = std::chrono::steady_clock::now();
    controller.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    const Reports atEnd = monitor.Reports();
    const size_t sent = sim->Commands().size();
    clock.Advance(10 * kStepMs);  // a step left waiting would now go on
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(sim->Commands().size(), sent) << "a frame was sent after the controller went";
    EXPECT_EQ(monitor.Reports(), atEnd);
    EXPECT_FALSE(Ended(atEnd));
    EXPECT_TRUE(sim->Blocks().Image().empty());
}

// The controller may take 12 s to complete an image: closing does not wait for it.
TEST_F(EspUpload, DestroyingTheControllerEndsACommandThatWaitsForTheController) {
    ASSERT_TRUE(controller->EnsureTransport());
    // An answer of another command's code: the image's completion stays unanswered.
    sim->SetHandler(dev32::kImageComplete, [](const fieldsim::NetFrame&, fieldsim::NetFrame* reply) {
        reply->command = dev32::kGetDevID + dev32::kDataReply;
        return true;
    });
    rttest::RecordingProgress monitor;
    ASSERT_EQ(Upload(ProgramImage(100), &monitor).code, kRTDone);
    ASSERT_TRUE(EventuallyTrue(
        [&] {
            const Commands all = sim->Commands();
            return std::find(all.begin(), all.end(), dev32::kImageComplete) != all.end();
        },
        10000));

    const auto start = std::chrono::steady_clock::now();
    controller.reset();
    // Against the 12 s the command would wait: only a close that waits for it reaches the bound.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_FALSE(Ended(monitor.Reports()) && monitor.Reports().back() == "done");
}

}  // namespace controller_r_t_e_s_p_upload_peer_test
