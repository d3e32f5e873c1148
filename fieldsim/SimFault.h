#pragma once
// Fault switches: ways a simulated device or line misbehaves, each for every request or for a count.

#include <cstdint>
#include <string>
#include <vector>

namespace fieldsim {

enum class FaultKind {
    kNone,
    kSilent,          // no reply
    kDelay,           // reply after `param` ms
    kBadCrc,          // reply with a wrong CRC
    kShortFrame,      // only the first `param` bytes of the reply frame (default 1)
    kSplitReply,      // the reply in two parts with a gap of `param` ms (default 40)
    kException,       // Modbus exception reply with code `param`
    kGatewayTimeout,  // 46 0B
    kWrongCode,       // the right function with an unexpected reply code
    kNotAccepted,     // 46 42
    kShortData,       // the reply's data cut to `param` bytes
    kLineNoise,       // after the reply, bytes on the line for `param` ms (default 300)
    kWrongAddress,    // the reply carries another device address
    kBadEcho,         // a register or page write is answered with another value or count in its echo
    // The reply goes out when the next request comes, before that one's reply (on the pty `param` ms
    // before it, as a device that answers late does just ahead of the next device's answer).
    kLate,
    kDuplicate,  // the reply goes out twice (on the pty `param` ms apart)
    // TCP and server gateway only:
    kExceptionThenLate,  // the gateway's "no answer" at once, the device's reply late as above
    // Pty only, for tests: the reply waits until FieldSim::LetHeldRepliesGo() (no command-line name).
    kUntilLetGo,
};

struct Fault {
    FaultKind kind = FaultKind::kNone;
    int param = 0;
    // How many more requests it hits; -1 for every one.
    int count = -1;
    // Only function-70 requests with this sub-command; -1 for every request.
    int subCommand = -1;
    // How many matching requests pass unharmed before it hits (a device that fails mid-upload).
    int after = 0;
};

// The noise fault starts after the reply has been taken as complete by a client waiting for 25 ms
// of silence, and sends a byte every millisecond: closer than the Modbus gap (1.75 ms at most), so
// that the line has no idle time in which a request could go out.
constexpr int kNoiseStartMs = 40;
constexpr int kNoiseStepMs = 1;

// Parses "kind[=param][*count][@sub][+after]", for example "delay=700", "exception=2*1",
// "shortdata=10@3", "silent@6+3" (silent from the fourth program page on).
bool ParseFault(const std::string& text, Fault* fault, std::string* error);

// The names ParseFault accepts, for help texts.
const char* FaultHelp();

// Changes a reply PDU as the fault asks (exception, gateway time-out, wrong code, not accepted, short data).
void ApplyPduFault(const Fault& fault, std::vector<uint8_t>* pdu);

}  // namespace fieldsim
