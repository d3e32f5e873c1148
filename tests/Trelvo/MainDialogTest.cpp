// The main dialog, its child dialogs, the settings file, the log pane and the selection dialog.

#include <gmock/gmock.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QLineEdit>
#include <QScreen>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "Trelvo/ProgressForm.h"
#include "Trelvo/UploadSettingsFile.h"
#include "comm_method_dlgs/CommDlgKirrelE.h"
#include "comm_method_dlgs/CommPortDlgs.h"
#include "comm_method_dlgs/PasswordField.h"
#include "common_dlgs/ErrorDialog.h"
#include "common_dlgs/NameListDlg.h"
#include "tests/Trelvo/TrelvoFixture.h"
#include "tools/tools_src/RecordStream.h"

namespace trelvotest {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The cases act as a user would: the driver sends clicks, text and keys to widgets by item id, and
// the checks read the widgets, the form's settings or its log. A restart of the program is one
// UPLOADMainForm going out of scope and another being made, with DEBUGTrelvo.dat in home_ carrying
// the state between them. A handler for a dialog has to be registered before the action that opens
// that dialog.
class MainDialogTest : public TrelvoFixture {};

// Reads in binary so that settings files come back byte for byte. A file that cannot be opened
// gives an empty string and no error, so callers that need the file must check for that
// themselves.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A device folder of its own with these port names (short: a port name holds 31 characters).
class DeviceFolder {
public:
    // The name files are made before the folder is switched, and a form under test has to be made
    // after this object to find them. The length works out as 12 characters of root, 4 for "/dev"
    // and 8 for "/ttyUSB0": 24 of the 31 a port name holds.
    explicit DeviceFolder(std::vector<const char*> names) {
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/pXXXXXX";
        root_ = mkdtemp(pattern);
        dev_ = root_ + "/dev";
        std::filesystem::create_directories(dev_);
        for (const char* name : names) Add(name);
        SetSerialDeviceFolder(dev_);
    }
    // The device folder is a setting of the whole process, so it goes back to "/dev" before the
    // temporary tree is deleted. Because the reset is to "/dev" and not to the folder set before,
    // two of these objects must not be alive at once.
    ~DeviceFolder() {
        SetSerialDeviceFolder("/dev");
        std::filesystem::remove_all(root_);
    }
    // The temporary stream creates the file and closes it at the end of the statement. An empty
    // regular file is enough to be listed as a port here.
    void Add(const char* name) { std::ofstream(dev_ + "/" + name) << ""; }
    std::string Path(const char* name) const { return dev_ + "/" + name; }

private:
    std::string root_, dev_;
};

// With no stored port the first port of the machine is offered ("COM1" names none here), and the
// list is read again whenever it is opened.
TEST_F(MainDialogTest, FirstStartOffersAPortOfThisMachineAndTheListFollowsTheMachine) {
    {
        // The inner scope ends this folder's life before the next one is made; otherwise its
        // destructor would reset the device folder while the second one is in use.
        DeviceFolder none({});
        UPLOADMainForm form;
        EXPECT_EQ(driver.Text(*form.ShownChildForm(), kSerialPortListId), "COM1");
    }
    DeviceFolder dev({"ttyUSB0", "ttyS3"});
    UPLOADMainForm form;
    Form* serial = form.ShownChildForm();
    // ttyS3 is offered although it was added second, because the list is in name order and "ttyS3"
    // sorts before "ttyUSB0".
    EXPECT_STREQ(form.CommDefinition()->GetPortDef()->GetSerial()->GetPortName(), dev.Path("ttyS3").c_str());
    EXPECT_EQ(driver.Text(*serial, kSerialPortListId), dev.Path("ttyS3"));
    // The new port sorts ahead of the chosen one, so a list that fell back to its first row on
    // being refilled would show ttyACM0 in the checks below.
    dev.Add("ttyACM0");
    driver.OpenDropDown(*serial, kSerialPortListId);
    EXPECT_THAT(driver.Rows(*serial, kSerialPortListId),
                ElementsAre(dev.Path("ttyACM0"), dev.Path("ttyS3"), dev.Path("ttyUSB0")));
    EXPECT_EQ(driver.Text(*serial, kSerialPortListId), dev.Path("ttyS3"))
        << "opening the list chooses nothing";
    EXPECT_STREQ(form.CommDefinition()->GetPortDef()->GetSerial()->GetPortName(), dev.Path("ttyS3").c_str());
}

TEST_F(MainDialogTest, DefaultsAndTheSerialChildDialog) {
    // An empty device folder makes the port text below the built-in "COM1" on any machine,
    // whatever serial ports that machine has.
    DeviceFolder none({});
    UPLOADMainForm form;
    EXPECT_EQ(form.Method(), kMethodSerial);
    EXPECT_TRUE(driver.Checked(form, kIdRadioSerial));
    EXPECT_FALSE(driver.Visible(form, kIdRadioServerGateway));
    EXPECT_TRUE(driver.Visible(form, kIdRadioNetworkController));
    EXPECT_EQ(driver.Text(form, kIdRadioNetworkController), "ESP UDP Gateway");
    Form* child = form.ShownChildForm();
    ASSERT_NE(child, nullptr);
    // Item id 0 stands for the dialog itself, here and in the other calls that pass 0.
    EXPECT_TRUE(driver.Visible(*child, 0));
    EXPECT_EQ(driver.Text(*child, 1136), "COM1");
    EXPECT_EQ(driver.Text(*child, 1017), "19200");
    EXPECT_EQ(driver.Text(*child, 1060), "None");
    EXPECT_EQ(form.NetworkControllerPort(), 5002u);
    EXPECT_EQ(form.CommDefinition()->GetPortDef()->GetMBGateway()->GetPort(), 502u);
}

// Goes through the methods in turn and checks that values typed in one child dialog are still
// there after others were shown, and that coming back yields the same child form and the same
// transport object, not new ones.
TEST_F(MainDialogTest, SwitchingMethodsShowsEachChildDialogAndKeepsTheSettings) {
    UPLOADMainForm form;
    Form* serial = form.ShownChildForm();
    driver.Click(form, kIdRadioGateway);
    EXPECT_EQ(form.Method(), kMethodGateway);
    Form* gateway = form.ShownChildForm();
    ASSERT_NE(gateway, serial);
    EXPECT_FALSE(driver.Visible(*serial, 0));
    EXPECT_EQ(driver.Text(*gateway, 1196), "502");
    driver.Type(*gateway, 1002, "gw.example");
    // Leaving the field with Tab is what hands the typed text to the settings, so the check of the
    // host comes after this key.
    driver.Press(*gateway, formsdriver::Key::kTab);
    EXPECT_STREQ(form.CommDefinition()->GetPortDef()->GetMBGateway()->GetHost(), "gw.example");
    driver.Focus(*gateway, 1196);
    QWidget* port = driver.Widget(*gateway, 1196);
    ASSERT_NE(port, nullptr);
    // Three backspaces, one for each digit of the "502" checked above, leave the field empty
    // before Tab commits it.
    driver.Type(*gateway, 1196, std::string(3, '\b'));
    driver.Press(*gateway, formsdriver::Key::kTab);
    EXPECT_EQ(form.CommDefinition()->GetPortDef()->GetMBGateway()->GetPort(),
              static_cast<uint32_t>(kNoIntValue))
        << "a cleared port field stores the no-value number";

    driver.Click(form, kIdRadioNetworkController);
    Form* kirrel = form.ShownChildForm();
    driver.Type(*kirrel, 1332, "192.168.1.9");
    driver.Press(*kirrel, formsdriver::Key::kTab);
    EXPECT_STREQ(form.NetworkControllerAddress(), "192.168.1.9");

    driver.Click(form, kIdRadioSerial);
    EXPECT_EQ(form.ShownChildForm(), serial);
    EXPECT_STREQ(form.CommDefinition()->GetPortDef()->GetMBGateway()->GetHost(), "gw.example");
    // The pointer taken here is compared after a round trip through the gateway method with a sync
    // at each step, so a transport that was rebuilt on return would show as a different address.
    form.SyncCommNet();
    ovNet* first = form.CurrentNet();
    driver.Click(form, kIdRadioGateway);
    form.SyncCommNet();
    driver.Click(form, kIdRadioSerial);
    form.SyncCommNet();
    EXPECT_EQ(form.CurrentNet(), first) << "the serial transport is made once and kept";
}

TEST_F(MainDialogTest, EnterAndEscapeInAMethodDialogActOnTheMainDialog) {
    UPLOADMainForm form;
    SetAddresses(form, "1");
    driver.Click(form, kIdRadioGateway);
    Form* gateway = form.ShownChildForm();
    bool scanStarted = false;
    // Item 2 dismisses the scanning dialog, so the job is ended as soon as it has proved that it
    // started.
    driver.WhenDialogOpens(kScanningDialogId, [&](Form& scan) {
        scanStarted = true;
        driver.Click(scan, 2);
    });
    driver.Type(*gateway, 1002, "127.0.0.1");
    // Enter does two things that are both checked: the host still being edited is stored, and the
    // main dialog's default button is pressed.
    driver.Press(*gateway, formsdriver::Key::kEnter);
    EXPECT_STREQ(form.CommDefinition()->GetPortDef()->GetMBGateway()->GetHost(), "127.0.0.1");
    EXPECT_TRUE(scanStarted) << "Enter presses \"Scan\", the main dialog's default button";

    driver.Focus(*gateway, 1002);
    driver.Press(*gateway, formsdriver::Key::kEscape);
    EXPECT_TRUE(driver.Visible(*gateway, 0)) << "Escape leaves the method dialog in place";
    // The form object is still in scope here, so closing is seen by its internal form no longer
    // being registered, while the gateway dialog itself was not hidden by the key.
    EXPECT_FALSE(IsFormRegistered(form.Internal())) << "Escape is the main dialog's cancel";
}

TEST_F(MainDialogTest, JobButtonsCannotStartAJobWhileADialogOfAMethodDialogRuns) {
    UPLOADMainForm form;
    SetAddresses(form, "1");
    driver.Click(form, kIdRadioNetworkController);
    Form* kirrel = form.ShownChildForm();
    // Both flags start at the value that makes a handler that does not run visible: if the error
    // dialog never opened, mainEnabled would stay true and fail the check below.
    bool mainEnabled = true, scanStarted = false;
    driver.WhenDialogOpens(kScanningDialogId, [&](Form& scan) {
        scanStarted = true;
        driver.Click(scan, 2);
    });
    // Runs while the error dialog is open. The state of the main dialog is read first, then a
    // click is sent to its greyed "Scan" button, and the error dialog is dismissed last so that
    // both happen while it is still running.
    driver.WhenDialogOpens(522, [&](Form& error) {
        mainEnabled = driver.DialogWidget(form)->isEnabled();
        driver.ClickGreyed(form, kIdScan);
        driver.Click(error, 2);
    });
    driver.Click(*kirrel, kKirrelFindId);
    EXPECT_FALSE(mainEnabled) << "the \"Find\" error dialog disables the main dialog";
    EXPECT_FALSE(scanStarted);
    // The main dialog has to be usable again once the error dialog is gone.
    EXPECT_TRUE(driver.DialogWidget(form)->isEnabled());
}

// Sets a value other than the default in each group of settings, closes, and checks them in a
// second form. The file is also searched for both passwords, which must not appear in it as plain
// text.
TEST_F(MainDialogTest, SettingsAreWrittenOnCloseAndReadBack) {
    {
        UPLOADMainForm form;
        COMMPortDef* port = form.CommDefinition()->GetPortDef();
        port->GetSerial()->SetPortName("/dev/ttyUSB7");
        port->GetSerial()->SetBaud(57600);
        port->GetSerial()->SetParity('E');
        port->GetServerGateway()->SetPassword("server-secret");
        SetAddresses(form, "5,7-9");
        form.SetKirrelSettings("10.0.0.5", 6000, "nc-secret", "Node7", 1);
        driver.Click(form, kIdRadioNetworkController);
        // The cancel action is what writes the file; the second form below reads what this call
        // saved.
        form.Action(kIdCancel);
        EXPECT_FALSE(OpenForm(kMainDialogId)) << "closing saves and closes";
    }
    const std::string saved = ReadFile(home_ + "/DEBUGTrelvo.dat");
    // An empty result would also mean that the file is missing, and the two searches for passwords
    // would then pass without having looked at anything.
    ASSERT_FALSE(saved.empty());
    EXPECT_EQ(saved.find("server-secret"), std::string::npos);
    EXPECT_EQ(saved.find("nc-secret"), std::string::npos);

    UPLOADMainForm form;
    EXPECT_EQ(form.Method(), kMethodNetworkController);
    EXPECT_TRUE(driver.Checked(form, kIdRadioNetworkController));
    EXPECT_STREQ(form.AddressList(), "5,7-9");
    EXPECT_EQ(driver.Text(form, kIdAddressList), "5,7-9");
    COMMPortDef* port = form.CommDefinition()->GetPortDef();
    EXPECT_STREQ(port->GetSerial()->GetPortName(), "/dev/ttyUSB7");
    EXPECT_EQ(port->GetSerial()->GetBaud(), 57600u);
    EXPECT_EQ(port->GetSerial()->GetParity(), 'E');
    EXPECT_STREQ(port->GetServerGateway()->GetPassword(), "server-secret");
    EXPECT_STREQ(form.NetworkControllerAddress(), "10.0.0.5");
    EXPECT_STREQ(form.NetworkControllerPassword(), "nc-secret");
    EXPECT_STREQ(form.NetworkControllerConnectName(), "Node7");
    EXPECT_EQ(form.NetworkControllerPort(), 6000u);
    EXPECT_EQ(form.NetworkControllerViaCloud(), 1);
    Form* kirrel = form.ShownChildForm();
    EXPECT_TRUE(driver.Checked(*kirrel, kKirrelCloudId));
    // With the cloud setting on, the connect name takes the place of the address, so exactly one
    // of the two fields is visible.
    EXPECT_TRUE(driver.Visible(*kirrel, kKirrelConnectNameId));
    EXPECT_FALSE(driver.Visible(*kirrel, kKirrelAddressId));
    EXPECT_EQ(driver.Text(*kirrel, kKirrelConnectNameId), "Node7");
}

// The title-bar close takes what was typed last, still in its field: it is there after a restart.
TEST_F(MainDialogTest, AValueTypedJustBeforeTheCloseBoxIsKept) {
    {
        UPLOADMainForm form;
        driver.Click(form, kIdRadioGateway);
        Form* gateway = form.ShownChildForm();
        // The driver's typing adds to the text already in the field, so the default "502" is
        // cleared first; without this the field would not hold "1502" alone.
        qobject_cast<QLineEdit*>(driver.Widget(*gateway, kGatewayPortId))->clear();
        driver.Type(*gateway, kGatewayPortId, "1502");
        // No Tab is sent before this, so the field still has the focus and the close itself must
        // commit its text.
        driver.CloseBox(form);
        EXPECT_FALSE(OpenForm(kMainDialogId));
    }
    {
        UPLOADMainForm form;
        EXPECT_EQ(form.CommDefinition()->GetPortDef()->GetMBGateway()->GetPort(), 1502u);
        // The same check for a field of the main dialog itself, where the one above was in a child
        // dialog.
        driver.Type(form, kIdAddressList, "3,5-7");
        driver.CloseBox(form);
    }
    UPLOADMainForm form;
    EXPECT_STREQ(form.AddressList(), "3,5-7");
    EXPECT_EQ(driver.Text(*form.ShownChildForm(), kGatewayPortId), "1502");
}

// A list longer than the settings keep is never stored cut (cut, "200,...,200,1,247" would name device 2
// and leave out 247): the file keeps the list it held, the log says so, and a list of the longest length
// is stored whole.
TEST_F(MainDialogTest, AnAddressListTooLongToStoreKeepsTheStoredOne) {
    // 63 times "200," is 252 characters, and "1,247" makes 257. Cut at 255 the text would end in
    // "1,2", which is still a valid list but names another device.
    std::string tooLong;
    for (int i = 0; i < 63; ++i) tooLong += "200,";
    tooLong += "1,247";
    // 1 + 251 + 3 = 255 characters, exactly the limit. The run of commas brings the list to that
    // length with few addresses in it.
    const std::string longest = "1" + std::string(251, ',') + "3,4";
    ASSERT_EQ(longest.size(), 255u);
    // One start of the program: open, replace the list, close with the title bar, and return the
    // log. The log is read after the close, since that is when a list that cannot be stored is
    // reported, and it is returned by value because the form ends with the lambda.
    auto typeAndClose = [&](const std::string& list) {
        UPLOADMainForm form;
        qobject_cast<QLineEdit*>(driver.Widget(form, kIdAddressList))->clear();
        driver.Type(form, kIdAddressList, list);
        driver.CloseBox(form);
        return form.LogText();
    };
    // An empty log shows that the list was stored without complaint; it is also the stored list
    // that the refused one below must leave in place.
    EXPECT_EQ(typeAndClose("5,7-9"), "");
    const std::string log = typeAndClose(tooLong);
    EXPECT_THAT(log,
                HasSubstr("The address list has 257 characters, more than the 255 the settings keep: it was "
                          "not saved, and the next start shows the list saved before (\"5,7-9\")."));
    EXPECT_THAT(log, HasSubstr(":E: ")) << "a setting that was not saved is an error";
    EXPECT_STREQ(UPLOADMainForm().AddressList(), "5,7-9");
    EXPECT_EQ(typeAndClose(longest), "");
    EXPECT_EQ(UPLOADMainForm().AddressList(), longest);

    // A stored list that fills its field without an end is damaged, not read cut.
    const std::string path = home_ + "/DEBUGTrelvo.dat";
    std::string file = ReadFile(path);
    // Searching for the text together with its end character finds the stored field and proves
    // that the end is there before it is overwritten.
    const size_t at = file.find(longest + '\0');
    ASSERT_NE(at, std::string::npos);
    // Overwrites the end character, 255 places after the start of the list, with a digit, so the
    // field has no end within its own length.
    file[at + longest.size()] = '5';
    std::ofstream(path, std::ios::binary) << file;
    UPLOADMainForm damaged;
    // A list without an end is dropped as a whole: the form starts with an empty list and not with
    // the first 255 characters.
    EXPECT_STREQ(damaged.AddressList(), "");
    EXPECT_THAT(damaged.LogText(), HasSubstr("the address list field has no end"));
}

// A program folder others may write, where another user left a settings file naming their gateway:
// the dialog opens on the defaults, and its log says which file and why. The same file of this user
// is taken.
TEST_F(MainDialogTest, ASettingsFileAnotherUserLeftInASharedFolderIsNotTaken) {
    if (geteuid() != 0) GTEST_SKIP() << "another user's file takes root to make (it runs as user 65534)";
    DeviceFolder none({});
    const std::string path = home_ + "/DEBUGTrelvo.dat";
    UploadSettings planted;
    planted.method = kMethodGateway;
    std::strcpy(planted.addressList, "7-9");
    std::string error;
    // The file is written while the folder and the file still belong to this user; the mode and
    // the owner are changed afterwards to build the shared folder.
    ASSERT_TRUE(WriteUploadSettings(path.c_str(), planted, &error, nullptr)) << error;
    ASSERT_EQ(chmod(home_.c_str(), 0777), 0);
    ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
    {
        UPLOADMainForm form;
        EXPECT_EQ(form.Method(), kMethodSerial);
        EXPECT_STREQ(form.AddressList(), "");
        // One line for the one cause: the refusal names the file, why and what mends it.
        EXPECT_THAT(LogLines(form),
                    ::testing::ElementsAre(path + " belongs to another user: it is neither read nor "
                                                  "written; remove it, or set TRELVO_HOME to a "
                                                  "folder of your own"));
    }
    // Only the owner of the file goes back; the folder stays writable for everyone. That the
    // settings are now taken shows that the file's owner made the difference. It also shows that
    // the form above left the refused file as it was.
    ASSERT_EQ(chown(path.c_str(), 0, 0), 0);
    UPLOADMainForm form;
    EXPECT_EQ(form.Method(), kMethodGateway);
    EXPECT_STREQ(form.AddressList(), "7-9");
}

// Writes a settings record with any version number and any content, which the program's own writer
// would not produce. The writer is declared after the stream, so it is destroyed first, and the
// file is complete when this returns.
void WriteSettings(const std::string& path, uint32_t version, const std::function<void(pStreamW*)>& body) {
    std::unique_ptr<bStream> out(CreatebStreamFileWrite(path.c_str()));
    pStreamWriter writer(out.get(), 0, version);
    body(&writer);
}

// Takes a file the program wrote itself and alters single bytes of it. The cases rely on two
// places in the record: the version is the 32-bit number at offset 4, and the method is the 32-bit
// number at offset 12.
TEST_F(MainDialogTest, OlderShortAndDamagedSettingsFiles) {
    DeviceFolder none({});  // a machine without ports: the built-in port where settings are damaged
    const std::string path = home_ + "/DEBUGTrelvo.dat";
    // Version 101: method, comm definition, address list and program file only.
    {
        // Opening and closing once on an empty home folder writes the valid file that the cases
        // below start from.
        UPLOADMainForm form;
        form.Action(kIdCancel);
    }
    std::string current = ReadFile(path);
    {
        std::string v101 = current;
        uint32_t version = 101;
        // The version is lowered but the rest of the record is left as it was, so the bytes after
        // the fields of version 101 are still in the file.
        std::memcpy(v101.data() + 4, &version, 4);
        int32_t method = 1;
        // Method 1 differs from the default, so the check below proves that the old record was
        // read and not replaced by defaults.
        std::memcpy(v101.data() + 12, &method, 4);
        std::ofstream(path, std::ios::binary) << v101;
        UPLOADMainForm form;
        EXPECT_EQ(form.Method(), kMethodGateway);
        EXPECT_EQ(form.NetworkControllerPort(), 5002u) << "fields of later versions keep their defaults";
    }
    // Shorter than its header claims: read as far as it goes.
    {
        // 16 bytes are the 12 before the method and the method's own 4, so the data ends right
        // after the first field.
        std::ofstream(path, std::ios::binary) << current.substr(0, 16);
        std::string shortFile = ReadFile(path);
        int32_t method = 4;
        std::memcpy(shortFile.data() + 12, &method, 4);
        std::ofstream(path, std::ios::binary) << shortFile;
        UPLOADMainForm form;
        // The method was still within the file and is used, although the log calls the file
        // damaged; the port comes after the cut and is the built-in one.
        EXPECT_EQ(form.Method(), kMethodServerGateway);
        EXPECT_THAT(form.LogText(), HasSubstr("damaged"));
        EXPECT_STREQ(form.CommDefinition()->GetPortDef()->GetSerial()->GetPortName(), "COM1");
    }
    // Not a record at all.
    {
        // Seven bytes end before the method's offset, so unlike in the case above there is no
        // field to save and the dialog opens on its defaults.
        std::ofstream(path, std::ios::binary) << "garbage";
        UPLOADMainForm form;
        EXPECT_EQ(form.Method(), kMethodSerial);
        EXPECT_THAT(form.LogText(), HasSubstr("cannot be read"));
    }
    // A method value the dialog does not know is the serial port.
    WriteSettings(path, 103, [](pStreamW* w) { w->WriteI32(3); });
    // The record just written holds the number 3 and nothing else; the form must open on the
    // serial port and not on a method without a child dialog.
    UPLOADMainForm form;
    EXPECT_EQ(form.Method(), kMethodSerial);
}

TEST_F(MainDialogTest, AnUnwritableSettingsFileIsShownAndLogged) {
    // A folder of that name makes the write fail for any user, also for root, whom file
    // permissions would not stop.
    std::filesystem::create_directory(home_ + "/DEBUGTrelvo.dat");  // a folder where the file should be
    std::string shown;
    driver.WhenDialogOpens(kErrorDialogId, [&](Form& error) {
        shown = driver.Text(error, kErrorDialogTextId);
        driver.Click(error, 2);
    });
    {
        // The inner scope ends the form before the log folder is read below.
        UPLOADMainForm form;
        form.Action(kIdCancel);
        EXPECT_FALSE(OpenForm(kMainDialogId)) << "the dialog still closes";
    }
    EXPECT_THAT(shown, HasSubstr("The settings cannot be saved"));
    EXPECT_THAT(shown, HasSubstr("DEBUGTrelvo.dat"));
    std::string logged;
    // The text of all files in the folder is joined, so the check does not depend on how a log
    // file is named.
    for (const auto& entry : std::filesystem::directory_iterator(home_ + "/LOGS"))
        logged += ReadFile(entry.path());
    EXPECT_THAT(logged, HasSubstr("The settings cannot be saved"));
}

// Both password edits refuse what the settings file could not keep, and what they accept comes back
// whole after a save and a new start.
TEST_F(MainDialogTest, PasswordsThatCannotBeStoredAreRefusedWhenEntered) {
    // One password edit: the method whose child dialog holds it, the id of the edit, and how to
    // read back the value the form has stored.
    struct Case {
        int32_t method;
        uint32_t editId;
        std::function<std::string(UPLOADMainForm&)> stored;
    };
    const Case cases[] = {
        {kMethodNetworkController, kKirrelPasswordId,
         [](UPLOADMainForm& f) { return std::string(f.NetworkControllerPassword()); }},
        {kMethodServerGateway, kServerPasswordId,
         [](UPLOADMainForm& f) {
             return std::string(f.CommDefinition()->GetPortDef()->GetServerGateway()->GetPassword());
         }},
    };
    const std::string path = home_ + "/DEBUGTrelvo.dat";
    const std::string longest(kMaxStoredPasswordLength, 'p');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        UploadSettings start;
        start.method = c.method;
        // A fresh file for each case selects the method, so the form opens straight on the right
        // child dialog and nothing from the case before it is left over.
        ASSERT_TRUE(WriteUploadSettings(path.c_str(), start, nullptr, nullptr));
        {
            UPLOADMainForm form;
            Form* child = form.ShownChildForm();
            ASSERT_NE(child, nullptr);
            driver.Type(*child, c.editId, longest);
            driver.Press(*child, formsdriver::Key::kTab);
            // Shows that the longest allowed password is accepted; if it were not, the refusal
            // below would prove nothing about the limit.
            ASSERT_EQ(c.stored(form), longest);

            std::string shown;
            driver.WhenDialogOpens(kErrorDialogId, [&](Form& error) {
                shown = driver.Text(error, kErrorDialogTextId);
                driver.Click(error, 2);
            });
            // The character is added to the text already in the edit, which makes it one longer
            // than the limit.
            driver.Type(*child, c.editId, "q");
            driver.Press(*child, formsdriver::Key::kTab);
            EXPECT_THAT(shown, HasSubstr("too long"));
            EXPECT_THAT(shown, HasSubstr(std::to_string(kMaxStoredPasswordLength)));
            EXPECT_EQ(c.stored(form), longest) << "the refused password changes nothing";
            // The edit itself goes back to the accepted password, so what it shows and what is
            // stored agree after the refusal.
            EXPECT_EQ(driver.Text(*child, c.editId), longest);
            form.Action(kIdCancel);
        }
        UPLOADMainForm again;
        EXPECT_EQ(c.stored(again), longest);
    }
}

