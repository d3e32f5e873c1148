// The HTTP service transport against a python3 service (tests/support/http/service_fixture.py) that
// passes requests on to simulated devices behind fieldsim's Modbus TCP side, and against canned
// replies for the edge cases of the reply.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "device_access/DeviceProtocol.h"
#include "device_access/TarselNet.h"
#include "fieldsim/FieldSim.h"
#include "tests/support/diag/RecordingMsgMgr.h"
#include "tests/support/files/ScopedProgramHome.h"
#include "tests/support/http/PythonPeer.h"
#include "transports/http_json/HttpClient.h"
#include "transports/http_json/JsonInterpreter.h"

namespace {

using ::testing::HasSubstr;
using Bytes = std::vector<uint8_t>;

// The literal 42 in the expected queries below is this value: the device route sends it as
// deviceID, the driver route as driverID. Change them together.
constexpr int32_t kServiceId = 42;

// Takes ownership of the result that Transact hands out as a raw pointer. The 1 asks for a reply,
// the 0 is the time-out argument.
std::unique_ptr<MBResult> Send(TarselNet* net, int32_t address, const Bytes& pdu) {
    return std::unique_ptr<MBResult>(
        net->Transact(address, pdu.data(), static_cast<int32_t>(pdu.size()), 1, 0));
}

// A file that cannot be opened reads as an empty string, so a check for non-empty text also proves
// that the file exists.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Each test gets its own program folder, so the error file lands in a temporary LOGS folder.
class ProgramHomeTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = std::make_unique<ScopedProgramHome>();
        home_ = folder_->Path();
        ASSERT_FALSE(home_.empty());
    }
    // The program folder ends here, while the fixture's other members still live: those of a
    // derived fixture are destroyed later, with the fixture object.
    void TearDown() override { folder_.reset(); }
    std::unique_ptr<ScopedProgramHome> folder_;
    std::string home_;
};

// Two clients reach the same python3 service. net_ is the transport under test, whose requests go
// on to the simulated devices; control_ bypasses it to arm faults and to read back what the
// service saw. The exact request counts in the tests rely on the service leaving the _fixture/
// calls out of its list.
class TarselServiceTest : public ProgramHomeTest {
protected:
    void SetUp() override {
        ProgramHomeTest::SetUp();
        fieldsim::SimOptions options;
        for (uint8_t address : {1, 3}) {
            fieldsim::DeviceSetup device;
            device.address = address;
            // The serial number carries the address, 600003 for device 3, so an identity shows
            // which device really answered.
            device.serialNumber = 600000 + address;
            device.programName = "PUMPS";
            options.devices.push_back(device);
        }
        std::string error;
        sim_ = fieldsim::StartTcpFieldSim(options, 0, &error);
        ASSERT_TRUE(sim_) << error;
        // The simulator has to run first: its port is the service's first argument. The login
        // given here is the one Configure uses by default.
        service_ =
            std::make_unique<PythonPeer>("tests/support/http/service_fixture.py",
                                         std::vector<std::string>{std::to_string(sim_->Port()), "engineer",
                                                                  "s3cret", std::to_string(kServiceId)});
        ASSERT_NE(service_->Port(), 0) << "the python3 service did not start";
        control_.reset(CreateHTTPClient("127.0.0.1", service_->Port()));
        net_.reset(CreateTarselNet());
    }

    // May be called again on the same transport to change the route. A route of 1 wraps the PDU in
    // a Modbus TCP header, 0 puts it in a serial frame with address and CRC. Any other second
    // login than the default is refused by the service.
    void Configure(uint8_t routeToDevice, const char* secondLogin = "s3cret") {
        net_->Configure("127.0.0.1", service_->Port(), "engineer", secondLogin, kServiceId, routeToDevice);
    }

