#pragma once
// The upload application in a temporary program folder, with simulated devices on a pty and the
// forms driver; device requests skip their pause.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Trelvo/MainTemplates.h"
#include "Trelvo/OemConfig.h"
#include "Trelvo/UploadMainForm.h"
#include "device_access/DeviceProtocol.h"
#include "device_access/HwCodeTable.h"
#include "fieldsim/FieldSim.h"
#include "forms/forms_src/FormRegistry.h"
#include "forms/forms_src/Formintl.h"
#include "forms/window/WindowLayer.h"
#include "tests/Trelvo/ProgramHome.h"
#include "tests/support/formsdriver/FormsDriver.h"
#include "tools/tools_src/OwnFileNotices.h"

namespace trelvotest {

// A simulated device with its address, hardware code and program name; serial 5000 + address, V2.05.
fieldsim::DeviceSetup Device(uint8_t address, uint8_t hardwareCode, const char* program);

class TrelvoFixture : public ::testing::Test {
protected:
    void SetUp() override {
        home_ = MakeProgramHome("/tmp/trelvo-gui-XXXXXX");
        RegisterUploadTemplates();
        previousPause_ = SetDeviceRequestPause([](int32_t) {});
        TakeOwnFileNotices();  // what an earlier test told is not this window's
    }
    void TearDown() override {
        EXPECT_EQ(RegisteredFormCount(), 0) << "a test left a form registered";
        SetDeviceRequestPause(previousPause_);
        if (sim_) sim_->Stop();
        std::filesystem::remove_all(home_);
    }

    // Devices at 1, 3 and 4.
    void StartDevices() {
        fieldsim::SimOptions options;
        options.devices = {Device(1, 0x01, "BOILER"), Device(3, 0x3C, "VALVES"), Device(4, 0x1A, "ROOM")};
        std::string error;
        sim_ = fieldsim::StartPtyFieldSim(options, &error);
        ASSERT_TRUE(sim_) << error;
    }

    // The main dialog on the simulator's line with an address list.
    std::unique_ptr<UPLOADMainForm> MainOnSimLine(const char* addresses) {
        return MainOnLine(sim_->SlavePath(), addresses);
    }
    std::unique_ptr<UPLOADMainForm> MainOnLine(const std::string& port, const char* addresses) {
        auto form = std::make_unique<UPLOADMainForm>();
        form->CommDefinition()->GetPortDef()->GetSerial()->SetPortName(port.c_str());
        form->ShowCommMethod();  // the serial dialog shows the line
        SetAddresses(*form, addresses);
        return form;
    }

    // The main dialog on the "ESP UDP Gateway" method with the controller's address and port typed
    // in, as the user does.
    std::unique_ptr<UPLOADMainForm> MainOnController(const char* address, const std::string& port,
                                                     const char* addresses, const char* password = "");
    // The same method through the cloud relay: the box ticked, the connect name and password typed.
    std::unique_ptr<UPLOADMainForm> MainOnRelayedController(const char* connectName, const char* password,
                                                            const char* addresses);
    // The main dialog on that method, its settings dialog filled by `fill`.
    std::unique_ptr<UPLOADMainForm> MainOnControllerMethod(const char* addresses,
                                                           const std::function<void(Form& settings)>& fill);
    // Types into a field and leaves it, which hands the text over.
    void TypeField(Form& form, uint32_t id, const std::string& text);

    // Types the list as the user does; the edit hands it over when the focus leaves it.
    void SetAddresses(UPLOADMainForm& form, const char* addresses) {
        if (!*addresses) return;
        driver.Type(form, kIdAddressList, addresses);
        driver.Press(form, formsdriver::Key::kTab);
    }

    // Presses "Scan" and runs the scan dialog to its end.
    void Scan(UPLOADMainForm& form) {
        driver.WhenDialogOpens(174, [&](Form&) {
            for (int i = 0; i < 8 && OpenForm(174); ++i) driver.AdvanceTicks(1);
        });
        driver.Click(form, kIdScan);
    }

