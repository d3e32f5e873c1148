/*
 * Connects the serial, gateway and server gateway dialogs to the settings objects of a comm
 * definition, and finds the machine's serial ports. SetCommDef must come first: it keeps a pointer
 * to the settings of the dialog's kind and fills the items from them. From then on ItemChange
 * writes an accepted edit straight through that pointer and tells the parent that the definition
 * was modified. Until a definition is set the pointer is null and edits are dropped. The serial
 * dialog reads the device folder again whenever its port list is opened.
 */
#include "comm_method_dlgs/CommPortDlgs.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "comm_method_dlgs/CommDlgItemDefs.h"
#include "comm_method_dlgs/PasswordField.h"
#include "project_model/CommDef.h"
#include "project_model/CommPortDef.h"
#include "tools/tools_src/TextBasics.h"

// The comma expression registers the templates before the Form base is constructed, since the form
// is created from one of them by its id. The icon can be set only afterwards, in the body.
CommDlgBase::CommDlgBase(uint32_t dialogId, const ItemDef* const* itemDefs, int32_t iconId, Form* parentForm,
                         COMMPortDefDlgParent* parent)
    : Form((RegisterCommDlgTemplates(), dialogId), itemDefs, parentForm, true), parent_(parent) {
    SetItemInt(kCommDlgIconId, iconId, -1);
}

void CommDlgBase::ShowAt(int32_t x, int32_t y, int32_t cx, int32_t cy) {
    Move(x, y);
    // Item 0 stands for the dialog itself.
    ResizeItem(0, cx, cy);
    Form::Show();
}

void CommDlgBase::Hide() {
    // The qualified name is needed: a plain Hide() would call this override again without end.
    Form::Hide();
}