    // The request paths the service saw, decoded.
    std::vector<std::string> Requests() {
        const char* error = nullptr;
        // Without a reply the list stays empty, so a test fails on its size check; one that
        // indexes the list has to check the size first.
        std::unique_ptr<HTTPResponce> reply(control_->Get("_fixture/requests", &error, nullptr));
        std::vector<std::string> paths;
        if (!reply) return paths;
        std::unique_ptr<JsonInterpreter> json(CreateJsonInterpreter(reply->Body()));
        char path[2048];
        // The body is a JSON array of strings whose length is not asked for: the loop reads "[0]",
        // "[1]" and so on until an index past the end makes GetString fail.
        for (int i = 0; json->GetString(("[" + std::to_string(i) + "]").c_str(), path, sizeof path, &error);
             ++i)
            paths.push_back(path);
        return paths;
    }

    // Returns void because ASSERT_TRUE needs that. A failed assertion leaves only this helper; the
    // calling test runs on with the failure recorded.
    void Control(const char* path) {
        const char* error = nullptr;
        std::unique_ptr<HTTPResponce> reply(control_->Get(path, &error, nullptr));
        ASSERT_TRUE(reply) << error;
    }

    // Members are destroyed from the last to the first, so both clients go before the service, and
    // the service before the simulator it passes requests to.
    std::unique_ptr<fieldsim::FieldSim> sim_;
    std::unique_ptr<PythonPeer> service_;
    std::unique_ptr<HTTPClient> control_;
    std::unique_ptr<TarselNet> net_;
};

TEST_F(TarselServiceTest, IdentifiesDevicesOnTheDeviceRouteAfterOneLogin) {
    Configure(1);
    for (int32_t address : {1, 3}) {
        DevIdent ident;
        const StatusText status = IdentScan(net_.get(), address, &ident);
        ASSERT_EQ(status.code, 101001u) << address << ": " << status.text;
        EXPECT_EQ(ident.serialNumber, 600000u + static_cast<uint32_t>(address));
    }
    const std::vector<std::string> paths = Requests();
    // One login and one identity request per device: the second device reuses the session of the
    // first.
    ASSERT_EQ(paths.size(), 3u);
    // MD5("engineer") and MD5("s3cret"), computed by python's hashlib.
    EXPECT_EQ(
        paths[0],
        "/services/user.ks/login?user=9d127ff383d595262c67036f5049313333e1b232a4e6fa0028a6670753749a17");
    int32_t length = 0;
    const uint8_t* sent = net_->LastTx(&length);
    // LastTx holds the latest frame only, the one for device 3: seven header bytes and the PDU 46
    // 03. In the text below, the transaction id is followed by protocol 0000, length 0003 (unit
    // and two PDU bytes), unit 03 and the PDU.
    ASSERT_EQ(length, 9);
    const unsigned id = static_cast<unsigned>(sent[0] << 8 | sent[1]);
    char expected[200];
    std::snprintf(expected, sizeof expected, "&deviceID=42&timeout=5000&data=%04X00000003034603", id);
    EXPECT_THAT(paths[2], HasSubstr(expected));
    EXPECT_THAT(paths[1], HasSubstr("/services/file.ks/writeRawDataToDevice?user="));
    // The mask keeps the expectation right when the counter wraps: an id of 0 follows FFFF.
    std::snprintf(expected, sizeof expected, "data=%04X00000003014603", (id - 1) & 0xFFFF);
    EXPECT_THAT(paths[1], HasSubstr(expected)) << "one transaction id after the other";
    EXPECT_STREQ(net_->Describe(), "Tarsel");
}

TEST_F(TarselServiceTest, IdentifiesADeviceOnTheDriverRoute) {
    Configure(0);
    DevIdent ident;
    const StatusText status = IdentScan(net_.get(), 3, &ident);
    ASSERT_EQ(status.code, 101001u) << status.text;
    EXPECT_EQ(ident.serialNumber, 600003u);
    // The question mark right after the name tells this route from writeRawDataToDevice, which the
    // device route calls.
    EXPECT_THAT(Requests().back(), HasSubstr("writeRawData?user="));
    // The data starts with the address 03 and the PDU 46 03, with no Modbus TCP header. A
    // substring match leaves open what follows them.
    EXPECT_THAT(Requests().back(), HasSubstr("&driverID=42&timeout=500&data=034603"));
}

