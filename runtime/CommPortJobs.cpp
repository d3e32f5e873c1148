/*
 * Runs a program upload or a firmware flash in small steps, so that a long transfer shares the
 * line with the port's other work. A start request prepares the data and raises a running flag;
 * the scanner then calls UploadStep or FlashStep, each call advancing the job by at most one
 * block. Steps queue their reports, and DeliverReports later passes them to the monitors. Success,
 * failure, cancel and port stop all finish in EndJob, which frees the port for the next job.
 */
#include "runtime/CommPortJobs.h"

#include <cstdarg>
#include <cstdio>

#include "runtime/CommPortCore.h"
#include "tools/tools_src/RTStatus.h"

StatusText CommPortJobs::StartUpload(int32_t address, AsyncProgressMonitor* monitor, HwProgBuf* program) {
    std::lock_guard<std::mutex> hold(lock_);
    // Either job blocks both starts, since the two share one cancel flag and EndJob clears both
    // running flags.
    if (Running()) return StatusText(kRTJobRunning, "%s", "Device upload already in progress.");
    int32_t pages = 0;
    StatusText prepared = uploader_.Prepare(address, program, &pages);
    if (prepared.code != kRTDone) return prepared;
    upload_ = Job{monitor, pages, 0};
    // Raised last: the scanner tests this flag without the lock, so the job must be complete by
    // the time it reads true.
    uploadRunning_ = true;
    return prepared;
}

StatusText CommPortJobs::StartFlash(int32_t address, AsyncProgressMonitor* monitor, const uint8_t* image,
                                    int32_t length) {
    std::lock_guard<std::mutex> hold(lock_);
    if (Running()) return StatusText(kRTJobRunning, "%s", "Device flashing already in progress.");
    int32_t blocks = 0;
    // A negative length is passed on as 0; a plain cast would turn -1 into 4294967295.
    StatusText loaded =
        flasher_.LoadImage(address, image, length < 0 ? 0u : static_cast<uint32_t>(length), &blocks);
    if (loaded.code != kRTDone) return loaded;
    flash_ = Job{monitor, blocks, 0};
    // A job cancelled between retries leaves its count behind, which must not shorten the attempts
    // of this one.
    flashRetries_ = 0;
    flashRunning_ = true;
    return loaded;
}

StatusText CommPortJobs::Cancel() {
    std::lock_guard<std::mutex> hold(lock_);
    if (Running()) cancelRequested_ = true;
    return RTDone();
}

// With 3 pages, the calls at index 0, 1 and 2 each send one page and the call at index 3 finishes
// the upload. A true answer asks for another call in this cycle; false means the job ended or the
// cycle has had its share.
bool CommPortJobs::UploadStep(ovCommNet* net, std::mutex& commLock, const DeviceFinder& findDevice) {
    if (!uploadRunning_.load()) return false;
    CommLockHold hold(commLock);
    const int32_t address = uploader_.Address();
    if (EndedBeforeStep(net, upload_, "Program upload", address)) return false;
    if (upload_.blockIndex == 0) {
        // Asked before the device is marked busy: the proxy lets only program pages through then.
        StatusText check = uploader_.CheckDevice(net);
        if (check.code != kRTDone) {
            QueueError(upload_, "%s Dev(%d) was not uploaded and keeps its program.", check.text, address);
            EndJob(net);
            return false;
        }
    }
    net->SetBusyAddress(address);
    if (upload_.blockIndex == 0) PostMsg(8, "START UPLOAD");
    if (upload_.blockIndex == upload_.blockCount) {
        // The busy mark is lifted before finishing, because the proxy passes only program pages to
        // a busy device. A failed finish is repeated once before the upload is reported as failed.
        net->SetBusyAddress(ovCommNet::kNoBusyAddress);
        StatusText finished = uploader_.Finish(net);
        if (finished.code != kRTDone) finished = uploader_.Finish(net);
        if (finished.code != kRTDone) {
            QueueError(upload_, "%s after the last page: Dev(%d) did not confirm its new program.",
                       finished.text, address);
            EndJob(net);
            return false;
        }
        Queue(Report::kDone, upload_);
        DevRT* device = findDevice(address);
        // The status is reset only if the port's device definition carries the id of the program
        // just sent. This runs before EndJob, after which a new start may prepare the uploader for
        // another program.
        if (device && device->GetIds().second == static_cast<uint64_t>(uploader_.ProgramId()))
            device->ResetStatus();
        PostMsg(8, "DONE UPLOAD");
        EndJob(net);
        return false;
    }
    StatusText sent = uploader_.SendBlock(net, upload_.blockIndex);
    // A failed page ends the upload at once; unlike flash blocks, pages are not retried here.
    if (sent.code != kRTDone) {
        if (upload_.blockIndex == 0)
            QueueError(upload_, "Error:%s, Sending Program Page 1 of %d: Dev(%d) was not uploaded.",
                       sent.text, upload_.blockCount, address);
        else
            QueueError(
                upload_,
                "Error:%s, Sending Program Page %d of %d: Dev(%d) now holds an incomplete program: upload "
                "it again.",
                sent.text, upload_.blockIndex + 1, upload_.blockCount, address);
        EndJob(net);
        return false;
    }
    ++upload_.blockIndex;
    Queue(Report::kProgress, upload_);
    // The index already counts the page just sent: 19 answers true, 20 answers false and leaves
    // the rest to the next cycle.
    return upload_.blockIndex % kBlocksPerCycle != 0;
}

