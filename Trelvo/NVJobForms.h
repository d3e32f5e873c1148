#pragma once
// Reading a device's non-volatile values into the capture file, and writing them back into devices
// that run the same program.

#include <string>
#include <vector>

#include "Trelvo/JobDialog.h"
#include "Trelvo/NVCapture.h"
#include "Trelvo/NVProgramFile.h"

struct DevIdent;

class ReadNVForm : public JobDialog {
public:
    ReadNVForm(Form* parent, AppMsgLogger* logger, ovNet* net, std::vector<int32_t> addresses);

    bool Action(uint32_t id) override;
    bool ItemChange(uint32_t id, FormValue& value, int32_t index) override;
    void OnTimer() override;

private:
    // The device's values read (or why not): into the capture file, and the job ends.
    void SaveCapture(int32_t address, const StatusText& status, const NVCapture& capture);
    // Logs the text, marks the failure and ends the job.
    void Fail(const char* text);

    int32_t selected_ = 0;
};

// True when the read did not fail.
bool RunReadNVForm(Form* parent, AppMsgLogger* logger, ovNet* net, const std::vector<int32_t>& addresses);

class WriteNVForm : public JobDialog {
public:
    WriteNVForm(Form* parent, AppMsgLogger* logger, ovNet* net, const char* programFile,
                std::vector<int32_t> addresses);

    bool Action(uint32_t id) override;
    bool ItemChange(uint32_t id, FormValue& value, int32_t index) override;
    // One request per tick: the identity of the next device, or one value write.
    void OnTimer() override;

    // Reads the program file and the capture file anew and works out the writes; false (logged) when
    // either cannot be used.
    bool LoadCapture();
    const char* ProgramFile() const { return programFile_; }

private:
    // A device's identity is asked first; its program must be the captured one.
    void StartDevice();
    void CheckDevice(const StatusText& status, const DevIdent& ident);
    // One value write per tick.
    void WriteNextValue();
    void ValueWritten(const StatusText& status);
    void EndDevice();
    void BrowseProgramFile();

    NVCapture capture_;
    NVProgram program_;
    char programFile_[256] = {};
    // The next write of the device in progress; -1 between devices.
    int32_t nextWrite_ = -1;
};
