// The device protocol through the Ethernet gateway transport against simulated devices behind the
// simulator's Modbus TCP front end: identification, program pages and resets of several devices.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "device_access/DeviceProtocol.h"
#include "device_access/GatewayNet.h"
#include "fieldsim/FieldSim.h"

namespace {

// Runs three simulated devices behind one TCP port and drives the device protocol calls against
// them through a single gateway transport. The fixture starts the simulator first and then points
// the transport at its port; the test identifies each device, uploads a program to one and resets
// the other two. Serial numbers derive from the address, so device 3 has 800003 and an answer from
// the wrong device shows.
fieldsim::DeviceSetup Device(uint8_t address, const char* program) {
    fieldsim::DeviceSetup setup;
    setup.address = address;
    setup.serialNumber = 800000 + address;
    setup.hardwareCode = 27;
    setup.versionMajor = 2;
    setup.versionMinor = 5;
    setup.programName = program;
    return setup;
}

class GatewayFieldsimTest : public ::testing::Test {
protected:
    void SetUp() override {
        fieldsim::SimOptions options;
        options.devices = {Device(1, "BOILER"), Device(3, "VALVES"), Device(4, "ROOM")};
        std::string error;
        sim_ = fieldsim::StartTcpFieldSim(options, 0, &error);
        // A fatal failure here ends SetUp and gtest skips the test body, so net_ is never used
        // while null.
        ASSERT_TRUE(sim_) << error;
        net_.reset(CreateGatewayNet());
        net_->Configure("127.0.0.1", sim_->Port());
    }

    // Declared before net_, so it is destroyed after it: the transport goes while the simulator
    // still exists.
    std::unique_ptr<fieldsim::FieldSim> sim_;
    std::unique_ptr<GatewayNet> net_;
};

TEST_F(GatewayFieldsimTest, IdentifiesUploadsToAndResetsEveryDevice) {
    const struct {
        int32_t address;
        const char* program;
    } devices[] = {{1, "BOILER"}, {3, "VALVES"}, {4, "ROOM"}};
    for (const auto& device : devices) {
        DevIdent ident;
        const StatusText status = IdentScan(net_.get(), device.address, &ident);
        ASSERT_EQ(status.code, 101001u) << device.address << ": " << status.text;
        EXPECT_EQ(ident.serialNumber, 800000u + static_cast<uint32_t>(device.address));
        EXPECT_STREQ(ident.programName, device.program);
    }

    std::vector<uint8_t> image(100);
    // The cast wraps at 256: byte 85 is 255 and byte 86 is 2.
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 3);
    // The 100 bytes go as page 0 of 2 with 64 bytes, then page 1 with the remaining 36.
    ASSERT_EQ(ProgramUpload(net_.get(), 3, image.data(), 64, 0, 2).code, 101001u);
    ASSERT_EQ(ProgramUpload(net_.get(), 3, image.data() + 64, 36, 1, 2).code, 101001u);
    std::vector<uint8_t> stored;
    sim_->WithDevice(3, [&](fieldsim::SimDevice& device) { stored = device.ProgramImage(); });
    // The stored image may be longer than the upload, so only its first 100 bytes are compared.
    ASSERT_GE(stored.size(), image.size());
    EXPECT_EQ(std::vector<uint8_t>(stored.begin(), stored.begin() + 100), image);

    for (int32_t address : {1, 4}) {
        const StatusText status = DeviceReset(net_.get(), address);
        EXPECT_EQ(status.code, 101001u) << address << ": " << status.text;
    }
    for (int32_t address : {1, 3, 4}) {
        // Starts at -1, a value neither expectation accepts, so a callback that never ran fails
        // the check.
        int resets = -1;
        sim_->WithDevice(address, [&](fieldsim::SimDevice& device) { resets = device.ResetCount(); });
        // Device 3 got the upload but no reset, so its count must stay 0.
        EXPECT_EQ(resets, address == 3 ? 0 : 1) << address;
    }
}

}  // namespace
