#pragma once
// What the pty and the TCP front ends share: the devices, the faults and the transcript.

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "fieldsim/FieldSim.h"

namespace fieldsim {

// What to send back for one request.
struct ReplyPlan {
    bool send = false;
    uint8_t address = 0;
    std::vector<uint8_t> pdu;
    Fault fault;
    // A device is at the address (whether or not it answered).
    bool served = false;
    // More than one device answered at once: their frames collide on the line.
    bool collision = false;
    // What the transcript should say about the request (an address change onto a taken address).
    std::string note;
};

class SimCore {
public:
    explicit SimCore(const SimOptions& options);

    // Runs the request on every device at the address (every device for address 0, which never
    // answers). Two devices may share an address, as on a real line; then both answer.
    ReplyPlan Handle(uint8_t address, const std::vector<uint8_t>& pdu);

    void SetFault(int address, const Fault& fault);
    void ClearFaults();
    void Record(TranscriptEntry::Direction direction, const uint8_t* bytes, size_t count,
                const std::string& note);
    // The same, stamped at `micros` (from Micros()) rather than now.
    void Record(TranscriptEntry::Direction direction, const uint8_t* bytes, size_t count,
                const std::string& note, int64_t micros);
    // Microseconds since the simulator started.
    int64_t Micros() const;
    std::vector<TranscriptEntry> Transcript() const;
    void ClearTranscript();
    bool WithDevice(int address, const std::function<void(SimDevice&)>& use);
    const SimOptions& Options() const { return options_; }

private:
    ReplyPlan HandleLocked(uint8_t address, const std::vector<uint8_t>& pdu,
                           std::vector<ReceivedImage>* finished);

    SimOptions options_;
    std::chrono::steady_clock::time_point start_;
    mutable std::mutex mutex_;
    // Moves devices whose address a reset changed; says where one joined another.
    std::string ApplyAddressChanges();

    std::multimap<uint8_t, std::unique_ptr<SimDevice>> devices_;
    std::map<int, Fault> faults_;
    std::deque<TranscriptEntry> transcript_;
};

}  // namespace fieldsim
