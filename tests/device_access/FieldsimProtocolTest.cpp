// The device protocol end to end: the serial transport on a pty against simulated devices, with each
// fault switch of the simulator producing its status code and text.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "device_access/CommNetImpl.h"
#include "device_access/DeviceProtocol.h"
#include "fieldsim/FieldSim.h"
#include "fieldsim/SimCrc.h"
#include "tests/device_access/DeviceClockFields.h"
#include "tests/support/clock/ManualClock.h"
#include "tests/support/diag/RecordingMsgMgr.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int32_t kReplyTimeoutMs = 200;

fieldsim::DeviceSetup Controller(uint8_t address) {
    fieldsim::DeviceSetup setup;
    setup.address = address;
    setup.serialNumber = 700000 + address;
    setup.hardwareCode = 27;
    setup.versionMajor = 3;
    setup.versionMinor = 14;
    setup.programId = 0x0102030405060708;
    setup.programName = "BOILER";
    setup.preConfig = {0x10, 0x00, 0x20, 0x17, 0x0C};
    setup.scanSize = 300;
    setup.scanChunk = 120;
    return setup;
}

class FieldsimProtocolTest : public ::testing::Test {
protected:
    void SetUp() override {
        fieldsim::SimOptions options;
        options.devices = {Controller(5), Controller(9)};
        std::string error;
        sim_ = fieldsim::StartPtyFieldSim(options, &error);
        ASSERT_TRUE(sim_) << error;
        net_.Configure(sim_->SlavePath().c_str(), 19200, kReplyTimeoutMs, 'N');
    }

    // Waits until the simulator is done with the requests since its transcript was last cleared: the
    // last bytes of each answer are out, or it noted why it sends none.
    bool AnswersDone(int requests) {
        return EventuallyTrue([&] {
            int done = 0;
            for (const fieldsim::TranscriptEntry& entry : sim_->Transcript()) {
                if (entry.direction == fieldsim::TranscriptEntry::kSent)
                    done += entry.note != "fault: split, first part" && entry.note != "echo";
                else if (entry.direction == fieldsim::TranscriptEntry::kNote)
                    done += entry.note == "fault: silent" || entry.note == "no device at this address" ||
                            entry.note == "broadcast, no reply";
            }
            return done >= requests;
        });
    }

    // Waits until the transport sends again: bytes that came after a time-out keep the line busy
    // until their frame ends. The healthy device 9 answers the request that finds it quiet.
    bool LineQuiet() {
        return EventuallyTrue([&] {
            DevIdent ident;
            return IdentScan(&net_, 9, &ident).code == 101001u;
        });
    }

    // Before the transport, so that it takes the transport's last words too.
    RecordingMsgMgr msgs_;
    std::unique_ptr<fieldsim::FieldSim> sim_;
    CommNetImpl net_;
};

