// The ESP32 controller run-time against the network-controller simulator on loopback: nothing sent
// before it is needed, the probe, a silent controller probed again over the same socket, the cloud
// road to the controller's name on virtual port 10, the operations, and the factory's run-time for a
// mode-2 controller.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fieldsim/NetCtlBlocks.h"
#include "fieldsim/NetCtlRecords.h"
#include "fieldsim/NetCtlSim.h"
#include "network_controller/esp32/ControllerRTESP.h"
#include "network_controller/esp32/Dev32Commands.h"
#include "network_controller/esp32/EspControllerRTMaker.h"
#include "project_model/ControllerDef.h"
#include "runtime/ControllerStatus.h"
#include "runtime/NetworkedRTFactory.h"
#include "runtime/RuntimeFactory.h"
#include "runtime/sim/DefaultCommRTMaker.h"
#include "tests/support/runtime/Watchdog.h"
#include "tools/tools_src/Blob.h"
#include "tools/tools_src/TextBasics.h"
#include "transports/modbus/MBResult.h"
#include "transports/sockets/qdNetInterface.h"
#include "transports/virtual_nodes/VNodeMgr.h"

namespace controller_r_t_e_s_p_peer_test {

using Commands = std::vector<uint32_t>;
using SteadyClock = std::chrono::steady_clock;

// A failed start is reported with EXPECT, since a fatal ASSERT compiles only in functions that
// return void; the null pointer is then still handed back to the test. Port 0 is passed in, and
// the tests read the real port back with Port().
std::unique_ptr<fieldsim::NetCtlSim> StartSim(const std::string& password = "") {
    fieldsim::NetCtlOptions options;
    options.password = password;
    std::string error;
    auto sim = fieldsim::StartNetCtlSim(options, 0, &error);
    EXPECT_TRUE(sim) << error;
    return sim;
}

// Builds the address the operations are aimed at. The comm name and the level together decide
// whether it means the controller itself or a device behind it; the level is set after Init, so
// the caller's value is the one that counts.
PointAddress Target(const char* comm, int32_t level) {
    PointAddress target;
    target.Init("Esp", comm, 5, "Temp");
    target.level = level;
    return target;
}

// The commands the simulator received after the first `from`.
Commands Since(fieldsim::NetCtlSim& sim, size_t from) {
    // The list is fetched once into a local, so both iterators belong to the same vector even if
    // the simulator receives more commands meanwhile.
    const Commands all = sim.Commands();
    // A start past the end is clamped and gives an empty list: with three commands received, 1
    // gives the last two and 5 gives none.
    return Commands(all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end());
}

// Makes the simulator swallow requests without an answer, so a command sent under this fault ends
// in its time-out. It is set after a successful probe to tell a controller that vanished from one
// that was never reached.
fieldsim::NetCtlFault Silence() {
    fieldsim::NetCtlFault fault;
    fault.kind = fieldsim::NetCtlFault::kSilent;
    return fault;
}

TEST(ControllerRTESP, SendsNothingUntilAskedThenProbesOnce) {
    auto sim = StartSim();
    ControllerRTESP controller("127.0.0.1", sim->Port(), "", 0, 1);
    // The states seen in these tests are 2 before any attempt to connect, 1 after an answered
    // probe and 0 after an unanswered one.
    EXPECT_EQ(controller.GetConnState(), 2);
    // An operation that is not implemented must answer without opening the connection, which the
    // empty command list on the next line confirms.
    EXPECT_EQ(controller.SyncDef(nullptr, nullptr).code, kRTNotImplemented);
    EXPECT_TRUE(sim->Commands().empty());

    ASSERT_TRUE(controller.EnsureTransport()) << controller.ErrorText();
    EXPECT_EQ(controller.GetConnState(), 1);
    // The second call has to find the connection already made; were it to probe again, the list
    // checked next would hold two commands.
    EXPECT_TRUE(controller.EnsureTransport());
    EXPECT_EQ(sim->Commands(), (Commands{dev32::kGetESP32AliveStatus})) << "connected once, probed once";

    // ValidatePassword sends the same alive command as the probe. With no answer it reports
    // kRTNotFound, so a lost controller is not mistaken for a wrong password, and the connection
    // state is left at 1.
    sim->SetFault(Silence());
    EXPECT_EQ(controller.ValidatePassword("").code, kRTNotFound) << "the probe of ValidatePassword times out";
    EXPECT_EQ(controller.GetConnState(), 1) << "a controller gone later shows only in failing commands";
}

// A UDP socket on loopback that never answers; it tells from which ports the probes came.
class SilentPeer {
public:
    SilentPeer() {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address{};
        // The port stays zero from the initialisation, so the system picks a free one at bind;
        // getsockname then reads back which one it was.
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        socklen_t length = sizeof address;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~SilentPeer() { close(fd_); }
    uint16_t Port() const { return port_; }
    // The source ports of the datagrams received so far.
    std::vector<uint16_t> Senders() {
        std::vector<uint16_t> ports;
        uint8_t buffer[2048];
        sockaddr_in from{};
        socklen_t length = sizeof from;
        // MSG_DONTWAIT makes recvfrom return -1 once the queue is empty, which ends the loop.
        // Reading removes the datagrams, so each call reports only those that arrived since the
        // call before.
        while (recvfrom(fd_, buffer, sizeof buffer, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from),
                        &length) >= 0) {
            ports.push_back(ntohs(from.sin_port));
            // recvfrom overwrites the length with the size of the address it stored, so it is set
            // to the full buffer size again before the next read.
            length = sizeof from;
        }
        return ports;
    }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

TEST(ControllerRTESP, RequestsOfSeveralThreadsShareOneConnection) {
    rttest::Watchdog watchdog{60, "ESP32 run-time connection"};
    auto sim = StartSim();
    ControllerRTESP controller("127.0.0.1", sim->Port(), "", 0, 1);
    std::vector<std::thread> threads;
    std::atomic<int> done{0};
    // Nothing connects beforehand, so the four threads reach the unopened connection together and
    // compete to open it. The counter is atomic because they all raise it.
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] {
            if (controller.ValidatePassword("").code == kRTDone) done++;
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(done.load(), 4);
    EXPECT_EQ(controller.GetConnState(), 1);
    // Five is one probe plus four password checks. If each thread had opened its own connection,
    // there would be four probes and eight commands.
    EXPECT_EQ(sim->Commands(), Commands(5, dev32::kGetESP32AliveStatus)) << "one probe, then one check each";
}

TEST(ControllerRTESP, SilentControllerIsProbedAgainOverTheSameSocket) {
    SilentPeer peer;
    ControllerRTESP controller("127.0.0.1", peer.Port(), "", 0, 1);
    const auto start = SteadyClock::now();
    EXPECT_FALSE(controller.EnsureTransport());
    // Only a lower bound is checked: it catches a probe that gives up at once, while a slow
    // machine that takes longer cannot fail the test.
    EXPECT_GE(SteadyClock::now() - start, std::chrono::milliseconds(1900)) << "the probe waits its time-out";
    EXPECT_EQ(controller.GetConnState(), 0);
    EXPECT_EQ(
        std::string(controller.ErrorText()),
        "The controller at 127.0.0.1 port " + std::to_string(peer.Port()) +
            " does not answer (GET_ESP32_ALIVE_STATUS:Timeout): check its address and port, and that the "
            "password in its settings is its password");
    // This also empties the socket's queue, so the list read after the retry holds nothing from
    // the first probe. The ASSERT guards the later use of first[0].
    const std::vector<uint16_t> first = peer.Senders();
    ASSERT_FALSE(first.empty());

    // The operation finds the state at 0 and tries to connect again by itself; the caller gets a
    // short text here, while the detailed one is in ErrorText.
    const StatusText again = controller.ValidatePassword("");
    EXPECT_EQ(again.code, kRTNotFound);
    EXPECT_STREQ(again.text, "connection failed");
    const std::vector<uint16_t> second = peer.Senders();
    ASSERT_FALSE(second.empty());
    // The source port identifies the sending socket, so an unchanged port means the retry reused
    // it.
    for (uint16_t port : second) EXPECT_EQ(port, first[0]) << "a new socket was opened for the retry";
}

// A virtual port that records where datagrams go and fails every send (nothing is behind it).
class RecordingVirtualPort : public qdUdp {
public:
    explicit RecordingVirtualPort(std::vector<std::string>* sends) : sends_(sends) {}
    // The destination is noted before the send fails, so a test can see where a datagram was
    // headed although none leaves the process. The error text is set along with the false result.
    bool Send(const uint8_t*, int32_t, const char* host, uint16_t port, const char** error) override {
        sends_->push_back(std::string(host) + ":" + std::to_string(port));
        *error = "relay is down";
        return false;
    }
    void SetReceiver(qdUdpReceiver*) override {}
    bool IsRelayHost(const char*) override { return false; }
    uint16_t Port() const override { return 5000; }

private:
    // Not owned: the list belongs to the client that created this port, so that client has to
    // outlive it.
    std::vector<std::string>* sends_;
};

// A cloud client that hands out recording ports, or refuses them when told to. The list of sends
// lives here and not in the port, so it can still be read after the port is gone.
class RecordingVNodeCli : public UDPVNodeCli {
public:
    bool PairWith(const char*, const char**) override { return false; }
    // The new port is returned as a raw pointer and this class keeps no copy of it. A refusal is a
    // null pointer together with an error text, which the run-time is expected to pass on.
    qdUdp* CreateVPort(uint32_t, uint8_t, const char** error) override {
        portsAsked++;
        if (refuse) {
            *error = "no name server";
            return nullptr;
        }
        return new RecordingVirtualPort(&sends);
    }
    bool GetAddressText(char*, int32_t) override { return false; }