bool CommPortJobs::FlashStep(ovCommNet* net, std::mutex& commLock) {
    if (!flashRunning_.load()) return false;
    CommLockHold hold(commLock);
    const int32_t address = flasher_.Address();
    if (EndedBeforeStep(net, flash_, "Firmware flash", address)) return false;
    net->SetBusyAddress(address);
    // The erase takes a step of its own and leaves the index at 0. Answering false ends the cycle,
    // so the scanner can take the pause before the first block is sent.
    if (flash_.blockIndex == 0 && !flasher_.Erased()) {
        PostMsg(8, "START Flash dev(%d)", address);
        // The device clears its flash next: the pause runs on the scanner without the comm lock.
        const StatusText erased = flasher_.Erase(net->Behind());
        if (erased.code == kRTDone) {
            erasePauseMs_ = kFlashErasePauseMs;
            return false;
        }
        QueueError(flash_, "%s: Dev(%d) did not enter programming or was not erased; it keeps its firmware.",
                   erased.text, address);
        EndJob(net);
        return false;
    }
    // The boot loader is spoken to directly: the proxy would refuse everything but program pages.
    StatusText result = flasher_.FlashBlock(net->Behind(), flash_.blockIndex);
    // The index one past the last block stands for the finishing step, which goes through
    // FlashBlock and is retried like a block.
    const bool finishing = flash_.blockIndex == flash_.blockCount;
    if (result.code == kRTDone) {
        flashRetries_ = 0;
        if (finishing) {
            Queue(Report::kDone, flash_);
            PostMsg(8, "DONE Flash");
            EndJob(net);
            return false;
        }
        ++flash_.blockIndex;
        Queue(Report::kProgress, flash_);
        return flash_.blockIndex % kBlocksPerCycle != 0;
    }
    // Counts failures in a row, as a success sets it back to 0. Below the limit the index stays
    // put and false is answered, so the same block is tried again in a later cycle; the fifth
    // failure ends the flash.
    ++flashRetries_;
    if (flash_.blockIndex == 0) {
        QueueError(flash_, "%s: Dev(%d) did not enter programming or was not erased; it keeps its firmware.",
                   result.text, address);
        EndJob(net);
    } else if (flashRetries_ >= kFlashAttempts) {
        if (finishing)
            QueueError(
                flash_,
                "%s: finishing the firmware flash of Dev(%d) failed %d times; the device may still be in "
                "its boot loader: flash it again.",
                result.text, address, kFlashAttempts);
        else
            QueueError(
                flash_,
                "%s: block %d of %d failed %d times; Dev(%d) holds incomplete firmware: flash it again.",
                result.text, flash_.blockIndex + 1, flash_.blockCount, kFlashAttempts, address);
        EndJob(net);
    }
    return false;
}

