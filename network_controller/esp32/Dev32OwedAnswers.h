#pragma once
// Answers a controller may still send. After a command got no reply in time, and after the controller
// said that the device on its line did not answer ("MB Timeout"), that answer may come yet, and it
// would pass for the answer to the next request of that command and device: a controller that does
// not echo the time word sends it as it is, and one that forwards its line's first frame hands the
// device's late answer to the request it works on, under that request's word. So the next such
// request goes out only once the owed answer came (it is dropped) or its time passed; and when it
// never came, the first reply to that request is held a while: a second reply shows that one of the
// two is the late answer.

#include <cstdint>
#include <vector>

class OwedAnswers {
public:
    // Commands that name no device on the controller's line.
    static constexpr int32_t kNoDevice = -1;

    // Command `cmd` to `device` owes an answer until `untilMs` (steady milliseconds).
    void Owe(uint32_t cmd, int32_t device, uint64_t untilMs);
    // A reply to `cmd` from `device` came that no command waited for: the owed answer, if any.
    void Came(uint32_t cmd, int32_t device);
    // Until when the next request of `cmd` to `device` waits; 0 when nothing is owed.
    uint64_t DueUntilMs(uint32_t cmd, int32_t device) const;
    // The request of `cmd` to `device` goes out: whether an owed answer never came, so that its first
    // reply must be held.
    bool Sent(uint32_t cmd, int32_t device);
    void Forget() { owed_.clear(); }

private:
    struct Owed {
        uint32_t cmd;
        int32_t device;
        uint64_t untilMs;
    };
    std::vector<Owed>::const_iterator Find(uint32_t cmd, int32_t device) const;

    std::vector<Owed> owed_;
};
