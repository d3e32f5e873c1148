/*
 * Edits a controller's address, connect name, port, password and cloud switch in member copies and
 * hands the whole set to the parent after an accepted change. ItemChange, ItemSelect and a picked
 * search result write the members and then call Report, while ShowValues paints the members back
 * into the items. Values that come in through SetValues are shown but not reported. The Find
 * button runs the installed search through search_, whose second callback opens a list of the
 * answers.
 */
#include "comm_method_dlgs/CommDlgKirrelE.h"

#include <memory>
#include "comm_method_dlgs/PasswordField.h"
#include "common_dlgs/ErrorDialog.h"
#include "common_dlgs/NameListDlg.h"
#include "device_access/HwCodeTable.h"

#include "tools/tools_src/TextBasics.h"

namespace {

// Null until SetDeviceFinder installs a search. FindDevices copies the pointer when it starts, so
// a later swap does not affect a search already under way.
DeviceFinderFn g_finder = nullptr;

constexpr uint32_t kAddressLabelId = 1051;
constexpr uint32_t kConnectLabelId = 1053;
constexpr uint32_t kPortLabelId = 1055;

}  // namespace

DeviceFinderFn SetDeviceFinder(DeviceFinderFn finder) {
    DeviceFinderFn previous = g_finder;
    g_finder = finder;
    return previous;
}

CommDlgKirrelE::CommDlgKirrelE(Form* parentForm, COMMPortDefDlgParent* parent)
    : CommDlgBase(kKirrelDlgId, nullptr, kKirrelIcon, parentForm, parent) {}

// The address and connect name items lie on the same spot of the template, so one group has to be
// hidden: viaCloud_ 0 shows address and port, any other value the connect name.
void CommDlgKirrelE::ShowValues() {
    SetItemText(kKirrelAddressId, address_, -1);
    SetItemText(kKirrelConnectNameId, connectName_, -1);
    SetItemInt(kKirrelPortId, static_cast<int32_t>(port_), -1);
    SetItemText(kKirrelPasswordId, password_, -1);
    SetItemInt(kKirrelCloudId, viaCloud_, -1);
    bool direct = viaCloud_ == 0;
    ShowItem(kAddressLabelId, direct, -1);
    ShowItem(kKirrelAddressId, direct, -1);
    ShowItem(kPortLabelId, direct, -1);
    ShowItem(kKirrelPortId, direct, -1);
    ShowItem(kKirrelConnectNameId, !direct, -1);
    ShowItem(kConnectLabelId, !direct, -1);
}

// The definition is not read here; this dialog gets its values through SetValues, so the held ones
// are just painted again.
void CommDlgKirrelE::SetCommDef(CommDef*) {
    ShowValues();
}

void CommDlgKirrelE::SetValues(const char* address, uint32_t port, const char* password,
                               const char* connectName, uint8_t viaCloud) {
    CopyText(address_, address);
    CopyText(password_, password);
    CopyText(connectName_, connectName);
    port_ = port;
    viaCloud_ = viaCloud;
    ShowValues();
}

void CommDlgKirrelE::Report() {
    parent_->SetKirrelSettings(address_, port_, password_, connectName_, viaCloud_);
}

bool CommDlgKirrelE::ItemChange(uint32_t id, FormValue& value, int32_t) {
    switch (id) {
        case kKirrelAddressId:
            CopyText(address_, value.GetText());
            break;
        case kKirrelConnectNameId:
            CopyText(connectName_, value.GetText());
            break;
        case kKirrelPasswordId:
            // A refused password returns before the copy, so password_ keeps its old text and
            // nothing is reported.
            if (!AcceptPassword(this, id, value.GetText(), password_)) return true;
            CopyText(password_, value.GetText());
            break;
        case kKirrelPortId:
            port_ = static_cast<uint32_t>(value.GetInt());
            break;
        default:
            return false;
    }
    Report();
    return true;
}

bool CommDlgKirrelE::ItemSelect(uint32_t id, int32_t, int32_t state) {
    if (id != kKirrelCloudId) return false;
    viaCloud_ = state != 0;
    Report();
    ShowValues();
    return true;
}

bool CommDlgKirrelE::Action(uint32_t id) {
    if (id != kKirrelFindId) return false;
    FindDevices();
    return true;
}

void CommDlgKirrelE::FindDevices() {
    struct Found {
        std::vector<FinderRecord> records;
        std::string error = "No device finder is available in this build.";
    };
    // Both callbacks share ownership of the results, so these outlive this method and stay valid
    // until the second callback has run. The preset error text remains when no finder is
    // installed.
    auto found = std::make_shared<Found>();
    const bool started = search_.Start(
        [finder = g_finder, found] {
            if (finder) finder(&found->records, &found->error);
        },
        [this, found] {
            EnableItem(kKirrelFindId, true, -1);
            ChooseFoundDevice(found->records, found->error);
        });
    if (started) EnableItem(kKirrelFindId, false, -1);
}

void CommDlgKirrelE::ChooseFoundDevice(const std::vector<FinderRecord>& records, const std::string& error) {
    // The finder's return value is not looked at: an empty list alone decides that the error text
    // is shown.
    if (records.empty()) {
        showErrorDialog("Error", error.c_str(), this);
        return;
    }
    std::unique_ptr<MutableNameList> entries(CreateMutableNameList());
    for (const FinderRecord& record : records) {
        char entry[64];
        FormatText(entry, sizeof entry, "%s - %s%d", record.address,
                   DeviceTypeName(static_cast<uint8_t>(record.typeWord & 0xFF)),
                   static_cast<int>(record.number));
        // Entries go in by record order, which lets the chosen index pick the record below.
        entries->Add(entry);
    }
    int32_t chosen = 0;
    uint8_t picked = 0;
    auto* dialog = new NameListDlgImpl(this, entries.get(), &chosen, &picked);
    dialog->Move(GetItemX(0, 0) + GetItemX(kKirrelAddressId, 0),
                 GetItemY(0, 0) + GetItemY(kKirrelAddressId, 0));
    dialog->SetItemText(0, "Select Dev Ip", -1);
    dialog->RunModal();
    delete dialog;
    // picked starts at 0, so a dialog left without a choice changes nothing.
    if (!picked || chosen < 0 || chosen >= static_cast<int32_t>(records.size())) return;
    const FinderRecord& record = records[chosen];
    CopyText(address_, record.address);
    // Only the address and the connect name are replaced; port, password and cloud switch stay as
    // they were.
    FormatText(connectName_, sizeof connectName_, "%s%d",
               DeviceTypeName(static_cast<uint8_t>(record.typeWord & 0xFF)), static_cast<int>(record.number));
    Report();
    ShowValues();
}
