#pragma once
// What the exchange proves of a reply when the controller does not echo the request's time word. Such
// a controller may fill that word any way it likes (a constant, zero, whole seconds, its own fine
// clock), so a reply equal to the last one taken may well be the answer (a steady value, the same
// value written again) and is taken. It may also be a copy of an earlier reply: a controller that
// sends each reply twice, at once, a while later or when the next request comes. What tells:
// - a controller whose time word has shown steps finer than a second stamps each reply anew: a reply
//   that carries the very word and content of one it sent before is that reply again, and is dropped;
// - a reply that comes sooner after its request than the controller ever answered that command (by
//   more than its jitter) cannot be its answer: it is held, and a different reply that follows it is
//   the answer (the held one was a copy, or an earlier request's answer that came behind time); the times
//   are told in microseconds, so a copy sent at once beats a controller answering in a millisecond;
// - a reply equal to an earlier one that answered another request (the last one, or one before it), or
//   the same request with a value that has changed since, may be that reply again: it is held, and a
//   different reply that follows is the answer. At a controller
//   that has not shown copies it is held only until the slowest answer would have come (registers that
//   mostly hold 0 answer alike), or, when it came later than any answer did, as long again; a steady
//   value polled is equal to the last reply every time, and is not held at all;
// - at a controller that has shown copies, a reply equal to the last one is held as well; when nothing
//   different follows it, it is taken where that copy came already, or where it answers the same request
//   as the last one did at a controller whose copies have not come lately while a later request waited;
//   it fails where it may be a copy still to come (a read value moves: an earlier reading is not this
//   one). At a controller whose copies came lately while a later request waited, such a reply waits for
//   the reply
//   that must follow it (the copy or the answer), at most the command's wait. A controller whose held
//   replies nothing followed four times in a row no longer counts as sending copies.
// A copy of the last reply that came while no command waited (or that was held and followed) has
// come: a reply equal to it is then the answer.

#include <cstdint>
#include <deque>
#include <map>
#include <vector>

class Dev32CmdFrame;

