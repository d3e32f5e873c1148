#include "tests/Trelvo/TrelvoFixture.h"

#include <QLineEdit>

#include "commDlgs/CommDlgKirrelE.h"

namespace trelvotest {

fieldsim::DeviceSetup Device(uint8_t address, uint8_t hardwareCode, const char* program) {
    fieldsim::DeviceSetup setup;
    setup.address = address;
    setup.serialNumber = 5000 + address;
    setup.hardwareCode = hardwareCode;
    setup.versionMajor = 2;
    setup.versionMinor = 5;
    setup.programName = program;
    return setup;
}

std::unique_ptr<UPLOADMainForm> TrelvoFixture::MainOnController(const char* address, const std::string& port,
                                                                const char* addresses) {
    auto form = std::make_unique<UPLOADMainForm>();
    driver.Click(*form, kIdRadioNetworkController);
    Form* child = form->ShownChildForm();
    EXPECT_NE(child, nullptr);
    if (child) {
        driver.Type(*child, kKirrelAddressId, address);
        driver.Press(*child, formsdriver::Key::kTab);
        // The port edit starts with the default port.
        if (auto* edit = qobject_cast<QLineEdit*>(driver.Widget(*child, kKirrelPortId))) edit->clear();
        driver.Type(*child, kKirrelPortId, port);
        driver.Press(*child, formsdriver::Key::kTab);
    }
    SetAddresses(*form, addresses);
    return form;
}

std::unique_ptr<UPLOADMainForm> TrelvoFixture::MainOnRelayedController(const char* connectName,
                                                                       const char* password,
                                                                       const char* addresses) {
    auto form = std::make_unique<UPLOADMainForm>();
    driver.Click(*form, kIdRadioNetworkController);
    Form* child = form->ShownChildForm();
    EXPECT_NE(child, nullptr);
    if (child) {
        driver.Click(*child, kKirrelCloudId);
        driver.Type(*child, kKirrelConnectNameId, connectName);
        driver.Press(*child, formsdriver::Key::kTab);
        driver.Type(*child, kKirrelPasswordId, password);
        driver.Press(*child, formsdriver::Key::kTab);
    }
    SetAddresses(*form, addresses);
    return form;
}

}  // namespace trelvotest