TEST_F(FieldsimProtocolTest, EveryRequestSucceedsWithItsDecodedResult) {
    DevIdent ident;
    StatusText status = IdentScan(&net_, 5, &ident);
    ASSERT_EQ(status.code, 101001u) << status.text;
    EXPECT_EQ(ident.serialNumber, 700005u);
    EXPECT_EQ(ident.hardwareCode, 27);
    EXPECT_EQ(ident.versionMajor * 100 + ident.versionMinor, 314);
    EXPECT_EQ(ident.programId, 0x0102030405060708);
    EXPECT_STREQ(ident.programName, "BOILER");
    EXPECT_STREQ(ident.secondText, "FIELDSIM");
    EXPECT_EQ(ident.lastByte, 7);

    uint8_t version = 0, type = 0;
    ASSERT_EQ(PreConfig(&net_, 5, &version, &type).code, 101001u);
    EXPECT_EQ(version, 12);
    EXPECT_EQ(type, 0x47);

    Bytes area;
    sim_->WithDevice(5, [&](fieldsim::SimDevice& device) { area = device.ScanArea(); });
    Bytes scan(300, 0);
    status = DevScan(&net_, 5, scan.data(), 300, 0);
    ASSERT_EQ(status.code, 101001u) << status.text;
    EXPECT_EQ(scan, area);
    std::vector<uint8_t> raw(kScanRawSize);
    int32_t total = 0;
    ASSERT_EQ(DevScanRaw(&net_, 5, raw.data(), &total).code, 101001u);
    EXPECT_EQ(total, 300);
    EXPECT_EQ(Bytes(raw.begin(), raw.begin() + 300), area);

    ASSERT_EQ(SetValue(&net_, 5, 2, 0x12345678).code, 101001u);
    Bytes overrides(16, 0);
    ASSERT_EQ(ScanManualOverride(&net_, 5, overrides.data(), 16, 16).code, 101001u);
    EXPECT_EQ(overrides[0], 0xA0);
    EXPECT_EQ(overrides[15], 0xAF);

    // A three-page program: the last page makes its program id the device's.
    Bytes image(150);
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i);
    image[2] = 29;
    image[3] = 0;
    const uint8_t id[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x08};
    std::memcpy(&image[29], id, 8);
    for (int page = 0; page < 3; ++page) {
        int32_t count = std::min<int32_t>(64, static_cast<int32_t>(image.size()) - page * 64);
        status = ProgramUpload(&net_, 5, image.data() + page * 64, count, page, 3);
        ASSERT_EQ(status.code, 101001u) << status.text;
    }
    ASSERT_EQ(IdentScan(&net_, 5, &ident).code, 101001u);
    EXPECT_EQ(ident.programId, 0x0877665544332211);

    SYSTEMTIME when{};
    when.wYear = 2024;
    when.wMonth = 3;
    when.wDay = 5;
    when.wDayOfWeek = 2;
    when.wHour = 14;
    when.wMinute = 7;
    when.wSecond = 9;
    ASSERT_EQ(DevWriteRTC(&net_, 5, when).code, 101001u);
    SYSTEMTIME read{};
    ASSERT_EQ(DevReadRTC(&net_, 5, &read).code, 101001u);
    EXPECT_EQ(DeviceClockFields(read), (std::vector<int>{24, 3, 5, 2, 14, 7}));
    EXPECT_LE(read.wSecond - 9, 1);

    int32_t option = 0;
    ASSERT_EQ(MBRead(&net_, 5, &option).code, 101001u);
    EXPECT_EQ(option, 255);

    ASSERT_EQ(ClearNV(&net_, 5).code, 101001u);
    ASSERT_EQ(DevScanRaw(&net_, 5, raw.data(), &total).code, 101001u);
    EXPECT_EQ(Bytes(raw.begin(), raw.begin() + 300), Bytes(300, 0));

    // The new address takes effect with the reset.
    ASSERT_EQ(AddressChange(&net_, {.from = 9, .to = 12}).code, 101001u);
    ASSERT_EQ(IdentScan(&net_, 9, &ident).code, 101001u);
    ASSERT_EQ(DeviceReset(&net_, 9).code, 101001u);
    EXPECT_EQ(IdentScan(&net_, 12, &ident).code, 101001u);
    EXPECT_EQ(ident.serialNumber, 700009u);
    status = IdentScan(&net_, 9, &ident);
    EXPECT_EQ(status.code, 101004u);
    EXPECT_STREQ(status.text, "Ident Scan error:COMM Receive timeout after(200ms).");
}

