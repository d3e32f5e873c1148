/*
 * Gathers each registered device's samples in an accumulator and, once a period, turns that into
 * one record of the device's in-memory history. Samples arrive through AddSample; the recorder's
 * own thread goes from Run to PeriodStep, which records, then trims by recorded hours and then by
 * memory. Readers get a blob written from a snapshot. The private helpers expect the lock to be
 * held already, so code that holds it calls StopLocked and not Stop.
 */
#include "history/HistRecorderRTImpl.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "history/HistBlob.h"
#include "history/HistViews.h"
#include "tools/tools_src/Clock.h"
#include "tools/tools_src/DateTimeText.h"
#include "tools/tools_src/TextBasics.h"
#include "tools/tools_src/WaitableEvent.h"

namespace {

constexpr uint32_t kInfoReport = 9;
constexpr uint32_t kWarningReport = 11;
constexpr uint32_t kError = 12;

int32_t TotalRecords(HistData* history) {
    int32_t records = 0;
    for (int32_t s = 0; s < history->SegmentCount(); ++s) records += history->RecordCount(s);
    return records;
}

// "Segments=%d Records=%d\n" of a history.
const char* InfoText(HistData* history, char* out, size_t size) {
    std::snprintf(out, size, "Segments=%d Records=%d\n", history->SegmentCount(), TotalRecords(history));
    return out;
}

}  // namespace

// Names compare as bytes, so "10" sorts before "2". Cords equal in all three names are one key,
// which is how a second AddDevice replaces the first.
bool HistRecorderRTImpl::CordLess::operator()(const DeviceCord& a, const DeviceCord& b) const {
    if (int c = std::strcmp(a.controller, b.controller)) return c < 0;
    if (int c = std::strcmp(a.comm, b.comm)) return c < 0;
    return std::strcmp(a.device, b.device) < 0;
}

// Members are initialised in the order the class declares them: data, then pointCount from it,
// then acc from pointCount. Reordering those declarations would size the accumulator from an unset
// count.
HistRecorderRTImpl::DevFile::DevFile(HistScanSource* source, const DeviceCord& cord, OVPointDefList* points,
                                     uint32_t address)
    : source(source), address(address), data(cord, points), pointCount(data.PointCount()), acc(pointCount) {
    cord.Format(key, sizeof key);
}

HistRecorderRTImpl::HistRecorderRTImpl(bool startThread) : MsgBase("HistRecorder") {
    periodStartMs_ = ActiveClock().SteadyMs();
    if (startThread && !StartThread("HistRecorderRTImpl", 9999, 0, 1))
        PostMsg(kError, "StartThread Failed - HistRecorderRTImpl");
}

HistRecorderRTImpl::~HistRecorderRTImpl() {
    PostMsg(kInfoReport, "Stopping History Recorder\n");
    {
        Lock hold(lock_);
        StopLocked();
    }
    // The lock is let go before this call, because the thread may be waiting for it in PeriodStep
    // and could not end while it is held here.
    FinishThread();
}

uint32_t HistRecorderRTImpl::Run() {
    if (WaitForEvent(&StopEvent(), 1000) == 0) return 0;
    PeriodStep();
    return 1;
}

// Call with the lock held and use the pointer only that long: AddDevice and RemoveDevice destroy
// the file it points to.
HistRecorderRTImpl::DevFile* HistRecorderRTImpl::Find(const DeviceCord* cord) {
    if (!cord) return nullptr;
    const auto found = files_.find(*cord);
    return found == files_.end() ? nullptr : found->second.get();
}

// The requester is the DevFile's address, which does not change when its unique_ptr moves into the
// map. The requested flag keeps a repeated call from adding a second request.
void HistRecorderRTImpl::RequestScans(DevFile& file) {
    if (!file.source || file.requested) return;
    file.source->AddScanRequest(&file);
    file.requested = true;
}

void HistRecorderRTImpl::WithdrawScans(DevFile& file) {
    if (!file.source || !file.requested) return;
    file.source->RemoveScanRequest(&file);
    file.requested = false;
}

// ---- devices ----

void HistRecorderRTImpl::AddDevice(HistScanSource* source, const DeviceCord* cord, OVPointDefList* points,
                                   uint32_t address) {
    if (!cord || !points) return;
    Lock hold(lock_);
    auto file = std::make_unique<DevFile>(source, *cord, points, address);
    // The earlier file's request must go before the assignment below destroys that file, or the
    // source would be left with the address of a dead requester.
    if (DevFile* earlier = Find(cord)) WithdrawScans(*earlier);
    if (!passive_.load() && running_.load()) RequestScans(*file);
    PostMsg(kInfoReport, "Added Dev File(%s) %d points\n", file->key, file->pointCount);
    files_[*cord] = std::move(file);
}