// A shared installation: another user opens and closes the program, which saves the settings file.
// The passwords the first user stored, which the second cannot open, are still the first user's.
TEST_F(MainDialogTest, ClosingKeepsThePasswordsAnotherUserStored) {
    const std::string path = home_ + "/DEBUGTrelvo.dat";
    UploadSettings start;
    start.method = kMethodServerGateway;
    start.commDef->GetPortDef()->GetServerGateway()->SetPassword("gw-pass");
    std::strcpy(start.kirrelPassword, "nc-pass");
    ASSERT_TRUE(WriteUploadSettings(path.c_str(), start, nullptr, nullptr));
    const std::string firstUser = home_;
    // What opens the stored passwords is found through this variable, so pointing it at another
    // folder makes this process a second user for whom they stay closed.
    setenv("XDG_CONFIG_HOME", (home_ + "/second-user").c_str(), 1);
    {
        UPLOADMainForm form;
        EXPECT_THAT(form.LogText(), HasSubstr("kept in the file as it is"));
        EXPECT_STREQ(form.NetworkControllerPassword(), "");
        // This save is the critical moment: the form has an empty password for the network
        // controller, and writing that would wipe out the first user's.
        form.Action(kIdCancel);
    }
    // Back to the first user before reading. If the bytes had been changed in any way by the
    // second user's save, the passwords would not open here.
    setenv("XDG_CONFIG_HOME", firstUser.c_str(), 1);
    UploadSettings read;
    ASSERT_EQ(ReadUploadSettings(path.c_str(), &read), SettingsReadResult::kRead);
    EXPECT_FALSE(read.unopened.Any());
    EXPECT_STREQ(read.commDef->GetPortDef()->GetServerGateway()->GetPassword(), "gw-pass");
    EXPECT_STREQ(read.kirrelPassword, "nc-pass");
}

