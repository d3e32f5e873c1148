#include "fieldsim/SimCore.h"

#include <cstdio>

namespace fieldsim {

std::string FormatTranscriptEntry(const TranscriptEntry& entry) {
    static const char* const kDirections[] = {"RX", "TX", "--"};
    char head[48];
    std::snprintf(head, sizeof head, "%10.3f %s", static_cast<double>(entry.micros) / 1000.0,
                  kDirections[entry.direction]);
    std::string line = head;
    for (uint8_t byte : entry.bytes) {
        char hex[4];
        std::snprintf(hex, sizeof hex, " %02X", byte);
        line += hex;
    }
    if (!entry.note.empty()) line += "  " + entry.note;
    return line;
}

SimCore::SimCore(const SimOptions& options) : options_(options), start_(std::chrono::steady_clock::now()) {
    for (const DeviceSetup& setup : options_.devices) {
        devices_[setup.address] = std::make_unique<SimDevice>(setup);
    }
    for (const auto& [address, fault] : options_.faults) faults_[address] = fault;
}

ReplyPlan SimCore::Handle(uint8_t address, const std::vector<uint8_t>& pdu) {
    std::lock_guard<std::mutex> lock(mutex_);
    ReplyPlan plan;
    plan.address = address;
    if (address == 0) {
        // Broadcast: every device executes, none answers. Collect first: a reset may move a device.
        std::vector<SimDevice*> all;
        for (auto& entry : devices_) all.push_back(entry.second.get());
        for (SimDevice* device : all) device->Answer(pdu);
    } else {
        auto it = devices_.find(address);
        if (it == devices_.end()) return plan;
        plan.pdu = it->second->Answer(pdu);
        plan.send = !plan.pdu.empty();
    }
    // Apply address changes that a reset made effective.
    for (auto it = devices_.begin(); it != devices_.end();) {
        if (it->first != it->second->Address()) {
            std::unique_ptr<SimDevice> moved = std::move(it->second);
            it = devices_.erase(it);
            devices_[moved->Address()] = std::move(moved);
        } else {
            ++it;
        }
    }
    auto fault = faults_.find(address);
    if (plan.send && fault != faults_.end() && fault->second.kind != FaultKind::kNone) {
        Fault& active = fault->second;
        bool matches = active.subCommand < 0 ||
                       (pdu.size() >= 2 && pdu[0] == kFunctionDevice && pdu[1] == active.subCommand);
        if (matches && active.count != 0) {
            plan.fault = active;
            if (active.count > 0 && --active.count == 0) faults_.erase(fault);
            ApplyPduFault(plan.fault, &plan.pdu);
            if (plan.fault.kind == FaultKind::kSilent) plan.send = false;
        }
    }
    return plan;
}

void SimCore::SetFault(int address, const Fault& fault) {
    std::lock_guard<std::mutex> lock(mutex_);
    faults_[address] = fault;
}

void SimCore::ClearFaults() {
    std::lock_guard<std::mutex> lock(mutex_);
    faults_.clear();
}

void SimCore::Record(TranscriptEntry::Direction direction, const uint8_t* bytes, size_t count,
                     const std::string& note) {
    TranscriptEntry entry;
    entry.micros =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start_)
            .count();
    entry.direction = direction;
    entry.bytes.assign(bytes, bytes + count);
    entry.note = note;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        transcript_.push_back(entry);
    }
    if (options_.onEntry) options_.onEntry(entry);
}

std::vector<TranscriptEntry> SimCore::Transcript() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return transcript_;
}

void SimCore::ClearTranscript() {
    std::lock_guard<std::mutex> lock(mutex_);
    transcript_.clear();
}

bool SimCore::WithDevice(int address, const std::function<void(SimDevice&)>& use) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = devices_.find(static_cast<uint8_t>(address));
    if (address < 0 || address > 255 || it == devices_.end()) return false;
    use(*it->second);
    return true;
}

}  // namespace fieldsim
