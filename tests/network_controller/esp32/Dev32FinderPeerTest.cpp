// The finder against network-controller simulators on loopback, each reached as a search target.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fieldsim/NetCtlSim.h"
#include "network_controller/esp32/Dev32Commands.h"
#include "network_controller/esp32/Dev32Finder.h"

namespace {

// The caller owns the simulator. A fatal assertion cannot be used here, since gtest allows those
// only in functions returning void.
std::unique_ptr<fieldsim::NetCtlSim> Controller(uint32_t typeWord, uint32_t number) {
    fieldsim::NetCtlOptions options;
    options.typeWord = typeWord;
    options.number = number;
    std::string error;
    auto sim = fieldsim::StartNetCtlSim(options, 0, &error);
    EXPECT_TRUE(sim) << error;
    return sim;
}

TEST(Dev32Finder, ListsOnlyIdentitiesAndSaysWhenNothingAnswered) {
    auto first = Controller(0x3C, 11);
    auto second = Controller(0x46, 22);
    auto garbled = Controller(0x46, 33);
    // The reply code is the right one, but the 12-byte body is no identity record, so only a look
    // at the body can keep it out.
    garbled->SetHandler(dev32::kGetDevID, [](const fieldsim::NetFrame& request, fieldsim::NetFrame* reply) {
        reply->command = request.command + dev32::kDataReply;
        reply->payload = {'n', 'o', 't', ' ', 'a', ' ', 'r', 'e', 'c', 'o', 'r', 'd'};
        return true;
    });
    // The garbled one stands between the others, so a search ending at its reply would miss the
    // second.
    Dev32Finder finder(
        {{"127.0.0.1", first->Port()}, {"127.0.0.1", garbled->Port()}, {"127.0.0.1", second->Port()}}, 300);
    std::string error;
    std::vector<Dev32FoundDevice> found = finder.FindDevices(&error);
    ASSERT_EQ(found.size(), 2u) << error;
    std::vector<uint32_t> numbers;
    for (const Dev32FoundDevice& device : found) {
        EXPECT_STREQ(device.address, "127.0.0.1");
        numbers.push_back(device.number);
        // The devices may be listed in any order, hence the type word is matched by number.
        EXPECT_EQ(device.typeWord, device.number == 11 ? 0x3Cu : 0x46u);
    }
    EXPECT_EQ(numbers.size(), 2u);
    EXPECT_TRUE(error.empty()) << error;

    // A search is its own: the devices gone silent, nothing is listed and the text says so.
    first->SetFault({fieldsim::NetCtlFault::kSilent, 0, "", -1});
    second->SetFault({fieldsim::NetCtlFault::kSilent, 0, "", -1});
    // Silenced too, so that the text stands for no reply at all, not for an unusable one.
    garbled->SetFault({fieldsim::NetCtlFault::kSilent, 0, "", -1});
    found = finder.FindDevices(&error);
    EXPECT_TRUE(found.empty());
    EXPECT_EQ(error, "No network controller answered on the local network");
}

// Host bits are the zero bits of the mask: 37 under a mask octet of 0 becomes 37 | 255 = 255. An
// all-zero address and mask, or an address that does not parse, gives an empty string.
TEST(Dev32Finder, BroadcastAddressSetsTheHostBitsOfTheMask) {
    EXPECT_EQ(BroadcastAddressOf("192.168.5.37", "255.255.255.0"), "192.168.5.255");
    EXPECT_EQ(BroadcastAddressOf("10.1.2.3", "255.255.0.0"), "10.1.255.255");
    EXPECT_EQ(BroadcastAddressOf("0.0.0.0", "0.0.0.0"), "");
    EXPECT_EQ(BroadcastAddressOf("bad", "255.0.0.0"), "");
}

}  // namespace
