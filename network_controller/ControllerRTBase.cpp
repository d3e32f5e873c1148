/*
 * Answers history requests from two sources, the controller itself and the cloud. GetHistData
 * makes sure the cloud names were asked for, starts the cloud fetch when the range reaches far
 * enough back, and then asks the controller through the subclass. The controller's history is
 * returned alone when it is enough; otherwise the request waits for the cloud and joins the two.
 * The cloud names have a lock of their own, so they can be read without the base lock.
 */
#include "network_controller/ControllerRTBase.h"

#include <cstdio>

#include "cloud/CloudHistAsyncFetch.h"
#include "history/HistBlob.h"
#include "history/HistCombine.h"
#include "tools/tools_src/FileTime.h"
#include "tools/tools_src/MsgRecord.h"
#include "tools/tools_src/TextBasics.h"

namespace {

constexpr uint32_t kInfo = 8;
constexpr size_t kNameLength = 255;

// "YYYY-MM-DD" and "HH:MM:SS" of a UTC FILETIME in local time.
void LocalDateAndTime(uint64_t utc, char (&date)[32], char (&time)[32]) {
    SYSTEMTIME t{};
    FileTimeToSystemTime(UtcFileTimeToLocal(utc), &t);
    std::snprintf(date, sizeof date, "%04u-%02u-%02u", t.wYear, t.wMonth, t.wDay);
    std::snprintf(time, sizeof time, "%02u:%02u:%02u", t.wHour, t.wMinute, t.wSecond);
}

}  // namespace

ControllerRTBase::ControllerRTBase() : MsgBase("ControllerRTBase") {}

// The fetch's own destructor ends its thread; a thread that outlives the wait keeps what it uses.
ControllerRTBase::~ControllerRTBase() = default;

std::string ControllerRTBase::CloudHistName() {
    std::lock_guard<std::mutex> guard(namesLock_);
    return name_;
}

std::string ControllerRTBase::CloudHistAccount() {
    std::lock_guard<std::mutex> guard(namesLock_);
    return account_;
}

std::string ControllerRTBase::CloudHistServer() {
    std::lock_guard<std::mutex> guard(namesLock_);
    return server_;
}

// Both names change under one hold of the lock, each cut to its first 255 characters.
void ControllerRTBase::SetCloudHistNames(const std::string& account, const std::string& name) {
    std::lock_guard<std::mutex> guard(namesLock_);
    account_ = account.substr(0, kNameLength);
    name_ = name.substr(0, kNameLength);
}

void ControllerRTBase::SetCloudHistServer(const std::string& server) {
    std::lock_guard<std::mutex> guard(namesLock_);
    server_ = server.substr(0, kNameLength);
}

// The caller owns the fetch that is returned; StartCloudHistFetch puts it straight into fetch_.
CloudHistAsyncFetch* ControllerRTBase::CreateCloudHistFetch(const std::string& account,
                                                            const std::string& name,
                                                            const std::string& server) {
    return CreateCloudHistAsyncFetch(account.c_str(), name.c_str(), server.c_str());
}

// Only kRTDone and kRTBusy settle the question, and kRTBusy here means that there is no cloud
// history to fetch. Any other code leaves fetchStarted_ false, so the next history request asks
// for the names again.
void ControllerRTBase::StartCloudHistFetch() {
    if (fetchStarted_) return;
    const StatusText names = GetCloudHistDataName();
    if (names.code == kRTDone) {
        fetchStarted_ = true;
        const std::string name = CloudHistName();
        if (!IsBlankText(name.c_str()))
            fetch_.reset(CreateCloudHistFetch(CloudHistAccount(), name, CloudHistServer()));
    } else if (names.code == kRTBusy) {
        fetchStarted_ = true;
        fetch_.reset();
    }
}

