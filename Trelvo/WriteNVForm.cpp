/*
 * Runs the dialog job that writes captured non-volatile values to the chosen devices, one small
 * step per timer tick. For each device it reads the program file in pieces, loads the capture,
 * builds the list of writes, asks the device for its identity and then sends the values one at a
 * time. Two members steer the ticks: index_ is the position in chosen_, and nextWrite_ is the next
 * entry of program_.writes, or negative while no device is being written. Each reply moves these
 * on, and the next tick goes by them.
 */
#include <cstring>
#include <memory>

#include "Trelvo/JobTemplates.h"
#include "Trelvo/NVJobForms.h"
#include "device_access/DeviceProtocol.h"
#include "tools/tools_src/PathParts.h"
#include "tools/tools_src/TextBasics.h"

namespace {

constexpr uint32_t kWriteStartId = 1112;
constexpr uint32_t kProgramFileId = 1407;
constexpr uint32_t kBrowseId = 1406;
// The program file is read a piece a tick; the largest file takes a few ticks.
constexpr int64_t kProgramPieceBytes = 64 * 1024;

// Compares modulo 2^32, so -1 equals 4294967295 and 0x100000005 equals 5; the upper halves never
// cause a mismatch.
bool SameLow32(int64_t a, int64_t b) {
    return static_cast<uint32_t>(a) == static_cast<uint32_t>(b);
}

}  // namespace

WriteNVForm::WriteNVForm(Form* parent, AppMsgLogger* logger, ovNet* net, const char* programFile,
                         std::vector<int32_t> addresses)
    : JobDialog(kWriteNVDialogId, nullptr, parent, logger, net, std::move(addresses),
                {"Could not write NV to dev(%d)", "NV not written"}) {
    CopyText(programFile_, programFile);
    SetItemText(kProgramFileId, programFile_, -1);
    FillAddressRows("dev(%d)", true);
}

bool WriteNVForm::ItemChange(uint32_t id, FormValue& value, int32_t) {
    if (id == kJobAddressListId) {
        ChooseSelectedRows(value);
        return true;
    }
    // The path is kept as entered and is not tested until StartProgramRead opens it.
    if (id == kProgramFileId) {
        CopyText(programFile_, value.GetText());
        return true;
    }
    return false;
}

bool WriteNVForm::Action(uint32_t id) {
    switch (id) {
        case kWriteStartId:
            StartJob("Write Non-Volatiles");
            break;
        case 2:
            programReader_.reset();  // a read of the program file ends here
            // Must come before AbortJob, as NoteStoppedDevice does nothing once running_ is
            // cleared. With a call on the wire, the note is left to ValueWritten, which still
            // needs index_ and nextWrite_ as they are.
            if (!OnWire()) NoteStoppedDevice();
            AbortJob();
            break;
        case kBrowseId:
            BrowseProgramFile();
            break;
        default:
            break;
    }
    return true;
}

void WriteNVForm::BrowseProgramFile() {
    PathParts parts(programFile_, 0);
    char chosen[256] = {};
    parts.Compose(PathParts::kFileName | PathParts::kExtension, chosen, sizeof chosen);
    std::string folder = parts.ComposeText(PathParts::kDrive | PathParts::kDirectory);
    // A cancelled dialog leaves programFile_ and the shown text as they were.
    if (!OpenFileDialog(chosen, "Program Files (*.TXT)\0*.txt\0\0", folder.empty() ? nullptr : folder.c_str(),
                        false))
        return;
    CopyText(programFile_, chosen);
    SetItemText(kProgramFileId, programFile_, -1);
}

// Does the whole load in one call, without waiting for ticks. ReadPiece returns true when there is
// nothing more to read, after an error too, so FinishLoad has to look at the error.
bool WriteNVForm::LoadCapture() {
    if (!StartProgramRead()) return false;
    while (!programReader_->ReadPiece(kNVProgramFileLimit)) {
    }
    return FinishLoad();
}

