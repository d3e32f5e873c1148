#pragma once
// The scan job's dialog: one identity request per address and 50 ms tick, one line per address.
// The request waits on a worker thread, so that the dialog keeps painting and "Stop" is taken while
// a device is being waited for; the requests leave through the dialog's own line, which sends nothing
// after "Stop".

#include <vector>

#include "Trelvo/AppMsgLogger.h"
#include "device_access/StoppableNet.h"
#include "device_access/ovNet.h"
#include "forms/forms_src/BackgroundCall.h"
#include "forms/forms_src/Form.h"
#include "tools/tools_src/StatusText.h"

struct DevIdent;

class ScanningForm : public Form, public ErrorHandler {
public:
    ScanningForm(Form* parent, AppMsgLogger* logger, ovNet* net, const char* addressText,
                 std::vector<int32_t> addresses);
    // Closes the transport; the next request opens it again.
    ~ScanningForm() override;

    // "Stop": the address on the wire is answered (or times out) and written; no further one is scanned.
    bool Action(uint32_t id) override;
    void OnTimer() override;
    // Sends the identity request of the next address.
    void ScanDevice();

    const char* Line() const { return line_; }

private:
    // The line of the address just asked.
    void ShowResult(int32_t address, const StatusText& status, const DevIdent& ident);
    // A stop before the last address: the addresses not reached.
    void LogNotScanned();

    AppMsgLogger* logger_;
    // Every identity request goes through it; it outlives the worker (the wire goes first).
    StoppableNet net_;
    char addressText_[256] = {};
    int32_t index_ = 0;
    std::vector<int32_t> addresses_;
    char line_[256] = {};
    BackgroundCall wire_;
    bool stopAsked_ = false;
};

// The result line of one identity request: "Device(%d) \t%s-V%d \tProg:%s \tS/N:%u" on success,
// "Device(%d) not identified: %s" with what went wrong, in words, on failure.
void FormatScanLine(char* line, size_t size, int32_t address, const StatusText& status,
                    const DevIdent& ident);