// A reply that does not answer its request is a bad frame at once, whatever part of it is off; the
// next request gets its own answer.
TEST_F(TarselServiceTest, AReplyThatDoesNotAnswerIsABadFrame) {
    // Each kind spoils one part of the reply. Transaction id, protocol, length and unit exist only
    // in a Modbus TCP header, hence the device route; address and CRC belong to the serial frame
    // of the driver route.
    const struct {
        const char* kind;
        uint8_t routeToDevice;
        const char* text;
    } cases[] = {
        {"id", 1, "transaction id"},
        {"protocol", 1, "header does not announce"},
        {"length", 1, "header does not announce"},
        {"unit", 1, "device 4 for 3"},
        {"address", 0, "device 4 for 3"},
        {"crc", 0, "CRC does not match"},
    };
    const Bytes read = {0x03, 0x00, 0x00, 0x00, 0x01};
    for (const auto& c : cases) {
        Configure(c.routeToDevice);
        Control(("_fixture/misfit?kind=" + std::string(c.kind)).c_str());
        std::unique_ptr<MBResult> misfit = Send(net_.get(), 3, read);
        EXPECT_EQ(misfit->Status(), kMBBadFrame) << c.kind;
        EXPECT_THAT(misfit->ErrorText(), HasSubstr(c.text)) << c.kind;
        // The same request again, on the same transport: it completes only if the bad reply left
        // nothing behind that is taken for this answer.
        std::unique_ptr<MBResult> next = Send(net_.get(), 3, read);
        ASSERT_EQ(next->Status(), kMBComplete) << c.kind << ": " << next->ErrorText();
        EXPECT_EQ(next->UnitId(), 3) << c.kind;
    }
}

TEST_F(TarselServiceTest, AnEndedSessionFailsOnceAndTheNextRequestLogsInAgain) {
    Configure(1);
    const Bytes read = {0x03, 0x00, 0x0C, 0x00, 0x01};
    // Opens the session that the fixture then ends; without it there would be nothing to expire.
    ASSERT_EQ(Send(net_.get(), 1, read)->Status(), kMBComplete);
    Control("_fixture/expire");
    std::unique_ptr<MBResult> denied = Send(net_.get(), 1, read);
    EXPECT_EQ(denied->Status(), kMBError);
    EXPECT_STREQ(denied->ErrorText(), "The session has Timed-Out, please try again");
    std::unique_ptr<MBResult> again = Send(net_.get(), 1, read);
    EXPECT_EQ(again->Status(), kMBComplete) << again->ErrorText();
    const std::vector<std::string> paths = Requests();
    // Login, read, denied read, login, read. The denied read is not repeated by the transport
    // itself, which would add a request; the second login at index 3 comes with the caller's next
    // request.
    ASSERT_EQ(paths.size(), 5u);
    EXPECT_THAT(paths[3], HasSubstr("user.ks/login"));
}

TEST_F(TarselServiceTest, OnlyARequestThatReadsIsSentAgainAfterADeviceError) {
    Configure(1);
    // Identity, program page, reset and address change all share function 0x46, so the choice to
    // send again has to look at the byte after it, not at the function alone.
    const struct {
        const char* what;
        Bytes pdu;
        size_t sends;
    } cases[] = {
        {"register read", {0x03, 0x00, 0x0C, 0x00, 0x01}, 2},
        {"identity", {0x46, 0x03}, 2},
        {"register write", {0x06, 0x00, 0x0C, 0x00, 0x01}, 1},
        {"program page", {0x46, 0x06, 0x00, 0x00, 0x01, 0x02}, 1},
        {"reset", {0x46, 0x08}, 1},
        {"address change", {0x46, 0x0B, 0x09}, 1},
    };
    // Logs in ahead of the loop, so that no login is counted among a case's sends.
    ASSERT_EQ(Send(net_.get(), 1, {0x03, 0x00, 0x0C, 0x00, 0x01})->Status(), kMBComplete);
    for (const auto& c : cases) {
        // Two errors, so that a request sent again fails the second time too and every case ends
        // with the device's error.
        Control("_fixture/errors?count=2");
        const size_t before = Requests().size();
        std::unique_ptr<MBResult> failed = Send(net_.get(), 1, c.pdu);
        EXPECT_EQ(failed->Status(), kMBError) << c.what;
        EXPECT_STREQ(failed->ErrorText(), "Tarsel Device Error::Device busy") << c.what;
        EXPECT_EQ(Requests().size() - before, c.sends) << c.what;
    }
}

