#pragma once
// The Modbus parameter job: baud rate and parity of a device's first or second port and the address
// of its second port, written to every chosen device; the address change and the reading of the
// second-port option act at once on the one device shown.

#include <memory>
#include <vector>

#include "Trelvo/DeviceJob.h"
#include "Trelvo/JobDialog.h"

// The choices of the last job that completed, for the whole run of the program.
struct ModbusParamMemory {
    int32_t baudIndex = 1;
    int32_t parityIndex = 0;
    int32_t com2Option = 0;
};
ModbusParamMemory& LastModbusParams();

inline constexpr int32_t kBaudChoices = 5;
inline constexpr int32_t kParityChoices = 3;
extern const char* const kBaudTexts[kBaudChoices];
extern const int32_t kBaudCodes[kBaudChoices];
extern const char* const kParityTexts[kParityChoices];
extern const int32_t kParityCodes[kParityChoices];

class SetBaudRate : public JobDialog {
public:
    SetBaudRate(Form* parent, AppMsgLogger* logger, ovNet* net, std::vector<int32_t> addresses);
    ~SetBaudRate() override;

    bool Action(uint32_t id) override;
    bool ItemChange(uint32_t id, FormValue& value, int32_t index) override;
    bool ItemSelect(uint32_t id, int32_t index, int32_t state) override;
    void ItemFocus(uint32_t id, bool gained) override;
    void OnTimer() override;

    ovNet* Net() const { return net_; }
    int32_t ChosenAddress(int32_t index) const { return chosen_[static_cast<size_t>(index)]; }

private:
    void ShowCurrentAddress();
    // False, with the reason shown, when the current address is not one of the chosen devices.
    bool CurrentAddressChosen();
    // "Change Address": whether another device answers at the new address, and the status of the
    // change when none does.
    struct AddressChangeAnswer {
        int32_t from = 0, to = 0;
        bool newAddressTaken = false;
        StatusText status;
    };
    void ChangeAddress();
    void SendAddressChange(std::shared_ptr<AddressChangeAnswer> change);
    void ShowAddressChange(const AddressChangeAnswer& change);
    void EnableRequestButtons(bool enable);
    void ReadCom2Option();
    void ShowCom2Option(int32_t address, const StatusText& status, int32_t value);
    void StartDeviceJob(std::unique_ptr<DeviceJob> job, const char* caption);
    // A device's unlock, write and reset returned: logged; a stop among them says what went out.
    void DeviceJobDone(int32_t address, bool done);
    void NoteStoppedDevice(int32_t address);

    int32_t portIndex_ = 0;
    int32_t baudIndex_;
    int32_t parityIndex_;
    // Edit 1005; 0 while no device is chosen.
    int32_t currentAddress_ = 0;
    // Edit 1006; kNoIntValue for a field that holds no number.
    int32_t newAddress_ = 1;
    int32_t com2Option_;
    std::unique_ptr<DeviceJob> job_;
    // Enter in the new-address field means that address, not the settings of every chosen device.
    bool newAddressFocused_ = false;
    // A cancel while the new address is probed keeps the device where it is; once the change is on
    // the wire, its outcome is logged before the dialog closes.
    enum class AddressChangeStep { kNone, kProbing, kChanging };
    AddressChangeStep addressChangeStep_ = AddressChangeStep::kNone;
    int32_t addressChangeFrom_ = 0;
};

// True when no device failed.
bool RunSetBaudRate(Form* parent, AppMsgLogger* logger, ovNet* net, const std::vector<int32_t>& addresses);
