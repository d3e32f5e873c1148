// The device clock job through the forms driver against simulated devices on a pty.

#include <gmock/gmock.h>

#include <QCalendarWidget>
#include <QDateTimeEdit>

#include "Trelvo/DateTimeForm.h"
#include "tests/Trelvo/TrelvoFixture.h"
#include "tests/support/clock/ManualClock.h"
#include "tests/support/vnode/RelayedNetCtl.h"

namespace trelvotest {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Runs the device clock dialog from the main form's button down to the bytes that reach simulated
// devices. A test builds a main form on the simulated line or a relayed controller, and
// RunClockJob opens the dialog and hands it to the test's lambda, which edits, reads or applies a
// time. The outcome is then judged from outside: the form's log, the error text caught in
// errorText_, and the clock writes that ClockWrites picks out of the simulator's transcript. That
// transcript keeps growing through a test, so counts and last entries cover the jobs run so far.
class ClockJobTest : public TrelvoFixture {
protected:
    void SetUp() override {
        TrelvoFixture::SetUp();
        StartDevices();
    }

    // Opens the clock dialog of the main dialog; `inJob` acts in it; the error dialog's text lands in
    // errorText_.
    void RunClockJob(UPLOADMainForm& form, std::function<void(DateTimeForm&)> inJob) {
        // Cleared on each run, so text from an earlier job cannot pass for this one's error.
        errorText_.clear();
        // Both handlers must be in place before the click at the end, because the dialogs open and
        // are dealt with while that click is still running. The cast is to a reference, so a form
        // of another type throws instead of giving null.
        driver.WhenDialogOpens(551, [inJob](Form& job) { inJob(dynamic_cast<DateTimeForm&>(job)); });
        driver.WhenDialogOpens(522, [this](Form& error) {
            errorText_ = driver.Text(error, 2137);
            driver.Click(error, 2);
        });
        driver.Click(form, kIdSetClock);
    }

    // Presses the apply button, then advances the ticks that carry the job until the dialog
    // closes. The limit of 10 turns a job that never ends into failed expectations rather than a
    // hanging test.
    void ApplyAndTick(Form& job) {
        driver.Click(job, 3);
        for (int i = 0; i < 10 && OpenForm(551); ++i) driver.AdvanceTicks(1);
    }

    // The argument bytes of every clock write the devices received, by address.
    std::vector<std::vector<uint8_t>> ClockWrites() {
        std::vector<std::vector<uint8_t>> writes;
        // A clock write is a 12-byte frame: address, 0x46, 17 (0x11), seven time bytes and two
        // closing bytes. Only the first 10 are copied, so expected values need no closing bytes.
        for (const fieldsim::TranscriptEntry& entry : sim_->Transcript())
            if (entry.direction == fieldsim::TranscriptEntry::kReceived && entry.bytes.size() == 12 &&
                entry.bytes[1] == 0x46 && entry.bytes[2] == 17)
                writes.emplace_back(entry.bytes.begin(), entry.bytes.begin() + 10);
        return writes;
    }

    QDate ShownDate(Form& job) {
        return qobject_cast<QCalendarWidget*>(driver.Widget(job, 1424))->selectedDate();
    }
    QTime ShownTime(Form& job) { return qobject_cast<QDateTimeEdit*>(driver.Widget(job, 1422))->time(); }

