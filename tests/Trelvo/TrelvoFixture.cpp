/*
 * Builds the main dialog in the states the upload tests start from, by clicking and typing through
 * the forms driver. The two controller helpers only supply a function that fills the settings
 * dialog. MainOnControllerMethod does the shared work: it chooses the method, runs that function
 * on the child form, then enters the address list. The caller owns the returned form.
 */
#include "tests/Trelvo/TrelvoFixture.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>

#include "comm_method_dlgs/CommDlgKirrelE.h"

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

// Returns -1 when the pane is not found, so that a missing pane cannot pass for 0, a log that
// fits.
int TrelvoFixture::SidewaysScrollOfTheLog(UPLOADMainForm& form) {
    auto* pane = qobject_cast<QPlainTextEdit*>(driver.Widget(form, kIdLogPane));
    EXPECT_NE(pane, nullptr);
    return pane ? pane->horizontalScrollBar()->maximum() : -1;
}

// The click comes first because it brings up the child form that `fill` needs. The null check is
// repeated after EXPECT_NE, which records a failure but lets the function go on.
std::unique_ptr<UPLOADMainForm> TrelvoFixture::MainOnControllerMethod(
    const char* addresses, const std::function<void(Form& settings)>& fill) {
    auto form = std::make_unique<UPLOADMainForm>();
    driver.Click(*form, kIdRadioNetworkController);
    Form* child = form->ShownChildForm();
    EXPECT_NE(child, nullptr);
    if (child) fill(*child);
    SetAddresses(*form, addresses);
    return form;
}

void TrelvoFixture::TypeField(Form& form, uint32_t id, const std::string& text) {
    driver.Type(form, id, text);
    driver.Press(form, formsdriver::Key::kTab);
}

std::unique_ptr<UPLOADMainForm> TrelvoFixture::MainOnController(const char* address, const std::string& port,
                                                                const char* addresses, const char* password) {
    return MainOnControllerMethod(addresses, [&](Form& settings) {
        TypeField(settings, kKirrelAddressId, address);
        // The port edit starts with the default port.
        if (auto* edit = qobject_cast<QLineEdit*>(driver.Widget(settings, kKirrelPortId))) edit->clear();
        TypeField(settings, kKirrelPortId, port);
        // An empty password leaves the field untouched, whereas the relayed variant below types
        // whatever it is given.
        if (*password) TypeField(settings, kKirrelPasswordId, password);
    });
}

std::unique_ptr<UPLOADMainForm> TrelvoFixture::MainOnRelayedController(const char* connectName,
                                                                       const char* password,
                                                                       const char* addresses) {
    return MainOnControllerMethod(addresses, [&](Form& settings) {
        driver.Click(settings, kKirrelCloudId);
        TypeField(settings, kKirrelConnectNameId, connectName);
        TypeField(settings, kKirrelPasswordId, password);
    });
}

}  // namespace trelvotest
