#pragma once
// Other masters on a serial line: the requests they were seen to send, and which of a device's answers
// is ours when another master asked the same device while our request waited.
//
// A device answers the requests it takes in the order they came, each at most once, and cannot answer
// a request before it came. An answer that fits our request and none of the others' is ours. One that
// fits theirs too is ours only when the order of requests and answers on the line leaves no other
// reading: ours, theirs and two answers make the first ours; theirs, ours and two answers the second.
// With one answer to two such requests nothing tells whose it is, and none is taken.

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

class OtherMasters {
public:
    using Frame = std::vector<uint8_t>;  // address, PDU, CRC

    // Forgets every request seen (the line was configured anew).
    void Clear();
    // Where a request of another master seen while ours waits stands beside ours on the line: after it,
    // before it (its bytes came before ours went out), or either (they came so soon after that the
    // line's own delay may have held back bytes sent before ours).
    enum class Order { kAfterOurs, kBeforeOurs, kUnknown };
    // Another master's request; its answer may come until `untilMs` (active clock). While our request
    // to the same device waits, it counts as asked in our turn, at `order`.
    // `maybeEcho`: a copy of our own request that may have been the line's echo instead.
    void NoteRequest(const uint8_t* frame, int32_t length, uint64_t untilMs, Order order = Order::kAfterOurs,
                     bool maybeEcho = false);
    // The line repeats our requests to `address`: the copies noted as maybe its echo were that.
    void ForgetMaybeEchoes(uint8_t address);
    // The last request noted with these bytes was none (a device's answer that reads as a request too):
    // forgotten, in the turn as well while no answer was judged against it.
    void Withdraw(const uint8_t* frame, int32_t length);
    // A frame of a device outside our turn (another device's, or one that came while no request of ours
    // waited): true when it answers a request seen, which is then settled, with those the device passed
    // over before it.
    bool TakeAnswer(const uint8_t* frame, int32_t length, uint64_t nowMs);

    // Our request (address, PDU, CRC) goes out; the others' requests to the same device that still wait
    // for an answer were asked before it.
    void BeginTurn(const uint8_t* request, int32_t length, uint64_t nowMs);
    // Whether another master asked the device of our request in this turn.
    bool Contested() const { return turnOpen_ && (asked_.size() > 1 || overrun_); }
    // Whether the frame answers a request another master asked the device of our request in this turn.
    bool AnswersOthersInTurn(const uint8_t* frame, int32_t length) const;

    enum class Verdict {
        kNoFit,      // answers no request asked in the turn
        kOurs,       // the answer that is ours is known: this frame or an earlier one
        kUndecided,  // the next answers may tell
    };
    // A frame from the device of our request in a contested turn (not a copy of the request).
    Verdict Judge(const uint8_t* frame, int32_t length, Frame* ours);
    // A contested turn that ends without an answer proved ours: whether one of its answers may be ours.
    bool OursMayHaveCome() const;

    // The turn is over: the others' requests that the device answered or passed over are settled; those
    // it may still answer stay.
    void EndTurn();

private:
    struct Seen {
        Frame frame;
        uint64_t untilMs = 0;
        uint64_t serial = 0;
        bool maybeEcho = false;
    };
    struct Asked {
        Frame frame;
        uint64_t serial = 0;        // of the request in seen_; 0 for ours
        size_t answersBefore = 0;   // answers of the device that came before it was seen
        bool orderUnknown = false;  // may have been on the line before ours
        uint64_t untilMs = 0;       // until when it may be answered; 0 for ours
    };
    struct Answer {
        Frame frame;
        std::vector<bool> fits;  // per entry of asked_
    };
    // Every way the answers can belong to the requests asked, each answer to one request seen before
    // it, in the order asked (ours in each place the requests of unknown order leave it): calls `visit`
    // with the request each answer belongs to and the order of the requests in that reading.
    template <typename Visit>
    void EachReading(Visit visit) const;
    void DropExpired(uint64_t nowMs);
    // Whether a request to `address` was forgotten (too many kept) that may still be answered.
    bool Forgotten(uint8_t address, uint64_t nowMs) const;
    static bool Fits(const Frame& request, const uint8_t* frame, int32_t length);

    std::vector<Seen> seen_;
    // Per device whose requests were forgotten, until when the last of them may be answered.
    std::map<uint8_t, uint64_t> forgotten_;
    uint64_t nextSerial_ = 1;
    bool turnOpen_ = false;
    size_t oursAt_ = 0;     // our request's place in asked_
    bool overrun_ = false;  // more was asked or answered in the turn than can be judged
    std::vector<Asked> asked_;
    std::vector<Answer> answers_;
};