    // The frames the devices received with function 70 and this sub-command; the function code is
    // byte `functionAt` of a frame (1 after the address of an RTU frame, 7 after an MBAP header).
    int RequestsWithSub(uint8_t sub, size_t functionAt = 1) {
        int n = 0;
        for (const fieldsim::TranscriptEntry& entry : sim_->Transcript())
            if (entry.direction == fieldsim::TranscriptEntry::kReceived &&
                entry.bytes.size() > functionAt + 1 && entry.bytes[functionAt] == 0x46 &&
                entry.bytes[functionAt + 1] == sub)
                ++n;
        return n;
    }
    // Waits, taking the window's pending events, until the devices have received `n` requests with
    // function 70 and `sub` (10 s at most): a Stop after it finds that request on the line, not one
    // still to go out. False when they never came.
    bool WaitForRequestsWithSub(uint8_t sub, int n) {
        return WaitTakingEvents([&] { return RequestsWithSub(sub) >= n; });
    }
    // Waits until `done` holds (10 s at most), taking the window's pending events meanwhile, as the
    // completions of requests run there; false when it never did.
    static bool WaitTakingEvents(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            win::ProcessPendingEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    int RequestsReceived() {
        int n = 0;
        for (const fieldsim::TranscriptEntry& entry : sim_->Transcript())
            n += entry.direction == fieldsim::TranscriptEntry::kReceived;
        return n;
    }

    // What the daily log files under LOGS/ hold, one file after the other.
    std::string DailyLogText() const {
        std::string text;
        for (const auto& entry : std::filesystem::directory_iterator(home_ + "/LOGS")) {
            std::ifstream in(entry.path(), std::ios::binary);
            text += std::string(std::istreambuf_iterator<char>(in), {});
        }
        return text;
    }

    // Lines of the log pane without their time and level prefix.
    // How far the log pane can be scrolled sideways: 0 when it shows every line whole.
    int SidewaysScrollOfTheLog(UPLOADMainForm& form);
    static std::vector<std::string> LogLines(const UPLOADMainForm& form) {
        std::vector<std::string> lines;
        const std::string& text = form.LogText();
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find("\r\n", start);
            if (end == std::string::npos) end = text.size();
            std::string line = text.substr(start, end - start);
            // "<time>:<level>: <text>"
            size_t mark = line.find(": ");
            lines.push_back(mark == std::string::npos ? line : line.substr(mark + 2));
            start = end + 2;
        }
        return lines;
    }

    // Runs the scan dialog to its end.
    void ScanToTheEnd(UPLOADMainForm& form) {
        driver.WhenDialogOpens(174, [&](Form&) {
            for (int i = 0; i < 8 && OpenForm(174); ++i) driver.AdvanceTicks(1);
        });
        driver.Click(form, kIdScan);
    }

    // Resets the devices of the job list's rows; the text of the error dialog, if one opened.
    std::string ResetRows(UPLOADMainForm& form, const std::vector<int>& rows) {
        std::string errorText = "no error dialog";
        driver.WhenDialogOpens(522, [&](Form& error) {
            errorText = driver.Text(error, 2137);
            driver.Click(error, 2);
        });
        driver.WhenDialogOpens(575, [&](Form& job) {
            driver.SelectRows(job, 1004, rows);
            driver.Click(job, 1112);
            for (int i = 0; i < 6 && OpenForm(575); ++i) driver.AdvanceTicks(1);
        });
        driver.Click(form, kIdResetDevice);
        return errorText;
    }

    // The open form of a dialog resource; null when none.
    static Form* OpenForm(uint32_t dialogId) {
        for (int32_t i = 0; i < RegisteredFormCount(); ++i)
            if (RegisteredForm(i)->DialogId() == dialogId) return RegisteredForm(i)->Owner();
        return nullptr;
    }

    std::string home_;
    std::unique_ptr<fieldsim::FieldSim> sim_;
    formsdriver::FormsDriver driver;
    DeviceRequestPauseFn previousPause_ = nullptr;
};

}  // namespace trelvotest
