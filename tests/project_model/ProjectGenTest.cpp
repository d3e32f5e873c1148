// The synthetic-project generator gives the same project on every run, and that project reads back.

#include <gtest/gtest.h>

#include "tests/project_model/ModelTestSupport.h"
#include "tests/support/projectgen/ProjectGen.h"

using modeltest::Reader;
using modeltest::Written;

// Each run gets its own DeterministicModel built from the same seed, and its project is destroyed
// at the end of its block, so equal bytes can't come from shared objects.
TEST(ProjectGen, SmallProfileIsDeterministicAndReadsBack) {
    projectgen::Profile small{2, 2, 5, 12, 3};
    std::vector<uint8_t> first, second;
    {
        projectgen::DeterministicModel fixed(small.seed);
        auto project = projectgen::MakeProject(small);
        ASSERT_EQ(project.size(), 2u);
        EXPECT_EQ(project[0]->CommCount(), 3);
        EXPECT_EQ(project[0]->CommAt(1)->DeviceCount(), 5);
        EXPECT_EQ(project[0]->CommAt(1)->DeviceAt(2)->CountBlocks(63), 12);
        RemoteDeviceMap targets;
        project[0]->CommAt(1)->DeviceAt(2)->CollectCommRemoteTargets(&targets);
        EXPECT_EQ(targets.size(), 8u);  // devices 2 to 5 read two blocks each of their neighbour
        first = Written([&](pStreamW* w) {
            for (auto& c : project) c->Save(w, true);
        });
    }
    {
        // Starting again from small.seed puts the generator back where the first run began;
        // without it the second project could differ from the first.
        projectgen::DeterministicModel fixed(small.seed);
        auto project = projectgen::MakeProject(small);
        second = Written([&](pStreamW* w) {
            for (auto& c : project) c->Save(w, true);
        });
    }
    EXPECT_BYTES_EQ(first, second);
    Reader r(first);
    ControllerDefImpl read(r.Cursor());
    // The stream holds both controllers one after the other, and this reads the one at its front.
    // Index 2 is the last of its three channels, so the reader got through the whole controller.
    EXPECT_EQ(read.CommAt(2)->DeviceAt(4)->CountBlocks(63), 12);
}