// A stored password whose protection mark is damaged is logged with where it was, taken as none, and
// not written back when the dialog closes.
TEST_F(MainDialogTest, ADamagedPasswordIsLoggedAndNotKept) {
    const std::string path = home_ + "/DEBUGTrelvo.dat";
    UploadSettings start;
    std::strcpy(start.kirrelPassword, "nc-pass");
    ASSERT_TRUE(WriteUploadSettings(path.c_str(), start, nullptr, nullptr));
    std::string bytes = ReadFile(path);
    // Only the network controller password is set in this file, so the first mark found belongs to
    // it.
    const size_t mark = bytes.find("pw1:");
    ASSERT_NE(mark, std::string::npos);
    // Changes the colon that ends the mark, leaving the password data behind it untouched.
    bytes[mark + 3] = ';';
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    {
        UPLOADMainForm form;
        // The offset in the message is where the stored entry begins, four bytes before the mark
        // text; hence "mark - 4".
        EXPECT_THAT(form.LogText(),
                    HasSubstr("The network controller password stored in " + path +
                              " is damaged (at offset " + std::to_string(mark - 4) +
                              ": the protection mark of the stored network controller password "
                              "is damaged; the password is taken as none): enter the password "
                              "again."));
        EXPECT_STREQ(form.NetworkControllerPassword(), "");
        form.Action(kIdCancel);
    }
    UploadSettings read;
    ASSERT_EQ(ReadUploadSettings(path.c_str(), &read), SettingsReadResult::kRead);
    // After the close the file reads without a damaged entry and with no password. This differs
    // from a password that merely cannot be opened by this user, which a save carries over.
    EXPECT_FALSE(read.damagedPasswords.Any());
    EXPECT_STREQ(read.kirrelPassword, "");
}