bool CommPortJobs::EndedBeforeStep(ovCommNet* net, const Job& job, const char* jobName, int32_t address) {
    // The cancel is tested first, so a cancelled job on a port without a line is still reported as
    // cancelled.
    if (cancelRequested_.load()) {
        ReportCancel();
    } else if (!net) {
        QueueError(job, "%s of Dev(%d) ended: the port has no line to send on.", jobName, address);
    } else {
        return false;
    }
    EndJob(net);
    return true;
}

void CommPortJobs::ReportCancel() {
    if (uploadRunning_.load()) {
        const int32_t address = uploader_.Address();
        // The index equals the number of pages already sent, so it can be printed as the last page
        // without adding 1.
        if (upload_.blockIndex == 0)
            QueueError(upload_,
                       "Program upload to Dev(%d) cancelled before any page was sent: it keeps its program.",
                       address);
        else
            QueueError(
                upload_,
                "Program upload to Dev(%d) cancelled after page %d of %d: the device now holds an incomplete "
                "program: upload it again.",
                address, upload_.blockIndex, upload_.blockCount);
    }
    if (flashRunning_.load()) {
        const int32_t address = flasher_.Address();
        if (flash_.blockIndex == 0)
            QueueError(
                flash_,
                "Firmware flash of Dev(%d) cancelled before the device was erased: it keeps its firmware.",
                address);
        else
            QueueError(
                flash_,
                "Firmware flash of Dev(%d) cancelled after block %d of %d: the device holds incomplete "
                "firmware: flash it again.",
                address, flash_.blockIndex, flash_.blockCount);
    }
}

void CommPortJobs::Abandon(const char* commName) {
    std::unique_lock<std::mutex> hold(lock_);
    if (!Running()) return;
    // Released before reporting, because Queue and EndJob take the same non-recursive lock.
    hold.unlock();
    if (uploadRunning_.load())
        QueueError(upload_, "Comm(%s) stopped: the program upload to Dev(%d) ended after page %d of %d.",
                   commName, uploader_.Address(), upload_.blockIndex, upload_.blockCount);
    if (flashRunning_.load())
        QueueError(flash_, "Comm(%s) stopped: the firmware flash of Dev(%d) ended after block %d of %d.",
                   commName, flasher_.Address(), flash_.blockIndex, flash_.blockCount);
    EndJob(nullptr);
}

// Callers queue their last report before this call: once the flags drop, a new start may overwrite
// the job's monitor and counts. The cancel flag is cleared under the same lock as the running
// flags, so a cancel meant for the next job is not lost.
void CommPortJobs::EndJob(ovCommNet* net) {
    if (net) net->SetBusyAddress(ovCommNet::kNoBusyAddress);
    std::lock_guard<std::mutex> hold(lock_);
    uploadRunning_ = false;
    flashRunning_ = false;
    cancelRequested_ = false;
}

void CommPortJobs::Queue(Report::Kind kind, const Job& job, std::string text) {
    // Without a monitor nothing is queued, though QueueError still posts its text as a message.
    // The monitor is kept as a plain pointer and must live until its reports are delivered.
    if (!job.monitor) return;
    std::lock_guard<std::mutex> hold(lock_);
    reports_.push_back({kind, job.monitor, std::move(text), job.blockIndex, job.blockCount});
}

void CommPortJobs::QueueError(const Job& job, const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    // Text beyond 1023 characters is cut off, and the result is always terminated.
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    PostMsg(8, "%s", text);
    Queue(Report::kError, job, text);
}

void CommPortJobs::DeliverReports() {
    // Held through the whole delivery, so a second thread cannot overtake with a later batch. The
    // job lock covers only the swap, which lets a monitor start or cancel a job from inside its
    // callback.
    std::lock_guard<std::mutex> delivering(deliveryLock_);
    std::vector<Report> reports;
    {
        std::lock_guard<std::mutex> hold(lock_);
        reports.swap(reports_);
    }
    for (const Report& r : reports) {
        switch (r.kind) {
            case Report::kProgress:
                r.monitor->Progress(r.done, r.total);
                break;
            case Report::kError:
                r.monitor->Error(r.text.c_str(), r.done, r.total);
                break;
            case Report::kDone:
                r.monitor->Done();
                break;
        }
    }
}
