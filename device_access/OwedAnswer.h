#pragma once
// What a gateway transport knows of a device's answer that may still come. After the gateway said a
// device did not answer, or our own reply time-out passed, the device's late answer may yet reach the
// gateway, and a gateway that forwards one reply per request hands it to a later request in place of
// that request's own answer (or before it, or stays one answer behind from then on). Such a reply
// reads like the request's own: nothing in it tells.
//
// So while an answer may be owed, a request is sent so that its answer is proved whatever the gateway
// does with the late one, as long as it keeps at most one answer in hand:
// - a read is asked twice in a row and the second reply is taken: it answers the first ask or the
//   second, and either is this read's answer. The gateway's "did not answer" to the first ask, where
//   the protocol proves it this request's, shows it had no late answer in hand, and is the read's
//   answer;
// - any other request (a write) goes out after a read already answered once, which takes the late
//   answer if one is handed over; a reply that still does not answer the request means a gateway
//   one answer behind, and one more such read brings the request's own answer. When none does, the
//   request fails with status 7: it went out, and whether the device did it is not known.
// The owed answer is settled when two reads in a row, asked twice each, each got the same reply
// twice, and the two reads' replies differ: a gateway one answer behind would have given the second
// read the first one's reply first.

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
        // comes), noting a "did not answer" (Expect) and a read answered (RememberRead).
        virtual MBResult* AskOnce(int32_t address, const uint8_t* pdu, int32_t length) = 0;
        enum class Taken {
            kFailure,       // no reply: a time-out, a failed connection or send
            kOwnNoAnswer,   // the gateway's word that the device did not answer, proved this request's
            kGatewayReply,  // a reply that may be another request's answer: the device's, an error
        };
        // What AskOnce took last.
        virtual Taken LastTaken() const = 0;
        // The first reply after a sign: a gateway that hands over the late answer and then the
        // request's own may have one more on its way, to drop before the next request goes out where
        // the protocol has no request id to tell it from that request's reply.
        virtual void DropWhatFollowsTheFirstReply() = 0;
        // A reply was not taken.
        virtual void FrameDropped() = 0;
        // A failure with `text` after the transport's name; for status 7 the connection ends too.
        virtual MBResult* Failure(int32_t status, const char* text) = 0;

    protected:
        ~Link() = default;
    };

    // A sign that an answer is still owed.
    void Expect() {
        owed_ = true;
        firstSinceSign_ = true;
        lastTwiceAnswer_.clear();
    }
    bool Owed() const { return owed_; }

    // A read of `address` that got its own answer: one that may go with a later request.
    void RememberRead(int32_t address, const uint8_t* pdu, int32_t length);

    // Sends a request that awaits its reply while an answer may be owed, as above. A stop set
    // between the requests ends it.
    MBResult* Transact(Link& link, int32_t address, const uint8_t* pdu, int32_t length);
    // Any other exchange while an answer is owed: the next read asked twice proves nothing alone.
    void Exchanged() { lastTwiceAnswer_.clear(); }

private:
    struct Read {
        int32_t address = 0;
        Bytes pdu;
    };
    MBResult* AskReadTwice(Link& link, int32_t address, const uint8_t* pdu, int32_t length);
    MBResult* SendAfterAReadAhead(Link& link, int32_t address, const uint8_t* pdu, int32_t length);
    // The read to send with a request to `address`: the last read of that device that got its own
    // answer, else the last of any device; false when none is known.
    bool ReadAhead(int32_t address, Read* read) const;
    // Settles the owed answer when the proof above holds.
    void AskedTwice(const Bytes& first, const Bytes& second);
    void FirstReplyTaken(Link& link);

    bool owed_ = false;
    bool firstSinceSign_ = false;
    // The reply taken for the read asked twice just before, when that was the last exchange.
    Bytes lastTwiceAnswer_;
    std::array<Read, 248> reads_;
    int32_t lastReadAddress_ = -1;
};
