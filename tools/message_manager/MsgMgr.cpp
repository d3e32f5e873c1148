/*
 * Moves records from posting code to a viewer and lets the viewer's commands decide what counts as
 * enabled. Init starts the thread and Open does the handshake; from then on Post fills the ring
 * and raises pending_, which wakes ThreadStep to send one record. Receive is called by the
 * transport and changes the switches that IsEnabled reads. One lock guards the ring, the switches
 * and the state, while stopping the thread and changing the receiver happen outside it.
 */
#include "tools/message_manager/MsgMgr.h"

#include <strings.h>

#include <cstring>

#include "tools/tools_src/TextBasics.h"

namespace {

constexpr uint32_t kStepPeriodMs = 100;
constexpr uint32_t kIdleAfterMs = 300000;
constexpr uint32_t kOpenAnswerMs = 3000;
constexpr int32_t kSourceField = 60;
// The command word and the source field fill bytes 0 to 63, so a category word after them needs a
// datagram of 68 bytes.
constexpr int32_t kSourceBodyEnd = 4 + kSourceField;

uint32_t ReadWordLE(const uint8_t* at) {
    return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
           static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24;
}

// Accepts 0 to 12 and 14. The value 13 is neither a category nor the word for all, and would index
// past the end of the switches.
bool IsValidCategoryWord(int32_t category) {
    return (category >= 0 && category < kMsgCategoryCount) || category == kViewerAllCategories;
}

}  // namespace

qd_MsgMgrImpl::qd_MsgMgrImpl() : lock_(CreateqdSmpLock()), flags_(CreateqdEventFlagGroup("MsgMgr")) {
    pending_ = flags_->CreateFlag(0, 1);
    stop_ = flags_->CreateFlag(0, 1);
    answered_ = flags_->CreateFlag(0, 1);
    for (MsgRecord& slot : ring_) slot.MakeEmpty();
}

qd_MsgMgrImpl::~qd_MsgMgrImpl() {
    if (CurrentApplicationMsgMgr() == this) SetApplicationMsgMgr(previous_);
    if (thread_) stop_->Set();
    sources_.clear();
    // ThreadStep uses the flags, the lock and the transport, so the thread goes first.
    thread_.Release();
    if (transport_) transport_->SetReceiver(nullptr);
    flags_.Release();
    lock_.Release();
    transport_.Release();
}

void qd_MsgMgrImpl::Init(const char* name, MsgMgrTransport* transport) {
    if (!transport) return;
    {
        qdLockGuard guard(lock_.Get());
        if (initialised_) return;
        categoryOn_.fill(1);
        CopyText(name_, name);
        stop_->Reset();
        transport_ = RefHolder<MsgMgrTransport>(transport);
        initialised_ = true;
        state_ = kMsgMgrNotOpened;
    }
    // Called without the lock: a transport may wait here for a delivery in progress, and that
    // delivery needs the lock in Receive to finish.
    transport->SetReceiver(this);
    thread_ = RefHolder<qdThread>(CreateqdThread("MsgMgr"));
    thread_->Start(this, kStepPeriodMs);
    previous_ = SetApplicationMsgMgr(this);
}

bool qd_MsgMgrImpl::Open(const char** error) {
    qdLockGuard guard(lock_.Get());
    if (!initialised_) {
        if (error) *error = "Not Initialized";
        return false;
    }
    MsgRecord request;
    request.Make(kMsgInfo, name_, "", "LOGMSG_INIT_REQUEST");
    // Cleared before the send, so that an answer arriving at once is not erased and then waited
    // for in vain.
    answered_->Reset();
    if (!transport_->Send(reinterpret_cast<const uint8_t*>(&request), sizeof request, error)) {
        open_ = false;
        state_ = kMsgMgrSendFailed;
        return false;
    }
    // The lock stays held for up to 3 seconds, so Post, IsEnabled and State block meanwhile. A
    // time-out leaves state_ and open_ as they were.
    if (flags_->WaitOne(answered_, kOpenAnswerMs) != 0) {
        if (error) *error = "Open msg timed-out";
        return false;
    }
    state_ = kMsgMgrOpen;
    open_ = true;
    return true;
}

int32_t qd_MsgMgrImpl::State() {
    qdLockGuard guard(lock_.Get());
    return state_;
}

void qd_MsgMgrImpl::Close() {
    RefHolder<qdThread> thread;
    RefHolder<MsgMgrTransport> transport;
    {
        qdLockGuard guard(lock_.Get());
        if (!initialised_) return;
        SetApplicationMsgMgr(previous_);
        stop_->Set();
        // Swapping into locals empties the members under the lock, so a step still running finds
        // no transport and sends nothing more.
        thread.Swap(thread_);
        transport.Swap(transport_);
        initialised_ = false;
        open_ = false;
        state_ = kMsgMgrClosed;
    }
    // The sender's step takes the lock: it is stopped outside it, and only then loses its transport.
    thread->Stop();
    thread.Release();
    transport->SetReceiver(nullptr);
    transport.Release();
}

// Needs the lock. A source seen for the first time gets an entry with every category on, so even a
// query from IsEnabled adds to the map; a null source shares the entry of the empty name.
qd_MsgMgrImpl::Switches& qd_MsgMgrImpl::SourceSwitches(const char* source) {
    auto [entry, added] = sources_.try_emplace(source ? source : "");
    if (added) entry->second.fill(1);
    return entry->second;
}

