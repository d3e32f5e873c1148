/*
 * Sets serial parameters on the chosen devices and changes or reads single settings of the one
 * current device. Baud rate with parity, and the COM2 option, run as a DeviceJob: StartDeviceJob
 * stores it, each timer tick sends it to one device, and DeviceJobDone logs the outcome and moves
 * index_ on. An address change goes from ChangeAddress through a probe to SendAddressChange and
 * ShowAddressChange, outside the timer. Both paths put their requests on a worker and take the
 * results up in a completion handler, where a stop is looked at before going further.
 */
#include "Trelvo/SetBaudRate.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "Trelvo/JobTemplates.h"
#include "common_dlgs/ErrorDialog.h"
#include "device_access/DeviceProtocol.h"
#include "tools/tools_src/TextBasics.h"

namespace {

constexpr uint32_t kCurrentAddressId = 1005;
constexpr uint32_t kNewAddressId = 1006;
constexpr uint32_t kApplySettingsId = 1011;
constexpr uint32_t kChangeAddressId = 1012;
constexpr uint32_t kApplyAddressId = 1013;
constexpr uint32_t kReadId = 1014;
constexpr uint32_t kBaudId = 1057;
constexpr uint32_t kPortId = 1058;
constexpr uint32_t kCom2OptionId = 1059;
constexpr uint32_t kParityId = 1060;
// Used here only for the text of a read error; MBRead is called without a register number.
constexpr int32_t kCom2OptionRegister = 15;
constexpr int32_t kLowestAddress = 1;
constexpr int32_t kHighestAddress = 247;
// Greyed while a request of the dialog is on the wire.
const std::vector<uint32_t> kRequestButtons = {kApplySettingsId, kChangeAddressId, kApplyAddressId, kReadId};

// The whole field as a decimal number; kNoIntValue for a blank field or one that holds anything else.
int32_t FieldNumber(const char* text) {
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    // No digits were found, as in a blank field.
    if (end == text) return kNoIntValue;
    while (*end == ' ' || *end == '\t') ++end;
    // Trailing blanks are allowed but nothing else: "12 " gives 12, "12a" gives kNoIntValue. The
    // limits also catch the extreme values strtol returns on overflow, before the narrowing cast.
    if (*end != 0 || value < -1000000 || value > 1000000) return kNoIntValue;
    return static_cast<int32_t>(value);
}

}  // namespace

const char* const kBaudTexts[kBaudChoices] = {"9600", "19200", "38400", "57600", "115000"};
// Runs parallel to kBaudTexts, and baudIndex_ is a position in these tables: index 1 is "19200"
// with code 2. A new rate needs an entry at the same place in both.
const int32_t kBaudCodes[kBaudChoices] = {1, 2, 3, 4, 5};
const char* const kParityTexts[kParityChoices] = {"None", "Even", "Odd"};
// Parallel to kParityTexts in the same way: index 1 is "Even" with code 16.
const int32_t kParityCodes[kParityChoices] = {0, 16, 32};

ModbusParamMemory& LastModbusParams() {
    // One object for the whole run, handed out by reference, so that a change to it is seen by the
    // next dialog's constructor.
    static ModbusParamMemory memory;
    return memory;
}

SetBaudRate::SetBaudRate(Form* parent, AppMsgLogger* logger, ovNet* net, std::vector<int32_t> addresses)
    : JobDialog(kModbusParamsDialogId, ModbusParamsItemDefs(), parent, logger, net, std::move(addresses),
                {"Could not change the address of dev(%d)", "Modbus parameters not set"}),
      baudIndex_(LastModbusParams().baudIndex),
      parityIndex_(LastModbusParams().parityIndex),
      com2Option_(LastModbusParams().com2Option) {
    // Rows go in by table order, so that the row index reported by ItemChange is also the table
    // index. They are added before the remembered row is selected.
    for (const char* text : kBaudTexts) SetItemText(kBaudId, text, -2);
    SetItemInt(kBaudId, baudIndex_, -1);
    SetItemText(kPortId, "COM1", -2);
    SetItemText(kPortId, "COM2", -2);
    SetItemInt(kPortId, 0, -1);
    for (const char* text : kParityTexts) SetItemText(kParityId, text, -2);
    SetItemInt(kParityId, parityIndex_, -1);
    FillAddressRows("dev(%d)", true);
    currentAddress_ = addresses_.empty() ? 0 : addresses_.front();
    SetItemText(kNewAddressId, "1", -1);
    SetItemInt(kCom2OptionId, com2Option_, -1);
    ShowCurrentAddress();
}

