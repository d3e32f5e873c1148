#include "device_access/StoppableNet.h"

MBResult* StoppableNet::KeptBack() {
    if (!stopped_) return nullptr;
    ++keptBack_;
    return new MBResultError(kMBNotSent, kStoppedNotSentText);
}

MBResult* StoppableNet::Refusal() {
    if (MBResult* kept = KeptBack()) return kept;
    if (net_ == nullptr) return new MBResultError(kMBNotSent, "No transport");
    if (MBResult* failed = net_->Prepare()) return failed;
    // A stop asked for while the transport readied itself is taken here, before anything is sent.
    if (MBResult* kept = KeptBack()) return kept;
    ++sent_;
    return nullptr;
}

MBResult* StoppableNet::Exchange(int32_t address, const uint8_t* pdu, int32_t length, uint8_t expectReply,
                                 int32_t timeoutMs) {
    if (MBResult* refused = Refusal()) return refused;
    return net_->Transact(address, pdu, length, expectReply, timeoutMs);
}

MBResult* StoppableNet::RawTransact(const uint8_t* frame, int32_t length, uint8_t expectReply,
                                    int32_t timeoutMs) {
    if (MBResult* refused = Refusal()) return refused;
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
