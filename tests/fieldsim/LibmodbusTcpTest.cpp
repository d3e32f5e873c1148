// libmodbus, an independent Modbus TCP client, against the simulator's TCP front end: the transaction
// id comes back, the unit id picks the device, and faults reach the client as a real device's would.

#include <gtest/gtest.h>
#include <modbus/modbus.h>

#include <cerrno>
#include <memory>

#include "fieldsim/FieldSim.h"

namespace fieldsim {
namespace {

class LibmodbusTcpTest : public ::testing::Test {
protected:
    void SetUp() override {
        SimOptions options;
        DeviceSetup first;
        first.address = 3;
        first.registersLocked = false;
        DeviceSetup second = first;
        second.address = 4;
        options.devices = {first, second};
        std::string error;
        sim_ = StartTcpFieldSim(options, 0, &error);
        ASSERT_TRUE(sim_) << error;
        ctx_ = modbus_new_tcp("127.0.0.1", sim_->Port());
        ASSERT_NE(ctx_, nullptr);
        modbus_set_response_timeout(ctx_, 0, 300000);
        ASSERT_EQ(modbus_connect(ctx_), 0) << modbus_strerror(errno);
    }
    void TearDown() override {
        if (ctx_) {
            modbus_close(ctx_);
            modbus_free(ctx_);
        }
    }

    std::unique_ptr<FieldSim> sim_;
    modbus_t* ctx_ = nullptr;
};

TEST_F(LibmodbusTcpTest, UnitIdPicksTheDeviceAndFaultsReachTheClient) {
    modbus_set_slave(ctx_, 4);
    ASSERT_EQ(modbus_write_register(ctx_, 15, 9), 1) << modbus_strerror(errno);
    uint16_t values[2] = {};
    ASSERT_EQ(modbus_read_registers(ctx_, 15, 1, values), 1) << modbus_strerror(errno);
    EXPECT_EQ(values[0], 9);
    modbus_set_slave(ctx_, 3);
    ASSERT_EQ(modbus_read_registers(ctx_, 15, 1, values), 1) << modbus_strerror(errno);
    EXPECT_EQ(values[0], 255);

    Fault fault;
    std::string error;
    ASSERT_TRUE(ParseFault("exception=2*1", &fault, &error));
    sim_->SetFault(3, fault);
    EXPECT_EQ(modbus_read_registers(ctx_, 12, 2, values), -1);
    EXPECT_EQ(errno, EMBXILADD);

    ASSERT_TRUE(ParseFault("silent*1", &fault, &error));
    sim_->SetFault(3, fault);
    EXPECT_EQ(modbus_read_registers(ctx_, 12, 2, values), -1);
    EXPECT_EQ(errno, ETIMEDOUT);

    // The next request is answered again; transaction ids still match.
    ASSERT_EQ(modbus_read_registers(ctx_, 12, 2, values), 2) << modbus_strerror(errno);
    EXPECT_EQ(values[0], 2);
}

}  // namespace
}  // namespace fieldsim