SetBaudRate::~SetBaudRate() {
    // The device job on the wire reads the chosen addresses.
    WaitForWire();
}

void SetBaudRate::ShowCurrentAddress() {
    SetItemInt(kCurrentAddressId, currentAddress_, -1);
    char text[32];
    FormatText(text, sizeof text, "Read(%d)", currentAddress_);
    SetItemText(kReadId, text, -1);
}

bool SetBaudRate::ItemChange(uint32_t id, FormValue& value, int32_t index) {
    switch (id) {
        case kJobAddressListId:
            ChooseSelectedRows(value);
            // The first chosen row becomes the current device; 0 stands for no choice.
            currentAddress_ = chosen_.empty() ? 0 : chosen_.front();
            ShowCurrentAddress();
            break;
        case kCurrentAddressId:
            // Typed text is stored unchecked here; CurrentAddressChosen tests it before a request
            // uses it.
            currentAddress_ = FieldNumber(value.GetText());
            break;
        case kNewAddressId:
            newAddress_ = FieldNumber(value.GetText());
            break;
        case kBaudId:
            // An index outside the table is ignored and the earlier choice kept, so that
            // baudIndex_ stays usable as a table index.
            if (index >= 0 && index < kBaudChoices) baudIndex_ = index;
            break;
        case kPortId:
            portIndex_ = index == 0 ? 0 : 1;
            break;
        case kParityId:
            if (index >= 0 && index < kParityChoices) parityIndex_ = index;
            break;
        default:
            break;
    }
    return true;
}

bool SetBaudRate::ItemSelect(uint32_t id, int32_t index, int32_t state) {
    if (id != kCom2OptionId) return false;
    // Rows 0 to 32 stand for the option value itself, with 0 also used by ShowCom2Option for a
    // value outside 1 to 32.
    if (state != 0 && index >= 0 && index <= 32) com2Option_ = index;
    return true;
}

void SetBaudRate::ItemFocus(uint32_t id, bool gained) {
    if (id == kNewAddressId) newAddressFocused_ = gained;
}

bool SetBaudRate::Action(uint32_t id) {
    // Enter in the new-address field presses the default button: a user there means that address.
    if (id == kApplySettingsId && newAddressFocused_) id = kChangeAddressId;
    switch (id) {
        case 2:
            // The probe's handler returns silently after a stop, so the cancel is logged here. In
            // the kChanging step nothing is said, because the change may already have reached the
            // device and its handler reports the real outcome.
            if (addressChangeStep_ == AddressChangeStep::kProbing) {
                logger_->LogMsg(5, "Change Address cancelled: dev(%d) keeps its address.",
                                addressChangeFrom_);
                // Cleared so that a second cancel does not log the line again.
                addressChangeStep_ = AddressChangeStep::kNone;
            }
            AbortJob();
            break;
        case kApplySettingsId:
            StartDeviceJob(std::make_unique<DeviceJob_SetBaud>(this, portIndex_, baudIndex_, parityIndex_),
                           "Set Device Baud Rate & Parity");
            break;
        case kApplyAddressId:
            // This button starts the COM2 option job for every chosen device; the device address
            // itself is changed under kChangeAddressId.
            StartDeviceJob(std::make_unique<DeviceJob_SetCOM2option>(this, com2Option_),
                           "Set COM2 Address option");
            break;
        case kChangeAddressId:
            ChangeAddress();
            break;
        case kReadId:
            ReadCom2Option();
            break;
        default:
            break;
    }
    return true;
}

