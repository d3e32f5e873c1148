// The comm ports of the server-gateway and HTTP-service kinds get their transports, configured from
// the port settings: identification through fieldsim's server-gateway side, and the service's own
// failure text where no service listens.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "device_access/DeviceProtocol.h"
#include "fieldsim/FieldSim.h"
#include "project_model/CommDef.h"
#include "project_model/ControllerDef.h"
#include "runtime/CommRTDev.h"

namespace {

// Runs both ends in one process: the simulator is given user, password and network id 3, and the
// port definition below repeats all three. Change one side and the other must follow.
TEST(CommTransportKinds, AServerGatewayPortIdentifiesDevicesWithItsLogin) {
    fieldsim::SimOptions options;
    fieldsim::DeviceSetup device;
    device.address = 6;
    device.serialNumber = 424242;
    options.devices = {device};
    options.gatewayLogin = {"plant", "Gate-Pass", 3};
    std::string error;
    std::unique_ptr<fieldsim::FieldSim> sim = fieldsim::StartServerGatewayFieldSim(options, 0, &error);
    ASSERT_TRUE(sim) << error;

    CommHandle comm(new CommDefImpl(kPortServerGateway, 1, "Remote"));
    ServerGatewayDef* server = comm->GetPortDef()->GetServerGateway();
    server->SetHost("127.0.0.1");
    // The port number is read back from the running simulator, so the two ends need no fixed
    // number in common.
    server->SetPort(sim->Port());
    server->SetUserName("plant");
    server->SetPassword("Gate-Pass");
    server->SetNetworkId(3);
    StatusText why;
    // The transport is made from the definition, so the settings are filled in first. If none is
    // made, the reason is in why.
    std::unique_ptr<ovCommNet> net = MakeCommTransport(comm.Get(), &why);
    ASSERT_TRUE(net) << why.text;
    DevIdent ident;
    const StatusText status = IdentScan(net.get(), 6, &ident);
    EXPECT_EQ(status.code, 101001u) << status.text;
    // This number is set only on the simulated device, so a match shows that the answer came from
    // there.
    EXPECT_EQ(ident.serialNumber, 424242u);
}

TEST(CommTransportKinds, AnHttpServicePortSpeaksToItsService) {
    CommHandle comm(new CommDefImpl(kPortTarsel, 1, "Service"));
    TarselDef* service = comm->GetPortDef()->GetTarsel();
    service->SetServiceHost("127.0.0.1");
    service->SetServicePort(1);
    service->SetToDevice(1);
    StatusText why;
    std::unique_ptr<ovCommNet> net = MakeCommTransport(comm.Get(), &why);
    ASSERT_TRUE(net) << why.text;
    EXPECT_STREQ(net->Describe(), "Tarsel");
    // A Modbus request without the device address: function 3 (read holding registers), start
    // 0x000C = 12, count 0x0001 = 1.
    const uint8_t read[] = {0x03, 0x00, 0x0C, 0x00, 0x01};
    std::unique_ptr<MBResult> result(net->Transact(1, read, sizeof read, 1, 0));
    EXPECT_EQ(result->Status(), kMBNotSent);
    // Only the fixed part of the text is looked for, so whatever else the message holds may vary.
    EXPECT_NE(std::string(result->ErrorText()).find("Tarsel No Response: "), std::string::npos)
        << result->ErrorText();
}

}  // namespace