namespace {

bool StartsWith(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

void AddEntries(std::vector<std::string>* out, const std::string& dir, bool (*keep)(const std::string&)) {
    DIR* d = opendir(dir.c_str());
    // A folder that cannot be opened adds nothing, so a machine without serial/by-id still gets
    // its other ports.
    if (!d) return;
    while (dirent* entry = readdir(d)) {
        std::string name = entry->d_name;
        if (name == "." || name == ".." || !keep(name)) continue;
        std::string path = dir + "/" + name;
        // Longer paths are left out because a port name could not hold them. With a limit of 31
        // characters, "/dev/serial/by-id/" takes 18 and leaves 13 for the name itself.
        if (path.size() <= kMaxPortNameLength) out->push_back(path);
    }
    closedir(d);
}

// "ttyS10" after "ttyS9": names compare by their text, then by the number they end in.
bool PortNameLess(const std::string& a, const std::string& b) {
    // For a name made of digits alone find_last_not_of gives npos, and adding 1 wraps to 0, so the
    // text part is empty.
    size_t ia = a.find_last_not_of("0123456789") + 1, ib = b.find_last_not_of("0123456789") + 1;
    std::string sa = a.substr(0, ia), sb = b.substr(0, ib);
    if (sa != sb) return sa < sb;
    // Fewer digits means a smaller number: "ttyS9" has one and "ttyS10" two, so 9 comes first.
    // With equal digit counts the plain text comparison below gives the numeric order, and no
    // conversion can overflow.
    if (a.size() - ia != b.size() - ib) return a.size() - ia < b.size() - ib;
    return a < b;
}

std::string& SerialDeviceFolder() {
    static std::string folder = "/dev";
    return folder;
}

}  // namespace

void SetSerialDeviceFolder(const std::string& folder) {
    SerialDeviceFolder() = folder;
}

std::vector<std::string> ListSerialPorts(const char* devRoot) {
    std::vector<std::string> ports;
    std::string root = devRoot ? devRoot : SerialDeviceFolder();
    AddEntries(&ports, root, [](const std::string& n) {
        return StartsWith(n, "ttyS") || StartsWith(n, "ttyUSB") || StartsWith(n, "ttyACM");
    });
    // Each name in this folder is accepted whatever it starts with; only the length limit applies.
    AddEntries(&ports, root + "/serial/by-id", [](const std::string&) { return true; });
    std::sort(ports.begin(), ports.end(), PortNameLess);
    return ports;
}

CommDlgSerialPort::CommDlgSerialPort(Form* parentForm, COMMPortDefDlgParent* parent)
    : CommDlgBase(kSerialDlgId, SerialDlgItemDefs(), kSerialIcon, parentForm, parent) {}

void ChooseExistingSerialPort(SerialPortDef* serial) {
    const std::string name = serial->GetPortName();
    const std::vector<std::string> ports = ListSerialPorts();
    // The list holds full paths, so a bare name such as "ttyS0" is not found here and goes on to
    // the existence test below.
    if (ports.empty() || std::find(ports.begin(), ports.end(), name) != ports.end()) return;
    const std::string path = name.find('/') != std::string::npos ? name : "/dev/" + name;
    // A path that exists but is not listed, such as a pty, is kept. The empty name has to skip
    // this test, because "/dev/" itself exists and would pass it.
    if (!name.empty() && access(path.c_str(), F_OK) == 0) return;
    serial->SetPortName(ports.front().c_str());
}

// Index -2 adds an entry to the list and -1 sets the chosen text; the baud and parity lists below
// are filled the same way.
void CommDlgSerialPort::FillPortList() {
    const std::string current = settings_->GetPortName();
    ClearItem(kSerialPortListId, -3);
    std::vector<std::string> ports = ListSerialPorts();
    // The stored port stays choosable even when this machine does not list it (a pty, a removed adapter).
    if (!current.empty() && std::find(ports.begin(), ports.end(), current) == ports.end())
        ports.insert(ports.begin(), current);
    for (const std::string& port : ports) SetItemText(kSerialPortListId, port.c_str(), -2);
    SetItemText(kSerialPortListId, current.c_str(), -1);
}

bool CommDlgSerialPort::Action(uint32_t id) {
    // Without settings there is no stored port to keep in the list, so it is left alone.
    if (id == kSerialPortListId && settings_) FillPortList();
    return CommDlgBase::Action(id);
}

void CommDlgSerialPort::SetCommDef(CommDef* def) {
    // Null leaves both the pointer and the shown values as they are.
    if (!def) return;
    settings_ = def->GetPortDef()->GetSerial();
    FillPortList();

    ClearItem(kSerialBaudListId, -3);
    // Stays empty when the stored rate is not offered: 4800 shows no choice, yet remains stored
    // until the user picks a rate.
    std::string baudLabel;
    for (uint32_t baud : kSerialBaudRates) {
        std::string label = std::to_string(baud);
        SetItemText(kSerialBaudListId, label.c_str(), -2);
        if (baud == settings_->GetBaud()) baudLabel = label;
    }
    SetItemText(kSerialBaudListId, baudLabel.c_str(), -1);

    ClearItem(kSerialParityListId, -3);
    // An unlisted parity character likewise shows as an empty choice and is not overwritten.
    const char* parityLabel = "";
    for (const ParityChoice& parity : kSerialParities) {
        SetItemText(kSerialParityListId, parity.label, -2);
        if (parity.character == settings_->GetParity()) parityLabel = parity.label;
    }
    SetItemText(kSerialParityListId, parityLabel, -1);
}

bool CommDlgSerialPort::ItemChange(uint32_t id, FormValue& value, int32_t index) {
    if (!settings_) return true;
    switch (id) {
        case kSerialPortListId:
            // The port is taken by its text, since the list differs between machines and openings.
            settings_->SetPortName(value.GetText());
            break;
        case kSerialBaudListId:
            // The index counts in the order SetCommDef added the entries, which is the table's
            // order: index 1 is 19200. An index outside the table changes nothing and is not
            // reported.
            if (index < 0 || index >= static_cast<int32_t>(std::size(kSerialBaudRates))) return true;
            settings_->SetBaud(kSerialBaudRates[index]);
            break;
        case kSerialParityListId:
            if (index < 0 || index >= static_cast<int32_t>(std::size(kSerialParities))) return true;
            settings_->SetParity(kSerialParities[index].character);
            break;
        default:
            return true;
    }
    parent_->CommDefModified();
    return true;
}

CommDlgMBGateway::CommDlgMBGateway(Form* parentForm, COMMPortDefDlgParent* parent)
    : CommDlgBase(kGatewayDlgId, GatewayDlgItemDefs(), kGatewayIcon, parentForm, parent) {}

// The kept pointer is where later edits go, so the definition's gateway settings must stay alive
// while the dialog can be edited.
void CommDlgMBGateway::SetCommDef(CommDef* def) {
    if (!def) return;
    settings_ = def->GetPortDef()->GetMBGateway();
    SetItemText(kGatewayHostId, settings_->GetHost(), -1);
    SetItemInt(kGatewayPortId, static_cast<int32_t>(settings_->GetPort()), -1);
}

bool CommDlgMBGateway::ItemChange(uint32_t id, FormValue& value, int32_t) {
    if (!settings_) return false;
    if (id == kGatewayHostId) {
        settings_->SetHost(value.GetText());
    } else if (id == kGatewayPortId) {
        settings_->SetPort(static_cast<uint32_t>(value.GetInt()));
    } else {
        return false;
    }
    // Reached only after the host or port was written, so other items do not mark the definition
    // as modified.
    parent_->CommDefModified();
    return true;
}

CommDlgServerGateway::CommDlgServerGateway(Form* parentForm, COMMPortDefDlgParent* parent)
    : CommDlgBase(kServerGatewayDlgId, ServerGatewayDlgItemDefs(), kServerGatewayIcon, parentForm, parent) {}

// Host and port use the same ids as in the plain gateway dialog, because this template is built on
// that one.
void CommDlgServerGateway::SetCommDef(CommDef* def) {
    if (!def) return;
    settings_ = def->GetPortDef()->GetServerGateway();
    SetItemText(kGatewayHostId, settings_->GetHost(), -1);
    SetItemInt(kGatewayPortId, static_cast<int32_t>(settings_->GetPort()), -1);
    SetItemText(kServerUserId, settings_->GetUserName(), -1);
    SetItemText(kServerPasswordId, settings_->GetPassword(), -1);
    SetItemInt(kServerNetworkId, static_cast<int32_t>(settings_->GetNetworkId()), -1);
}

bool CommDlgServerGateway::ItemChange(uint32_t id, FormValue& value, int32_t) {
    if (!settings_) return false;
    switch (id) {
        case kGatewayHostId:
            settings_->SetHost(value.GetText());
            break;
        case kGatewayPortId:
            settings_->SetPort(static_cast<uint32_t>(value.GetInt()));
            break;
        case kServerUserId:
            settings_->SetUserName(value.GetText());
            break;
        case kServerPasswordId:
            // A refused password leaves the stored one in place and the definition unmodified,
            // though the change still counts as handled.
            if (!AcceptPassword(this, id, value.GetText(), settings_->GetPassword())) return true;
            settings_->SetPassword(value.GetText());
            break;
        case kServerNetworkId:
            settings_->SetNetworkId(static_cast<uint32_t>(value.GetInt()));
            break;
        default:
            return false;
    }
    parent_->CommDefModified();
    return true;
}