void HistRecorderRTImpl::RemoveDevice(const DeviceCord* cord) {
    Lock hold(lock_);
    DevFile* file = Find(cord);
    if (!file) return;
    PostMsg(kInfoReport, "Removing Dev File(%s) %s\n", file->key,
            InfoText(&file->data, file->info, sizeof file->info));
    WithdrawScans(*file);
    files_.erase(*cord);
}

uint32_t HistRecorderRTImpl::GetDeviceAddress(const DeviceCord* cord) {
    Lock hold(lock_);
    DevFile* file = Find(cord);
    return file ? file->address : 0;
}

void HistRecorderRTImpl::AddSample(const DeviceCord* cord, const float* values, int32_t count) {
    if (!values) return;
    Lock hold(lock_);
    DevFile* file = Find(cord);
    if (!file) return;
    if (count != file->pointCount) {
        PostMsg(kWarningReport, "Sample of %d values for File(%s) of %d points dropped\n", count, file->key,
                file->pointCount);
        return;
    }
    PostMsg(kInfoReport, "Adding Data to File(%s)\n", file->key);
    if (!file->open) {
        // A period that was never recorded belongs to data that stopped being valid.
        file->acc.Reset();
        file->data.CloseSegment();
        file->open = true;
    }
    file->acc.AddSample(values);
    // The sample is already in the accumulator, so a late record includes it, stamped with the
    // time of the step that missed it. After the deadline the sample stays for the next period;
    // either way the wait ends.
    if (file->lateRecordTime != 0) {
        if (ActiveClock().SteadyMs() <= file->lateRecordUntilMs) RecordFile(*file, file->lateRecordTime);
        file->lateRecordTime = 0;
    }
}

void HistRecorderRTImpl::CloseDataFile(const DeviceCord* cord) {
    Lock hold(lock_);
    if (DevFile* file = Find(cord)) {
        PostMsg(kInfoReport, "Closing Data File(%s)\n", file->key);
        // The accumulator is left alone: if a period step comes before the next sample, what it
        // holds is still recorded in the old segment; if the sample comes first, AddSample
        // discards it.
        file->open = false;
        file->lateRecordTime = 0;
    }
}

// ---- recording on and off ----

bool HistRecorderRTImpl::Start(uint32_t periodSeconds, uint8_t passive) {
    passive_.store(passive != 0);
    running_.store(true, std::memory_order_release);
    PostMsg(kInfoReport, "Starting History Recorder\n");
    Lock hold(lock_);
    period_.store(periodSeconds, std::memory_order_release);
    if (!passive)
        for (auto& [cord, file] : files_) RequestScans(*file);
    periodStartMs_ = ActiveClock().SteadyMs();
    return true;
}

void HistRecorderRTImpl::Stop() {
    PostMsg(kInfoReport, "Stopping History Recorder\n");
    Lock hold(lock_);
    StopLocked();
}

void HistRecorderRTImpl::StopLocked() {
    // Closing the files first keeps RecordNewDataRecord from setting up a wait for a late sample.
    // Files with accumulated samples still get their last record, since that test does not look at
    // the open flag.
    for (auto& [cord, file] : files_) {
        file->open = false;
        file->lateRecordTime = 0;
    }
    RecordNewDataRecord();
    running_.store(false, std::memory_order_release);
    // Whichever start asked for the scans, they end with the recording.
    for (auto& [cord, file] : files_) WithdrawScans(*file);
}

// ---- the period step ----

void HistRecorderRTImpl::PeriodStep() {
    if (!running_.load(std::memory_order_acquire)) return;
    Lock hold(lock_);
    const uint64_t elapsedMs = ActiveClock().SteadyMs() - periodStartMs_;
    // Rounds to whole seconds, so a pass that comes slightly early still counts: with a period of
    // 10, 9500 ms gives 10 and records, 9499 ms gives 9 and returns.
    if ((elapsedMs + 500) / 1000 < period_.load()) return;
    // The next period counts from this pass and not from when it was due, so a delayed pass is not
    // followed by a burst of records.
    periodStartMs_ = ActiveClock().SteadyMs();
    RecordNewDataRecord();
    TrimToMaxSpan();
    uint64_t total = MemorySize();
    while (total >= kHistMemoryCap) {
        // A trim that frees nothing would keep this loop running forever, so recording stops
        // instead.
        if (!TrimOldestTenth()) {
            StopLocked();
            PostMsg(kError, "Failed to trim History Recording, Stopping Recording.\n");
            PostFileInfo(kError);
            return;
        }
        total = MemorySize();
    }
}

