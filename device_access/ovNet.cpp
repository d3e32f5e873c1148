/*
 * Judges the replies of every transport and keeps the stop of the request running on the current
 * thread. Transact calls the transport's Exchange and turns a complete reply that does not fit
 * into a bad-frame result.
 */
#include "device_access/ovNet.h"

#include "device_access/ReplyFit.h"
#include "tools/tools_src/TextBasics.h"

namespace {

bool NamesAnotherDevice(int32_t address, const MBResult& reply) {
    return reply.UnitId() != 0 && reply.UnitId() != address;
}

}  // namespace

bool ReplyAnswers(int32_t address, const uint8_t* pdu, int32_t length, const MBResult& reply) {
    return !NamesAnotherDevice(address, reply) &&
           CheckReplyFit(pdu, length, reply.Pdu(), reply.PduLength()) == ReplyFit::kAnswers;
}

MBResult* ovNet::Transact(int32_t address, const uint8_t* pdu, int32_t length, uint8_t expectReply,
                          int32_t timeoutMs) {
    MBResult* result = Exchange(address, pdu, length, expectReply, timeoutMs);
    // Errors, missing results and requests without a reply go back unjudged; so does a request
    // without a PDU, as there is nothing to compare with.
    if (!result || !expectReply || result->Status() != kMBComplete || !pdu || length < 1) return result;
    if (ReplyAnswers(address, pdu, length, *result)) return result;
    char misfit[128];
    if (NamesAnotherDevice(address, *result))
        FormatText(misfit, sizeof misfit, "device %d for %d", result->UnitId(), address);
    else
        DescribeMisfit(pdu, length, result->Pdu(), result->PduLength(), misfit, sizeof misfit);
    char text[256];
    FormatText(text, sizeof text, "%s: the reply does not answer the request (%s)", Describe(), misfit);
    // Deleted only now, because the misfit text is made from the reply's unit and PDU.
    delete result;
    // The request went out; what came back is no answer to it, as a frame with a bad CRC is none.
    return new MBResultError(kMBBadFrame, text);
}

namespace {
// One per thread, so a scope must end on the thread that opened it.
thread_local WaitableEvent* stopOfThisRequest = nullptr;
}  // namespace

WaitableEvent* StopOfThisRequest() {
    return stopOfThisRequest;
}

// Remembers the outer stop, so that nested scopes restore it in reverse order.
RequestStopScope::RequestStopScope(WaitableEvent* stop) : previous_(stopOfThisRequest) {
    stopOfThisRequest = stop;
}

RequestStopScope::~RequestStopScope() {
    stopOfThisRequest = previous_;
}

MBResult* ovNet::RawTransact(const uint8_t*, int32_t, uint8_t, int32_t) {
    return new MBResultError(kMBError, "Not implemented");
}

MBResult* ovNet::Prepare(const PendingRequest&, WaitableEvent*) {
    return nullptr;
}