class RepeatedReplies {
public:
    enum class Verdict {
        kTake,       // the answer, or as good as it: take it now
        kHoldEarly,  // sooner than any answer of that command: the answer unless another follows
        kHoldFast,   // the same, and equal to the last reply: a copy unless nothing follows
        kHoldCopy,   // equal to an earlier reply: the answer unless a different one follows
        kHoldBrief,  // equal to an answer to another request: the same, until the slowest answer
        kDrop,       // the very datagram of an earlier reply again: not the answer
    };
    // The first reply to the request `request` (the command and its payload) came `us` microseconds
    // after the request went out.
    Verdict Judge(const Dev32CmdFrame& reply, const std::vector<uint8_t>& request, uint64_t us) const;
    // While `held` (judged `verdict`) was held, `next` came. A reply that repeats no reply seen lately (to
    // whatever request) and differs from the held one is the answer (the held one was a copy, or an answer
    // that came behind time); an equal one is a copy, and the controller has shown that it sends copies:
    // either is the answer when the held one equals the last reply (the value is the same), and when it does
    // not, the wait goes on for a different one.
    enum class Follower { kTakeHeld, kTakeFollower, kWaitOn };
    Follower Followed(const Dev32CmdFrame& held, const Dev32CmdFrame& next, Verdict verdict);
    // A reply that no command waits for (none waits, or it answers another command): whether it is a
    // copy of a reply seen lately. Any other becomes the last reply, which the controller may send again.
    bool Unasked(const Dev32CmdFrame& reply);
    // Whether `held`, a reply to `request` judged `verdict` that nothing different followed, is taken:
    // it is, unless the controller sends copies and it may be the copy of the last reply, still to come,
    // which answered another request.
    bool TakeUnfollowed(const Dev32CmdFrame& held, Verdict verdict, const std::vector<uint8_t>& request);
    // `reply` to `request` was taken as the answer, `us` after the request went out; `timed`: it is the
    // controller's answer, not its word that the device on its line did not answer.
    void Taken(const Dev32CmdFrame& reply, const std::vector<uint8_t>& request, uint64_t us, bool timed);
    // A reply to the command of `request` came `us` after it and could not be told from a copy: most
    // likely the controller answered faster than before, which the next reply is judged by.
    void Answered(const std::vector<uint8_t>& request, uint64_t us);
    // How long after the request (us) a held reply of the command of `request`, judged `verdict`, that
    // arrived `arrivedUs` after it waits for a follower: twice the slowest answer of that command, at
    // least 20 ms after it came; held briefly, an eighth (at least 5 ms) past the slowest answer, or
    // three times its own time (at least 50 ms more) when it came later than that; at most `limitUs`.
    uint64_t HoldUntilUs(const std::vector<uint8_t>& request, Verdict verdict, uint64_t arrivedUs,
                         uint64_t limitUs) const;
    // The slowest answer to the command of `request` so far (0 when none came).
    uint64_t SlowestUs(const std::vector<uint8_t>& request) const;
    bool SendsCopies() const { return sendsCopies_; }
    // Whether `reply` equals a reply seen lately that answered another request than `request`, or the same
    // one with another value than the last reply's.
    bool MayRepeatAnEarlierAnswer(const Dev32CmdFrame& reply, const std::vector<uint8_t>& request) const {
        return EqualsAnEarlierAnswer(reply, request, true);
    }
    // Whether `reply`, equal to the last reply, may be its copy still to come at a controller whose copies
    // come while a later request waits: the copy or the answer must then follow it.
    bool LastReplysCopyMayCome(const Dev32CmdFrame& reply) const {
        return sendsCopies_ && CopiesComeWhileAsked() && EqualsLast(reply) && !copyOfLastCame_;
    }
    // A copy came while a later request waited (two replies in one wait) within the last two replies
    // seen: the habit of a controller that copies each reply after the next request came.
    static constexpr int kRecentReplies = 2;
    bool CopiesComeWhileAsked() const { return repliesSinceCopyWhileAsked_ <= kRecentReplies; }
    // Another peer: nothing of the last one counts.
    void Forget() { *this = RepeatedReplies(); }

private:
    struct Latency {
        uint64_t fastestUs = UINT64_MAX;
        uint64_t slowestUs = 0;
    };
    // A reply seen: its command word and payload (what a copy repeats, whatever word it carries), its
    // time word, and the request it answered (empty when it came unasked).
    struct Seen {
        std::vector<uint8_t> content;
        uint64_t word = 0;
        std::vector<uint8_t> request;
    };
    bool EqualsLast(const Dev32CmdFrame& reply) const;
    // Whether `reply` equals any reply seen lately, whatever it answered.
    bool EqualsASeen(const Dev32CmdFrame& reply) const;
    // Whether `reply` equals a reply seen (before the last one, or with `lastToo` the last one as well)
    // that answered another request than `request`, or came unasked, or answered `request` itself while the
    // last reply differs (a reading of a value that has moved since: a copy, not this reading).
    bool EqualsAnEarlierAnswer(const Dev32CmdFrame& reply, const std::vector<uint8_t>& request,
                               bool lastToo) const;
    // Whether `reply` repeats a reply seen before, word and all, at a controller whose word moves.
    bool IsTheSameDatagram(const Dev32CmdFrame& reply) const;
    void Remember(const Dev32CmdFrame& reply, const std::vector<uint8_t>& request);
    void CopySeen();

    // The replies seen lately, the last one at the back.
    std::deque<Seen> seen_;
    bool copyOfLastCame_ = false;
    bool sendsCopies_ = false;
    // Replies seen since two replies last came in one wait (more than kRecentReplies: not lately).
    int repliesSinceCopyWhileAsked_ = kRecentReplies + 1;
    // Replies held as possible copies that nothing followed since the last copy came.
    int unfollowedHolds_ = 0;
    // The controller's time word has moved by less than a whole second between two replies.
    bool wordMovesFinely_ = false;
    std::map<uint32_t, Latency> latency_;
};
