// The ESP32 controller's own operations (status, image, recording state, network, clock and e-mail
// settings, last history send) against the network-controller simulator on loopback: what each
// sends, what it brings back into the caller's buffers and how far it fills them, and a failed
// command leaving the caller's record as it was.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fieldsim/NetCtlSim.h"
#include "network_controller/esp32/ControllerRTESP.h"
#include "network_controller/esp32/Dev32Commands.h"
#include "tools/tools_src/TextBasics.h"

namespace {

using Commands = std::vector<uint32_t>;

// One row of the table. The test runs prepare if there is one, notes how many commands the
// simulator has logged, then runs call. It compares the returned text with answer and the commands
// logged since then with sent.
struct OnlyOpCase {
    const char* what;
    // What the operation answered and brought back, as text.
    std::function<std::string(ControllerRTESP&)> call;
    // Usually "ok" or "failed" followed by the values read from the caller's buffers, so one
    // string comparison checks both the result and what was written.
    std::string answer;
    // The commands of call alone, in the order they reach the simulator. Those of the connection
    // and of prepare are not listed.
    Commands sent;
    // Null when a row needs no setup, and the loop tests for that before calling it.
    std::function<void(fieldsim::NetCtlSim&, ControllerRTESP&)> prepare = nullptr;
};

// The next command is refused with an error reply.
void RefuseNext(fieldsim::NetCtlSim& sim, ControllerRTESP&) {
    fieldsim::NetCtlFault fault;
    fault.kind = fieldsim::NetCtlFault::kErrorReply;
    fault.errorText = "busy";
    // One refusal only. It is set after the connection is up, so it meets the first command of the
    // row's call.
    fault.count = 1;
    sim.SetFault(fault);
}

std::string Flag(bool ok) {
    return ok ? "ok" : "failed";
}

// What the 70-character text of the clock case comes back as: 63 characters and the NUL fill a
// 64-byte buffer.
const std::string k63(63, 'z');

// Gives size to GetClock as the room in each of the three buffers, so it must not exceed 64. The
// "-" texts and the 9 are markers: a read that writes nothing comes out as "failed -|-|-|9".
std::string ReadClock(ControllerRTESP& c, uint32_t size) {
    char t1[64] = "-", t2[64] = "-", t3[64] = "-";
    uint8_t flag = 9;
    // A statement of its own, so the buffers are filled before the text below is built from them.
    const bool ok = c.GetClock(t1, t2, t3, size, &flag);
    return Flag(ok) + " " + t1 + "|" + t2 + "|" + t3 + "|" + std::to_string(flag);
}

// Each row gets a new simulator and controller, so settings written or a fault left by one row
// cannot reach the next.
TEST(EspControllerOnlyOps, EachSendsItsCommandAndCopiesOrPassesItsAnswer) {
    const OnlyOpCase cases[] = {
        {"the all-status record",
         [](auto& c) {
             AllStatusRecord all;
             const bool ok = c.GetAllStatus(&all);
             return Flag(ok) + " " + std::to_string(all.heap.figures[0]) + " " +
                    std::to_string(all.heap.figures[3]) + " " + all.cloud.text;
         },
         "ok 151552 327680 connected",
         {dev32::kGetAllStatus}},
        {"a refused all-status leaves the record",
         [](auto& c) {
             AllStatusRecord all;
             // A marker that must survive: the refused call may not clear or partly fill the
             // record, hence "failed 7".
             all.heap.figures[0] = 7;
             const bool ok = c.GetAllStatus(&all);
             return Flag(ok) + " " + std::to_string(all.heap.figures[0]);
         },
         "failed 7",
         {dev32::kGetAllStatus},
         RefuseNext},
        {"the image information of a controller without a program",
         [](auto& c) {
             ImageInfoRecord info;
             // Starts at a value other than the expected 0, so "ok 0 0" shows that the call wrote
             // the id and did not just leave it.
             info.programId = 99;
             const bool ok = c.GetImageInfo(&info);
             return Flag(ok) + " " + std::to_string(info.leadingByte) + " " + std::to_string(info.programId);
         },
         "ok 0 0",
         {dev32::kGetImageInfo}},
        {"the recording state once started",
         [](auto& c) {
             // Neither 0 nor 1, so the 1 in the answer has to come from the reply.
             uint8_t status = 9;
             const char* err = nullptr;
             const bool ok = c.GetRecStatus(&status, &err);
             return Flag(ok) + " " + std::to_string(status);
         },
         "ok 1",
         {dev32::kGetRecStatus},
         [](auto&, auto& c) {
             const char* err = nullptr;
             // An ASSERT inside a lambda leaves only the lambda. If the start fails, the failure
             // is recorded and the row's call still runs.
             ASSERT_TRUE(c.GetDev32Intf()->StartRecord(&err)) << err;
         }},
        {"the recording setting",
         [](auto& c) {
             uint8_t setting = 9;
             const char* err = nullptr;
             const bool ok = c.GetRecSetting(&setting, &err);
             return Flag(ok) + " " + std::to_string(setting);
         },
         "ok 0",
         {dev32::kGetRecSetting}},
        {"the last history send",
         [](auto& c) {
             uint64_t sent = 0;
             const char* err = nullptr;
             const bool ok = c.GetLastHistSend(&sent, &err);
             // Only a lower bound is checked, not an exact value. Anything not above it is printed
             // as its number, so a value still at 0 would show as "ok 0".
             return Flag(ok) + " " + (sent > 0x01D0000000000000ull ? "recent" : std::to_string(sent));
         },
         "ok recent",
         {dev32::kGetLastHistSend},
         [](auto&, auto& c) {
             const char* err = nullptr;
             // Gives the controller a send to report. Its command is logged before the count is
             // taken, so sent names only the query.
             ASSERT_TRUE(c.GetDev32Intf()->SendHistoryNow(&err)) << err;
         }},
        {"a refused last history send says why",
         [](auto& c) {
             uint64_t sent = 0;
             const char* err = nullptr;
             const bool ok = c.GetLastHistSend(&sent, &err);
             // The reason is made of the command's name and the simulator's error text, here the
             // "busy" set by RefuseNext. The null check matters because a std::string must not be
             // built from a null pointer.
             return Flag(ok) + " " + (err ? err : "");
         },
         "failed GETLASTHISTSEND:RspErr(busy)",
         {dev32::kGetLastHistSend},
         RefuseNext},
        {"Wi-Fi written and read back",
         [](auto& c) {
             WifiSettingsRecord wifi;
             CopyText(wifi.networkName, "Plant-AP");
             CopyText(wifi.passPhrase, "pass-phrase");
             wifi.addressGroups[0][0] = 192;
             const char* err = nullptr;
             const bool set = c.SetWifi(&wifi, &err);
             // The read returns a pointer instead of filling a caller's record. A null becomes
             // "none", so a failed read ends in a mismatch and not in a null access.
             const WifiSettingsRecord* read = c.GetWifi(&err);
             return Flag(set) + " " +
                    (read ? std::string(read->networkName) + " " + std::to_string(read->addressGroups[0][0])
                          : "none");
         },
         "ok Plant-AP 192",
         {dev32::kSetWifi, dev32::kGetWifi}},
        {"the wired network written and read back",
         [](auto& c) {
             EthernetSettingsRecord wired;
             wired.firstSetting = 1;
             // An entry in the second group, so the round trip covers more than the start of the
             // record.
             wired.addressGroups[1][3] = 254;
             const char* err = nullptr;
             const bool set = c.SetEthernet(&wired, &err);
             const EthernetSettingsRecord* read = c.GetEthernet(&err);
             return Flag(set) + " " +
                    (read ? std::to_string(read->firstSetting) + " " +
                                std::to_string(read->addressGroups[1][3])
                          : "none");
         },
         "ok 1 254",
         {dev32::kSetEthernet, dev32::kGetEthernet}},
        {"the clock settings written and read back, each text cut to 63 characters",
         [](auto& c) {
             // Seven characters more than a 64-byte buffer can hold beside its NUL.
             const std::string long70(70, 'z');
             const bool set = c.SetClock("pool.ntp.org", "CET-1CEST", long70.c_str(), 1);
             return Flag(set) + " " + ReadClock(c, 64);
         },
         "ok ok pool.ntp.org|CET-1CEST|" + k63 + "|1",
         {dev32::kSetClock, dev32::kGetClock}},
        {"the clock texts bounded by the caller's size",
         [](auto& c) {
             c.SetClock("pool.ntp.org", "CET", "", 0);
             // Room for four characters and the NUL: "pool.ntp.org" becomes "pool" while "CET"
             // fits whole. The empty third text replaces its "-", which leaves nothing between the
             // last two bars.
             return ReadClock(c, 5);
         },
         "ok pool|CET||0",
         {dev32::kSetClock, dev32::kGetClock}},
        {"a refused clock read leaves the buffers", [](auto& c) { return ReadClock(c, 64); },
         "failed -|-|-|9", Commands{dev32::kGetClock}, RefuseNext},
        {"a refused clock write",
         [](auto& c) { return Flag(c.SetClock("a", "b", "c", 1)); },
         "failed",
         {dev32::kSetClock},
         RefuseNext},
        {"the e-mail settings written and read back",
         [](auto& c) {
             const bool set = c.SetEmailSettings("ops@plant.example", "mail-pw");
             char account[64] = "-", password[64] = "-";
             // One size serves both buffers, so they have to be equally long.
             const bool read = c.GetEmailSettings(account, password, sizeof account);
             return Flag(set) + " " + Flag(read) + " " + account + " " + password;
         },
         "ok ok ops@plant.example mail-pw",
         {dev32::kSetEmailSettings, dev32::kGetEmailSettings}},
        {"the e-mail texts bounded by the caller's size",
         [](auto& c) {
             c.SetEmailSettings("ops@plant.example", "mail-pw");
             char account[4] = "-", password[4] = "-";
             const bool read = c.GetEmailSettings(account, password, sizeof account);
             return Flag(read) + " " + account + " " + password;
         },
         "ok ops mai",
         {dev32::kSetEmailSettings, dev32::kGetEmailSettings}},
        {"a refused e-mail read",
         [](auto& c) {
             char account[8] = "-", password[8] = "-";
             return Flag(c.GetEmailSettings(account, password, sizeof account)) + " " + account;
         },
         "failed -",
         {dev32::kGetEmailSettings},
         RefuseNext},
    };
    for (const OnlyOpCase& c : cases) {
        // Names the row in each failure message below, since all rows share the same lines.
        SCOPED_TRACE(c.what);
        fieldsim::NetCtlOptions options;
        std::string error;
        auto sim = fieldsim::StartNetCtlSim(options, 0, &error);
        ASSERT_TRUE(sim) << error;
        ControllerRTESP controller("127.0.0.1", sim->Port(), "", 0, 1);
        // Connecting comes before prepare and the count. Otherwise the alive query of a first
        // operation would take the fault of RefuseNext or appear among the row's commands.
        ASSERT_TRUE(controller.EnsureTransport()) << controller.ErrorText();
        if (c.prepare) c.prepare(*sim, controller);
        // Taken after prepare, so that a StartRecord or SendHistoryNow issued there is left out of
        // the comparison.
        const size_t before = sim->Commands().size();
        EXPECT_EQ(c.call(controller), c.answer);
        // Kept in one variable because begin() and end() below must belong to the same vector.
        const Commands all = sim->Commands();
        EXPECT_EQ(Commands(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()), c.sent);
    }
}

// Here EnsureTransport is not called first: the operation connects by itself, which puts the alive
// query ahead of its own command in the log and leaves the connection state at 1.
TEST(EspControllerOnlyOps, TheFirstOneReachesTheControllerFirst) {
    fieldsim::NetCtlOptions options;
    std::string error;
    auto sim = fieldsim::StartNetCtlSim(options, 0, &error);
    ASSERT_TRUE(sim) << error;
    ControllerRTESP controller("127.0.0.1", sim->Port(), "", 0, 1);
    AllStatusRecord all;
    ASSERT_TRUE(controller.GetAllStatus(&all));
    EXPECT_EQ(controller.GetConnState(), 1);
    EXPECT_EQ(sim->Commands(), (Commands{dev32::kGetESP32AliveStatus, dev32::kGetAllStatus}));
}

}  // namespace