TEST_F(MainDialogTest, TheLogKeepsItsNewestCharactersAndCopiesToAFile) {
    UPLOADMainForm form;
    form.ClearLog();
    const std::string line(1000, 'x');
    // 40 lines of 1003 characters and more come to over 40,000, enough to push the first line out,
    // as the check for "00 xxx" shows; the number at the start of each line tells which ones are
    // left.
    for (int i = 0; i < 40; ++i) form.LogMsg(5, "%02d %s", i, line.c_str());
    EXPECT_LE(form.LogText().size(), static_cast<size_t>(kLogTextLimit) + 2);
    EXPECT_THAT(form.LogText(), HasSubstr("39 xxx"));
    EXPECT_EQ(form.LogText().find("00 xxx"), std::string::npos);
    // The second string is an argument, not a format: its "%s" and "%n" must reach the log as they
    // are and not be expanded a second time.
    form.LogMsg(0, "%s", "%s %n taken as text");
    EXPECT_THAT(form.LogText(), HasSubstr("%s %n taken as text"));

    // The answer has no extension, and the file is expected as report.txt.
    driver.AnswerNextFileDialog(home_ + "/report");
    driver.Click(form, kIdCopyLog);
    // The log is read after the copy, so this also shows that a copy that succeeds adds nothing to
    // the log.
    EXPECT_EQ(ReadFile(home_ + "/report.txt"), form.LogText());
    EXPECT_THAT(driver.LastFileDialog().filter, HasSubstr("*.txt"));
    // A name that already has an extension is used as it is.
    driver.AnswerNextFileDialog(home_ + "/report.log");
    driver.Click(form, kIdCopyLog);
    EXPECT_TRUE(std::filesystem::exists(home_ + "/report.log"));

    driver.AnswerNextFileDialog(home_ + "/no/such/folder/x.txt");
    driver.Click(form, kIdCopyLog);
    EXPECT_THAT(form.LogText(), HasSubstr("cannot be written"));
    // An empty answer is the user cancelling. That dialog counts too, which makes four together
    // with the three answered ones.
    driver.AnswerNextFileDialog(std::nullopt);
    driver.Click(form, kIdCopyLog);
    EXPECT_EQ(driver.FileDialogCount(), 4);
}

