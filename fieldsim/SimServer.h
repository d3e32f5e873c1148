#pragma once
// What the pty and the TCP simulators share: the simulated devices with their faults and transcript,
// the wake pipe that stops the serving thread, and that thread.

#include <functional>
#include <thread>
#include <vector>

#include "fieldsim/FieldSim.h"
#include "fieldsim/SimCore.h"
#include "fieldsim/SimWake.h"

namespace fieldsim {

class SimServer : public FieldSim {
public:
    explicit SimServer(const SimOptions& options) : core_(options) {}

    void SetFault(int address, const Fault& fault) override { core_.SetFault(address, fault); }
    void ClearFaults() override { core_.ClearFaults(); }
    void LetHeldRepliesGo() override { wake_.LetGo(); }
    std::vector<TranscriptEntry> Transcript() const override { return core_.Transcript(); }
    void ClearTranscript() override { core_.ClearTranscript(); }
    bool WithDevice(int address, const std::function<void(SimDevice&)>& use) override {
        return core_.WithDevice(address, use);
    }
    // Ends the serving thread. A simulator calls it first in its destructor, before its own
    // descriptors go.
    void Stop() override {
        wake_.RequestStop();
        if (thread_.joinable()) thread_.join();
    }

protected:
    SimCore core_;
    SimWake wake_;
    std::thread thread_;
};

}  // namespace fieldsim
