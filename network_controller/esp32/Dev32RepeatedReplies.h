#pragma once
// What a reply can prove when the controller does not echo the request's time word. A datagram that
// reads byte for byte as a reply the last command took is that reply sent again (a controller that
// sends each reply twice, or the network that repeats it): it is never taken twice. After a command
// timed out, its answer may still come, and with the same command code it would pass for the next
// command's reply, before or after that one's own: the first reply to that command is then held a
// while, and one that follows it shows that one of the two is the late answer, which cannot be told.

#include <cstdint>
#include <vector>

class Dev32CmdFrame;

class RepeatedReplies {
public:
    // Whether `frame` reads as a reply taken by this command or the last one.
    bool IsRepeat(const Dev32CmdFrame& frame) const;
    // A command starts: what it takes replaces what the last one took.
    void StartCommand() { commandStarts_ = true; }
    // `frame` was taken as the reply of the command waited for.
    void Taken(const Dev32CmdFrame& frame);
    // The command `cmd` ended without its answer: the answer may still come.
    void TimedOut(uint32_t cmd);
    // Whether the first reply to `cmd` must be held to see whether another follows. Another
    // command's reply cannot be the answer owed; for this command the hold settles it, whatever it
    // finds.
    bool MustHold(uint32_t cmd);
    // How long to hold it: at least 500 ms, and twice the slowest answer taken, within `limitMs`.
    uint32_t HoldMs(uint32_t limitMs) const;
    // A reply taken without doubt `ms` after its request.
    void Answered(uint64_t ms);
    // Another peer: nothing of the last one counts.
    void Forget();

private:
    // The replies the last command took: one, or two when a held one was followed by another.
    std::vector<std::vector<uint8_t>> lastTaken_;
    bool commandStarts_ = false;
    bool answerOwed_ = false;
    uint32_t owedCommand_ = 0;
    uint64_t slowestAnswerMs_ = 0;
};