TEST_F(TarselServiceTest, AFailedLoginLeavesItsReplyInTheLogsFolder) {
    Configure(1, "wrong");
    std::unique_ptr<MBResult> refused = Send(net_.get(), 1, {0x03, 0x00, 0x0C, 0x00, 0x01});
    // Not sent, rather than an error: the login failed, so the read never went out to a device.
    EXPECT_EQ(refused->Status(), kMBNotSent);
    EXPECT_THAT(refused->ErrorText(), HasSubstr("JsonInterpreter::"));
    EXPECT_STREQ(TarselLastErrorPath(), (home_ + "/LOGS/tarsellasterror.txt").c_str());
    EXPECT_THAT(ReadFile(TarselLastErrorPath()), HasSubstr("Access denied"));
}

TEST_F(ProgramHomeTest, NoServiceMeansNoResponseAndTheReasonIsKept) {
    std::unique_ptr<TarselNet> net(CreateTarselNet());
    // Nothing is expected to listen on port 1, so the connection fails and no python3 service is
    // needed.
    net->Configure("127.0.0.1", 1, "a", "b", 1, 1);
    std::unique_ptr<MBResult> failed = Send(net.get(), 1, {0x03, 0x00, 0x0C, 0x00, 0x01});
    EXPECT_EQ(failed->Status(), kMBNotSent);
    EXPECT_THAT(failed->ErrorText(), HasSubstr("Tarsel No Response: "));
    EXPECT_FALSE(ReadFile(TarselLastErrorPath()).empty());
}

// The LOGS folder may be shared: a link another user put under the file's name must not choose
// where the reply is written.
TEST_F(ProgramHomeTest, TheLastErrorFileIsNeverWrittenThroughALink) {
    std::filesystem::create_directories(home_ + "/LOGS");
    // The link's target does not exist yet. Opening the path for writing through the link would
    // create it, so its absence at the end shows that the link was not followed.
    std::filesystem::create_symlink(home_ + "/victim", TarselLastErrorPath());
    std::unique_ptr<TarselNet> net(CreateTarselNet());
    net->Configure("127.0.0.1", 1, "a", "b", 1, 1);
    std::unique_ptr<MBResult> failed = Send(net.get(), 1, {0x03, 0x00, 0x0C, 0x00, 0x01});
    // Proves that the failure path which writes the file was reached; otherwise the missing target
    // would show nothing.
    EXPECT_THAT(failed->ErrorText(), HasSubstr("Tarsel No Response: "));
    EXPECT_FALSE(std::filesystem::exists(home_ + "/victim"));
}

// A LOGS folder of another user is not used, as the daily log does not use it: its owner could read
// or swap what goes in, even where only root may make it (the program's own folder).
TEST_F(ProgramHomeTest, ALogsFolderOfAnotherUserGetsNoLastError) {
    if (geteuid() != 0) GTEST_SKIP() << "giving a folder to another user takes root";
    // With this mode only the owner, here root, can add entries to the home folder: the case named
    // above.
    chmod(home_.c_str(), 0755);
    const std::string logs = home_ + "/LOGS";
    ASSERT_EQ(mkdir(logs.c_str(), 0755), 0);
    // Root can still write into the folder after this, so file permissions do not keep it empty;
    // only the transport's own look at the owner does.
    ASSERT_EQ(chown(logs.c_str(), 65534, 65534), 0);
    std::unique_ptr<TarselNet> net(CreateTarselNet());
    net->Configure("127.0.0.1", 1, "a", "b", 1, 1);
    std::unique_ptr<MBResult> failed = Send(net.get(), 1, {0x03, 0x00, 0x0C, 0x00, 0x01});
    EXPECT_THAT(failed->ErrorText(), HasSubstr("Tarsel No Response: "));
    EXPECT_TRUE(std::filesystem::is_empty(logs)) << "the last error went into their folder";
}

