// The Modbus parameter job through the forms driver against simulated devices on a pty, and its
// register writes against a libmodbus RTU slave.

#include <gmock/gmock.h>

#include "Trelvo/SetBaudRate.h"
#include "tests/Trelvo/TrelvoFixture.h"
#include "tests/support/serial/PtyPair.h"

namespace trelvotest {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Drives the Modbus parameter dialog, form 571, as a user would and compares what it reports with
// what the simulated devices received. SetUp starts the simulator; RunParamsJob hands a callback
// to the driver and clicks the main form's button, so a test's steps run while the dialog is open
// and its log checks follow once the call returns. Requests and Register look at the same run from
// the device's side, through the simulator's transcript and registers. The last chosen baud rate
// and parity live outside the forms, which is why they are reset before a test.
class ModbusParamsJobTest : public TrelvoFixture {
protected:
    // Devices 1, 3 and 4; device 3 unlocks only with another key than the program sends.
    void SetUp() override {
        TrelvoFixture::SetUp();
        fieldsim::SimOptions options;
        options.devices = {Device(1, 0x01, "A"), Device(3, 0x01, "B"), Device(4, 0x01, "C")};
        // Index 1 is device 3 in the list above. The mask keeps the changed key in one byte: a key
        // of 0xFF would become 0x00, which still differs from the one sent.
        options.devices[1].unlockKey = (EEPROMUnlockKey() + 1) & 0xFF;
        std::string error;
        sim_ = fieldsim::StartPtyFieldSim(options, &error);
        // A fatal failure here ends SetUp, and GoogleTest then skips the test body, so no test
        // runs without a simulator.
        ASSERT_TRUE(sim_) << error;
        // The remembered choice outlasts a form, so without this a test would open the dialog with
        // the rows an earlier test had set.
        LastModbusParams() = ModbusParamMemory();
    }

    // Both handlers are registered before the click, because the dialog opens and is served while
    // the click runs. The reference cast throws std::bad_cast if form 571 is of another class.
    // Clearing the two texts first lets an empty errorText_ after the run mean that no error
    // dialog was caught in it.
    void RunParamsJob(UPLOADMainForm& form, std::function<void(SetBaudRate&)> inJob) {
        errorText_.clear();
        errorCaption_.clear();
        driver.WhenDialogOpens(571, [inJob](Form& job) { inJob(dynamic_cast<SetBaudRate&>(job)); });
        WhenErrorDialog();
        driver.Click(form, kIdModbusParameters);
    }

    // The next error dialog's caption and text land in errorCaption_ and errorText_.
    void WhenErrorDialog() {
        // One call serves one dialog, so a test that expects several errors calls this again
        // before each click. The caption and text are copied before button 2 is clicked, so they
        // can still be compared after the dialog has gone.
        driver.WhenDialogOpens(522, [this](Form& error) {
            errorCaption_ = driver.Text(error, 0);
            errorText_ = driver.Text(error, 2137);
            driver.Click(error, 2);
        });
    }

    // Ticks until the dialog has closed, ten times at most, so a job that does not finish cannot
    // hang the test. It reports nothing itself; the checks on the log after the run show whether
    // the job came to its end.
    void StartAndTick(Form& job, uint32_t button) {
        driver.Click(job, button);
        for (int i = 0; i < 10 && OpenForm(571); ++i) driver.AdvanceTicks(1);
    }

    // The value is copied out inside the callback. It stays 0 if the callback is not run, so a 0
    // alone does not prove that the device exists.
    uint16_t Register(int address, uint16_t reg) {
        uint16_t value = 0;
        sim_->WithDevice(address, [&](fieldsim::SimDevice& device) { value = device.Register(reg); });
        return value;
    }

    // The request PDUs a device received, in order.
    std::vector<std::vector<uint8_t>> Requests(int address) {
        // A frame on the line is the address, the PDU and two CRC bytes; the size check leaves at
        // least one PDU byte to copy. For example 03 46 0B 09 and its CRC, six bytes, come back as
        // 46 0B 09. The transcript covers the whole test unless ClearTranscript is called.
        std::vector<std::vector<uint8_t>> out;
        for (const fieldsim::TranscriptEntry& entry : sim_->Transcript())
            if (entry.direction == fieldsim::TranscriptEntry::kReceived && entry.bytes.size() > 3 &&
                entry.bytes[0] == address)
                out.emplace_back(entry.bytes.begin() + 1, entry.bytes.end() - 2);
        return out;
    }

