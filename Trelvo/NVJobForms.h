#pragma once
// Reading a device's non-volatile values into the capture file, and writing them back into devices
// that run the same program.

#include <memory>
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
    // The identity answered: the values are read next.
    void ReadValues(int32_t address, std::shared_ptr<NVCapture> capture);
    // The device's values read: into the capture file, and the job ends.
    void SaveCapture(int32_t address, const NVCapture& capture);
    // "Stop" during the value read: how far it came, and that the capture file is unchanged.
    void NoteStoppedRead(int32_t address, const StatusText& status);
    // The `request` failed: logged with the device, and the job ends.
    void Fail(int32_t address, const char* request, const StatusText& status);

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
    // Opens the program file for the read; false (logged) when it cannot be used.
    bool StartProgramRead();
    // The program file read: the capture file and the writes; false (logged) when either cannot be used.
    bool FinishLoad();
    // The files are read first, then the device's identity is asked; its program must be the captured one.
    void StartDevice();
    void CheckDevice(int32_t address, const StatusText& status, const DevIdent& ident);
    // Capture, program file and device do not run the same program: the device is not written.
    void LogMismatch(const char* mismatch, int32_t address);
    // One value write per tick.
    void WriteNextValue();
    void ValueWritten(const StatusText& status);
    void EndDevice();
    // A stop between two value writes of a device: says how far the device got.
    void NoteStoppedDevice();
    void BrowseProgramFile();

    // The program file being read for the next device; null between the reads.
    std::unique_ptr<NVProgramImageReader> programReader_;
    NVCapture capture_;
    NVProgram program_;
    char programFile_[256] = {};
    // The next write of the device in progress; -1 between devices.
    int32_t nextWrite_ = -1;
};