void HistRecorderRTImpl::NoteClockStep(uint64_t wall, uint64_t steadyMs) {
    const bool first = lastRecordWall_ == 0;
    const double steadySeconds = static_cast<double>(steadyMs - lastRecordSteadyMs_) / 1000.0;
    // Wall time passed less steady time passed: 3660 s of wall time over 60 steady seconds gives
    // 3600, a clock set forward; a wall clock 30 s earlier gives -90. A difference of up to 10 s
    // is tolerated. For the first record the figure means nothing and is ignored.
    const double stepSeconds = FileTimeDiffSeconds(lastRecordWall_, wall) - steadySeconds;
    lastRecordWall_ = wall;
    lastRecordSteadyMs_ = steadyMs;
    if (first || std::fabs(stepSeconds) <= kHistClockStepSeconds) return;
    PostMsg(kMsgWarning, "The clock was set %s by %.0f s: the history goes on in a new segment",
            stepSeconds < 0 ? "back" : "forward", std::fabs(stepSeconds));
    for (auto& [cord, file] : files_) file->data.CloseSegment();
}

void HistRecorderRTImpl::RecordNewDataRecord() {
    // One stamp serves all devices. The clock check comes before any record is added, so the first
    // record after a jump already falls in the new segment.
    const uint64_t t = ActiveClock().NowFileTime();
    NoteClockStep(t, ActiveClock().SteadyMs());
    PostMsg(kInfoReport, "Recording new data record @ %s\n", FileTimeText(t));
    const uint64_t lateUntilMs = ActiveClock().SteadyMs() + uint64_t{period_.load()} * 500;
    for (auto& [cord, file] : files_) {
        file->lateRecordTime = 0;
        if (file->acc.Count() > 0) {
            RecordFile(*file, t);
        } else if (file->open && file->recordedLastStep) {
            // A scanner whose cycle equals the period now and then delivers just after the step.
            file->lateRecordTime = t;
            file->lateRecordUntilMs = lateUntilMs;
            // Only one empty period in a row waits: the first after a recorded step does, the
            // second finds this flag cleared and does not.
            file->recordedLastStep = false;
        } else {
            file->recordedLastStep = false;
        }
    }
}

void HistRecorderRTImpl::RecordFile(DevFile& file, uint64_t t) {
    std::vector<HistValue> record(static_cast<size_t>(file.pointCount));
    file.acc.Values(record.data());
    file.data.AddRecord(t, record.data());
    file.acc.Reset();
    // Set for a late record too, so a scanner that keeps delivering just after the step is waited
    // for again next time.
    file.recordedLastStep = true;
}

HistTimeSpan HistRecorderRTImpl::RecordedSpan() {
    HistTimeSpan span;
    bool first = true;
    for (auto& [cord, file] : files_) {
        if (!HistHasData(&file->data)) continue;
        const HistTimeSpan own = file->data.GetSpan();
        // The first span with data is taken whole; merged into the default span, its start would
        // lose to the earlier no-time stamp.
        if (first) {
            span = own;
            first = false;
            continue;
        }
        if (own.start != kHistNoTime && own.start < span.start) span.start = own.start;
        if (own.end != kHistNoTime && own.end > span.end) span.end = own.end;
    }
    return span;
}

uint64_t HistRecorderRTImpl::MemorySize() {
    uint64_t total = 0;
    for (auto& [cord, file] : files_) total += file->data.MemorySize();
    return total;
}

// By the hours recorded and the order of the records, never by wall times: a clock set forward
// drops nothing, and one set back cannot leave a trim that frees nothing.
void HistRecorderRTImpl::TrimToMaxSpan() {
    for (auto& [cord, file] : files_) {
        // Going from 9 hours back to 8 leaves room for another hour of records, so the trim does
        // not run at every step.
        if (file->data.RecordedSeconds() < kHistMaxSpanSeconds) continue;
        PostMsg(kInfoReport, "Trimming History Recording of (%s) to its last %.0f s", file->key,
                kHistKeptSpanSeconds);
        file->data.TrimFrontToSeconds(kHistKeptSpanSeconds);
    }
}

bool HistRecorderRTImpl::TrimOldestTenth() {
    const uint64_t before = MemorySize();
    for (auto& [cord, file] : files_) {
        const size_t records = file->data.TotalRecordCount();
        // Rounds up, so that even a short history gives something up: 25 records drop 3, 1 drops
        // 1, and 0 drops none.
        file->data.DropOldestRecords((records + 9) / 10);
    }
    return MemorySize() < before;
}

