#pragma once
// The child dialogs of the serial port, the Ethernet-to-Modbus gateway and the server gateway: each
// edits the settings of its kind in the comm definition, writing every change at once.

#include <string>
#include <vector>

#include "comm_method_dlgs/CommPortDefDlg.h"
#include "forms/forms_src/Form.h"
#include "project_model/CommPortDef.h"

// Both the form and the child-dialog interface; shared placing and hiding.
class CommDlgBase : public Form, public COMMPortDefDlg {
public:
    CommDlgBase(uint32_t dialogId, const ItemDef* const* itemDefs, int32_t iconId, Form* parentForm,
                COMMPortDefDlgParent* parent);
    void ShowAt(int32_t x, int32_t y, int32_t cx, int32_t cy) override;
    void Hide() override;
    void SetValues(const char*, uint32_t, const char*, const char*, uint8_t) override {}

protected:
    COMMPortDefDlgParent* parent_;
};

inline constexpr uint32_t kSerialPortListId = 1136;
inline constexpr uint32_t kSerialBaudListId = 1017;
inline constexpr uint32_t kSerialParityListId = 1060;

// The baud rates and parities the serial dialog offers, in list order.
inline constexpr uint32_t kSerialBaudRates[] = {9600, 19200, 38400, 57600, 115200};
struct ParityChoice {
    const char* label;
    uint8_t character;
};
inline constexpr ParityChoice kSerialParities[] = {{"None", 'N'}, {"Even", 'E'}, {"Odd", 'O'}};

// The serial ports of this machine: /dev/ttyS*, /dev/ttyUSB*, /dev/ttyACM* and the names under
// /dev/serial/by-id that fit a port name (31 characters), sorted. `devRoot` null: the device folder
// (SetSerialDeviceFolder).
std::vector<std::string> ListSerialPorts(const char* devRoot = nullptr);
// The folder the port list is read from: "/dev", or another one for tests.
void SetSerialDeviceFolder(const std::string& folder);
// A port name that names no port of this machine (the built-in "COM1") becomes the first port it
// lists; a listed or existing one stays, and so does any name when the machine lists none.
void ChooseExistingSerialPort(SerialPortDef* serial);

class CommDlgSerialPort : public CommDlgBase {
public:
    CommDlgSerialPort(Form* parentForm, COMMPortDefDlgParent* parent);
    void SetCommDef(CommDef* def) override;
    bool ItemChange(uint32_t id, FormValue& value, int32_t index) override;
    // Opening the port list lists the ports anew: an adapter plugged in meanwhile is there.
    bool Action(uint32_t id) override;

private:
    // The ports of this machine, the stored one among them, and the stored one chosen.
    void FillPortList();

    SerialPortDef* settings_ = nullptr;
};

inline constexpr uint32_t kGatewayHostId = 1002;
inline constexpr uint32_t kGatewayPortId = 1196;
inline constexpr uint32_t kServerUserId = 1030;
inline constexpr uint32_t kServerPasswordId = 1401;
inline constexpr uint32_t kServerNetworkId = 1036;

class CommDlgMBGateway : public CommDlgBase {
public:
    CommDlgMBGateway(Form* parentForm, COMMPortDefDlgParent* parent);
    void SetCommDef(CommDef* def) override;
    bool ItemChange(uint32_t id, FormValue& value, int32_t index) override;

private:
    MBGatewayDef* settings_ = nullptr;
};

class CommDlgServerGateway : public CommDlgBase {
public:
    CommDlgServerGateway(Form* parentForm, COMMPortDefDlgParent* parent);
    void SetCommDef(CommDef* def) override;
    bool ItemChange(uint32_t id, FormValue& value, int32_t index) override;

private:
    ServerGatewayDef* settings_ = nullptr;
};