// Serves the message log only. The blob is read here just for its start time, and GetHistData goes
// on using it afterwards.
void ControllerRTBase::PostRange(uint64_t from, uint64_t to, Blob* own) {
    char date[32], time[32];
    LocalDateAndTime(from, date, time);
    PostMsg(kInfo, "from    :: %s %s", date, time);
    LocalDateAndTime(to, date, time);
    PostMsg(kInfo, "to      :: %s %s", date, time);
    std::unique_ptr<HistData> history(ReadHistDataBlob(own));
    LocalDateAndTime(history->GetSpan().start, date, time);
    PostMsg(kInfo, "kirreltime:: %s %s", date, time);
}

StatusText ControllerRTBase::GetHistData(PointAddress device, uint64_t from, uint64_t to, uint32_t interval,
                                         const NameList* points, Blob** blob) {
    *blob = nullptr;
    // History requests take turns on the one fetch, so that none takes another's cloud history.
    std::lock_guard<std::mutex> historyTurn(historyLock_);
    // Copied from fetch_ under the base lock, so that the wait further down can use the fetch
    // after that lock is released.
    std::shared_ptr<CloudHistAsyncFetch> fetch;
    Blob* own = nullptr;
    bool older = false;
    {
        std::lock_guard<std::recursive_mutex> guard(baseLock_);
        PostMsg(kInfo, "init_cloudhistname");
        StartCloudHistFetch();
        PostMsg(kInfo, "init_cloudhistname -Done");
        // With the limit of 1800 seconds, a request that starts 40 minutes back (2400 s) is older
        // and one that starts 20 minutes back (1200 s) is not.
        older = FileTimeDiffSeconds(from, NowFileTimeUtc()) > kControllerHistSeconds;
        fetch = fetch_;
        if (older) {
            PostMsg(kInfo, "initiate_cloud_hitsdata_fetch");
            // Started before the controller is asked, so that the cloud can work in the meantime;
            // the result is collected or cancelled below.
            if (fetch) fetch->InitiateHistDataFetch(device, from, to, interval, points);
        }
        PostMsg(kInfo, "get_kirrel_histdata");
        own = DevGetHistData(device, from, to, interval, points);
        PostMsg(kInfo, "get_kirrel_histdata -Done");
    }
    if (!older) {
        *blob = own;
        return RTDone();
    }
    PostRange(from, to, own);
    if (ControllerCovers(own, from)) {
        // The cloud's answer is no longer needed, so the fetch started above is called off instead
        // of waited for.
        if (fetch) fetch->CancelHistDataFetch();
        *blob = own;
        return RTDone();
    }
    PostMsg(kInfo, "get_cloud_histdata");
    // Without a fetch, as when the controller has no cloud history, the join gets null for the
    // cloud's part.
    Blob* cloud = fetch ? fetch->GetHistData() : nullptr;
    PostMsg(kInfo, "get_cloud_histdata -Done");
    PostMsg(kInfo, "CombineHistDataBlobs");
    HistJoin join = HistJoin::kNothing;
    *blob = CombineHistDataBlobs(cloud, own, &join);
    // The outcome of the join decides only which message is posted; the request still returns
    // done.
    if (join == HistJoin::kCloudLeftOut) PostMsg(kInfo, "CombineHistDataBlobs - FAILED\n");
    if (join == HistJoin::kCloudDamaged || join == HistJoin::kControllerDamaged)
        PostMsg(kMsgWarningReport, "%s", HistJoinText(join));
    PostMsg(kInfo, "CombineHistDataBlobs - Done");
    return RTDone();
}

// Needs at least one point name and a first segment with records. For a request from 10:00:00, a
// history that starts at 10:01:00 still covers it, and one that starts at 10:01:01 does not.
bool ControllerRTBase::ControllerCovers(Blob* own, uint64_t from) {
    std::unique_ptr<HistData> history(ReadHistDataBlob(own));
    const NameList* names = history->GetPointNames();
    return names && names->Count() > 0 && history->SegmentCount() > 0 && history->RecordCount(0) > 0 &&
           !FileTimeAfter(history->GetSpan().start, AddSecondsToFileTime(from, kControllerHistSlackSeconds));
}
