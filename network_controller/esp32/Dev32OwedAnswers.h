#pragma once
// Answers a controller may still send. After a command got no reply in time that answer may come
// yet, and it would pass for the answer to the next request of that command and device: a controller
// that does not echo the time word sends it as it is. So the next such request goes out only once the
// owed answer came (it is dropped) or its time passed; and when it never came, the first reply to that
// request is held a while: a second reply shows that one of the two is the late answer.
// After the controller said that the device on its line did not answer ("MB Timeout"), the device may
// answer yet, and a controller that does not clear its line hands that answer to the next request of
// the device, under that request's word, whenever it comes: waiting helps nothing. The request that
// went unanswered is kept instead; the next reply of that device is judged against it (what answers it
// and not the new request is the late answer; what answers both cannot be told, unless the two
// requests are one). A device that is absent says "MB Timeout" again, which settles nothing and
// costs nothing.

#include <cstdint>
#include <vector>

class OwedAnswers {
public:
    // Commands that name no device on the controller's line.
    static constexpr int32_t kNoDevice = -1;

    // Command `cmd` to `device` owes an answer until `untilMs` (steady milliseconds).
    void Owe(uint32_t cmd, int32_t device, uint64_t untilMs);
    // The device `device` did not answer the request `pdu` (a Modbus PDU) of command `cmd` in the
    // controller's wait; a later such request replaces it.
    void OweOnTheLine(uint32_t cmd, int32_t device, const std::vector<uint8_t>& pdu);
    // A reply to `cmd` from `device` came that no command waited for: the owed answer, if any.
    void Came(uint32_t cmd, int32_t device) { Came(cmd, device, false); }
    // Until when the next request of `cmd` to `device` waits; 0 when nothing is owed or what is owed may
    // come only with a request.
    uint64_t DueUntilMs(uint32_t cmd, int32_t device) const;
    // The request of `cmd` to `device` goes out: whether an owed answer never came, so that its first
    // reply must be held.
    bool Sent(uint32_t cmd, int32_t device);
    // The request whose answer the device on the line still owes (null when none): valid until the next
    // call.
    const std::vector<uint8_t>* OwedOnTheLine(uint32_t cmd, int32_t device) const;
    // A reply of that device came to a request of ours: what it owed has come or is told from now on.
    void SettledOnTheLine(uint32_t cmd, int32_t device) { Came(cmd, device, true); }
    void Forget() { owed_.clear(); }

private:
    struct Owed {
        uint32_t cmd;
        int32_t device;
        uint64_t untilMs;
        std::vector<uint8_t> pdu;  // set when owed on the line
    };
    std::vector<Owed>::iterator Find(uint32_t cmd, int32_t device, bool onTheLine);
    std::vector<Owed>::const_iterator Find(uint32_t cmd, int32_t device, bool onTheLine) const;
    void Came(uint32_t cmd, int32_t device, bool onTheLineOnly);

    std::vector<Owed> owed_;
};
