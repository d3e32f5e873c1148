#include "device_access/StoppableNet.h"

MBResult* StoppableNet::KeptBack() {
    if (!stopped_) return nullptr;
    ++keptBack_;
    return new MBResultError(kMBNotSent, kStoppedNotSentText);
}

MBResult* StoppableNet::Refusal(const PendingRequest& request) {
    if (MBResult* kept = KeptBack()) return kept;
    if (net_ == nullptr) return new MBResultError(kMBNotSent, "No transport");
    MBResult* failed = nullptr;
    {
        // The transport's connect looks at the job's stop as the request's own (StopOfThisRequest).
        RequestStopScope stop(&stopEvent_);
        failed = net_->Prepare(request, &stopEvent_);
    }
    // A stop asked for while the transport readied itself is taken here, before anything is sent,
    // whatever the readying met (a line still busy, a gateway that did not answer).
    if (MBResult* kept = KeptBack()) {
        delete failed;
        return kept;
    }
    if (failed) return failed;
    ++sent_;
    return nullptr;
}

MBResult* StoppableNet::Exchange(int32_t address, const uint8_t* pdu, int32_t length, uint8_t expectReply,
                                 int32_t timeoutMs) {
    if (MBResult* refused = Refusal({address, pdu, length, expectReply != 0, timeoutMs})) return refused;
    RequestStopScope stop(&stopEvent_);
    return net_->Transact(address, pdu, length, expectReply, timeoutMs);
}

MBResult* StoppableNet::RawTransact(const uint8_t* frame, int32_t length, uint8_t expectReply,
                                    int32_t timeoutMs) {
    if (MBResult* refused = Refusal({-1, nullptr, 0, expectReply != 0, timeoutMs})) return refused;
    RequestStopScope stop(&stopEvent_);
    return net_->RawTransact(frame, length, expectReply, timeoutMs);
}

const uint8_t* StoppableNet::LastTx(int32_t* length) {
    if (net_) return net_->LastTx(length);
    *length = 0;
    return nullptr;
}

const uint8_t* StoppableNet::LastRx(int32_t* length) {
    if (net_) return net_->LastRx(length);
    *length = 0;
    return nullptr;
}

void StoppableNet::Close() {
    if (net_) net_->Close();
}

void StoppableNet::Lock() {
    if (net_) net_->Lock();
}

void StoppableNet::Unlock() {
    if (net_) net_->Unlock();
}

const char* StoppableNet::Describe() {
    return net_ ? net_->Describe() : "no transport";
}