    bool refuse = false;
    int portsAsked = 0;
    std::vector<std::string> sends;
};

// Installs a cloud client as the current one and puts the previous one back on destruction, so
// later tests in the same process do not meet a client that no longer exists. Declare it after the
// client it installs: it is then destroyed first.
class ScopedVNodeCli {
public:
    explicit ScopedVNodeCli(UDPVNodeCli* client) : previous_(SetCurrentVNodeCli(client)) {}
    ~ScopedVNodeCli() { SetCurrentVNodeCli(previous_); }

private:
    UDPVNodeCli* previous_;
};

TEST(ControllerRTESP, ThroughTheCloudTheControllerIsItsNameOnVirtualPort10) {
    RecordingVNodeCli cloud;
    ScopedVNodeCli use(&cloud);
    {
        // The fourth argument is 1 here and 0 in the loopback tests, and it selects the cloud
        // road. Port 5002 is given on purpose: the sends must go to port 10 regardless. The
        // enclosing block destroys this controller before the client's list is cleared.
        ControllerRTESP controller("plant-esp-7", 5002, "", 1, 1);
        EXPECT_FALSE(controller.EnsureTransport());
        ASSERT_FALSE(cloud.sends.empty());
        for (const std::string& to : cloud.sends) EXPECT_EQ(to, "plant-esp-7:10");
        EXPECT_EQ(controller.GetConnState(), 0);
    }
    // From here the client gives no port at all, so there is nothing to send through. The
    // operation then answers that no transport is defined, while ErrorText keeps the client's own
    // reason.
    cloud.refuse = true;
    cloud.sends.clear();
    ControllerRTESP refused("plant-esp-7", 5002, "", 1, 1);
    const StatusText reset = refused.Reset();
    EXPECT_EQ(reset.code, kRTNotFound);
    EXPECT_NE(std::string(reset.text).find("No Transport Defined"), std::string::npos) << reset.text;
    EXPECT_TRUE(cloud.sends.empty());
    EXPECT_NE(std::string(refused.ErrorText()).find("no name server"), std::string::npos);
}

// One row of the operations table. An empty text demands an exactly empty answer text, not just
// any text, and an empty list of sent commands demands that nothing was sent. The preparation is
// optional and runs only once the controller is connected.
struct OperationCase {
    const char* what;
    std::function<StatusText(ControllerRTESP&)> call;
    uint32_t code;
    std::string text;  // a part of the answer's text
    Commands sent;
    std::function<void(fieldsim::NetCtlSim&)> prepare = nullptr;
};

// The simulator answers GET_RTC with this FILETIME.
std::function<void(fieldsim::NetCtlSim&)> ClockReads(uint64_t fileTime) {
    // Both lambdas capture the time by value, because the handler is called long after this
    // function has returned.
    return [fileTime](fieldsim::NetCtlSim& sim) {
        sim.SetHandler(dev32::kGetRTC,
                       [fileTime](const fieldsim::NetFrame& request, fieldsim::NetFrame* reply) {
                           // A data reply carries the request's command code raised by kDataReply,
                           // which is how an answer is matched to its request.
                           reply->command = request.command + dev32::kDataReply;
                           // The eight bytes go out lowest first: a time of 0x0102 is sent as 02,
                           // 01 and then six zero bytes.
                           for (int i = 0; i < 8; ++i)
                               reply->payload.push_back(static_cast<uint8_t>(fileTime >> (8 * i)));
                           return true;
                       });
    };
}

// The simulator refuses `command` with this text.
std::function<void(fieldsim::NetCtlSim&)> Refuses(uint32_t command, std::string text) {
    // The command and the text are copied into the lambdas, since the caller's table entry only
    // holds the returned function.
    return [command, text](fieldsim::NetCtlSim& sim) {
        sim.SetHandler(command, [text](const fieldsim::NetFrame& request, fieldsim::NetFrame* reply) {
            return fieldsim::Refuse(request, reply, text);
        });
    };
}

// Clears the name in a copy so that the number is what identifies the block. In the table this
// changes the command of a write from kSetValue to kSetValueIx.
PointAddress Numbered(const PointAddress& device, int32_t blockNumber) {
    PointAddress point = device;
    point.blockName[0] = 0;
    point.blockNumber = blockNumber;
    return point;
}

TEST(ControllerRTESP, OperationsAnswerAsTheControllerDid) {
    // The lower-case spelling is deliberate: the comm name must be recognised as the controller's
    // own whatever its case.
    const PointAddress self = Target("internalcomm", kLevelBlock);
    // Only zero-initialised and not filled in, so month and day are 0. The row that writes it
    // therefore expects a refusal as an invalid date, with no command sent.
    SYSTEMTIME july{};
    auto readClock = [self](ControllerRTESP& c) {
        SYSTEMTIME t{};
        return c.DevReadRTC(self, &t);
    };
    // Each row gives the call, the expected code, a part of the text and the exact commands in
    // order. Rows with an empty command list check refusals decided locally, before anything goes
    // out; rows with commands and a failure check refusals that come from the controller.
    const OperationCase cases[] = {
        {"Reset sends its text", [](auto& c) { return c.Reset(); }, kRTDone, "", {dev32::kResetDevice}},
        {"an unset clock is no time", readClock, kRTNotFound, "clock is not set", {dev32::kGetRTC}},
        {"a clock at the limit is unset",
         readClock,
         kRTNotFound,
         "clock is not set",
         {dev32::kGetRTC},
         ClockReads(kEspUnsetClockLimit)},
        {"one tick later it is read",
         readClock,
         kRTDone,
         "",
         {dev32::kGetRTC},
         ClockReads(kEspUnsetClockLimit + 1)},
        {"a failed clock read says why",
         readClock,
         kRTNotFound,
         "GET_RTC:RspErr(no clock)",
         {dev32::kGetRTC},
         [](auto& sim) {
             // The probe has already been answered when this runs, so the single error reply falls
             // on the clock read. The refusal text comes back inside the command's own error text.
             fieldsim::NetCtlFault fault;
             fault.kind = fieldsim::NetCtlFault::kErrorReply;
             fault.errorText = "no clock";
             fault.count = 1;
             sim.SetFault(fault);
         }},
        {"the clock is written",
         [self, july](auto& c) { return c.DevWriteRTC(self, july); },
         kRTNotFound,
         "not a valid date",
         {}},
        {"status reached the controller",
         [](auto& c) {
             ControllerStatus s;
             return c.CtrlGetStatus(&s);
         },
         kRTDone,
         "",
         {dev32::kGetCloudName}},
        {"pre-configuration",
         [self](auto& c) {
             uint8_t b[12] = {};
             return c.DevGetPreconfig(self, b);
         },
         kRTDone,
         "",
         {dev32::kGetDevID, dev32::kGetDev32ConfigVer}},
        {"a configuration version that cannot be read is not version 0",
         [self](auto& c) {
             // The first of the two commands succeeds and only the second is refused; the
             // operation must fail as a whole instead of reporting a version it never received.
             uint8_t b[12] = {};
             return c.DevGetPreconfig(self, b);
         },
         kRTNotFound,
         "RspErr(busy)",
         {dev32::kGetDevID, dev32::kGetDev32ConfigVer},
         Refuses(dev32::kGetDev32ConfigVer, "busy")},
        {"a wrong current password sends nothing",
         [](auto& c) { return c.SetPassword("guess", "new"); },
         kRTBadPassword,
         "current password",
         {}},
        {"a password that is not the controller's",
         [](auto& c) { return c.ValidatePassword("guess"); },
         kRTBadPassword,
         "not the controller's",
         {dev32::kGetESP32AliveStatus}},
        {"the right password",
         [](auto& c) { return c.ValidatePassword(""); },
         kRTDone,
         "",
         {dev32::kGetESP32AliveStatus}},
        {"hold is not pretended",
         [self](auto& c) { return c.DevScanHold(self); },
         kRTNotImplemented,
         "Not Supported",
         {}},
        {"release is not pretended",
         [self](auto& c) { return c.DevScanRelease(self); },
         kRTNotImplemented,
         "Not Supported",
         {}},
        {"no values asked", [](auto& c) { return c.DevGetVs(nullptr, nullptr); }, kRTDone, "", {}},
        {"no values to write",
         [self](auto& c) { return c.DevSetBulkV(self, {}, 0, nullptr); },
         kRTDone,
         "",
         {}},
        {"child-only on the controller",
         [self](auto& c) { return c.CommSendReset(self, 5); },
         kRTNotFound,
         "Wrong Device Type",
         {}},
        {"Modbus to the controller itself",
         [self](auto& c) {
             MBResult* result = nullptr;
             return c.CommMBTransaction(self, 5, nullptr, 0, &result, 1);
         },
         kRTNotFound,
         "Wrong Device Type",
         {}},
        {"flashing the controller itself",
         [self](auto& c) { return c.DevInitFlash(self, nullptr, nullptr, 0); },
         kRTNotImplemented,
         "Not Implemented Yet",
         {}},
        {"a comm at controller level is the controller",
         [](auto& c) { return c.DevChangeAddress(Target("Line1", kLevelController), 6); },
         kRTNotFound,
         "Wrong Device Type",
         {}},
        {"a value read",
         [self](auto& c) {
             float v;
             return c.DevGetV(self, &v);
         },
         kRTDone,
         "",
         {dev32::kGetValue}},
        {"a block the controller does not have",
         [self](auto& c) {
             // The run-time does not know the controller's blocks, so the wrong name is still sent
             // and the refusal comes from the other side.
             float v;
             PointAddress nope = self;
             std::snprintf(nope.blockName, sizeof nope.blockName, "Nope");
             return c.DevGetV(nope, &v);
         },
         kRTNotFound,
         "No such block",
         {dev32::kGetValue}},
        {"a value written",
         [self](auto& c) { return c.DevSetV(self, 4.5f); },
         kRTDone,
         "",
         {dev32::kSetValue}},
        {"a numbered block is written by its index",
         [self](auto& c) { return c.DevSetV(Numbered(self, 1), 4.5f); },
         kRTDone,
         "",
         {dev32::kSetValueIx}},
        {"values of several points",
         [self](auto& c) {
             const std::vector<PointAddress> points{self, self};
             float v[2];
             return c.DevGetVs(&points, v);
         },
         kRTDone,
         "",
         {dev32::kGetVs}},
        {"values by block number",
         [self](auto& c) {
             int32_t count = 2;
             float v[2];
             return c.DevGetBulkV(self, {0, 1}, &count, v);
         },
         kRTDone,
         "",
         {dev32::kGetNValuesIxs}},
        {"a negative block number sends nothing",
         [self](auto& c) {
             // The whole list is checked before sending: block 0 is valid, yet the -1 after it
             // keeps the request from going out at all.
             int32_t count = 2;
             float v[2];
             return c.DevGetBulkV(self, {0, -1}, &count, v);
         },
         kRTNotFound,
         "Block number -1",
         {}},
        {"a failing second value stops the writes",
         [self](auto& c) {
             // Block 0 is written, block 99 is refused and block 1 is not tried, hence two write
             // commands for three values. The write already made is not taken back.
             const float v[3] = {1, 2, 3};
             return c.DevSetBulkV(Target("InternalComm", kLevelDevice), {0, 99, 1}, 3, v);
         },
         kRTNotFound,
         "No such block",
         {dev32::kSetValueIx, dev32::kSetValueIx}},
        {"auto/manual written",
         [self](auto& c) { return c.DevSetBlkAutoManV(self, 1); },
         kRTDone,
         "",
         {dev32::kSetAutoMan}},
        {"auto/manual read",
         [self](auto& c) {
             int32_t count = 8;
             uint8_t flags[8];
             return c.DevGetBlukAutoManV(self, &count, flags);
         },
         kRTDone,
         "",
         {dev32::kGetAutoMan}},
        {"scan switched off",
         [self](auto& c) { return c.SetScanMode(self, 2, 0, 0); },
         kRTDone,
         "",
         {dev32::kDevSetScan}},
        {"a program the caller does not know is out of sync",
         [self](auto& c) {
             // stamps[4] holds the program id the caller believes is running. 77 differs from what
             // the simulator reports, so the status is out of sync although both commands were
             // answered.
             PointAddress other = self;
             other.stamps[4] = 77;
             uint8_t scanning = 9;
             return c.DevGetStatus(other, &scanning);
         },
         kRTNotInSync,
         "Esp32 Device not insycn",
         {dev32::kDevIsScanOn, dev32::kGetImageInfo}},
        {"a status without the image information",
         [self](auto& c) {
             // The scan state was read without trouble, but without the image information the
             // program cannot be compared, so the answer is the refusal and not a half-checked
             // success.
             uint8_t scanning = 9;
             return c.DevGetStatus(self, &scanning);
         },
         kRTNotFound,
         "RspErr(flash fault)",
         {dev32::kDevIsScanOn, dev32::kGetImageInfo},
         Refuses(dev32::kGetImageInfo, "flash fault")},
        {"the controller identified",
         [self](auto& c) {
             DevIdent ident;
             return c.CommScanIdent(self, 5, &ident);
         },
         kRTDone,
         "",
         {dev32::kGetDevID, dev32::kGetImageInfo}},
        {"the program cleared", [](auto& c) { return c.ClearProg(); }, kRTDone, "", {dev32::kClearProg}},
        {"non-volatile values cleared",
         [self](auto& c) { return c.DevClearNV(self); },
         kRTDone,
         "",
         {dev32::kClearNV}},
        {"history sent now",
         [](auto& c) { return c.ForceHistSend(nullptr); },
         kRTDone,
         "",
         {dev32::kSendHistoryNow}},
        {"recording started",
         [](auto& c) { return c.StartRecord(0, 0); },
         kRTDone,
         "",
         {dev32::kStartRecord}},
        {"a refused start says why",
         [](auto& c) { return c.StartRecord(0, 0); },
         kRTNotFound,
         "RspErr(card full)",
         {dev32::kStartRecord},
         Refuses(dev32::kStartRecord, "card full")},
        {"recording stopped", [](auto& c) { return c.StopRecord(0, 0); }, kRTDone, "", {dev32::kStopRecord}},
        {"recording settings and list written",
         [self](auto& c) { return c.SetRecordingSettings({self}, 60, "acct", "hist", 5); },
         kRTDone,
         "",
         {dev32::kSetRecordingSettings, dev32::kSetRecList}},
        {"refused settings write no list",
         [self](auto& c) { return c.SetRecordingSettings({self}, 60, "acct", "hist", 5); },
         kRTNotFound,
         "RspErr(read-only)",
         {dev32::kSetRecordingSettings},
         Refuses(dev32::kSetRecordingSettings, "read-only")},
        {"the recorded points",
         [](auto& c) {
             std::vector<PointAddress> points;
             return c.GetRecList(&points, 0);
         },
         kRTDone,
         "",
         {dev32::kGetRecList}},
        {"a list that cannot be read is not an empty list",
         [](auto& c) {
             // The refusal has to show in the code: the untouched vector would otherwise look the
             // same as a controller that records nothing.
             std::vector<PointAddress> points;
             return c.GetRecList(&points, 0);
         },
         kRTNotFound,
         "RspErr(no list)",
         {dev32::kGetRecList},
         Refuses(dev32::kGetRecList, "no list")},
        {"the recording information",
         [](auto& c) {
             RecInfo info;
             return c.GetRecInfo(&info);
         },
         kRTDone,
         "",
         {dev32::kGetRecordingSettings, dev32::kGetRecListID}},
        {"the cloud-history names",
         [](auto& c) { return c.GetCloudHistDataName(); },
         kRTDone,
         "",
         {dev32::kGetRecordingSettings, dev32::kGetUDPCloudHistHostName}},
        {"GetDef", [](auto& c) { return c.GetDef(nullptr); }, kRTNotImplemented, "Not Implemented Yet", {}},
        {"Ping", [](auto& c) { return c.Ping(); }, kRTNotImplemented, "Not Implemented Yet", {}},
        {"DirtyNV",
         [self](auto& c) { return c.DirtyNV(self, nullptr, nullptr); },
         kRTNotImplemented,
         "Not Supported",
         {}},
    };
    for (const OperationCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Every row gets a new simulator and controller, so handlers, faults, passwords and values
        // changed by one row cannot reach the next.
        auto sim = StartSim();
        ControllerRTESP controller("127.0.0.1", sim->Port(), "", 0, 1);
        // Connecting first keeps the probe out of the row's commands and away from the fault or
        // handler that the preparation sets next.
        ASSERT_TRUE(controller.EnsureTransport()) << controller.ErrorText();
        if (c.prepare) c.prepare(*sim);
        const size_t before = sim->Commands().size();
        const StatusText answer = c.call(controller);
        EXPECT_EQ(answer.code, c.code) << answer.text;
        if (c.text.empty())
            EXPECT_STREQ(answer.text, "");
        else
            EXPECT_NE(std::string(answer.text).find(c.text), std::string::npos) << answer.text;
        // The comparison is exact in number and order, so an extra, repeated or missing command
        // fails the row even when its answer is right.
        EXPECT_EQ(Since(*sim, before), c.sent);
    }
}

TEST(ControllerRTESP, WhatTheOperationsBringBack) {
    auto sim = StartSim();
    ControllerRTESP controller("127.0.0.1", sim->Port(), "", 0, 1);
    const PointAddress self = Target("InternalComm", kLevelDevice);

    SYSTEMTIME written{};
    written.wYear = 2026;
    written.wMonth = 12;
    written.wDay = 14;
    written.wHour = 22;
    written.wMinute = 30;
    written.wSecond = 5;
    ASSERT_EQ(controller.DevWriteRTC(self, written).code, kRTDone);
    SYSTEMTIME read{};
    ASSERT_EQ(controller.DevReadRTC(self, &read).code, kRTDone);
    // Only the six fields that were set are compared; the weekday and the milliseconds are left
    // out.
    EXPECT_EQ((std::vector<int>{read.wYear, read.wMonth, read.wDay, read.wHour, read.wMinute, read.wSecond}),
              (std::vector<int>{2026, 12, 14, 22, 30, 5}));

    ControllerStatus status;
    ASSERT_EQ(controller.CtrlGetStatus(&status).code, kRTDone);
    EXPECT_STREQ(status.text4, "netctl-1001");

    uint8_t preconfig[12];
    // The filler shows which bytes the call writes: afterwards bytes 1 and 4 still hold 0xAB,
    // while 0, 2 and 3 hold 3, 127 and 0.
    std::fill(std::begin(preconfig), std::end(preconfig), 0xAB);
    ASSERT_EQ(controller.DevGetPreconfig(self, preconfig).code, kRTDone);
    EXPECT_EQ((std::vector<int>{preconfig[0], preconfig[1], preconfig[2], preconfig[3], preconfig[4]}),
              (std::vector<int>{3, 0xAB, 127, 0, 0xAB}))
        << "byte 0 is the controller's configuration version";

    // The starting values differ from the expected ones, 9 against 0 and 0 against 1, so an output
    // the call forgot to set would be noticed.
    uint32_t v1 = 9, v2 = 9;
    uint8_t f1 = 0, f2 = 0;
    ASSERT_EQ(controller.GetHistSendInfo(&v1, &v2, &f1, &f2).code, kRTDone);
    EXPECT_EQ((std::vector<uint32_t>{v1, v2, f1, f2}), (std::vector<uint32_t>{0, 0, 1, 1}));

    // Too small on purpose: of netctl-1001 seven characters fit beside the terminator, and a
    // shortened name still counts as success.
    char name[8];
    EXPECT_TRUE(controller.GetCloudName(name, sizeof name));
    EXPECT_STREQ(name, "netctl-");
    DevIDRecord id;
    ASSERT_TRUE(controller.GetDevID(&id));
    EXPECT_EQ(id.number, 1001u);
    ComSettingsRecord com;
    com.baudRate = 0;
    ASSERT_TRUE(controller.GetComSettings(&com));
    EXPECT_EQ(com.baudRate, 19200u);

    // The controller's blocks: Temp 21.5, Setpoint 20, Pump 1, Valve 0 (manual), by name or index.
    const PointAddress temp = Target("InternalComm", kLevelBlock);
    PointAddress setpoint = temp;
    std::snprintf(setpoint.blockName, sizeof setpoint.blockName, "Setpoint");
    float value = 0;
    ASSERT_EQ(controller.DevGetV(temp, &value).code, kRTDone);
    EXPECT_FLOAT_EQ(value, 21.5f);
    const float written2[] = {30.0f, 0.0f};
    // Written by index and then checked in the simulator by name, which proves that 1 is Setpoint
    // and 2 is Pump.
    ASSERT_EQ(controller.DevSetBulkV(self, {1, 2}, 2, written2).code, kRTDone);
    EXPECT_FLOAT_EQ(sim->Blocks().Block("Setpoint"), 30.0f);
    EXPECT_FLOAT_EQ(sim->Blocks().Block("Pump"), 0.0f);
    float values[3] = {-1, -1, -1};
    int32_t count = 2;  // room for two of the three asked
    ASSERT_EQ(controller.DevGetBulkV(self, {0, 1, 3}, &count, values).code, kRTDone);
    EXPECT_EQ(count, 2);
    // Values for blocks 0 and 1 arrive, and the third slot keeps its -1 because the count allowed
    // only two.
    EXPECT_EQ((std::vector<float>(values, values + 3)), (std::vector<float>{21.5f, 30.0f, -1}));
    // The points are asked in the opposite order to their block numbers, so the result shows that
    // values follow the order of the request.
    const std::vector<PointAddress> points{setpoint, temp};
    ASSERT_EQ(controller.DevGetVs(&points, values).code, kRTDone);
    EXPECT_EQ((std::vector<float>(values, values + 2)), (std::vector<float>{30.0f, 21.5f}));

    // Temp is block 0, and Valve, block 3, was manual from the start. That is why exactly flags 0
    // and 3 read 1 below.
    ASSERT_EQ(controller.DevSetBlkAutoManV(temp, 1).code, kRTDone);
    uint8_t flags[2048];
    // Neither 0 nor 1, so an untouched flag can be told from a received one: flag 64 must still be
    // 9, as only flags 0 to 63 were sent.
    std::fill(std::begin(flags), std::end(flags), 9);
    // On the way in the count is the room in the buffer, on the way out the number of flags
    // filled.
    count = 2048;
    ASSERT_EQ(controller.DevGetBlukAutoManV(self, &count, flags).code, kRTDone);
    EXPECT_EQ(count, 64) << "as many flags as the controller sent";
    EXPECT_EQ((std::vector<int>{flags[0], flags[1], flags[2], flags[3], flags[4], flags[64]}),
              (std::vector<int>{1, 0, 0, 1, 0, 9}));

    // Recording: the settings and points written come back, and name the cloud history.
    ASSERT_EQ(controller.SetRecordingSettings({temp}, 30, "acct", "plant-hist", 0x1234).code, kRTDone);
    RecInfo info;
    ASSERT_EQ(controller.GetRecInfo(&info).code, kRTDone);
    EXPECT_EQ(info.recordingStamp, 0x1234u);
    EXPECT_EQ(info.recordRate, 30u);
    EXPECT_EQ(info.recording, 1);
    EXPECT_STREQ(info.accountName, "acct");
    EXPECT_STREQ(info.historyName, "plant-hist");
    std::vector<PointAddress> recorded;
    ASSERT_EQ(controller.GetRecList(&recorded, 0).code, kRTDone);
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_TRUE(recorded[0].Equals(temp)) << recorded[0].FormatPath(kLevelBlock);
    // The history's server is kept apart from the recording settings, which supply its name and
    // account. It must be stored before GetCloudHistDataName runs, since that call reads both.
    HostNameRecord histHost;
    CopyText(histHost.name, "hist.example.net");
    const char* err = nullptr;
    ASSERT_TRUE(controller.SetUDPCloudHistHostName(&histHost, &err)) << err;
    ASSERT_EQ(controller.GetCloudHistDataName().code, kRTDone);
    EXPECT_EQ(controller.CloudHistName(), "plant-hist");
    EXPECT_EQ(controller.CloudHistAccount(), "acct");
    EXPECT_EQ(controller.CloudHistServer(), "hist.example.net");

    // The controller's own history of a device: the blob it sent, or none when it refused.
    std::unique_ptr<Blob> history(controller.DevGetHistData(self, 1, 2, 60, nullptr));
    ASSERT_TRUE(history);
    EXPECT_EQ(history->Size(), 176);
    sim->SetHandler(dev32::kGetHistData, [](const fieldsim::NetFrame& request, fieldsim::NetFrame* reply) {
        return fieldsim::Refuse(request, reply, "no history");
    });
    EXPECT_EQ(controller.DevGetHistData(self, 1, 2, 60, nullptr), nullptr);

    // The new password takes effect on both sides: the next command still gets through.
    ASSERT_EQ(controller.SetPassword("", "s3cret").code, kRTDone);
    EXPECT_EQ(controller.ValidatePassword("s3cret").code, kRTDone);
    EXPECT_EQ(controller.Reset().code, kRTDone);
}

// A target belongs to a child device only if three things hold: the controller was created with
// child devices, the level is not the controller's, and the comm is not the internal one in any
// spelling.
TEST(ControllerRTESP, ChildTargetsNeedChildDevicesAComm2LevelAndAnotherComm) {
    auto sim = StartSim();
    ControllerRTESP withChildren("127.0.0.1", sim->Port(), "", 0, 1);
    // Differs from the other controller only in the last argument, which is 0 and so rules out
    // children for every target below.
    ControllerRTESP without("127.0.0.1", sim->Port(), "", 0, 0);
    struct Case {
        const char* comm;
        int32_t level;
        bool child;
    };
    const Case cases[] = {
        {"Line1", kLevelComm, true},          {"Line1", kLevelBlock, true},
        {"Line1", kLevelController, false},   {"InternalComm", kLevelDevice, false},
        {"INTERNALCOMM", kLevelBlock, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.comm) + " level " + std::to_string(c.level));
        EXPECT_EQ(withChildren.IsChildTarget(Target(c.comm, c.level)), c.child);
        EXPECT_FALSE(without.IsChildTarget(Target(c.comm, c.level)));
    }
    // The decision is made from the address alone; neither controller has connected by now.
    EXPECT_TRUE(sim->Commands().empty());
}

TEST(ControllerRTESP, TheFactoryMakesItForAMode2Controller) {
    auto sim = StartSim("pw");
    NetworkedRTFactory networked;
    // A maker is registered for this one mode only, which the check with the remote mode at the
    // end relies on.
    networked.SetMaker(kModeEsp, MakeEspControllerRT);
    RuntimeFactory factory(&networked, DefaultCommRTMaker());

    ControllerDefImpl esp(kModeEsp, 0, "Esp");
    ControllerServerSettings settings;
    std::snprintf(settings.host, sizeof settings.host, "127.0.0.1");
    settings.port = sim->Port();
    std::snprintf(settings.password, sizeof settings.password, "pw");
    esp.SetServerSettings(settings);
    // The holder keeps the run-time alive; the pointer cast from it below is only borrowed and is
    // valid as long as the holder is.
    RefHolder<ControllerRT> runtime = factory.CreateControllerRT(&esp);
    auto* made = dynamic_cast<ControllerRTESP*>(runtime.Get());
    // Stops the test here, because every later step uses the pointer.
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->GetConnState(), 2);
    EXPECT_TRUE(sim->Commands().empty());
    // This is the first command to go out, so it connects as well. The simulator was started with
    // the same password, so success shows that the settings reached the run-time.
    EXPECT_EQ(made->ValidatePassword("pw").code, kRTDone)
        << "reached at the settings' host, port and password";
    EXPECT_TRUE(made->IsChildTarget(Target("Line1", kLevelDevice))) << "no first device: children assumed";

    ControllerDefImpl remote(kModeRemote, 0, "Remote");
    EXPECT_EQ(factory.CreateControllerRT(&remote).Get(), nullptr) << "no maker for the remote mode here";
}

}  // namespace controller_r_t_e_s_p_peer_test