    std::string errorText_, errorCaption_;
};

// Follows one complete setting of two devices: the rows chosen, the three requests sent to a
// device, its registers, and then what a reopened dialog still remembers.
TEST_F(ModbusParamsJobTest, BaudAndParityOfTheSecondPortAndTheMemoryOfTheLastChoice) {
    auto form = MainOnSimLine("1,4");
    RunParamsJob(*form, [&](SetBaudRate& job) {
        EXPECT_EQ(driver.Text(job, 0), "Set Device(s)  Modbus Parameters");
        EXPECT_EQ(driver.Rows(job, 1057),
                  (std::vector<std::string>{"9600", "19200", "38400", "57600", "115000"}));
        EXPECT_EQ(driver.Text(job, 1057), "19200");
        EXPECT_EQ(driver.Text(job, 1060), "None");
        EXPECT_EQ(driver.Text(job, 1058), "COM1");
        // Row 0 is "Same As(COM1)" and rows 1 to 32 are the fixed addresses, so a row's index is
        // also the address it stands for.
        EXPECT_EQ(driver.Rows(job, 1059).size(), 33u);
        EXPECT_EQ(driver.Text(job, 1059), "Same As(COM1)");
        EXPECT_EQ(driver.Text(job, 1005), "1");
        EXPECT_EQ(driver.Text(job, 1006), "1");
        // The Read button carries the current device address, here the first of the chosen
        // devices.
        EXPECT_EQ(driver.Text(job, 1014), "Read(1)");
        driver.Screenshot(job, std::string(TRELVO_SCREENSHOT_DIR) + "/modbus-parameters.png");
        // Row 1 of the port list is the second port, whose setting lies in register 13; register
        // 12 belongs to the first. Rows 2 and 1 below pick 38400 and Even.
        driver.SelectRows(job, 1058, {1});
        driver.SelectRows(job, 1057, {2});
        driver.SelectRows(job, 1060, {1});
        driver.Click(job, 1011);
        // An ASSERT in a callback leaves that callback, not the test, so the checks after
        // RunParamsJob still run.
        ASSERT_TRUE(OpenForm(572));
        EXPECT_EQ(driver.Text(*OpenForm(572), 0), "Set Device Baud Rate & Parity");
        for (int i = 0; i < 10 && OpenForm(571); ++i) driver.AdvanceTicks(1);
    });
    EXPECT_EQ(errorText_, "");
    EXPECT_THAT(LogLines(*form), ElementsAre("Successfully set the baudrate(38400) parity(Even) on dev(1)",
                                             "Successfully set the baudrate(38400) parity(Even) on dev(4)"));
    // The order matters: unlock the EEPROM (0x46 with 0x0E and the key), write register 13
    // (function 0x06), then reset the device (0x46 with 0x08). The value 19 fits 16 * parity row 1
    // + baud row 2 + 1; the same sum gives 33 for Odd at 9600 in a later test.
    EXPECT_THAT(Requests(1), ElementsAre(std::vector<uint8_t>{0x46, 0x0E, EEPROMUnlockKey()},
                                         std::vector<uint8_t>{0x06, 0x00, 0x0D, 0x00, 19},
                                         std::vector<uint8_t>{0x46, 0x08}));
    EXPECT_EQ(Register(4, 13), 19);
    EXPECT_EQ(Register(4, 12), 2) << "the first port is untouched";
    // The register shows that the value was stored, the active setting that the reset put it to
    // use. The outer ASSERT makes sure the callback ran; otherwise its check could be skipped
    // unnoticed.
    ASSERT_TRUE(
        sim_->WithDevice(4, [](fieldsim::SimDevice& device) { EXPECT_EQ(device.ActiveLineSetting(1), 19); }));

    // Baud rate and parity come back from the last successful run, but the port does not: the
    // dialog opens on COM1 again.
    RunParamsJob(*form, [&](SetBaudRate& job) {
        EXPECT_EQ(driver.Text(job, 1057), "38400");
        EXPECT_EQ(driver.Text(job, 1060), "Even");
        EXPECT_EQ(driver.Text(job, 1058), "COM1");
        driver.Click(job, 2);
    });
}

TEST_F(ModbusParamsJobTest, SecondPortAddressOptionIsWrittenAndReadBack) {
    auto form = MainOnSimLine("1,4");
    RunParamsJob(*form, [&](SetBaudRate& job) {
        // Row 7 stands for address 7 and is stored as that number in register 15 of both devices.
        driver.SelectRows(job, 1059, {7});
        driver.Click(job, 1013);
        EXPECT_EQ(driver.Text(*OpenForm(572), 0), "Set COM2 Address option");
        for (int i = 0; i < 10 && OpenForm(571); ++i) driver.AdvanceTicks(1);
    });
    EXPECT_THAT(LogLines(*form), ElementsAre("Successfully set Com2 Address(Fixed at (7)) on dev(1)",
                                             "Successfully set Com2 Address(Fixed at (7)) on dev(4)"));
    EXPECT_EQ(Register(1, 15), 7);
    EXPECT_EQ(Register(4, 15), 7);

    RunParamsJob(*form, [&](SetBaudRate& job) {
        EXPECT_EQ(driver.Text(job, 1059), "Fixed at (7)") << "the last option written";
        // Another row is chosen before reading, so that "Fixed at (7)" can come only from the
        // device's register and not from a selection left standing.
        driver.SelectRows(job, 1059, {0});
        driver.Click(job, 1014);
        EXPECT_EQ(driver.Text(job, 1059), "Fixed at (7)");
        // 255 and values past 32 read as "Same As(COM1)".
        for (int32_t value : {255, 33}) {
            // Option 0 is stored as 255, which the register check below confirms, while 33 goes
            // out as it is. The dialog offers no row for 33, so the job object is used directly to
            // put it into the register.
            DeviceJob_SetCOM2option write(&job, value == 255 ? 0 : value);
            ASSERT_TRUE(write.Run(0)) << write.ErrorText();
            EXPECT_EQ(Register(1, 15), value);
            // Row 5 is set first for the same reason as above: the read has to replace it.
            driver.SelectRows(job, 1059, {5});
            driver.Click(job, 1014);
            EXPECT_EQ(driver.Text(job, 1059), "Same As(COM1)");
        }
        driver.Click(job, 2);
    });
    EXPECT_EQ(errorText_, "");
}

// The four devices fail at different points: 1 in the unlock's reply, 3 at the register write, 4
// at the reset, and 2 because nobody answers at that address. The job goes on after each failure,
// so the log has a line for each in the chosen order.
TEST_F(ModbusParamsJobTest, EachFailingStepIsReportedAndTheMemoryStays) {
    fieldsim::Fault wrongCode, refused;
    wrongCode.kind = fieldsim::FaultKind::kWrongCode;
    // Sub-command 14 is the unlock, 0x0E on the wire, and 8 is the reset; the faults strike those
    // steps and leave the others alone.
    wrongCode.subCommand = 14;
    refused.kind = fieldsim::FaultKind::kNotAccepted;
    refused.subCommand = 8;
    sim_->SetFault(1, wrongCode);
    sim_->SetFault(4, refused);
    auto form = MainOnSimLine("1,3,4,2");
    RunParamsJob(*form, [&](SetBaudRate& job) {
        driver.SelectRows(job, 1057, {0});
        driver.SelectRows(job, 1060, {2});
        StartAndTick(job, 1011);
    });
    EXPECT_EQ(errorText_, "Set Modbus Parameter Completed With Error(s).");
    // The wording tells how far a device got. Device 3 answers the unlock despite the wrong key
    // and refuses only the write, so its line names the register. Device 4 has already stored the
    // value when its reset is refused, so its line says when the setting takes effect. The value
    // 33 is 16 * 2 + 0 + 1, Odd at 9600.
    EXPECT_THAT(
        LogLines(*form),
        ElementsAre("Could not set the baudrate(9600) parity(Odd) on dev(1), nothing was written: "
                    "unlocking EEPROM: unexpected reply code 0x5A",
                    "Could not set the baudrate(9600) parity(Odd) on dev(3): setting Register(12:33): "
                    "the device refused: device failure (exception 4)",
                    "Could not set the baudrate(9600) parity(Odd) on dev(4) at once, Register(12:33) was "
                    "written and takes effect when the device restarts: resetting the device: the "
                    "device did not accept it",
                    "Could not set the baudrate(9600) parity(Odd) on dev(2), nothing was written: "
                    "unlocking EEPROM: COMM Receive timeout after(1500ms)."));
    EXPECT_EQ(Requests(1).size(), 1u) << "nothing follows a failed unlock";
    // Rows 0 and 2 were chosen, but the memory still holds the starting values: index 1 is 19200
    // and index 0 is None.
    EXPECT_EQ(LastModbusParams().baudIndex, 1);
    EXPECT_EQ(LastModbusParams().parityIndex, 0);
}

// Stop while an absent device's unlock is waited for: its failure says that nothing was written, and
// the devices not reached are named.
TEST_F(ModbusParamsJobTest, StopDuringAnAbsentDevicesUnlockNamesOnlyTheUnlock) {
    // The absent device comes first, so that Stop falls into its wait and two devices are still to
    // come.
    auto form = MainOnSimLine("2,1,3");
    RunParamsJob(*form, [&](SetBaudRate& job) {
        driver.Click(job, 1011);
        // The order of these steps is needed: the tick starts the unlock and leaves it unanswered,
        // the wait makes sure the request has reached the line, and only then is Stop pressed. An
        // earlier Stop would meet a device that had not been started.
        driver.TickLeavingCallsInFlight();
        ASSERT_TRUE(WaitForRequestsWithSub(14, 1));
        ASSERT_TRUE(OpenForm(572));
        OpenForm(572)->Action(2);  // Stop, while device 2's unlock is on the wire
        for (int i = 0; i < 10 && OpenForm(571); ++i) driver.AdvanceTicks(1);
    });
    EXPECT_THAT(LogLines(*form),
                ElementsAre("Could not set the baudrate(19200) parity(None) on dev(2), nothing was written: "
                            "unlocking EEPROM: COMM Receive timeout after(1500ms).",
                            "Operation Aborted", "Stopped before dev 1,3: Modbus parameters not set"));
    EXPECT_TRUE(Requests(1).empty());
    // The run had a failure, yet no completion error is shown: after a Stop the log alone tells
    // the outcome.
    EXPECT_EQ(errorText_, "");
}

TEST_F(ModbusParamsJobTest, AddressChangeOnlyFromAChosenDeviceToAnAddressOfADevice) {
    auto form = MainOnSimLine("1,3");
    RunParamsJob(*form, [&](SetBaudRate& job) {
        // Modbus device addresses run from 1 to 247, so 248 is the first one too high. "7x" must
        // be refused as a whole and not read as 7.
        for (const char* typed : {"0", "254", "255", "248", "", "abc", "7x"}) {
            // The field is emptied first so that the typed characters are its entire content, and
            // Tab leaves it before the button is used.
            job.SetItemText(1006, "", -1);
            driver.Type(job, 1006, typed);
            driver.Press(job, formsdriver::Key::kTab);
            WhenErrorDialog();
            driver.Click(job, 1012);
            EXPECT_EQ(errorText_, "Invaid device address.") << typed;
            EXPECT_TRUE(OpenForm(571)) << typed;
        }
        // Without a chosen row, and with an address typed that no chosen row has, nothing is sent.
        driver.SelectRows(job, 1004, {});
        // With no row chosen the current address becomes 0, which is no device; both the change
        // and the read must then refuse.
        EXPECT_EQ(driver.Text(job, 1005), "0");
        EXPECT_EQ(driver.Text(job, 1014), "Read(0)");
        for (uint32_t button : {1012u, 1014u}) {
            WhenErrorDialog();
            driver.Click(job, button);
            EXPECT_THAT(errorText_, HasSubstr("No device is chosen"));
        }
        driver.SelectRows(job, 1004, {1});
        EXPECT_EQ(driver.Text(job, 1014), "Read(3)");
        // Address 1 is on the main form's list, but only device 3 is chosen here. The list alone
        // does not make it a permitted source.
        job.SetItemText(1005, "", -1);
        driver.Type(job, 1005, "1");
        driver.Press(job, formsdriver::Key::kTab);
        WhenErrorDialog();
        driver.Click(job, 1012);
        EXPECT_THAT(errorText_, HasSubstr("not one of the chosen devices"));
        // This has to stand before the next part, whose probe of address 4 does send a request. It
        // shows that the refusals so far were decided without using the line.
        EXPECT_EQ(RequestsReceived(), 0);

        job.SetItemText(1005, "", -1);
        driver.Type(job, 1005, "3");
        // Device 4 answers at the target: refused, nothing sent to 3.
        job.SetItemText(1006, "", -1);
        driver.Type(job, 1006, "4");
        driver.Press(job, formsdriver::Key::kTab);
        WhenErrorDialog();
        driver.Click(job, 1012);
        EXPECT_THAT(errorText_, HasSubstr("A device answers at address (4)"));
        EXPECT_TRUE(OpenForm(571));
        EXPECT_TRUE(Requests(3).empty());

        // Nobody answers at 9, so this probe ends without a reply and the change goes out. No
        // error handler is registered, as none is expected.
        job.SetItemText(1006, "", -1);
        driver.Type(job, 1006, "9");
        driver.Press(job, formsdriver::Key::kTab);
        driver.Click(job, 1012);
        EXPECT_FALSE(OpenForm(571)) << "the dialog closes after the change";
    });
    EXPECT_THAT(LogLines(*form), ElementsAre("Successfully Changed device address (3) set to (9)"));
    // The complete list of requests to device 3 in this test: the earlier refusals added nothing,
    // and the change itself is sent to the old address.
    EXPECT_THAT(Requests(3), ElementsAre(std::vector<uint8_t>{0x46, 0x0B, 9}));
    ASSERT_TRUE(
        sim_->WithDevice(3, [](fieldsim::SimDevice& device) { EXPECT_EQ(device.PendingAddress(), 9); }));
}

// Enter in the new-address field means that address: never the port settings and a reset of every
// chosen device, which would drop them off the bus.
TEST_F(ModbusParamsJobTest, EnterInTheNewAddressFieldChangesTheAddressNotThePortSettings) {
    auto form = MainOnSimLine("1,3");
    RunParamsJob(*form, [&](SetBaudRate& job) {
        job.SetItemText(1006, "", -1);
        driver.Type(job, 1006, "9");
        driver.Press(job, formsdriver::Key::kEnter);
        // The ticks give a port-settings job, had Enter started one, the chance to run and show up
        // in the requests checked below.
        for (int i = 0; i < 10 && OpenForm(571); ++i) driver.AdvanceTicks(1);
    });
    EXPECT_THAT(LogLines(*form), ElementsAre("Successfully Changed device address (1) set to (9)"));
    // Device 1 is the current address because it is the first chosen. The exact match rules out an
    // unlock, a register write or a reset beside the change.
    EXPECT_THAT(Requests(1), ElementsAre(std::vector<uint8_t>{0x46, 0x0B, 9}));
    EXPECT_TRUE(Requests(3).empty());
}

// Cancel while the new address is probed (nobody answers there): the device is never told to change;
// Stop while a device's unlock is on the line: its answer is taken, and neither its write and reset nor
// anything for the next device goes out.
TEST_F(ModbusParamsJobTest, CancelAndStopSendNothingToADeviceNotYetWritten) {
    auto form = MainOnSimLine("1,3");
    RunParamsJob(*form, [&](SetBaudRate& job) {
        job.SetItemText(1006, "", -1);
        driver.Type(job, 1006, "9");
        driver.Press(job, formsdriver::Key::kTab);
        job.Action(1012);  // the probe of address 9 is left on the wire
        // Cancel comes while the probe is unanswered. Silence at address 9 would otherwise be the
        // go-ahead for the change.
        driver.Click(job, 2);
        EXPECT_FALSE(OpenForm(571));
    });
    EXPECT_THAT(LogLines(*form), ElementsAre("Change Address cancelled: dev(1) keeps its address."));
    EXPECT_TRUE(Requests(1).empty());
    ASSERT_TRUE(
        sim_->WithDevice(1, [](fieldsim::SimDevice& device) { EXPECT_NE(device.PendingAddress(), 9); }));

    // The counts below are to cover the second run alone.
    sim_->ClearTranscript();
    // The unlock's answer waits until Stop has been pressed: the device is being written when it comes.
    fieldsim::Fault untilStop;
    untilStop.kind = fieldsim::FaultKind::kUntilLetGo;
    // One reply is held back, the unlock's, as that is the first request device 1 gets in this
    // run.
    untilStop.count = 1;
    sim_->SetFault(1, untilStop);
    RunParamsJob(*form, [&](SetBaudRate& job) {
        driver.Click(job, 1011);
        driver.TickLeavingCallsInFlight();
        ASSERT_TRUE(WaitForRequestsWithSub(14, 1));
        ASSERT_TRUE(OpenForm(572));
        OpenForm(572)->Action(2);  // Stop, while the unlock's answer is held back
        // Released only after Stop, so the answer reaches a job that is already stopping. Released
        // earlier, the register write could follow before Stop was pressed.
        sim_->LetHeldRepliesGo();
        for (int i = 0; i < 10 && OpenForm(571); ++i) driver.AdvanceTicks(1);
    });
    EXPECT_THAT(LogLines(*form),
                ElementsAre("Stopped during dev(1): its EEPROM was unlocked; the register was not written "
                            "and the device not reset",
                            "Operation Aborted", "Stopped before dev 3: Modbus parameters not set"));
    // The one request is the unlock; a write or a reset would raise the count.
    EXPECT_EQ(Requests(1).size(), 1u);
    EXPECT_TRUE(Requests(3).empty());
    EXPECT_EQ(errorText_, "");
}

// Escape cancels the dialog whichever control has the keyboard; nothing is sent.
TEST_F(ModbusParamsJobTest, EscapeCancelsWhateverControlHasTheFocus) {
    auto form = MainOnSimLine("1,3");
    for (uint32_t id : {1004u, 1058u, 1057u, 1060u, 1011u, 1005u, 1006u, 1012u, 1014u, 1059u, 1013u, 2u}) {
        SCOPED_TRACE(id);
        // Set inside the callback and checked after it, so a control that ignores Escape is
        // reported and the loop still goes on to the next.
        bool closed = false;
        RunParamsJob(*form, [&](SetBaudRate& job) {
            driver.Focus(job, id);
            driver.Press(job, formsdriver::Key::kEscape);
            closed = !OpenForm(571);
            // If Escape did nothing, the dialog is closed by its Cancel button so that the next
            // round can open it again.
            if (!closed) driver.Click(job, 2);
        });
        EXPECT_TRUE(closed) << "Escape did not cancel";
    }
    EXPECT_EQ(RequestsReceived(), 0);
    EXPECT_TRUE(LogLines(*form).empty());
}

TEST_F(ModbusParamsJobTest, AFailedReadShowsTheErrorAndKeepsTheOption) {
    auto form = MainOnSimLine("2");
    RunParamsJob(*form, [&](SetBaudRate& job) {
        // Row 4 differs from the row the dialog opens with, so a failed read that fell back to the
        // default would be noticed.
        driver.SelectRows(job, 1059, {4});
        WhenErrorDialog();
        driver.Click(job, 1014);
        EXPECT_EQ(driver.Text(job, 1059), "Fixed at (4)");
        driver.Click(job, 2);
    });
    EXPECT_EQ(errorCaption_, "Device(2) read error");
    EXPECT_EQ(errorText_, "Error COMM Receive timeout after(500ms). reading COM2 option register[15]");
}

// The standard Modbus requests of the job against an independent slave.
TEST_F(ModbusParamsJobTest, RegisterWritesAndTheOptionReadAgainstLibmodbus) {
    PtyPair pty;
    ASSERT_TRUE(pty.Ok()) << pty.Error();
    // The slave answers at address 17 and has 20 registers, 0 to 19. Register 15 lies inside and
    // is filled before the slave starts, so the first read finds the 7.
    RtuSlave slave(pty.MasterFd(), 17, 20);
    slave.Mapping()->tab_registers[15] = 7;
    ASSERT_TRUE(slave.Start());
    // The form is set up by hand because the line here is the libmodbus slave's pty and not the
    // simulator's.
    auto form = std::make_unique<UPLOADMainForm>();
    form->CommDefinition()->GetPortDef()->GetSerial()->SetPortName(pty.SlavePath().c_str());
    SetAddresses(*form, "17");
    std::string writeError, missingError;
    // Both flags start with the wrong outcome, so the checks fail if the callback does not run.
    bool wrote = false, missing = true;
    RunParamsJob(*form, [&](SetBaudRate& job) {
        driver.Click(job, 1014);
        EXPECT_EQ(driver.Text(job, 1059), "Fixed at (7)");
        DeviceJob_SetBaud steps(&job, 1, 2, 1);
        // The write step is called by itself, because the unlock and the reset use function code
        // 0x46, which is not a standard Modbus request. The error text is copied after each step,
        // before the next one can replace it.
        wrote = steps.WriteRegister(17, 13, 19);
        writeError = steps.ErrorText();
        // Register 40 is past the slave's 20, so it answers with exception 2, and the job must
        // pass that on as a refusal.
        missing = steps.WriteRegister(17, 40, 1);
        missingError = steps.ErrorText();
        driver.Click(job, 2);
    });
    // The slave is stopped before its registers are read, so that it is no longer working on them.
    slave.Stop();
    EXPECT_TRUE(wrote) << writeError;
    EXPECT_EQ(slave.Mapping()->tab_registers[13], 19);
    EXPECT_FALSE(missing);
    EXPECT_EQ(missingError, "setting Register(40:1): the device refused: illegal data address (exception 2)");
}

}  // namespace
}  // namespace trelvotest