// Takes the place of the main dialog as the receiver of a child dialog's changes: it counts the
// calls and keeps the last values. The strings are copied, so the checks do not depend on the
// sender's pointers. The password is not recorded.
class CountingParent : public COMMPortDefDlgParent {
public:
    void CommDefModified() override { ++modified; }
    void SetKirrelSettings(const char* address, uint32_t port, const char*, const char* connectName,
                           uint8_t viaCloud) override {
        ++kirrel;
        lastAddress = address;
        lastConnect = connectName;
        lastPort = port;
        lastCloud = viaCloud;
    }
    int modified = 0, kirrel = 0;
    std::string lastAddress, lastConnect;
    uint32_t lastPort = 0;
    uint8_t lastCloud = 0;
};

TEST_F(MainDialogTest, SerialDialogShowsAndWritesTheSettings) {
    Form host(kMainDialogId);
    CountingParent parent;
    CommDlgSerialPort dialog(&host, &parent);
    std::unique_ptr<CommDefImpl> def = NewUploadCommDef();
    SerialPortDef* serial = def->GetPortDef()->GetSerial();
    serial->SetPortName("/dev/pts/77");
    // The three values are set in the definition before the dialog gets it, so the texts checked
    // below come from SetCommDef and not from the dialog's own choices.
    serial->SetBaud(57600);
    serial->SetParity('E');
    dialog.SetCommDef(def.get());
    dialog.Show();  // as the main dialog shows the chosen method's dialog
    EXPECT_EQ(driver.Text(dialog, kSerialBaudListId), "57600");
    EXPECT_EQ(driver.Text(dialog, kSerialParityListId), "Even");
    std::vector<std::string> ports = driver.Rows(dialog, kSerialPortListId);
    ASSERT_FALSE(ports.empty());
    EXPECT_EQ(ports[0], "/dev/pts/77") << "the stored port stays choosable";
    EXPECT_THAT(driver.Rows(dialog, kSerialBaudListId),
                ElementsAre("9600", "19200", "38400", "57600", "115200"));

    // 14400 is not among the five listed rates, so the list shows no choice instead of a wrong
    // one. The dialog is given the definition again because changing the value does not by itself
    // refresh the widgets.
    serial->SetBaud(14400);
    dialog.SetCommDef(def.get());
    EXPECT_EQ(driver.Text(dialog, kSerialBaudListId), "");

    // Choosing the row that is already current still counts as a change. The count of 1 also shows
    // that the two SetCommDef calls above did not report any.
    driver.SelectRows(dialog, kSerialPortListId, {0});
    EXPECT_STREQ(serial->GetPortName(), "/dev/pts/77");
    EXPECT_EQ(parent.modified, 1);
    driver.SelectRows(dialog, kSerialParityListId, {2});
    EXPECT_EQ(serial->GetParity(), 'O');
    driver.SelectRows(dialog, kSerialBaudListId, {4});
    EXPECT_EQ(serial->GetBaud(), 115200u);
    // One call for each of the three choices made by the user: port, parity and baud rate.
    EXPECT_EQ(parent.modified, 3);
    host.Close();
    dialog.Close();
}

