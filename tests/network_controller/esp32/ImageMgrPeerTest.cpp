// The image frame manager uploading to the network-controller simulator on loopback.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "fieldsim/NetCtlBlocks.h"
#include "network_controller/esp32/Dev32Commands.h"
#include "network_controller/esp32/ImageMgr.h"
#include "tests/network_controller/esp32/NetCtlBench.h"
#include "tests/network_controller/esp32/NetCtlJobs.h"

namespace {

using fieldsim::NetCtlFault;
using netctl_bench::Bench;
using netctl_bench::Fault;
using netctl_jobs::kProgramId;
using netctl_jobs::ProgramImage;

// Walks one upload through its whole order: Load, Start, a WriteNextFrame for each frame,
// Complete, then ImageConfirm on the interface. Between the steps it makes calls that come too
// early or too late and expects each to be refused with its reason, without disturbing the upload.
TEST(ImageMgr, UploadsTenThousandBytesInFramesOfTheControllersSize) {
    Bench bench;
    ImageMgrImpl mgr;
    const char* err = nullptr;
    EXPECT_STREQ(mgr.StatusText(), "----");
    EXPECT_FALSE(mgr.Start(&bench.intf, &err));
    EXPECT_STREQ(err, "project file not loaded");
    const std::vector<uint8_t> image = ProgramImage(10000);
    ASSERT_TRUE(mgr.Load(image.data(), 10000));
    EXPECT_STREQ(mgr.StatusText(), "Loaded: size=10000");
    EXPECT_FALSE(mgr.WriteNextFrame(&bench.intf, &err));
    EXPECT_STREQ(err, "project upload not started");

    ASSERT_TRUE(mgr.Start(&bench.intf, &err)) << err;
    // 10000 bytes in frames of 4096 need two full frames and a third for the remaining 1808.
    EXPECT_STREQ(mgr.StatusText(), "Started: 3 frames of 4096 bytes");
    EXPECT_FALSE(mgr.Complete(&bench.intf, &err));
    EXPECT_STREQ(err, "project upload not completed");
    std::vector<std::pair<uint32_t, uint32_t>> progress;
    uint32_t frame = 0, frames = 0;
    uint8_t done = 0;
    // Progress is read again after every write. It counts frames from 0 and is taken before the
    // write, so frame + 1 is the number of the frame just sent.
    for (mgr.Progress(&frame, &frames, &done); !done; mgr.Progress(&frame, &frames, &done)) {
        ASSERT_TRUE(mgr.WriteNextFrame(&bench.intf, &err)) << err;
        progress.emplace_back(frame + 1, frames);
        if (frame == 0) {
            // Two frames are still missing, and the refused call must leave the upload able to go
            // on.
            EXPECT_FALSE(mgr.Complete(&bench.intf, &err));
        }
    }
    EXPECT_EQ(progress, (std::vector<std::pair<uint32_t, uint32_t>>{{1, 3}, {2, 3}, {3, 3}}));
    EXPECT_STREQ(mgr.StatusText(), "Writing: frame 3 of 3");
    EXPECT_FALSE(mgr.WriteNextFrame(&bench.intf, &err));
    EXPECT_STREQ(err, "no more frames to send");
    ASSERT_TRUE(mgr.Complete(&bench.intf, &err)) << err;
    EXPECT_STREQ(mgr.StatusText(), "Completed");
    // A separate step on the interface, not the manager; Confirmed() below checks that it arrived.
    ASSERT_TRUE(bench.intf.ImageConfirm(&err)) << err;

    EXPECT_EQ(bench.sim->Blocks().FrameSizes(), std::vector<uint32_t>({4096, 4096, 1808}));
    EXPECT_EQ(bench.sim->Blocks().Image(), image);
    EXPECT_TRUE(bench.sim->Blocks().Confirmed());
    const ImageInfoRecord* info = bench.intf.GetImageInfo(&err);
    ASSERT_TRUE(info) << err;
    // The id and the texts are those ProgramImage wrote into the information block, so they show
    // that the block arrived intact.
    EXPECT_EQ(info->programId, kProgramId);
    EXPECT_EQ(info->leadingByte, 1);
    EXPECT_STREQ(info->projectName, "Plant");
    EXPECT_STREQ(info->deviceName, "Boiler");
    EXPECT_STREQ(info->version, "1.2");
    uint8_t on = 0;
    uint64_t stamp = 0;
    ASSERT_TRUE(bench.intf.DevIsScanOn(PointNamePath{}, &on, &stamp, &err)) << err;
    EXPECT_EQ(stamp, kProgramId);
    // This call returns the number itself, so the null err after it is what tells success.
    EXPECT_EQ(bench.intf.GetDev32ConfigVer(&err), 3u);
    EXPECT_EQ(err, nullptr);

    ASSERT_TRUE(bench.intf.ClearProg(&err)) << err;
    info = bench.intf.GetImageInfo(&err);
    ASSERT_TRUE(info) << err;
    EXPECT_EQ(info->programId, 0u);
    EXPECT_EQ(info->leadingByte, 0);
}

// The capacity is an exclusive limit: an image of kCapacity bytes is refused and leaves the
// manager empty, one byte less is accepted. The same manager is then loaded again and again, each
// Load replacing the image before it.
TEST(ImageMgr, SizesAtTheEdges) {
    Bench bench;
    const char* err = nullptr;
    ImageMgrImpl mgr;
    std::vector<uint8_t> image = ProgramImage(ImageMgrImpl::kCapacity);
    ASSERT_FALSE(mgr.Load(image.data(), ImageMgrImpl::kCapacity));
    EXPECT_EQ(mgr.State(), ImageMgrImpl::kEmpty);
    ASSERT_TRUE(mgr.Load(image.data(), ImageMgrImpl::kCapacity - 1));
    EXPECT_EQ(mgr.Size(), ImageMgrImpl::kCapacity - 1);

    // Smaller than the controller's frame: one frame of the image's size.
    ASSERT_TRUE(mgr.Load(image.data(), 600));
    ASSERT_TRUE(mgr.Start(&bench.intf, &err)) << err;
    EXPECT_STREQ(mgr.StatusText(), "Started: 1 frames of 600 bytes");
    ASSERT_TRUE(mgr.WriteNextFrame(&bench.intf, &err)) << err;
    ASSERT_TRUE(mgr.Complete(&bench.intf, &err)) << err;
    EXPECT_EQ(bench.sim->Blocks().FrameSizes(), std::vector<uint32_t>({600}));

    // Neither an empty image nor a frame size of 0 can be cut into frames.
    const size_t before = bench.sim->Commands().size();
    ASSERT_TRUE(mgr.Load(nullptr, 0));
    // Load takes an empty image and Start turns it down. The unchanged command count shows that
    // this happens before anything is sent.
    EXPECT_FALSE(mgr.Start(&bench.intf, &err));
    EXPECT_STREQ(err, "project image is empty: build the project before uploading");
    EXPECT_EQ(bench.sim->Commands().size(), before);
    bench.sim->Blocks().SetFrameSize(0);
    ASSERT_TRUE(mgr.Load(image.data(), 100));
    // The refusal leaves the manager in its loaded state, as the status text below shows, so Start
    // could be tried again without another Load.
    EXPECT_FALSE(mgr.Start(&bench.intf, &err));
    EXPECT_STREQ(err, "Image Start:the controller accepts frames of 0 bytes; restart it and try again");
    EXPECT_STREQ(mgr.StatusText(), "Loaded: size=100");
}

// 2500 bytes in frames of 1000 make three frames of 1000, 1000 and 500. The second is refused once
// and has to be sent again from the same place.
TEST(ImageMgr, AFailedFrameLeavesTheStateForASecondTry) {
    Bench bench;
    bench.sim->Blocks().SetFrameSize(1000);
    const char* err = nullptr;
    ImageMgrImpl mgr;
    const std::vector<uint8_t> image = ProgramImage(2500);
    ASSERT_TRUE(mgr.Load(image.data(), 2500));
    ASSERT_TRUE(mgr.Start(&bench.intf, &err)) << err;
    ASSERT_TRUE(mgr.WriteNextFrame(&bench.intf, &err)) << err;
    bench.sim->SetFault(Fault(NetCtlFault::kErrorReply, "Flash busy", 1));
    EXPECT_FALSE(mgr.WriteNextFrame(&bench.intf, &err));
    EXPECT_STREQ(err, "Image Write:RspErr(Flash busy)");
    // Still frame 1: the count moves on only when a write succeeds.
    EXPECT_STREQ(mgr.StatusText(), "Writing: frame 1 of 3");
    // Sends frame 2 again, then frame 3, and stops at the first false. That could also be another
    // refusal, so the reason is checked next.
    while (mgr.WriteNextFrame(&bench.intf, &err)) {
    }
    EXPECT_STREQ(err, "no more frames to send");
    ASSERT_TRUE(mgr.Complete(&bench.intf, &err)) << err;
    // Equal bytes show that the refused frame was neither skipped nor stored twice.
    EXPECT_EQ(bench.sim->Blocks().Image(), image);
}

}  // namespace
