/*
 * Runs an identity scan over a list of addresses, one request at a time, and writes one result
 * line per address. A timer tick starts ScanDevice, which hands the request to a worker; its
 * answer comes back to ShowResult, which logs it and moves index_ on for the next tick. index_ is
 * the first address not yet dealt with, so a stop can name everything from there on as not
 * scanned.
 */
#include "Trelvo/ScanningForm.h"

#include <memory>
#include <string>

#include "Trelvo/MainTemplates.h"
#include "Trelvo/ProgressForm.h"
#include "device_access/AddressList.h"
#include "device_access/DeviceProtocol.h"
#include "device_access/HwCodeTable.h"
#include "tools/tools_src/PeerText.h"
#include "tools/tools_src/TextBasics.h"

// The comma expression registers the templates before the base class is given the dialog id.
ScanningForm::ScanningForm(Form* parent, AppMsgLogger* logger, ovNet* net, const char* addressText,
                           std::vector<int32_t> addresses)
    : Form((RegisterUploadTemplates(), kScanningDialogId), nullptr, parent, true),
      logger_(logger),
      net_(net),
      addresses_(std::move(addresses)) {
    CopyText(addressText_, addressText);
}

ScanningForm::~ScanningForm() {
    // The worker uses net_ through a raw pointer, so its call must have returned before the line
    // is closed.
    wire_.WaitForReturn();
    net_.Close();
}

bool ScanningForm::Action(uint32_t id) {
    if (id != 2) return true;
    net_.Stop();
    // With a request on the wire, its completion handler names the remaining addresses instead, so
    // they are logged once.
    if (!wire_.Busy()) LogNotScanned();
    StopNowOrAfterTheAnswer(*this, wire_, &stopAsked_);
    return true;
}

void ScanningForm::LogNotScanned() {
    // A stop after the last address has nothing to name. With addresses 3, 4, 5 and index_ 1, the
    // line lists 4 and 5.
    if (index_ >= static_cast<int32_t>(addresses_.size())) return;
    const std::vector<int32_t> left(addresses_.begin() + index_, addresses_.end());
    logger_->LogMsg(5, "Scan stopped before Device %s: not scanned", AddressListText(left).c_str());
}

void ScanningForm::OnTimer() {
    if (wire_.Busy()) return;
    if (index_ >= static_cast<int32_t>(addresses_.size())) {
        Close();
        return;
    }
    ScanDevice();
}

void FormatScanLine(char* line, size_t size, int32_t address, const StatusText& status,
                    const DevIdent& ident) {
    if (status.code != kRTDone) {
        FormatText(line, size, "Device(%d) not identified: %s", address, FailureCause(status).c_str());
        return;
    }
    const std::string program = PeerText(ident.programName, sizeof ident.programName);
    // The version is printed as one number: major 2 and minor 7 give 2 * 100 + 7, shown as V207.
    FormatText(line, size, "Device(%d) \t%s-V%d \tProg:%s \tS/N:%u", address,
               DeviceTypeName(ident.hardwareCode), ident.versionMajor * 100 + ident.versionMinor,
               program.c_str(), ident.serialNumber);
}

void ScanningForm::ScanDevice() {
    const int32_t count = static_cast<int32_t>(addresses_.size());
    const int32_t address = addresses_[index_];
    char status[256];
    FormatText(status, sizeof status, "Scanning device(%d)   %d of %d ...", address, index_ + 1, count);
    SetItemText(1196, status, -1);
    // The share counts finished devices, while the text counts the current one: the second of four
    // reads "2 of 4" at 25 percent.
    float share = static_cast<float>(index_) / static_cast<float>(count) * 100.0f;
    SetItemFloat(1003, static_cast<double>(static_cast<int32_t>(share)), -1);

    struct Answer {
        StatusText status;
        DevIdent ident;
    };
    auto answer = std::make_shared<Answer>();
    // A count that grows during the call means that this request was held back; a stop after it
    // went out leaves the count alone and the answer is still shown.
    const int32_t keptBackBefore = net_.RequestsKeptBack();
    wire_.Start([net = &net_, address, answer] { answer->status = IdentScan(net, address, &answer->ident); },
                [this, address, answer, keptBackBefore] {
                    // Stopped before the request went out: the address is named as not scanned.
                    if (net_.RequestsKeptBack() > keptBackBefore) {
                        LogNotScanned();
                        Close();
                        return;
                    }
                    ShowResult(address, answer->status, answer->ident);
                });
}

void ScanningForm::ShowResult(int32_t address, const StatusText& status, const DevIdent& ident) {
    FormatScanLine(line_, sizeof line_, address, status, ident);
    if (!stopAsked_) SetItemText(1196, line_, -1);
    logger_->LogMsg(5, "%s", line_);
    // Counted before the stop is handled, so that the device that just answered is not listed as
    // not scanned.
    ++index_;
    if (!stopAsked_) return;
    LogNotScanned();
    Close();
}