void SetBaudRate::StartDeviceJob(std::unique_ptr<DeviceJob> job, const char* caption) {
    // While a job runs, the worker may be using job_ through a raw pointer; replacing it would
    // destroy the object under it.
    if (running_) return;
    job_ = std::move(job);
    StartJob(caption);
}

bool SetBaudRate::CurrentAddressChosen() {
    if (chosen_.empty()) {
        showErrorDialog("Error", "No device is chosen: select the row of the device in the list first.",
                        this);
        return false;
    }
    // The address can be typed by hand, so it is matched against the selected rows: with 3 and 5
    // chosen, a typed 4 is refused.
    if (std::find(chosen_.begin(), chosen_.end(), currentAddress_) == chosen_.end()) {
        showErrorDialog(
            "Error",
            "The address after \"Dev (\" is not one of the chosen devices: select the device's row "
            "in the list.",
            this);
        return false;
    }
    return true;
}

void SetBaudRate::ChangeAddress() {
    if (!CurrentAddressChosen()) return;
    // The broadcast address and the reserved ones above 247 are never a device's address.
    if (newAddress_ < kLowestAddress || newAddress_ > kHighestAddress) {
        showErrorDialog("Error", "Invaid device address.", this);
        return;
    }
    // Holds its own copy of both addresses, so typing in the fields during the probe cannot alter
    // the change. Shared ownership keeps it alive for the worker and the handlers.
    auto change = std::make_shared<AddressChangeAnswer>();
    change->from = currentAddress_;
    change->to = newAddress_;
    // The probe and the change go out one after the other, so that a cancel between them is taken.
    EnableRequestButtons(false);
    // Set before the probe is sent, so that a cancel arriving at once finds the step and the
    // address it has to name.
    addressChangeStep_ = AddressChangeStep::kProbing;
    addressChangeFrom_ = change->from;
    SendOnWire(
        [net = net_, change] {
            // Two devices on one address could no longer be told apart, nor reached.
            DevIdent ident;
            // With both addresses equal the probe is skipped, since the device itself would answer
            // and be mistaken for another one. Only a completed identity scan marks the address as
            // taken.
            change->newAddressTaken =
                change->to != change->from && IdentScan(net, change->to, &ident).code == kRTDone;
        },
        [this, change] {
            if (StopAsked()) return;
            SendAddressChange(change);
        });
}

void SetBaudRate::SendAddressChange(std::shared_ptr<AddressChangeAnswer> change) {
    if (change->newAddressTaken) {
        // Nothing was sent to the device, so the buttons come back and the dialog stays open for
        // another address.
        addressChangeStep_ = AddressChangeStep::kNone;
        EnableRequestButtons(true);
        return ShowAddressChange(*change);
    }
    // From here a cancel no longer claims that the device keeps its address.
    addressChangeStep_ = AddressChangeStep::kChanging;
    // Naming the fields keeps the two addresses, both plain integers, from being swapped
    // unnoticed.
    const DeviceAddressMove move = {.from = change->from, .to = change->to};
    SendOnWire([net = net_, move, change] { change->status = AddressChange(net, move); },
               [this, change] {
                   addressChangeStep_ = AddressChangeStep::kNone;
                   ShowAddressChange(*change);
               });
}

void SetBaudRate::EnableRequestButtons(bool enable) {
    for (uint32_t id : kRequestButtons) EnableItem(id, enable, -1);
}

// Ends an address change in one of three ways: a taken address shows an error and leaves the
// dialog open, while a success or a failure of the change is logged and closes it.
void SetBaudRate::ShowAddressChange(const AddressChangeAnswer& change) {
    if (change.newAddressTaken) {
        char text[160];
        FormatText(text, sizeof text,
                   "A device answers at address (%d): choose an address no device uses. Nothing was changed.",
                   change.to);
        showErrorDialog("Error", text, this);
        return;
    }
    if (change.status.code == kRTDone) {
        logger_->LogMsg(5, "Successfully Changed device address (%d) set to (%d)", change.from, change.to);
    } else {
        char cause[320];
        FormatText(cause, sizeof cause, "new address (%d): %s", change.to,
                   FailureCause(change.status).c_str());
        LogDeviceFailure(change.from, cause);
    }
    Close();
}

