#pragma once
// What a gateway transport knows of an answer that the gateway may hand to a request it does not
// answer. After the gateway said a device did not answer (exception 0x0B, the server gateway's 2002),
// or our own reply time-out passed, the device may still answer, and a gateway in front of a serial
// line may hand that late answer to a later request in place of that request's own (or before it, or
// stay one answer behind from then on). Such a reply reads like the request's own when it has the
// same function and size: nothing in it tells.
//
// The guard acts on what the gateway has shown, and costs a well-behaved one a few requests once:
// - The late answer reaches the gateway, if ever, within as long again as the gateway waited for it
//   before it said "did not answer" (at once after our own time-out: the gateway still waits). A
//   request that such an answer could pass for (another request, the same function and size) is held
//   until then; the first one after goes out twice and the second reply is taken: the first ask takes
//   the late answer if the gateway holds it. A write goes out after a read already answered once,
//   which takes it; when the write's reply still does not answer it (a gateway one answer behind), one
//   more such read brings the write's own answer, else the write fails with status 7 (it went out,
//   whether the device did it is not known). The request that got the sign itself is asked once: the
//   late answer would be its own.
// - Two equal replies to that first read show that the gateway kept no late answer: from then on its
//   "did not answer" is taken at its word (an absent device costs its own answer and no more). A reply
//   that does not fit, a second frame for one request or two different replies show a gateway that
//   may hand answers over (or a value that changed between the asks): its signs are guarded for good.
// - A gateway that may have handed an answer over may now hold one for every request (one answer
//   behind): a request that the answer held could pass for is asked twice, until two such reads in a
//   row each got the same reply twice and differ, a read of another size gets its own reply, or the
//   gateway's "did not answer" under the request's id shows it held nothing. A request sent without a
//   wait for its reply starts that proof again: its answer is the one the gateway may hold next.
// The gateway is taken to keep at most one answer in hand.

#include <array>
#include <cstdint>
#include <vector>

#include "transports/modbus/MBResult.h"

class OwedAnswer {
public:
    using Bytes = std::vector<uint8_t>;

    // What the transport does for the requests sent while an answer may be owed.
    class Link {
    public:
        // Sends the request and takes its reply as the transport takes every reply (a failure as it
        // comes), telling this object the signs it sees (GatewaySaidNoAnswer, NoReplyInOurTime,
        // HandOverSeen) and the reads answered (RememberRead).
        virtual MBResult* AskOnce(int32_t address, const uint8_t* pdu, int32_t length) = 0;
        enum class Taken {
            kFailure,       // no reply: a time-out, a failed connection or send
            kOwnNoAnswer,   // the gateway's word that the device did not answer, proved this request's
            kGatewayReply,  // a reply that may be another request's answer: the device's, an error
        };
        // What AskOnce took last.
        virtual Taken LastTaken() const = 0;
        // A late answer may have been handed over just now: a gateway that hands it over and then
        // the request's own may have one more on its way, to drop before the next request goes out
        // where the protocol has no request id to tell it from that request's reply.
        virtual void DropWhatFollowsTheFirstReply() = 0;
        // A reply was not taken.
        virtual void FrameDropped() = 0;
        // A failure with `text` after the transport's name; for status 7 the connection ends too.
        virtual MBResult* Failure(int32_t status, const char* text) = 0;

    protected:
        ~Link() = default;
    };

    // The gateway's word, proved the request's own, that the device did not answer: the gateway held
    // no answer when the request came. The request went out at `askedMs` (active clock). A word that
    // came in less than half the time of the quickest answer the gateway ever gave, and 10 ms sooner
    // at least, shows a gateway that did not wait for the device (it knows the address absent):
    // nothing is owed.
    void GatewaySaidNoAnswer(int32_t address, const uint8_t* pdu, int32_t length, uint64_t askedMs);
    // A device's answer (no exception) to a request that went out at `askedMs`.
    void Answered(uint64_t askedMs);
    // No reply in our own time: the gateway may still wait for the device and hand its answer over.
    void NoReplyInOurTime(int32_t address, const uint8_t* pdu, int32_t length);
    // A reply or frame that answers no request of ours, proved so by its structure.
    void HandOverSeen() { trust_ = Trust::kHandsOver; }
    // Another gateway: nothing it showed holds for the next.
    void Forget();

    // Whether requests go through Transact.
    bool Guarding() const { return late_.active || behind_.active; }

    // A read of `address` that got its own answer: one that may go before a write.
    void RememberRead(int32_t address, const uint8_t* pdu, int32_t length);

    // Sends a request that awaits its reply while Guarding, as above. A stop set while a request is
    // held or between the requests ends it, not sent.
    MBResult* Transact(Link& link, int32_t address, const uint8_t* pdu, int32_t length);
    // A request sent without a wait for its reply.
    void SentWithoutReply(int32_t address, const uint8_t* pdu, int32_t length);

private:
    struct Request {
        int32_t address = 0;
        Bytes pdu;
        bool Is(int32_t address, const uint8_t* pdu, int32_t length) const;
    };
    enum class Trust {
        kUnknown,    // no sign seen through yet
        kKeepsNone,  // after its "did not answer", the read that followed got its own answer twice
        kHandsOver,  // it gave a reply that was not the request's, or may have
    };
    struct Late {
        bool active = false;
        std::vector<Request> requests;  // whose answers may come, the latest few
        uint64_t dueMs = 0;             // they come by then (active clock), if ever
    };

    void Owe(int32_t address, const uint8_t* pdu, int32_t length, uint64_t dueMs);
    // Whether the late answer or the answer held could pass for the reply to this request.
    bool LateMayPassFor(int32_t address, const uint8_t* pdu, int32_t length) const;
    bool HeldMayPassFor(int32_t address, const uint8_t* pdu, int32_t length) const;
    void HoldsAnswerOf(int32_t address, const uint8_t* pdu, int32_t length);
    MBResult* Read(Link& link, int32_t address, const uint8_t* pdu, int32_t length);
    MBResult* ReadOnce(Link& link, int32_t address, const uint8_t* pdu, int32_t length);
    MBResult* ReadWider(Link& link, int32_t address, const uint8_t* pdu, int32_t length, const Bytes& wider);
    MBResult* ReadTwice(Link& link, int32_t address, const uint8_t* pdu, int32_t length, bool lateMayPass,
                        bool heldMayPass);
    MBResult* SendAfterAReadAhead(Link& link, int32_t address, const uint8_t* pdu, int32_t length);
    // The read to send with a request to `address`: the last read of that device that got its own
    // answer, else the last of any device; false when none is known.
    bool ReadAhead(int32_t address, Request* read) const;

    Trust trust_ = Trust::kUnknown;
    // The quickest answer the gateway gave, once one was timed.
    uint64_t quickestAnswerMs_ = UINT64_MAX;
    Late late_;
    // The gateway may be one answer behind, holding the answer to this request.
    struct {
        bool active = false;
        Request request;
    } behind_;
    // The reply taken for the read asked twice just before, both asks alike, while behind_.
    Bytes lastTwiceAnswer_;
    std::array<Request, 248> reads_;
    int32_t lastReadAddress_ = -1;
};