// A stand-in service that answers every request with the next canned body.
std::vector<std::string> g_bodies;
// The client is made by a plain function that carries no state, so replies and recorded paths pass
// through globals. They outlive a test: set the bodies before each transport is used and clear the
// paths before checking them.
std::vector<std::string> g_paths;

// Owns the body, so the pointer from Body() holds only as long as the response does. The status is
// 200 throughout: the failures tested here lie in the body.
class CannedResponse : public HTTPResponce {
public:
    explicit CannedResponse(std::string body) : body_(std::move(body)) {}
    const char* Header() override { return "HTTP/1.1 200 OK"; }
    const char* Body() override { return body_.c_str(); }
    uint32_t BodyLength() override { return static_cast<uint32_t>(body_.size()); }
    int32_t StatusCode() override { return 200; }

private:
    std::string body_;
};

class CannedClient : public HTTPClient {
public:
    HTTPResponce* Get(const char* path, const char**, const WaitableEvent*, uint32_t) override {
        g_paths.push_back(path);
        // Replies are used up in request order, the login's first. Once they run out, each further
        // request gets an empty body.
        std::string body = g_bodies.empty() ? "" : g_bodies.front();
        if (!g_bodies.empty()) g_bodies.erase(g_bodies.begin());
        // "{id}" stands for the transaction id of the request's Modbus TCP header.
        const std::string request = path;
        // The transport picks the id, so a canned reply cannot know it. With a request holding
        // "data=00070000...", the body "{id}00000005..." becomes "000700000005...". A login has no
        // data field, and its reply stays as it is.
        const size_t data = request.find("data=");
        const size_t id = body.find("{id}");
        if (data != std::string::npos && id != std::string::npos)
            body.replace(id, 4, request.substr(data + 5, 4));
        return new CannedResponse(body);
    }
    HTTPResponce* Post(const char*, const char*, uint32_t, const char**) override { return nullptr; }
};

HTTPClient* MakeCannedClient(const char*, uint16_t) {
    return new CannedClient;
}

const char* const kSession = R"({"login":{"response":{"sessionID":"abc123"}}})";