void HistRecorderRTImpl::PostFileInfo(uint32_t category) {
    for (auto& [cord, file] : files_) {
        PostMsg(category, "  (%s) %s\n", file->key, InfoText(&file->data, file->info, sizeof file->info));
    }
}

// ---- reading ----

Blob* HistRecorderRTImpl::GetHistData(const DeviceCord* cord, const uint64_t window[2], uint32_t interval,
                                      const NameList* points) {
    uint64_t range[2] = {window ? window[0] : kHistNoTime, window ? window[1] : kHistNoTime};
    return GetHistDataSpan(cord, range, interval, points);
}

Blob* HistRecorderRTImpl::GetHistDataSpan(const DeviceCord* cord, uint64_t window[2], uint32_t interval,
                                          const NameList* points) {
    // The history is copied under the lock and the blob (up to 9 MB) written from the copy without
    // it: samples, records and other requests never wait for a blob.
    std::unique_ptr<HistDataRAM> data;
    {
        Lock hold(lock_);
        if (DevFile* file = Find(cord)) data = file->data.Snapshot();
    }
    if (!data) {
        char text[80] = {};
        if (cord) cord->Format(text, sizeof text);
        PostMsg(kError, "Requested History Device(%s) not found\n", text);
        PostMsg(kWarningReport, "GetHistData Requested Device(%s) does not exisis\n", text);
        EmptyHistData empty;
        return WriteHistDataBlob(&empty);
    }
    const auto seconds = static_cast<int32_t>(interval > INT32_MAX ? INT32_MAX : interval);
    // Each stage takes the one before as its source, and the locals are destroyed in reverse
    // order, so every source outlives what is made from it.
    std::unique_ptr<HistData> level(MakeHistDataLevel(data.get(), seconds, {}));
    const std::vector<int32_t> indexes =
        IndexesOfNames(level->GetPointNames(), points ? points : level->GetPointNames());
    std::unique_ptr<HistData> subset(MakeHistDataPoints(level.get(), indexes, {}));
    std::unique_ptr<HistData> timed(MakeHistDataTime(subset.get(), {window[0], window[1]}, {}));
    std::unique_ptr<HistData> resampled(MakeHistDataDT(timed.get(), seconds, {}));
    Blob* blob = WriteHistDataBlob(resampled.get());
    char text[80] = {};
    data->GetDeviceCord()->Format(text, sizeof text);
    PostMsg(kInfoReport, "GetHistData Device(%s) (%dSeg %dRec) -> (%dSeg %dRec)\n", text,
            data->SegmentCount(), TotalRecords(data.get()), resampled->SegmentCount(),
            TotalRecords(resampled.get()));
    const HistTimeSpan span = resampled->GetSpan();
    window[0] = span.start;
    window[1] = span.end;
    return blob;
}

// ---- figures ----

uint64_t HistRecorderRTImpl::GetTotalSize(uint64_t t) {
    Lock hold(lock_);
    uint64_t total = 0;
    for (auto& [cord, file] : files_) total += file->data.SizeBefore(t);
    return total;
}

uint64_t HistRecorderRTImpl::GetLargestSize(uint64_t t) {
    Lock hold(lock_);
    uint64_t largest = 0;
    for (auto& [cord, file] : files_) largest = std::max<uint64_t>(largest, file->data.SizeBefore(t));
    return largest;
}

HistTimeSpan HistRecorderRTImpl::GetSpan(uint64_t* bytes) {
    Lock hold(lock_);
    if (bytes) *bytes = MemorySize();
    return RecordedSpan();
}

HistDeviceCordList* HistRecorderRTImpl::GetDeviceCordList() {
    Lock hold(lock_);
    auto* list = new HistDeviceCordListImpl;
    for (auto& [cord, file] : files_) list->cords.push_back(cord);
    return list;
}

int32_t HistRecorderRTImpl::TotalPoints() {
    Lock hold(lock_);
    int32_t total = 0;
    for (auto& [cord, file] : files_) total += file->pointCount;
    return total;
}

// ---- the process recorder ----

void InstallProcessHistRecorder() {
    // The recorder this replaces is let go at the end of the statement, after the holder's lock is
    // released, so its destructor does not run under that lock.
    SetProcessHistRecorder(RefHolder<HistRecorderRT>(new HistRecorderRTImpl));
}

void ReleaseProcessHistRecorder() {
    SetProcessHistRecorder(RefHolder<HistRecorderRT>());
}