// Checks which names count as ports and in which order: the by-id entries come first, and numbers
// sort by value, so ttyS2 is before ttyS10 where plain text order would reverse them. "tty0" and
// "null" are left out.
TEST(SerialPortListTest, ComesFromTheDeviceFolder) {
    char pattern[] = "/tmp/pXXXXXX";  // short: a port name holds 31 characters
    const std::string root = mkdtemp(pattern);
    const std::string dev = root + "/dev";
    std::filesystem::create_directories(dev + "/serial/by-id");
    for (const char* name : {"ttyS10", "ttyS2", "ttyUSB0", "ttyACM1", "tty0", "null"})
        std::ofstream(dev + "/" + name) << "";
    // The root has 12 characters and "/dev/serial/by-id/" has 18, so with this one letter the path
    // is exactly the 31 that a port name holds.
    std::ofstream(dev + "/serial/by-id/A") << "";
    // 30 characters of folder and 17 of name make 47, over the limit, so this entry is left out of
    // the list and not offered cut short.
    std::ofstream(dev + "/serial/by-id/usb-name-too-long") << "";
    std::vector<std::string> names;
    // The random root is cut off the front so that the names can be compared with fixed ones.
    for (const std::string& p : ListSerialPorts(dev.c_str())) names.push_back(p.substr(root.size()));
    std::filesystem::remove_all(root);
    EXPECT_THAT(names, ElementsAre("/dev/serial/by-id/A", "/dev/ttyACM1", "/dev/ttyS2", "/dev/ttyS10",
                                   "/dev/ttyUSB0"));
}