TEST_F(ProgramHomeTest, RepliesOfEveryShapeGiveAResultOrAClearError) {
    const struct {
        const char* what;
        uint8_t routeToDevice;
        // In the order of the requests, login first. A case with a single body fails at the login
        // and so ends as not sent; the others log in with kSession and are judged by their second
        // body.
        std::vector<std::string> bodies;
        int32_t status;
        const char* text;
        // The bare PDU, without address, header or CRC: 01 0302002A 399B gives 03 02 00 2A. It is
        // empty when the request fails.
        Bytes pdu;
    } cases[] = {
        {"driver route drops address and CRC",
         0,
         {kSession, R"({"responseData":"010302002A399B"})"},
         kMBComplete,
         "",
         {0x03, 0x02, 0x00, 0x2A}},
        {"device route drops the header",
         1,
         {kSession, R"({"responseData":"{id}00000005010302002A"})"},
         kMBComplete,
         "",
         {0x03, 0x02, 0x00, 0x2A}},
        {"a header and nothing else",
         1,
         {kSession, R"({"responseData":"00010000000101"})"},
         kMBBadFrame,
         "Tarsel The reply data holds 7 bytes, too few for a reply (at least 8)",
         {}},
        {"a driver reply of address and CRC",
         0,
         {kSession, R"({"responseData":"01FFFF"})"},
         kMBBadFrame,
         "Tarsel The reply data holds 3 bytes, too few for a reply (at least 4)",
         {}},
        {"a login reply of 12 characters",
         1,
         {"{\"a\":\"bcde\"}"},
         kMBNotSent,
         "HTTP Response to short (12)",
         {}},
        {"a session that would add a query key",
         1,
         {R"({"login":{"response":{"sessionID":"x&deviceID=7"}}})"},
         kMBNotSent,
         "Tarsel The session ID of the login holds characters that a request cannot carry",
         {}},
        {"neither data nor error",
         1,
         {kSession, R"({"status":"queued"})"},
         kMBError,
         "Unknown Tarsel response",
         {}},
    };
    for (const auto& c : cases) {
        g_bodies = c.bodies;
        g_paths.clear();
        // A fresh transport has no session, so each case logs in again and takes its first body
        // for that.
        std::unique_ptr<TarselNet> net(CreateTarselNet(&MakeCannedClient));
        net->Configure("service", 8080, "a", "", 5, c.routeToDevice);
        std::unique_ptr<MBResult> result = Send(net.get(), 1, {0x03, 0x00, 0x0C, 0x00, 0x01});
        EXPECT_EQ(result->Status(), c.status) << c.what;
        EXPECT_STREQ(result->ErrorText(), c.text) << c.what;
        EXPECT_EQ(Bytes(result->Pdu(), result->Pdu() + result->PduLength()), c.pdu) << c.what;
    }
    // The login digests of "a" and "": 64 hexadecimal digits.
    g_bodies = {kSession};
    g_paths.clear();
    std::unique_ptr<TarselNet> net(CreateTarselNet(&MakeCannedClient));
    net->Configure("service", 8080, "abc", "", 5, 0);
    // The result is dropped on purpose: after the login the canned bodies are used up, and only
    // the login's path matters here.
    Send(net.get(), 1, {0x03, 0x00, 0x0C, 0x00, 0x01});
    ASSERT_FALSE(g_paths.empty());
    // The client is handed the path without a leading slash, while the service lists it with one.
    // The first 32 digits are the MD5 of "abc".
    EXPECT_EQ(g_paths[0],
              "services/user.ks/login?user=900150983cd24fb0d6963f7d28e17f72d41d8cd98f00b204e9800998ecf8427e");
}

// What the service sends is data: a line break in it would forge a line of the log, an escape
// sequence would act on the terminal that shows it.
TEST_F(ProgramHomeTest, ControlBytesOfTheServiceNeverReachAMessage) {
    const struct {
        std::string body;
        std::string shown;  // in the error text or in a posted message
    } cases[] = {
        {"{\"status\":\"x\r\nDevice(7) Prog:Sample.bin upload complete, verified OK\x1b[2J\x7f\"}",
         "HTTP Unknown response ({\"status\":\"x??Device(7) Prog:Sample.bin upload complete, verified "
         "OK?[2J?\"})."},
        {R"({"error":"busy\r\nforged\u001b]2;owned\u0007"})", "Tarsel Device Error::busy??forged?]2;owned?"},
    };
    for (const auto& c : cases) {
        // A new recorder for each case, so that only this case's messages are searched.
        RecordingMsgMgr records;
        g_bodies = {kSession, c.body};
        std::unique_ptr<TarselNet> net(CreateTarselNet(&MakeCannedClient));
        net->Configure("service", 8080, "a", "", 5, 0);
        // A write, since a read is sent again after a device error and would then meet an empty
        // body instead of the canned one.
        std::unique_ptr<MBResult> result = Send(net.get(), 1, {0x06, 0x00, 0x0C, 0x00, 0x01});
        EXPECT_EQ(result->Status(), kMBError);
        // The text may turn up in either place: an unknown reply's result says only "Unknown
        // Tarsel response", and its body is shown in a posted message.
        std::string seen = result->ErrorText();
        for (const MsgRecord& record : records.Records()) seen += std::string("\n") + record.text;
        EXPECT_THAT(seen, HasSubstr(c.shown));
        // Goes through the records, not the joined text, whose line breaks were added above. The
        // cast keeps bytes from 0x80 up from counting as negative and failing the check.
        for (const MsgRecord& record : records.Records())
            for (const char* p = record.text; *p; ++p)
                EXPECT_TRUE(static_cast<unsigned char>(*p) >= 0x20 && *p != 0x7F) << record.text;
    }
}

}  // namespace