// On true, programReader_ holds an open reader; on false it is null and the reason has been
// logged.
bool WriteNVForm::StartProgramRead() {
    char blank[256];
    // The blank test trims a copy, so that programFile_ keeps its text unchanged.
    CopyText(blank, programFile_);
    if (*TrimText(blank, nullptr) == 0) {
        logger_->LogMsg(0, "No valid hex file selected.");
        return false;
    }
    programReader_ = std::make_unique<NVProgramImageReader>();
    if (programReader_->Open(programFile_)) return true;
    // Two failures are told apart: a file that did not open, and one that opened but was refused,
    // for which the reader has an error text.
    if (!programReader_->Opened()) {
        logger_->LogMsg(0, "Can't read OV program file %s", programFile_);
    } else {
        logger_->LogMsg(0, "Can't use OV program file %s: %s; choose the program file as it was written.",
                        programFile_, programReader_->Error().c_str());
    }
    programReader_.reset();
    return false;
}

bool WriteNVForm::FinishLoad() {
    // Taking the reader out of the member leaves programReader_ null on every return, which makes
    // StartDevice open the file anew for the next device.
    const std::unique_ptr<NVProgramImageReader> reader = std::move(programReader_);
    std::string error = reader->Error();
    if (!error.empty()) {
        logger_->LogMsg(0, "Can't use OV program file %s: %s; choose the program file as it was written.",
                        programFile_, error.c_str());
        return false;
    }
    switch (LoadNVCapture(&capture_, &error)) {
        case NVCaptureLoad::kCannotOpen:
            if (!error.empty())
                logger_->LogMsg(0,
                                "rawNVbuf File Error: %s; it is not used. Remove it and read the "
                                "non-volatiles again.",
                                error.c_str());
            else
                logger_->LogMsg(0, "rawNVbuf File Error");
            return false;
        case NVCaptureLoad::kDamaged:
            logger_->LogMsg(0, "rawNVbuf File Error: %s; read the non-volatiles again.", error.c_str());
            return false;
        case NVCaptureLoad::kLoaded:
            break;
    }
    // Tested after the capture, so trouble with the capture is reported before an empty program
    // image.
    if (reader->Image().empty()) {
        logger_->LogMsg(0, "Can't read OV program file %s", programFile_);
        return false;
    }
    if (!BuildNVWrites(reader->Image(), capture_, &program_, &error)) {
        logger_->LogMsg(0, "Can't use OV program file %s with the captured NV's: %s", programFile_,
                        error.c_str());
        return false;
    }
    return true;
}

// Starts at most one step per tick and none while a call is on the wire. With two devices of three
// values, the third good reply sets nextWrite_ to -1 and index_ to 1, so the next tick starts the
// second device; once index_ is 2, the job finishes.
void WriteNVForm::OnTimer() {
    if (!running_ || OnWire()) return;
    if (nextWrite_ >= 0) return WriteNextValue();
    if (index_ >= static_cast<int32_t>(chosen_.size())) return FinishJob();
    StartDevice();
}

void WriteNVForm::StartDevice() {
    // The files are read anew for each device, the program file a piece a tick: a stop between two
    // pieces ends the job, and the window is alive meanwhile.
    const bool usable = programReader_ || StartProgramRead();
    // An unfinished read returns with programReader_ kept, and the next tick goes on from there. A
    // 150 KB file needs at least three ticks at 64 KB a piece.
    if (usable && !programReader_->ReadPiece(kProgramPieceBytes)) return;
    if (!usable || !FinishLoad()) {
        // Without usable files no device can be written: the job ends here.
        error_ = 1;
        LogDevicesNotReached("Ended");
        running_ = 0;
        Close();
        return;
    }
    const int32_t address = chosen_[static_cast<size_t>(index_)];
    struct Answer {
        StatusText status;
        DevIdent ident;
    };
    // Shared by both lambdas, since the answer must outlive this function. The sending lambda
    // holds only copies and touches no member of the form.
    auto answer = std::make_shared<Answer>();
    SendOnWire([net = net_, address, answer] { answer->status = IdentScan(net, address, &answer->ident); },
               [this, address, answer] {
                   // Stopped before the identity went out: the device is named as not written.
                   if (CallStoppedUnsent()) return;
                   CheckDevice(address, answer->status, answer->ident);
               });
}