bool qd_MsgMgrImpl::IsEnabled(uint32_t category, const char* source) {
    if (category >= kMsgCategoryCount) return false;
    qdLockGuard guard(lock_.Get());
    return open_ && categoryOn_[category] && SourceSwitches(source)[category];
}

void qd_MsgMgrImpl::Post(const MsgRecord* record) {
    qdLockGuard guard(lock_.Get());
    if (!open_) return;
    // One slot stays free to tell a full ring from an empty one, so it holds 99 records: with
    // read_ at 0, it is full when write_ reaches 99.
    if (IsRingFull()) {
        ++overflows_;
    } else {
        ring_[write_] = *record;
        write_ = (write_ + 1) % kMsgRingSlots;
    }
    pending_->Set();
}

bool qd_MsgMgrImpl::TakeRecordToSend(uint32_t woken, MsgRecord* out) {
    bool made = false;
    if (woken == kqdWaitFailed) {
        out->Make(kMsgIdle, "ALL", "MsgMgr", "Idle");
        made = true;
    } else if (overflows_ != 0) {
        // An overflow report replaces the whole backlog. After 102 posts with no step between, 99
        // records are stored and 3 counted; the viewer gets "3 OVERFLOWS" and the 99 are dropped
        // by resetting both indexes.
        char text[32];
        FormatText(text, sizeof text, "%d OVERFLOWS", static_cast<int>(overflows_));
        out->Make(kMsgOverflow, "ALL", "MsgMgr", text);
        read_ = write_ = 0;
        overflows_ = 0;
        made = true;
    } else if (!IsRingEmpty()) {
        *out = ring_[read_];
        ring_[read_].MakeEmpty();
        read_ = (read_ + 1) % kMsgRingSlots;
        made = true;
    }
    // The flag stays up while records remain, so the next step returns from its wait at once and
    // sends the next one.
    if (IsRingEmpty()) pending_->Reset();
    return made;
}

bool qd_MsgMgrImpl::ThreadStep() {
    qdGrpEventFlag* waitFor[] = {stop_, pending_};
    const uint32_t woken = flags_->WaitAny(waitFor, 2, kIdleAfterMs);
    // Index 0 is stop_, and returning false ends the thread.
    if (woken == 0) return false;
    MsgRecord record;
    RefHolder<MsgMgrTransport> transport;
    {
        qdLockGuard guard(lock_.Get());
        if (!TakeRecordToSend(woken, &record)) return true;
        transport = transport_;
    }
    if (!transport) return true;
    answered_->Reset();
    // Whatever group the record was made with, including "ALL" for idle and overflow records, it
    // leaves with this manager's name.
    CopyText(record.group, name_);
    if (!transport->Send(reinterpret_cast<const uint8_t*>(&record), sizeof record, nullptr)) {
        qdLockGuard guard(lock_.Get());
        // From here Post and IsEnabled refuse until Open succeeds again, though records already in
        // the ring are still tried.
        open_ = false;
        state_ = kMsgMgrSendFailed;
    }
    return true;
}

// The caller must have checked the category, because it is used as an index without a further
// test.
void qd_MsgMgrImpl::ApplyCategoryCommand(bool on, int32_t category) {
    if (category == kViewerAllCategories) {
        categoryOn_.fill(on ? 1 : 0);
    } else {
        categoryOn_[static_cast<size_t>(category)] = on ? 1 : 0;
    }
}

void qd_MsgMgrImpl::ApplySourceCommand(uint32_t command, const char* source, int32_t category) {
    if (command == kViewerRemoveSourceFilter) {
        if (strcasecmp(source, "all") == 0) {
            sources_.clear();
        } else {
            // With its entry gone, the source starts again with every category on at its next
            // lookup. This is how a category switched off for one source comes back on.
            sources_.erase(source);
        }
        return;
    }
    Switches& switches = SourceSwitches(source);
    if (category == kViewerAllCategories) {
        switches.fill(0);
    } else if (category >= 1 && category < kMsgCategoryCount) {
        // Category 0 cannot be switched off for a single source, only for all sources together.
        switches[static_cast<size_t>(category)] = 0;
    }
}

void qd_MsgMgrImpl::Receive(const uint8_t* data, int32_t length) {
    if (!data || length < 4) return;
    // Any answer ends a waiting handshake, which holds the lock: say so before taking it.
    answered_->Set();
    const uint32_t command = ReadWordLE(data);
    qdLockGuard guard(lock_.Get());
    if (command == kViewerDisableCategory || command == kViewerEnableCategory) {
        if (length < 8) return;
        const auto category = static_cast<int32_t>(ReadWordLE(data + 4));
        if (IsValidCategoryWord(category)) ApplyCategoryCommand(command == kViewerEnableCategory, category);
    } else if (command == kViewerDisableSourceCategory || command == kViewerRemoveSourceFilter) {
        if (length < kSourceBodyEnd) return;
        const char* field = reinterpret_cast<const char*>(data + 4);
        // The name must end within its 60 bytes, or reading it as a string would run on into the
        // category word and beyond.
        if (!std::memchr(field, 0, kSourceField)) return;
        // A datagram of 64 to 67 bytes has no complete category word and counts as meaning all
        // categories.
        const auto category = length >= kSourceBodyEnd + 4
                                  ? static_cast<int32_t>(ReadWordLE(data + kSourceBodyEnd))
                                  : kViewerAllCategories;
        ApplySourceCommand(command, field, category);
    }
}

qd_MsgMgr* ProcessMsgMgr() {
    // Made on first use and never freed: records may be posted until the process ends.
    static qd_MsgMgr* const manager = new qd_MsgMgrImpl;
    return manager;
}
