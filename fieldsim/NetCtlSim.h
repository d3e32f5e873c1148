#pragma once
// A network controller on a loopback UDP port: it answers Dev32 commands (sealed with its password
// when it has one), passes Modbus requests to the simulated field devices behind it, and misbehaves
// on request (silence, delay, error reply, wrong reply code, a stale reply first, a reply from a
// stranger's address).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fieldsim/FieldSim.h"
#include "fieldsim/NetCtlFrame.h"

namespace fieldsim {

class NetCtlBlocks;

struct NetCtlFault {
    // kFullLineWait: a device that does not answer gets "MB Timeout" only after the whole wait the
    // request told the controller. kDamagedFirst: a copy of the reply with a broken CRC goes first
    // (`delayMs` before the good one, 100 when 0). kPlainReply: the reply goes out plain even when
    // the request came enciphered. kReplayPrevious: the previous reply, as it went out, is sent
    // again before the good one (a replay by someone on the path).
    enum Kind {
        kNone,
        kSilent,
        kDelay,
        kErrorReply,
        kWrongCode,
        kStaleFirst,
        kForeignSender,
        kFullLineWait,
        kDamagedFirst,
        kPlainReply,
        kReplayPrevious
    };
    Kind kind = kNone;
    int delayMs = 0;
    std::string errorText;
    // How many more commands it hits; -1 for every one.
    int count = -1;
};

// A firmware image the controller received whole and was told to boot.
struct NetCtlFirmwareUpdate {
    bool coprocessor = false;
    std::vector<uint8_t> image;
};

struct NetCtlOptions {
    std::string password;
    // The identity the controller reports (record 9000 v2): type word (low byte: hardware code)
    // and number.
    uint32_t typeWord = 0x46;
    uint32_t number = 1001;
    SimOptions field;
    // Told of every firmware image booted, on the controller's thread.
    std::function<void(const NetCtlFirmwareUpdate&)> onFirmwareBooted;
};

class NetCtlSim {
public:
    // Answers one command: fills the reply (its code and payload). False: the command is unknown.
    using Handler = std::function<bool(const NetFrame& request, NetFrame* reply)>;

    virtual ~NetCtlSim() = default;
    virtual uint16_t Port() const = 0;
    virtual void SetFault(const NetCtlFault& fault) = 0;
    // Replaces the built-in answer to one command.
    virtual void SetHandler(uint32_t command, Handler handler) = 0;
    // The field devices behind the controller, reached with command 0x1019.
    virtual void SetFieldFault(int address, const Fault& fault) = 0;
    virtual bool WithDevice(int address, const std::function<void(SimDevice&)>& use) = 0;
    // The controller's blocks, recording and program image.
    virtual NetCtlBlocks& Blocks() = 0;
    // The command codes received so far, in order.
    virtual std::vector<uint32_t> Commands() const = 0;
    virtual void Stop() = 0;
};

// Parses "kind[=ms][*count]": silent, delay=MS, fullwait, damaged[=MS], plain, replay[=MS].
bool ParseNetCtlFault(const std::string& text, NetCtlFault* fault, std::string* error);

// Listens on 127.0.0.1:`port` (0 picks a free port); null with `error` when that fails.
std::unique_ptr<NetCtlSim> StartNetCtlSim(const NetCtlOptions& options, uint16_t port, std::string* error);

}  // namespace fieldsim
