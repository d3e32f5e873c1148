#pragma once
// What the exchange proves of a reply when the controller does not echo the request's time word. Such
// a controller may fill that word any way it likes (a constant, zero, whole seconds), so a reply equal
// to the last one taken may well be the answer (a steady value, the same value written again) and is
// taken. It may also be a copy of the last reply: a controller that sends each reply twice, at once,
// a while later or when the next request comes. What tells:
// - a reply that comes sooner after its request than the controller ever answered that command (by
//   more than its jitter) cannot be its answer, unless it is the fastest answer yet: it is held, and a
//   different reply that follows it is the answer (the held one was a copy, or an earlier request's answer
//   that came behind time);
// - at a controller that has shown that it sends copies, a reply equal to the last one is held as well
//   until the copy of the last reply came; when nothing different follows it, whether it is the
//   answer cannot be told.
// A copy of the last reply that came while no command waited (or that was held and followed) has
// come: a reply equal to it is then the answer.

#include <cstdint>
#include <map>
#include <vector>

class Dev32CmdFrame;

class RepeatedReplies {
public:
    enum class Verdict {
        kTake,       // the answer, or as good as it: take it now
        kHoldEarly,  // sooner than any answer of that command: the answer unless another follows
        kHoldFast,   // the same, and equal to the last reply: a copy unless nothing follows
        kHoldCopy,   // equal to the last reply of a controller that sends copies
    };
    // The first reply to command `cmd` came `ms` after the request went out.
    Verdict Judge(const Dev32CmdFrame& reply, uint32_t cmd, uint64_t ms) const;
    // While `held` (judged `verdict`) was held, `next` came. A different reply is the answer (the held
    // one was a copy, or an answer that came behind time); an equal one is a copy, and the controller
    // has shown that it sends copies: either is the answer when the held one equals the last reply
    // (the value is the same), and when it does not, the wait goes on for a different one.
    enum class Follower { kTakeHeld, kTakeFollower, kWaitOn };
    Follower Followed(const Dev32CmdFrame& held, const Dev32CmdFrame& next, Verdict verdict);
    // A reply that no command waits for (none waits, or it answers another command): whether it is a
    // copy of the last reply. Any other becomes the last reply, which the controller may send again.
    bool Unasked(const Dev32CmdFrame& reply);
    // Whether a held reply that nothing different followed is taken: an answer faster than any before
    // is, unless it equals the last reply of a controller that sends copies.
    bool TakeUnfollowed(Verdict verdict) const {
        return verdict == Verdict::kHoldEarly || (verdict == Verdict::kHoldFast && !sendsCopies_);
    }
    // `reply` was taken as the answer to `cmd`, `ms` after the request went out.
    void Taken(const Dev32CmdFrame& reply, uint32_t cmd, uint64_t ms);
    // A reply to `cmd` came `ms` after the request and could not be told from a copy: most likely the
    // controller answered faster than before, which the next reply is judged by.
    void Answered(uint32_t cmd, uint64_t ms);
    // How long after the request a held reply of `cmd` that arrived `arrivedMs` after it waits for a
    // follower: twice the slowest answer of that command, at least 50 ms after it came, at most `limitMs`.
    uint64_t HoldUntilMs(uint32_t cmd, uint64_t arrivedMs, uint64_t limitMs) const;
    // The slowest answer to `cmd` so far (0 when none came).
    uint64_t SlowestMs(uint32_t cmd) const;
    bool SendsCopies() const { return sendsCopies_; }
    // Another peer: nothing of the last one counts.
    void Forget() { *this = RepeatedReplies(); }

private:
    struct Latency {
        uint64_t fastestMs = UINT64_MAX;
        uint64_t slowestMs = 0;
    };
    bool EqualsLast(const Dev32CmdFrame& reply) const;

    // Command word and payload of the last reply taken; the time word is left out.
    std::vector<uint8_t> last_;
    bool haveLast_ = false;
    bool copyOfLastCame_ = false;
    bool sendsCopies_ = false;
    std::map<uint32_t, Latency> latency_;
};
