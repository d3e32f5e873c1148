// The one rule every run-time applies to the address a device is moved to.

#include <gtest/gtest.h>

#include "runtime/NewDeviceAddress.h"
#include "tools/tools_src/RTStatus.h"

TEST(NewDeviceAddress, OnlyOneTo247MayBeGiven) {
    struct Case {
        int32_t address;
        bool allowed;
    };
    // Both ends of the range and their outer neighbours are tried. Cut to a byte, 261 would become
    // 5 and pass, so the whole number must be judged.
    for (const Case c : {Case{1, true}, Case{247, true}, Case{0, false}, Case{248, false}, Case{-1, false},
                         Case{256, false}, Case{261, false}}) {
        // The preset text shows whether the call wrote anything: an allowed address must leave it
        // as it was.
        StatusText refusal(kRTDone, "untouched");
        EXPECT_EQ(NewDeviceAddressAllowed(c.address, &refusal), c.allowed) << c.address;
        if (c.allowed) {
            EXPECT_STREQ(refusal.text, "untouched");
        } else {
            EXPECT_EQ(refusal.code, kRTNotFound);
            EXPECT_STREQ(refusal.text, (std::string("The new address ") + std::to_string(c.address) +
                                        " is not a number from 1 to 247: nothing was sent")
                                           .c_str());
        }
    }
}
