#pragma once
// The per-device step of the Modbus-parameter job: unlock the device's EEPROM, write one holding
// register, reset the device. Each request's reply is checked, not only its delivery; a failure says
// which step failed, why, and what the device holds then.

#include <cstdint>
#include <string>

#include "device_access/ovNet.h"
#include "tools/tools_src/StatusText.h"

class SetBaudRate;

// The one-byte argument of the EEPROM unlock request: registry value "EEPROMUnlock" under
// SOFTWARE\Quendrix\Ovelta\LocalComm (decimal or 0x hex, 0 to 255), else 0x5A.
uint8_t EEPROMUnlockKey();

class DeviceJob : public ErrorHandler {
public:
    explicit DeviceJob(SetBaudRate* dialog) : dialog_(dialog) {}
    virtual ~DeviceJob() = default;
    // Runs the job on the chosen address at `index`; false with the step's text in ErrorText().
    virtual bool Run(int32_t index) = 0;
    const char* ResultText() const { return resultText_; }
    // What the job sets, for a line that says it was not set: "the baudrate(19200) parity(Even)".
    const char* Goal() const { return goal_; }
    // After a failed run, what the device holds then, to follow the goal (", nothing was written"); ""
    // when it is not known.
    const char* Consequence() const { return consequence_; }

    bool UnlockEEPROM(int32_t address);
    bool WriteRegister(int32_t address, int32_t reg, int32_t value);
    bool ResetDevice(int32_t address);

protected:
    // The three steps with `reg` and `value`, for the address at `index`.
    bool UnlockWriteReset(int32_t index, int32_t reg, int32_t value);

    SetBaudRate* dialog_;
    char resultText_[256] = {};
    char goal_[96] = {};
    char consequence_[128] = {};
};

class DeviceJob_SetBaud : public DeviceJob {
public:
    DeviceJob_SetBaud(SetBaudRate* dialog, int32_t portIndex, int32_t baudIndex, int32_t parityIndex);
    bool Run(int32_t index) override;

private:
    int32_t register_;
    int32_t baudIndex_;
    int32_t baudCode_;
    int32_t parityIndex_;
    int32_t parityCode_;
};

class DeviceJob_SetCOM2option : public DeviceJob {
public:
    DeviceJob_SetCOM2option(SetBaudRate* dialog, int32_t option);
    bool Run(int32_t index) override;

private:
    int32_t option_;
    int32_t value_;
};