// A finder that reports two devices, one of a known type and one whose code has no name. It
// returns true and still sets an error text; the dialog that uses it must show the list, so the
// return value decides and not the text.
bool TwoDevices(std::vector<FinderRecord>* out, std::string* error) {
    FinderRecord a;
    std::strcpy(a.address, "192.168.5.20");
    a.number = 17;
    a.typeWord = 0x146;  // hardware code 0x46: type 26
    FinderRecord b;
    std::strcpy(b.address, "192.168.5.21");
    b.number = 4;
    // The low byte 0x99 matches no known type, which leads to the "Unknown Device" row.
    b.typeWord = 0x99;
    out->assign({a, b});
    *error = "Unexpected UDP response state";
    return true;
}

TEST_F(MainDialogTest, NetworkControllerDialogFindsAndPicks) {
    Form host(kMainDialogId);
    CountingParent parent;
    CommDlgKirrelE dialog(&host, &parent);
    dialog.SetValues("1.2.3.4", 5002, "pw", "Conn", 1);
    dialog.Show();  // as the main dialog shows the chosen method's dialog
    EXPECT_TRUE(driver.Checked(dialog, kKirrelCloudId));
    EXPECT_FALSE(driver.Visible(dialog, kKirrelAddressId));
    EXPECT_TRUE(driver.Visible(dialog, kKirrelConnectNameId));
    // Turns the cloud setting off. The parent is told at once, and the address field takes the
    // place of the connect name.
    driver.Click(dialog, kKirrelCloudId);
    EXPECT_EQ(parent.lastCloud, 0);
    EXPECT_TRUE(driver.Visible(dialog, kKirrelAddressId));
    EXPECT_FALSE(driver.Visible(dialog, kKirrelConnectNameId));

    // No finder in this build: the error dialog says so.
    std::string errorText;
    driver.WhenDialogOpens(522, [&](Form& error) {
        errorText = driver.Text(error, 2137);
        driver.Click(error, 2);
    });
    driver.Click(dialog, kKirrelFindId);
    EXPECT_EQ(errorText, "No device finder is available in this build.");

    // The finder is a setting of the whole process. The one before it is kept and put back right
    // after the click, so later tests do not find these two devices.
    DeviceFinderFn previous = SetDeviceFinder(TwoDevices);
    std::vector<std::string> rows;
    driver.WhenDialogOpens(kNameListDialogId, [&](Form& list) {
        rows = driver.Rows(list, kNameListListId);
        EXPECT_EQ(driver.Text(list, 0), "Select Dev Ip");
        EXPECT_THAT(driver.SelectedRows(list, kNameListListId), ElementsAre(0));
        // The list opens with its first row selected, so pressing the button at once picks the
        // device with number 17.
        driver.Click(list, kNameListSelectId);
    });
    driver.Click(dialog, kKirrelFindId);
    SetDeviceFinder(previous);
    EXPECT_THAT(rows, ElementsAre(std::string("192.168.5.20 - ") + ShortHwCoreNames[26] + "17",
                                  "192.168.5.21 - Unknown Device4"));
    EXPECT_EQ(parent.lastAddress, "192.168.5.20");
    // The connect name is built from the short type name and the device number, without the
    // address that precedes them in the row.
    EXPECT_EQ(parent.lastConnect, std::string(ShortHwCoreNames[26]) + "17");
    EXPECT_EQ(driver.Text(dialog, kKirrelAddressId), "192.168.5.20");
    host.Close();
    dialog.Close();
}

// Runs the dialog once for each way of ending it. The result comes back through two pointers:
// picked tells whether the user decided, chosen holds the row or -1 for none. Cancel and the close
// box leave chosen as it was.
TEST_F(MainDialogTest, SelectionDialogPicksClearsAndCancels) {
    Form host(kMainDialogId);
    std::unique_ptr<MutableNameList> names(CreateMutableNameList());
    names->Add("alpha");
    names->Add("beta");
    names->Add("gamma");
    struct Case {
        std::function<void(formsdriver::FormsDriver&, Form&)> act;
        uint8_t picked;
        int32_t chosen;
    } cases[] = {
        {[](formsdriver::FormsDriver& d, Form& f) { d.Click(f, kNameListSelectId); }, 1, 0},
        {[](formsdriver::FormsDriver& d, Form& f) {
             d.SelectRows(f, kNameListListId, {2});  // the first click of the double-click
             d.DoubleClickRow(f, kNameListListId, 2);
         },
         1, 2},
        {[](formsdriver::FormsDriver& d, Form& f) { d.Click(f, kNameListNoneId); }, 1, -1},
        {[](formsdriver::FormsDriver& d, Form& f) { d.Click(f, kNameListCancelId); }, 0, 0},
        {[](formsdriver::FormsDriver& d, Form& f) { d.CloseBox(f); }, 0, 0},
    };
    for (const Case& c : cases) {
        int32_t chosen = 0;
        // 9 is neither of the two results, so the check after the constructor proves that the
        // dialog clears the flag itself before it is run.
        uint8_t picked = 9;
        NameListDlgImpl dialog(&host, names.get(), &chosen, &picked);
        EXPECT_EQ(picked, 0);
        // The action has to close the dialog, since RunModal below does not return before that.
        driver.WhenDialogOpens(kNameListDialogId, [&](Form& f) { c.act(driver, f); });
        dialog.RunModal();
        EXPECT_EQ(picked, c.picked);
        EXPECT_EQ(chosen, c.chosen);
    }
    host.Close();
}

}  // namespace
}  // namespace trelvotest