TEST_F(FieldsimProtocolTest, EachFaultGivesItsCodeAndText) {
    DevIdent ident;
    uint8_t version = 0, type = 0;
    const uint8_t page[4] = {1, 2, 3, 4};
    SYSTEMTIME when{};
    auto identScan = [&] { return IdentScan(&net_, 5, &ident); };
    auto reset = [&] { return DeviceReset(&net_, 5); };
    auto preConfig = [&] { return PreConfig(&net_, 5, &version, &type); };
    auto upload = [&] { return ProgramUpload(&net_, 5, page, 4, 0, 2); };
    auto readClock = [&] { return DevReadRTC(&net_, 5, &when); };
    const struct {
        const char* fault;
        std::function<StatusText()> request;
        uint32_t code;
        const char* text;
        const char* dropped = nullptr;  // why the transport dropped the reply
    } cases[] = {
        {"silent", reset, 101004, "Device Reset COMM Receive timeout after(200ms)."},
        {"silent", identScan, 101004, "Ident Scan error:COMM Receive timeout after(200ms)."},
        {"delay=400", identScan, 101004, "Ident Scan error:COMM Receive timeout after(200ms)."},
        {"delay=60", identScan, 101001, ""},
        {"badcrc", identScan, 101010, "Ident Scan error:COMM RX error (CRC does not match)"},
        {"badcrc", reset, 101010, "Device Reset error:COMM RX error (CRC does not match)"},
        {"short=1", reset, 101010, "Device Reset error:COMM RX error (len=1, no CRC found)"},
        {"split=60", identScan, 101010, "Ident Scan error:COMM RX error (CRC does not match)"},
        {"exception=2", reset, 101004, "Device Reset error:Exception Response(02)  len=2"},
        // A refusal is shorter than a clock, and is told as the refusal it is.
        {"exception=2", readClock, 101004, "DevReadRTC error:Exception Response(02)  len=2"},
        {"gateway", identScan, 101004, "Ident Scan error:Gateway exception(0x0B), Receive timeout"},
        // A reply that does not have the shape of the request's answer is no answer: the transport
        // waits on for one and says in the log what it dropped.
        {"wrongcode", identScan, 101004, "Ident Scan error:COMM Receive timeout after(200ms).",
         "reply code 5A with 0 data bytes for sub-command 3"},
        {"wrongcode", reset, 101004, "Device Reset not acknowledged  rsp code=(5A)"},
        {"notaccepted", upload, 101004, "Program Upload not accepted"},
        {"shortdata=10", identScan, 101004, "Ident Scan error:COMM Receive timeout after(200ms).",
         "reply code 43 with 10 data bytes for sub-command 3"},
        {"shortdata=4", preConfig, 101004, "PreConfig error:COMM Receive timeout after(200ms).",
         "reply code 45 with 4 data bytes for sub-command 10"},
        {"wrongaddr", reset, 101004, "Device Reset COMM Receive timeout after(200ms)."},
    };
    for (const auto& c : cases) {
        const std::string dropped =
            std::string("COMM RX frame from address 5 does not answer the request (") +
            (c.dropped ? c.dropped : "") + "), ignored";
        const int droppedBefore = msgs_.Count(dropped);
        fieldsim::Fault fault;
        std::string error;
        ASSERT_TRUE(fieldsim::ParseFault(std::string(c.fault) + "*1", &fault, &error)) << error;
        sim_->ClearTranscript();
        sim_->SetFault(5, fault);
        StatusText status = c.request();
        EXPECT_EQ(status.code, c.code) << c.fault << ": " << status.text;
        EXPECT_STREQ(status.text, c.text) << c.fault;
        if (c.dropped) {
            EXPECT_EQ(msgs_.Count(dropped) - droppedBefore, 1) << c.fault;
        }
        // Late and split replies are out, and past the transport, before the next case.
        ASSERT_TRUE(AnswersDone(1)) << c.fault;
        ASSERT_TRUE(LineQuiet()) << c.fault;
    }
    // Bytes on the line for longer than a request's reply time-out: the request waits for them and,
    // as they go on, is not sent (status 6, charged to no device); it goes out once they have stopped.
    // The simulator's noise steps are 1 ms apart as its clock allows: at 1200 baud the Modbus gap is
    // 32 ms, which no descheduling of the simulator on a loaded machine opens between two of them (at
    // 19200 baud it is 1.75 ms, and a stall of the simulator would read as an idle line).
    net_.Configure(sim_->SlavePath().c_str(), 1200, kReplyTimeoutMs, 'N');
    fieldsim::Fault noise;
    std::string error;
    ASSERT_TRUE(fieldsim::ParseFault("noise=1000*1", &noise, &error));
    sim_->SetFault(5, noise);
    EXPECT_EQ(DeviceReset(&net_, 5).code, 101001u);
    StatusText busy;
    EXPECT_TRUE(EventuallyTrue([&] {
        busy = IdentScan(&net_, 5, &ident);
        return std::strcmp(busy.text, "Ident Scan error:RS485 line is busy") == 0;
    })) << "the noise never made the line busy";
    EXPECT_EQ(busy.code, kRTBusy);
    EXPECT_TRUE(EventuallyTrue([&] { return IdentScan(&net_, 5, &ident).code == 101001u; }))
        << "the line stays busy after the noise";
}

