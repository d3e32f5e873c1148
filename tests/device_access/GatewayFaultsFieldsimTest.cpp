// The gateway transports against the simulator's late, repeated and gateway-then-late replies: the
// scan of three devices credits every device with its own identity, or fails clearly, never with
// another device's.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "device_access/DeviceProtocol.h"
#include "device_access/GatewayNet.h"
#include "device_access/ServerGatewayNet.h"
#include "fieldsim/FieldSim.h"
#include "tests/support/clock/ManualClock.h"

namespace {

// The scan status that counts as success; a case whose first scan must fail only checks that the
// code differs from this one.
constexpr uint32_t kDone = 101001;

// Pairs a simulator with the client that talks to it, so one test body runs over both transports.
// The port given to connect is the one the running simulator reports, so start has to come first.
struct FrontEnd {
    const char* name;
    std::function<std::unique_ptr<fieldsim::FieldSim>(const fieldsim::SimOptions&, std::string*)> start;
    std::function<std::unique_ptr<ovNet>(uint16_t port)> connect;
};

const FrontEnd kModbusTcp{
    "ModbusTcp",
    [](const fieldsim::SimOptions& o, std::string* e) { return fieldsim::StartTcpFieldSim(o, 0, e); },
    [](uint16_t port) {
        // Held by its own type until Configure has run, then handed over as the base type, which
        // is all the scan needs.
        std::unique_ptr<GatewayNet> net(CreateGatewayNet());
        net->Configure("127.0.0.1", port);
        return std::unique_ptr<ovNet>(std::move(net));
    }};
const FrontEnd kServerGateway{"ServerGateway",
                              [](const fieldsim::SimOptions& o, std::string* e) {
                                  return fieldsim::StartServerGatewayFieldSim(o, 0, e);
                              },
                              [](uint16_t port) {
                                  std::unique_ptr<ServerGatewayNet> net(CreateServerGatewayNet());
                                  net->Configure("127.0.0.1", port, "fieldsim", "fieldsim", 0);
                                  return std::unique_ptr<ovNet>(std::move(net));
                              }};

// One fault on one transport; firstAnswered says whether the scan that meets the fault must still
// succeed.
struct FaultCase {
    const FrontEnd* frontEnd;
    const char* fault;
    bool firstAnswered;
    // A repeat that comes after the next request went out, where no request id tells it from that
    // request's answer: it fails that request as a bad frame, never credits it.
    bool nextMayFail = false;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// FaultCase; without it a failing case would be printed as raw bytes.
void PrintTo(const FaultCase& c, std::ostream* out) {
    *out << c.frontEnd->name << "/" << c.fault;
}

class GatewayFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(GatewayFaults, EveryDeviceIsCreditedWithItsOwnIdentity) {
    const FaultCase& c = GetParam();
    fieldsim::SimOptions options;
    for (uint8_t address : {1, 3, 4}) {
        fieldsim::DeviceSetup device;
        device.address = address;
        // The serial number follows from the address (1111, 3333, 4444), so an identity credited
        // to the wrong device shows in its number.
        device.serialNumber = 1111u * address;
        options.devices.push_back(device);
    }
    std::string error;
    std::unique_ptr<fieldsim::FieldSim> sim = c.frontEnd->start(options, &error);
    ASSERT_TRUE(sim) << error;
    fieldsim::Fault fault;
    ASSERT_TRUE(fieldsim::ParseFault(std::string(c.fault) + "*1", &fault, &error)) << error;
    sim->SetFault(1, fault);
    std::unique_ptr<ovNet> net = c.frontEnd->connect(sim->Port());
    ManualClock clock;
    // Declared after the clock, so it is destroyed before the clock it refers to.
    ScopedActiveClock active(clock);

    // The scan runs on a worker while this thread moves the manual clock on; called directly, a
    // wait on that clock would have nobody to advance it.
    auto scan = [&](int32_t address, DevIdent* identity) {
        std::atomic<bool> done{false};
        StatusText status;
        std::thread worker([&] {
            status = IdentScan(net.get(), address, identity);
            done.store(true);
        });
        AdvanceUntil(
            clock, [&] { return done.load(); }, 50);
        // The worker writes the local status and the caller's identity by reference, so it must
        // have ended before either is read or goes out of scope.
        worker.join();
        return status;
    };

    DevIdent first;
    const StatusText firstStatus = scan(1, &first);
    if (c.firstAnswered) {
        ASSERT_EQ(firstStatus.code, kDone) << firstStatus.text;
        EXPECT_EQ(first.serialNumber, 1111u);
    } else {
        EXPECT_NE(firstStatus.code, kDone);
    }
    // True only for the first scan after the faulted one. Device 3 may therefore fail at its first
    // turn where the case allows it, but device 4 and the second scan of device 3 must succeed.
    bool following = true;
    for (int32_t address : {3, 4, 3}) {
        DevIdent identity;
        const StatusText status = scan(address, &identity);
        const bool mayFail = following && c.nextMayFail;
        following = false;
        // The failure is tolerated, not required: a scan that succeeds here goes on to the serial
        // number check below.
        if (mayFail && status.code != kDone) {
            EXPECT_NE(std::string(status.text).find("does not answer the request"), std::string::npos)
                << status.text;
            continue;
        }
        ASSERT_EQ(status.code, kDone) << "device " << address << ": " << status.text;
        EXPECT_EQ(identity.serialNumber, 1111u * static_cast<uint32_t>(address))
            << "device " << address << " was credited with another device's identity";
    }
}

INSTANTIATE_TEST_SUITE_P(Fieldsim, GatewayFaults,
                         ::testing::Values(FaultCase{&kModbusTcp, "late", false},
                                           FaultCase{&kModbusTcp, "twice", true},
                                           FaultCase{&kModbusTcp, "gatewaylate", false},
                                           FaultCase{&kServerGateway, "late", false},
                                           FaultCase{&kServerGateway, "twice", true, true},
                                           FaultCase{&kServerGateway, "gatewaylate", false}),
                         [](const ::testing::TestParamInfo<FaultCase>& info) {
                             // Test names cannot hold the slash that PrintTo writes, hence the
                             // underscore, as in ModbusTcp_late; each pair of transport and fault
                             // must be listed once, since names must be unique.
                             return std::string(info.param.frontEnd->name) + "_" + info.param.fault;
                         });

}  // namespace
