#pragma once
// The field-device simulator: one or more simulated devices behind a pty (Modbus RTU) or a loopback
// TCP port (Modbus TCP or a server gateway), with fault switches and a transcript of every frame.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fieldsim/SimDevice.h"
#include "fieldsim/SimFault.h"

namespace fieldsim {

struct TranscriptEntry {
    enum Direction { kReceived, kSent, kNote };
    // Microseconds since the simulator started; sent bytes carry the time they started out.
    int64_t micros = 0;
    Direction direction = kNote;
    std::vector<uint8_t> bytes;
    std::string note;
};

// One line of text: time in ms, "RX", "TX" or "--", the bytes in hex and the note.
std::string FormatTranscriptEntry(const TranscriptEntry& entry);

// An image a device finished receiving: a program after its last page, or the boot loader's whole
// flash after the end of an image.
struct ReceivedImage {
    enum Kind { kProgram, kFlash };
    Kind kind = kProgram;
    int address = 0;
    std::vector<uint8_t> bytes;
};

struct SimOptions {
    std::vector<DeviceSetup> devices;
    // Initial faults by device address.
    std::vector<std::pair<int, Fault>> faults;
    // Silence that ends a request frame on the pty.
    int frameGapMs = 3;
    // When not 0, replies wait as long as the request and the reply take on a line at this baud rate.
    int paceBaud = 0;
    // When 0 or more, the line repeats every request as an RS-485 adapter's local echo does, and a
    // reply follows this many ms after the echo (pty only).
    int echoGapMs = -1;
    // When not 0, a unit nobody serves gets this Modbus exception, as a gateway answers for a device
    // that does not respond (11); otherwise no reply (TCP only).
    int absentUnitException = 0;
    // Who the server-gateway front end admits: the user whose login carries the MD5 digest of the
    // salt it handed out followed by this password. A network ID of -1 serves every network.
    struct GatewayLogin {
        std::string user = "fieldsim";
        std::string password = "fieldsim";
        int64_t networkId = -1;
    } gatewayLogin;
    // Called with every transcript entry on the simulator's thread (the program prints them).
    std::function<void(const TranscriptEntry&)> onEntry;
    // How many of the latest entries Transcript() keeps in memory; the oldest go first.
    std::size_t transcriptKept = 20000;
    // Called with every finished image on the simulator's thread, before the reply to the request
    // that finished it goes out, so a client that has the reply finds the image already handed over.
    std::function<void(const ReceivedImage&)> onImage;
};

class FieldSim {
public:
    virtual ~FieldSim() = default;
    // The pty slave path clients open (empty for TCP).
    virtual std::string SlavePath() const = 0;
    // The bound TCP port (0 for a pty).
    virtual uint16_t Port() const = 0;
    virtual void SetFault(int address, const Fault& fault) = 0;
    virtual void ClearFaults() = 0;
    // Lets a reply held by a FaultKind::kUntilLetGo fault go out (the next one, if none waits yet).
    virtual void LetHeldRepliesGo() = 0;
    // The line repeats every request from now on, replies following `gapMs` ms after the echo;
    // a negative value ends it (pty only: a TCP connection never echoes).
    virtual void SetLineEcho(int gapMs) = 0;
    // The latest entries (at most options.transcriptKept of them).
    virtual std::vector<TranscriptEntry> Transcript() const = 0;
    virtual void ClearTranscript() = 0;
    // Runs `use` on the device now at `address` (the first, where several share it) under the
    // simulator's lock; false when there is none.
    virtual bool WithDevice(int address, const std::function<void(SimDevice&)>& use) = 0;
    // Stops serving; the destructor stops too.
    virtual void Stop() = 0;
};

// Opens a pty pair and serves on its master; null with `error` when that fails.
std::unique_ptr<FieldSim> StartPtyFieldSim(const SimOptions& options, std::string* error);
// Listens on 127.0.0.1:`port` (0 picks a free port); null with `error` when that fails.
std::unique_ptr<FieldSim> StartTcpFieldSim(const SimOptions& options, uint16_t port, std::string* error);
// A server gateway on 127.0.0.1:`port`: SHP frames, a salted login (options.gatewayLogin) and the
// devices behind it; null with `error` when that fails.
std::unique_ptr<FieldSim> StartServerGatewayFieldSim(const SimOptions& options, uint16_t port,
                                                     std::string* error);

}  // namespace fieldsim