TEST_F(FieldsimProtocolTest, EchoingLineGivesTheDevicesOwnAnswers) {
    // A reply here takes the echo gap and two 25 ms silences (after the echo, after the reply) out of
    // the wait: the wait leaves room for a loaded machine to stall the simulator on top of that.
    constexpr int32_t kEchoReplyTimeoutMs = 1000;
    net_.Configure(sim_->SlavePath().c_str(), 19200, kEchoReplyTimeoutMs, 'N');
    // The reply follows the echo within the silence that ends a burst, or after it.
    for (int gapMs : {3, 60}) {
        sim_->ClearTranscript();
        sim_->SetLineEcho(gapMs);
        DevIdent ident;
        StatusText status = IdentScan(&net_, 5, &ident);
        ASSERT_EQ(status.code, 101001u) << gapMs << ": " << status.text;
        EXPECT_EQ(ident.serialNumber, 700005u);
        int32_t option = 0;
        status = MBRead(&net_, 5, &option);
        ASSERT_EQ(status.code, 101001u) << gapMs << ": " << status.text;
        EXPECT_EQ(option, 255);
        fieldsim::Fault refuse;
        refuse.kind = fieldsim::FaultKind::kNotAccepted;
        refuse.count = 1;
        sim_->SetFault(5, refuse);
        status = DeviceReset(&net_, 5);
        EXPECT_EQ(status.code, 101004u) << gapMs;
        EXPECT_STREQ(status.text, "Device Reset not accepted");
        status = IdentScan(&net_, 77, &ident);
        EXPECT_EQ(status.code, 101004u) << gapMs;
        EXPECT_STREQ(status.text, "Ident Scan error:COMM Receive timeout after(1000ms).");
        ASSERT_TRUE(AnswersDone(4)) << gapMs;
    }
}