    std::string errorText_;
};

TEST_F(ClockJobTest, PickedDateAndTimeGoToEveryChosenDeviceInBcd) {
    auto form = MainOnSimLine("1,3");
    RunClockJob(*form, [&](DateTimeForm& job) {
        EXPECT_EQ(driver.Text(job, 0), "Device Date and Time");
        EXPECT_FALSE(driver.Enabled(job, 4)) << "a clock is read from one device only";
        EXPECT_EQ(driver.Text(job, 3), "Write Device Clocks");
        // The rows count the listed devices, not their addresses: devices 1 and 3 are rows 0 and
        // 1.
        EXPECT_THAT(driver.SelectedRows(job, 1004), ElementsAre(0, 1));
        // The time first, then the date: each keeps the other's part.
        driver.EditDateTime(job, 1422, QDateTime(QDate(2031, 7, 7), QTime(14, 7, 9)));
        driver.PickDate(job, 1424, QDate(2024, 3, 5));
        const SYSTEMTIME& t = job.TimeToWrite();
        // Year, month and day come from the calendar, the time from the picker. The day of the
        // week is worked out from the date: 5 March 2024 is a Tuesday, which is 2 when Sunday is
        // 0.
        EXPECT_EQ(std::vector<int>({t.wYear, t.wMonth, t.wDay, t.wDayOfWeek, t.wHour, t.wMinute, t.wSecond}),
                  std::vector<int>({2024, 3, 5, 2, 14, 7, 9}));
        driver.EditDateTime(job, 1422, QDateTime(QDate(2031, 7, 7), QTime(14, 7, 9)));
        EXPECT_EQ(job.TimeToWrite().wYear, 2024) << "the picker's date does not count";
        driver.Screenshot(job, std::string(TRELVO_SCREENSHOT_DIR) + "/device-clock.png");
        ApplyAndTick(job);
    });
    EXPECT_EQ(errorText_, "");
    EXPECT_THAT(LogLines(*form),
                ElementsAre("Successfully set the clock on dev(1)", "Successfully set the clock on dev(3)"));
    // After the two command bytes come second, minute, hour, day, day of week, month and two-digit
    // year. Each is BCD, so hour 14 is sent as 0x14 and not as 0x0E.
    const std::vector<uint8_t> bcd = {0x46, 0x11, 0x09, 0x07, 0x14, 0x05, 0x02, 0x03, 0x24};
    std::vector<uint8_t> one = {1}, three = {3};
    one.insert(one.end(), bcd.begin(), bcd.end());
    three.insert(three.end(), bcd.begin(), bcd.end());
    EXPECT_THAT(ClockWrites(), ElementsAre(one, three));

    // With one address the device's clock comes back into the dialog, year 24 as 2024.
    auto single = std::make_unique<UPLOADMainForm>();
    // The first form goes before the second one is pointed at the same pty.
    form.reset();
    single->CommDefinition()->GetPortDef()->GetSerial()->SetPortName(sim_->SlavePath().c_str());
    SetAddresses(*single, "3");
    RunClockJob(*single, [&](DateTimeForm& job) {
        EXPECT_TRUE(driver.Enabled(job, 4));
        driver.Click(job, 4);
        EXPECT_EQ(ShownDate(job), QDate(2024, 3, 5));
        // The device's clock may run on between the write and the read, so up to a minute past the
        // written 14:07:09 is accepted.
        EXPECT_GE(ShownTime(job), QTime(14, 7, 9));
        EXPECT_LE(ShownTime(job), QTime(14, 8, 9));
        EXPECT_EQ(job.TimeToWrite().wYear, 2024);
        driver.Click(job, 2);
    });
    // A successful read leaves no log line, unlike a successful write.
    EXPECT_EQ(single->LogText(), "");
    EXPECT_EQ(errorText_, "");
}

TEST_F(ClockJobTest, TheClockOfADeviceBehindARelayedControllerIsWrittenAndReadBack) {
    fieldsim::NetCtlOptions options;
    options.password = "clock-pw";
    options.field.devices = {Device(3, 0x3C, "VALVES")};
    std::string error;
    vnodetest::RelayedNetCtl relay("Clock-Ctl", options, &error);
    ASSERT_EQ(error, "");
    auto form = MainOnRelayedController("Clock-Ctl", "clock-pw", "3");
    RunClockJob(*form, [&](DateTimeForm& job) {
        driver.EditDateTime(job, 1422, QDateTime(QDate(2031, 7, 7), QTime(14, 7, 9)));
        driver.PickDate(job, 1424, QDate(2024, 3, 5));
        ApplyAndTick(job);
    });
    EXPECT_EQ(errorText_, "");
    EXPECT_THAT(LogLines(*form), ElementsAre("Successfully set the clock on dev(3)"));
    RunClockJob(*form, [&](DateTimeForm& job) {
        // A date other than the device's is picked first, so that 2024-03-05 can only appear below
        // if the read really replaced it.
        driver.PickDate(job, 1424, QDate(2030, 1, 2));
        driver.Click(job, 4);
        EXPECT_EQ(ShownDate(job), QDate(2024, 3, 5));
        EXPECT_GE(ShownTime(job), QTime(14, 7, 9));
        driver.Click(job, 2);
    });
    EXPECT_EQ(errorText_, "");
    form.reset();
}

// A clock that was not read is no time to show or to apply: the dialog says so and shows none until
// a time is read again.
TEST_F(ClockJobTest, AFailedClockReadIsShownAndLeavesNoTimeToApply) {
    fieldsim::Fault silent;
    silent.kind = fieldsim::FaultKind::kSilent;
    sim_->SetFault(1, silent);
    auto form = MainOnSimLine("1");
    RunClockJob(*form, [&](DateTimeForm& job) {
        driver.PickDate(job, 1424, QDate(2030, 1, 2));
        // Copied by value: TimeToWrite gives a reference into the dialog, which would compare
        // equal to itself whatever the failed read did.
        const SYSTEMTIME before = job.TimeToWrite();
        driver.Click(job, 4);
        EXPECT_THAT(errorText_,
                    HasSubstr("The clock of dev(1) was not read: COMM Receive timeout after(500ms)."));
        EXPECT_EQ(std::memcmp(&before, &job.TimeToWrite(), sizeof before), 0);
        auto* time = qobject_cast<QDateTimeEdit*>(driver.Widget(job, 1422));
        EXPECT_EQ(time->text().toStdString(), "--:--:--");
        EXPECT_FALSE(driver.Enabled(job, 1422));
        EXPECT_FALSE(driver.Enabled(job, 1424));
        EXPECT_FALSE(driver.Enabled(job, 3)) << "no time to apply";

        driver.Click(job, 5);
        EXPECT_TRUE(driver.Enabled(job, 3));
        EXPECT_TRUE(driver.Enabled(job, 1424));
        // The picker shows its own time again instead of the dashes.
        EXPECT_EQ(time->text(), time->time().toString("HH:mm:ss"));
        driver.Click(job, 2);
    });
    EXPECT_THAT(LogLines(*form),
                ElementsAre("The clock of dev(1) was not read: COMM Receive timeout after(500ms)."));
}

// Escape cancels the dialog and Enter presses its default button, whichever control has the keyboard
// (the calendar and the time picker take keys of their own).
TEST_F(ClockJobTest, EscapeAndEnterActWhateverControlHasTheFocus) {
    auto form = MainOnSimLine("1");
    for (uint32_t id : {1004u, 1424u, 1422u, 5u, 4u, 3u, 2u}) {
        SCOPED_TRACE(id);
        bool closed = false;
        RunClockJob(*form, [&](DateTimeForm& job) {
            driver.Focus(job, id);
            driver.Press(job, formsdriver::Key::kEscape);
            closed = !OpenForm(551);
            // If Escape failed, the dialog is cancelled here so that the loop can go on to the
            // next control.
            if (!closed) driver.Click(job, 2);
        });
        EXPECT_TRUE(closed) << "Escape did not cancel";
    }
    for (uint32_t id : {1004u, 1424u, 1422u}) {
        SCOPED_TRACE(id);
        bool started = false;
        RunClockJob(*form, [&](DateTimeForm& job) {
            driver.Focus(job, id);
            driver.Press(job, formsdriver::Key::kEnter);
            // Looked at before any tick, while the job's own dialog is still up.
            started = OpenForm(572) != nullptr;
            for (int i = 0; i < 10 && OpenForm(551); ++i) driver.AdvanceTicks(1);
            if (OpenForm(551)) driver.Click(job, 2);
        });
        EXPECT_TRUE(started) << "Enter did not apply the time";
    }
    // The three Enter runs wrote once each and the seven Escape runs wrote nothing.
    EXPECT_EQ(ClockWrites().size(), 3u);
}

TEST_F(ClockJobTest, TheComputersTimeIsTakenWhenReadNotWhenApplied) {
    // The start is Unix second 1718000000, moved to the FILETIME epoch and its units: 2024-06-10
    // 06:13:20 UTC.
    ManualClock clock(kFileTimeUnixEpoch + 1718000000ull * kFileTimeUnitsPerSecond);
    ScopedActiveClock active(clock);
    auto form = MainOnSimLine("4");
    SYSTEMTIME read{};
    RunClockJob(*form, [&](DateTimeForm& job) {
        clock.Advance(3600 * 1000);
        driver.Click(job, 5);
        // Taken from the same stopped clock right after the dialog's own read, so both hold the
        // same second. The clock then moves on before the apply, and that later time must not be
        // sent.
        GetLocalTimeNow(&read);
        clock.Advance(60 * 1000);
        ApplyAndTick(job);
    });
    // Tens go in the high four bits and units in the low four: 24 gives 0x24.
    auto bcd = [](int v) { return static_cast<uint8_t>((v / 10) << 4 | (v % 10)); };
    ASSERT_EQ(ClockWrites().size(), 1u);
    EXPECT_EQ(ClockWrites()[0], (std::vector<uint8_t>{4, 0x46, 0x11, bcd(read.wSecond), bcd(read.wMinute),
                                                      bcd(read.wHour), bcd(read.wDay), bcd(read.wDayOfWeek),
                                                      bcd(read.wMonth), bcd(read.wYear - 2000)}));
}

TEST_F(ClockJobTest, YearsTheDeviceCannotHoldAreRefusedInTheDialog) {
    auto form = MainOnSimLine("1");
    // The first year past each end of the range.
    for (QDate date : {QDate(2100, 1, 1), QDate(1999, 12, 31)}) {
        RunClockJob(*form, [&](DateTimeForm& job) {
            driver.PickDate(job, 1424, date);
            driver.Click(job, 3);
            // Control id 0 stands for the form itself.
            EXPECT_TRUE(driver.Visible(job, 0)) << "the dialog stays for another date";
            EXPECT_FALSE(OpenForm(572));
            driver.PickDate(job, 1424, QDate(2099, 12, 31));
            ApplyAndTick(job);
        });
        EXPECT_THAT(errorText_, HasSubstr("The device clocks hold the years 2000 to 2099"));
        // The main form serves both rounds, yet one line is expected each time: a new job does not
        // add to the last one's log.
        EXPECT_THAT(LogLines(*form), ElementsAre("Successfully set the clock on dev(1)"));
        ASSERT_FALSE(ClockWrites().empty());
        // Byte 9 is the year, so the last accepted year, 2099, goes out as 0x99.
        EXPECT_EQ(ClockWrites().back()[9], 0x99);
    }
}

}  // namespace
}  // namespace trelvotest