void SetBaudRate::ReadCom2Option() {
    if (!CurrentAddressChosen()) return;
    struct Answer {
        StatusText status;
        int32_t value = 0;
    };
    auto answer = std::make_shared<Answer>();
    AskOnWire(
        kRequestButtons,
        [net = net_, address = currentAddress_, answer] {
            answer->status = MBRead(net, address, &answer->value);
        },
        [this, address = currentAddress_, answer] {
            ShowCom2Option(address, answer->status, answer->value);
        });
}

void SetBaudRate::ShowCom2Option(int32_t address, const StatusText& status, int32_t value) {
    if (status.code != kRTDone) {
        char caption[64], text[400];
        FormatText(caption, sizeof caption, "Device(%d) read error", address);
        FormatText(text, sizeof text, "Error %s reading COM2 option register[%d]",
                   FailureCause(status).c_str(), kCom2OptionRegister);
        showErrorDialog(caption, text, this);
        return;
    }
    // A register value of 17 selects row 17, while 40 falls back to row 0. A failed read returns
    // above and leaves the selection as it was.
    com2Option_ = value >= 1 && value <= 32 ? value : 0;
    SetItemInt(kCom2OptionId, com2Option_, -1);
}

void SetBaudRate::OnTimer() {
    // A tick during a request does nothing, so devices are handled strictly one after the other.
    if (!running_ || OnWire()) return;
    const int32_t count = static_cast<int32_t>(chosen_.size());
    // Reached after the last device, and on the first tick when no device is chosen.
    if (index_ >= count) {
        FinishJob();
        return;
    }
    progress_->Progress(index_ + 1, count);
    const int32_t address = chosen_[static_cast<size_t>(index_)];
    // Written by the worker and read by the handler, which share it because this function has
    // returned by then. The raw job pointer stays valid because StartDeviceJob refuses a new job
    // while one runs and the destructor waits for the wire.
    auto done = std::make_shared<bool>(false);
    SendOnWire([job = job_.get(), index = index_, done] { *done = job->Run(index); },
               [this, address, done] { DeviceJobDone(address, *done); });
}

void SetBaudRate::DeviceJobDone(int32_t address, bool done) {
    // Tested before the result, so that a job cut short by the user is not logged as a device
    // failure.
    if (CallCutByStop()) return NoteStoppedDevice(address);
    if (done) {
        logger_->LogMsg(5, "%s on dev(%d)", job_->ResultText(), address);
    } else {
        char line[600];
        FormatText(line, sizeof line, "Could not set %s on dev(%d)%s: %s", job_->Goal(), address,
                   job_->Consequence(), job_->ErrorText());
        LogFailure(line);
    }
    // Moves on after a failure too, so one bad device does not keep the others from being set.
    ++index_;
}

void SetBaudRate::NoteStoppedDevice(int32_t address) {
    // Nothing went out: the device is among those the stop names as not reached.
    const int32_t sent = RequestsSentByCall();
    // index_ stays on this device, so that it counts as not reached.
    if (sent == 0) return;
    // The job sends unlock, write and reset in that order, so the count tells how far it got: 1
    // means only the unlock went out, 2 that the write did as well.
    logger_->LogMsg(5, "Stopped during dev(%d): %s", address,
                    sent == 1
                        ? "its EEPROM was unlocked; the register was not written and the device not reset"
                        : "the register was written, the device not reset: it takes the setting when it "
                          "restarts");
    // This device has its own line now and must not be named again among those not reached.
    ++index_;
}

bool RunSetBaudRate(Form* parent, AppMsgLogger* logger, ovNet* net, const std::vector<int32_t>& addresses) {
    return RunJobDialog<SetBaudRate>(parent, logger, net, addresses);
}