// The echoing adapter is swapped for one without echo under the same port name, and the next requests
// are register writes, whose answers repeat them: each is done, as the device's register shows, and
// after the swap back a write to a device that is not there still fails.
TEST_F(FieldsimProtocolTest, WritesAfterAnEchoSwapAreDoneFromTheFirst) {
    auto write = [&](int32_t address, uint16_t value) {
        const Bytes pdu = {0x06, 0x00, 12, static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
        return RefHolder<MBResult>(
            net_.Transact(address, pdu.data(), static_cast<int32_t>(pdu.size()), 1, 0));
    };
    auto registerOfDevice5 = [&] {
        uint16_t value = 0;
        sim_->WithDevice(5, [&](fieldsim::SimDevice& device) { value = device.Register(12); });
        return value;
    };
    fieldsim::SimOptions options;
    options.devices = {Controller(5)};
    options.devices[0].registersLocked = false;
    options.echoGapMs = 0;
    std::string error;
    sim_ = fieldsim::StartPtyFieldSim(options, &error);
    ASSERT_TRUE(sim_) << error;
    net_.Configure(sim_->SlavePath().c_str(), 19200, kReplyTimeoutMs, 'N');
    int32_t option = 0;
    ASSERT_EQ(MBRead(&net_, 5, &option).code, 101001u);
    ASSERT_EQ(net_.EchoOfLine(), CommNetImpl::LineEcho::kEchoes);

    // A reply time-out of seconds: a write that waits it out once more than it must overruns its bound
    // by two seconds, and one that ends as it must stays two seconds within it on a busy machine.
    constexpr int32_t kSwapReplyTimeoutMs = 4000;
    sim_->SetLineEcho(-1);
    net_.Configure(sim_->SlavePath().c_str(), 19200, kSwapReplyTimeoutMs, 'N');
    for (uint16_t value = 101; value <= 105; ++value) {
        const auto start = std::chrono::steady_clock::now();
        RefHolder<MBResult> result = write(5, value);
        const auto tookMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        ASSERT_EQ(result->Status(), kMBComplete) << "write of " << value << ": " << result->ErrorText();
        EXPECT_EQ(Bytes(result->Pdu(), result->Pdu() + result->PduLength()),
                  (Bytes{0x06, 0x00, 12, 0x00, static_cast<uint8_t>(value)}));
        EXPECT_EQ(registerOfDevice5(), value);
        // The first waits out at most its reply time-out and one read; the others end with their answers.
        EXPECT_LT(tookMs.count(), (value == 101 ? 3 : 1) * kSwapReplyTimeoutMs / 2) << value;
    }
    EXPECT_EQ(net_.EchoOfLine(), CommNetImpl::LineEcho::kSilent);

    sim_->SetLineEcho(0);
    net_.Configure(sim_->SlavePath().c_str(), 19200, kReplyTimeoutMs, 'N');
    ASSERT_EQ(MBRead(&net_, 5, &option).code, 101001u);
    RefHolder<MBResult> missing = write(77, 1);
    EXPECT_EQ(missing->Status(), kMBTimeout) << "a write to a device that is not there was taken as done";
    RefHolder<MBResult> present = write(5, 106);
    EXPECT_EQ(present->Status(), kMBComplete) << present->ErrorText();
    EXPECT_EQ(registerOfDevice5(), 106);
}

// Device 5's identity comes late, just ahead of device 9's (in the same burst), or twice: each
// device is credited with its own identity or fails, never with the other's.
TEST_F(FieldsimProtocolTest, LateAndRepeatedRepliesAreNoOtherRequestsAnswer) {
    const struct {
        const char* fault;
        bool firstAnswered;
    } cases[] = {{"late=5*1", false}, {"late=40*1", false}, {"twice*1", true}, {"twice=3*1", true}};
    for (const auto& c : cases) {
        fieldsim::Fault fault;
        std::string error;
        ASSERT_TRUE(fieldsim::ParseFault(c.fault, &fault, &error)) << error;
        sim_->SetFault(5, fault);
        DevIdent ident;
        StatusText status = IdentScan(&net_, 5, &ident);
        EXPECT_EQ(status.code == 101001u, c.firstAnswered) << c.fault << ": " << status.text;
        if (c.firstAnswered) {
            EXPECT_EQ(ident.serialNumber, 700005u) << c.fault;
        }
        for (int32_t address : {9, 5, 9}) {
            ident = DevIdent{};
            status = IdentScan(&net_, address, &ident);
            ASSERT_EQ(status.code, 101001u) << c.fault << ", device " << address << ": " << status.text;
            EXPECT_EQ(ident.serialNumber, 700000u + static_cast<uint32_t>(address))
                << c.fault << ": device " << address << " was credited with another device's identity";
        }
    }
}

TEST_F(FieldsimProtocolTest, SimulatorIgnoresWhatADeviceIgnores) {
    // A broadcast reset reaches every device, and none answers.
    const uint8_t reset[] = {0x46, 0x08};
    RefHolder<MBResult> broadcast(net_.Transact(0, reset, sizeof reset, 0, 0));
    EXPECT_EQ(broadcast->Status(), kMBComplete);
    ASSERT_TRUE(AnswersDone(1));
    for (int address : {5, 9}) {
        ASSERT_TRUE(sim_->WithDevice(address,
                                     [](fieldsim::SimDevice& device) { EXPECT_EQ(device.ResetCount(), 1); }));
    }
    // A corrupt frame and a frame for an address without a device get no reply. The simulator notes a
    // frame it leaves unanswered once it has judged it, which may come after the client gave up
    // waiting: each note is waited for before the next frame, so that a slow simulator cannot take
    // two frames for one.
    auto notes = [&] {
        int n = 0;
        for (const auto& entry : sim_->Transcript())
            n += entry.note == "CRC error, ignored" || entry.note == "no device at this address" ||
                 entry.note == "broadcast, no reply";
        return n;
    };
    ASSERT_TRUE(EventuallyTrue([&] { return notes() >= 1; }));
    const uint8_t corrupt[] = {0x05, 0x46, 0x03, 0x00, 0x00};
    RefHolder<MBResult> ignored(net_.RawTransact(corrupt, sizeof corrupt, 1, 0));
    EXPECT_EQ(ignored->Status(), kMBTimeout);
    ASSERT_TRUE(EventuallyTrue([&] { return notes() >= 2; }));
    DevIdent ident;
    EXPECT_EQ(IdentScan(&net_, 77, &ident).code, 101004u);
    EXPECT_TRUE(EventuallyTrue([&] { return notes() >= 3; }));
    EXPECT_EQ(notes(), 3);
}

TEST_F(FieldsimProtocolTest, TranscriptShowsThePauseAndOneSendPerRequest) {
    DevIdent ident;
    for (int i = 0; i < 4; ++i) ASSERT_EQ(IdentScan(&net_, 5, &ident).code, 101001u);
    ASSERT_TRUE(AnswersDone(4)) << "the simulator notes a reply once its last byte is out";
    std::vector<fieldsim::TranscriptEntry> entries = sim_->Transcript();
    std::vector<const fieldsim::TranscriptEntry*> received, sent;
    for (const auto& entry : entries) {
        if (entry.direction == fieldsim::TranscriptEntry::kReceived) received.push_back(&entry);
        if (entry.direction == fieldsim::TranscriptEntry::kSent) sent.push_back(&entry);
    }
    Bytes request = {0x05, 0x46, 0x03};
    uint16_t crc = fieldsim::BitwiseCrc16(request.data(), request.size());
    request.push_back(static_cast<uint8_t>(crc & 0xFF));
    request.push_back(static_cast<uint8_t>(crc >> 8));
    ASSERT_EQ(received.size(), 4u);
    ASSERT_EQ(sent.size(), 4u);
    for (size_t i = 0; i < received.size(); ++i) {
        EXPECT_EQ(received[i]->bytes, request) << i;
        if (i == 0) continue;
        // After a reply the client waits the Modbus gap (1.8 ms at 19200), then pauses 20 ms before the
        // next request; the two ends stamp their times a little apart, so allow a few ms (without the
        // pause: ~2 ms).
        int64_t gapMicros = received[i]->micros - sent[i - 1]->micros;
        EXPECT_GE(gapMicros, 18000) << i;
    }
}

// A new address takes effect when the device resets: until then it answers at its old one only, and
// afterwards at the new one only.
TEST_F(FieldsimProtocolTest, ANewAddressIsAnsweredFromTheDevicesNextReset) {
    DevIdent ident;
    ASSERT_EQ(AddressChange(&net_, {.from = 5, .to = 7}).code, kRTDone);
    EXPECT_EQ(IdentScan(&net_, 5, &ident).code, kRTDone);
    EXPECT_NE(IdentScan(&net_, 7, &ident).code, kRTDone);
    ASSERT_EQ(DeviceReset(&net_, 5).code, kRTDone);
    EXPECT_NE(IdentScan(&net_, 5, &ident).code, kRTDone);
    ASSERT_EQ(IdentScan(&net_, 7, &ident).code, kRTDone);
    EXPECT_EQ(ident.serialNumber, 700005u);
}

}  // namespace