// The capture must match both the program file and the device before anything is written. A failed
// check passes over this device only: nextWrite_ stays negative and index_ moves on.
void WriteNVForm::CheckDevice(int32_t address, const StatusText& status, const DevIdent& ident) {
    if (status.code != kRTDone) {
        LogDeviceFailure(address, "nothing written, identity request: " + FailureCause(status));
    } else if (!SameLow32(capture_.programId, program_.programId)) {
        LogMismatch("Captured NV's do not match selected program file", address);
    } else if (!SameLow32(capture_.programId, ident.programId)) {
        LogMismatch(" Captured NV's do not match device's program", address);
    } else {
        progress_->Progress(0, static_cast<int32_t>(program_.writes.size()));
        nextWrite_ = 0;
        // With no writes there would be no reply to end the device, and WriteNextValue would index
        // an empty list. EndDevice advances index_ itself, hence the return before the increment
        // below.
        if (program_.writes.empty()) EndDevice();
        return;
    }
    ++index_;
}

void WriteNVForm::LogMismatch(const char* mismatch, int32_t address) {
    char line[200];
    FormatText(line, sizeof line, "%s: nothing written to dev(%d)", mismatch, address);
    LogFailure(line);
}

// Leaves nextWrite_ alone: ValueWritten advances it only after a good reply, so until then it
// names the value in flight.
void WriteNVForm::WriteNextValue() {
    const int32_t address = chosen_[static_cast<size_t>(index_)];
    const NVWrite& write = program_.writes[static_cast<size_t>(nextWrite_)];
    auto status = std::make_shared<StatusText>();
    SendOnWire([net = net_, address, block = write.blockIndex, value = write.value,
                status] { *status = SetValue(net, address, block, value); },
               [this, status] { ValueWritten(*status); });
}

void WriteNVForm::ValueWritten(const StatusText& status) {
    if (CallStoppedUnsent()) return NoteStoppedDevice();
    const int32_t address = chosen_[static_cast<size_t>(index_)];
    const int32_t count = static_cast<int32_t>(program_.writes.size());
    if (status.code != kRTDone) {
        char text[600];
        // nextWrite_ serves as both count and index: if it is 4 of 10, four values were written
        // and the fifth, writes[4], failed.
        FormatText(text, sizeof text, "%d of %d values written, the write to block %d failed: %s", nextWrite_,
                   count, static_cast<int>(program_.writes[static_cast<size_t>(nextWrite_)].blockIndex),
                   FailureCause(status).c_str());
        LogDeviceFailure(address, text);
        nextWrite_ = -1;
        ++index_;
        return;
    }
    ++nextWrite_;
    progress_->Progress(nextWrite_, count);
    // Tested before the stop, so a stop asked during the last write still reports the device as
    // fully written.
    if (nextWrite_ == count) return EndDevice();
    if (StopAsked()) NoteStoppedDevice();
}

void WriteNVForm::NoteStoppedDevice() {
    // Setting nextWrite_ to -1 below makes a second call do nothing, so a device is noted and
    // passed over once.
    if (!running_ || nextWrite_ < 0) return;
    // The device keeps what was written so far; the stop names the devices after it.
    logger_->LogMsg(5, "Stopped during dev(%d): %d of %d values written, the others not",
                    chosen_[static_cast<size_t>(index_)], nextWrite_,
                    static_cast<int32_t>(program_.writes.size()));
    nextWrite_ = -1;
    ++index_;
}

void WriteNVForm::EndDevice() {
    // Logged before index_ moves, while it still points at the device just finished.
    logger_->LogMsg(5, "Successfully Wrote NV on dev(%d)", chosen_[static_cast<size_t>(index_)]);
    nextWrite_ = -1;
    ++index_;
}