namespace trelvotest {
namespace {

// These cases are about geometry: how controls follow a change of the dialog's size, and where
// windows lie on the screen.
class ResizeTest : public TrelvoFixture {};

struct Rect {
    int32_t x, y, w, h;
};
// Reads the current position and size by value, so a Rect taken before a resize stays as the
// reference to compare with.
Rect RectOf(Form& form, uint32_t id) {
    return {form.GetItemX(id, 0), form.GetItemY(id, 0), form.GetItemWidth(id), form.GetItemHeight(id)};
}

TEST_F(ResizeTest, MainDialogControlsFollowTheirAnchors) {
    UPLOADMainForm form;
    // The ids fall into five groups by how they are anchored: stretching both ways, stretching in
    // width, moving with the lower right corner, staying put, and moving right only. A new id that
    // is not named in the branches below is checked as one of the last group.
    const uint32_t ids[] = {1408,        1192,      1003,           1193,       1411,
                            kIdScan,     kIdUpload, kIdResetDevice, kIdResetNV, kIdModbusParameters,
                            kIdSetClock, kIdReadNV, kIdWriteNV,     kIdCopyLog, kIdRadioSerial};
    std::map<uint32_t, Rect> before;
    for (uint32_t id : ids) before[id] = RectOf(form, id);
    QWidget* dialog = driver.DialogWidget(form);
    // The two amounts differ, so a control that followed the wrong direction would not pass by
    // accident.
    driver.ResizeDialog(form, dialog->width() + 100, dialog->height() + 60);
    for (uint32_t id : ids) {
        Rect a = before[id], b = RectOf(form, id);
        SCOPED_TRACE(id);
        if (id == 1408 || id == 1192) {
            EXPECT_EQ(b.w - a.w, 100);
            EXPECT_EQ(b.h - a.h, 60);
        } else if (id == 1003 || id == 1193 || id == 1411) {
            EXPECT_EQ(b.w - a.w, 100);
            EXPECT_EQ(b.h, a.h);
        } else if (id == kIdCopyLog) {
            EXPECT_EQ(b.x - a.x, 100);
            EXPECT_EQ(b.y - a.y, 60);
        } else if (id == kIdRadioSerial) {
            EXPECT_EQ(b.x, a.x);
            EXPECT_EQ(b.y, a.y);
        } else {
            EXPECT_EQ(b.x - a.x, 100);
            EXPECT_EQ(b.y, a.y);
        }
    }
}

// A netbook's 1024x600 screen holds the whole window with a title bar (openbox's is 20 pixels high,
// other window managers' up to 32).
TEST_F(ResizeTest, TheMainWindowFitsA1024x600Screen) {
    UPLOADMainForm form;
    const QWidget* dialog = driver.DialogWidget(form);
    // The 32 pixels for the tallest title bar are added to the measured height, so the window
    // itself may take at most 568.
    EXPECT_LE(dialog->frameGeometry().height() + 32, 600);
    EXPECT_LE(dialog->frameGeometry().width(), 1024);
    // The present height alone is not enough: a larger minimum would stop the user or the window
    // manager from fitting the window.
    EXPECT_LE(dialog->minimumHeight() + 32, 600) << "the window cannot be made small enough";
}

// The main window dragged partly past the right edge of its screen: a dialog it opens, placed by its
// corner, is still wholly on that screen.
TEST_F(ResizeTest, ADialogOpensWhollyOnTheMainWindowsScreen) {
    UPLOADMainForm form;
    QWidget* main = driver.DialogWidget(form);
    const QRect area = main->screen()->availableGeometry();
    // The left edge is put 60 pixels short of the right edge of the screen. A dialog wider than
    // that, placed at this corner without correction, would run off the screen.
    main->move(area.right() - 60, area.top() + 10);
    ProgressForm progress(&form, "Reset Device");
    const QRect shown = driver.DialogWidget(progress)->frameGeometry();
    EXPECT_TRUE(area.contains(shown))
        << shown.x() << "," << shown.y() << " " << shown.width() << "x" << shown.height() << " is not within "
        << area.width() << "x" << area.height();
}

TEST_F(ResizeTest, SelectionListStretchesAndItsButtonsMoveDown) {
    Form host(kMainDialogId);
    std::unique_ptr<MutableNameList> names(CreateMutableNameList());
    names->Add("one");
    // -1 is the value for no choice, which is why the list below opens without a selected row,
    // where 0 would select the first.
    int32_t chosen = -1;
    uint8_t picked = 0;
    NameListDlgImpl dialog(&host, names.get(), &chosen, &picked);
    EXPECT_TRUE(driver.SelectedRows(dialog, kNameListListId).empty()) << "no chosen index: no row selected";
    // The positions are taken before the resize. Afterwards the list must have taken up all the
    // added space, 40 by 30, and the buttons must have moved down by the same 30 so that they do
    // not overlap it.
    Rect list = RectOf(dialog, kNameListListId), select = RectOf(dialog, kNameListSelectId),
         none = RectOf(dialog, kNameListNoneId);
    QWidget* widget = driver.DialogWidget(dialog);
    driver.ResizeDialog(dialog, widget->width() + 40, widget->height() + 30);
    EXPECT_EQ(RectOf(dialog, kNameListListId).w - list.w, 40);
    EXPECT_EQ(RectOf(dialog, kNameListListId).h - list.h, 30);
    EXPECT_EQ(RectOf(dialog, kNameListSelectId).y - select.y, 30);
    EXPECT_EQ(RectOf(dialog, kNameListNoneId).y - none.y, 30);
    EXPECT_EQ(RectOf(dialog, kNameListNoneId).x, none.x);
    dialog.Close();
    host.Close();
}

}  // namespace
}  // namespace trelvotest
