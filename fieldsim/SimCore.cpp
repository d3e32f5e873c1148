/*
 * Runs each request on the simulated devices and decides what goes back on the line. Handle takes
 * the mutex and lets HandleLocked collect the answers, move devices whose address changed, merge
 * answers that collide and apply the fault set for the address; completed program and flash images
 * are passed on once the lock is released. The same mutex guards the devices, the faults and the
 * transcript. It is not recursive, so code that runs under it must not call a method that locks.
 */
#include "fieldsim/SimCore.h"

#include <cstdio>

namespace fieldsim {

// The stamp is printed in milliseconds: 1234567 microseconds become "  1234.567". The direction is
// used as an index, so the order of kDirections must follow the enum.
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
        devices_.emplace(setup.address, std::make_unique<SimDevice>(setup));
    }
    // A later fault for the same address replaces the earlier one, while devices_ is a multimap
    // and keeps both devices of a shared address.
    for (const auto& [address, fault] : options_.faults) faults_[address] = fault;
}

namespace {

// Frames driven onto the line at once: a bit is set where any sender sets it.
std::vector<uint8_t> Collide(const std::vector<std::vector<uint8_t>>& answers) {
    std::vector<uint8_t> mixed;
    for (const std::vector<uint8_t>& answer : answers) {
        // Growing fills with zeros, so the tail of a longer answer comes through unchanged. Where
        // two answers overlap, 05 and 0A give 0F.
        if (answer.size() > mixed.size()) mixed.resize(answer.size());
        for (size_t i = 0; i < answer.size(); ++i) mixed[i] |= answer[i];
    }
    return mixed;
}

}  // namespace

ReplyPlan SimCore::Handle(uint8_t address, const std::vector<uint8_t>& pdu) {
    std::vector<ReceivedImage> finished;
    ReplyPlan plan;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        plan = HandleLocked(address, pdu, &finished);
    }
    // Outside the lock: the receiver may write files.
    if (options_.onImage) {
        for (const ReceivedImage& image : finished) options_.onImage(image);
    }
    return plan;
}

// The caller holds mutex_. For address 0 the devices run the request but their answers are
// dropped, so send and served stay false.
ReplyPlan SimCore::HandleLocked(uint8_t address, const std::vector<uint8_t>& pdu,
                                std::vector<ReceivedImage>* finished) {
    ReplyPlan plan;
    plan.address = address;
    // Collect first: a reset may move a device.
    std::vector<SimDevice*> addressed;
    for (auto& [at, device] : devices_) {
        if (address == 0 || at == address) addressed.push_back(device.get());
    }
    plan.served = address != 0 && !addressed.empty();
    std::vector<std::vector<uint8_t>> answers;
    for (SimDevice* device : addressed) {
        // Compared again after Answer: a counter that moved means that this request completed an
        // image.
        const int programs = device->ProgramsReceived(), flashes = device->FlashesFinished();
        std::vector<uint8_t> answer = device->Answer(pdu);
        if (address != 0 && !answer.empty()) answers.push_back(std::move(answer));
        if (device->ProgramsReceived() != programs)
            finished->push_back({ReceivedImage::kProgram, device->Address(), device->ProgramImage()});
        if (device->FlashesFinished() != flashes)
            finished->push_back({ReceivedImage::kFlash, device->Address(), device->Flash()});
    }
    plan.note = ApplyAddressChanges();
    // A request that gets no answer ends here, so it uses up neither `after` nor `count` of a
    // fault.
    if (answers.empty()) return plan;
    plan.send = true;
    plan.collision = answers.size() > 1;
    plan.pdu = plan.collision ? Collide(answers) : std::move(answers.front());

    auto fault = faults_.find(address);
    if (fault != faults_.end() && fault->second.kind != FaultKind::kNone) {
        Fault& active = fault->second;
        bool matches = active.subCommand < 0 ||
                       (pdu.size() >= 2 && pdu[0] == kFunctionDevice && pdu[1] == active.subCommand);
        // First `after` matching requests pass, then `count` are hit; a negative count never runs
        // out. With after 2 and count 1 the third request is hit and the entry is erased.
        // plan.fault is a copy because `active` no longer exists after the erase.
        if (matches && active.after > 0) {
            --active.after;
        } else if (matches && active.count != 0) {
            plan.fault = active;
            if (active.count > 0 && --active.count == 0) faults_.erase(fault);
            ApplyPduFault(plan.fault, &plan.pdu);
            if (plan.fault.kind == FaultKind::kSilent) plan.send = false;
        }
    }
    return plan;
}

// Takes out the moved devices before it files them again, so two that swap addresses, 5 with 6, do
// not meet on the way and cause no note.
std::string SimCore::ApplyAddressChanges() {
    std::vector<std::unique_ptr<SimDevice>> moved;
    for (auto it = devices_.begin(); it != devices_.end();) {
        if (it->first != it->second->Address()) {
            moved.push_back(std::move(it->second));
            it = devices_.erase(it);
        } else {
            ++it;
        }
    }
    std::string note;
    for (std::unique_ptr<SimDevice>& device : moved) {
        const uint8_t to = device->Address();
        // Kept beside the one already there: both answer from now on, as two devices on one
        // address do.
        if (devices_.count(to) > 0) {
            note += (note.empty() ? "" : "; ") + std::string("a device moved to address ") +
                    std::to_string(to) + ", where another device is: both answer there";
        }
        devices_.emplace(to, std::move(device));
    }
    return note;
}

void SimCore::SetFault(int address, const Fault& fault) {
    std::lock_guard<std::mutex> lock(mutex_);
    faults_[address] = fault;
}

void SimCore::ClearFaults() {
    std::lock_guard<std::mutex> lock(mutex_);
    faults_.clear();
}

int64_t SimCore::Micros() const {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start_)
        .count();
}

void SimCore::Record(TranscriptEntry::Direction direction, const uint8_t* bytes, size_t count,
                     const std::string& note) {
    Record(direction, bytes, count, note, Micros());
}

void SimCore::Record(TranscriptEntry::Direction direction, const uint8_t* bytes, size_t count,
                     const std::string& note, int64_t micros) {
    TranscriptEntry entry;
    entry.micros = micros;
    entry.direction = direction;
    entry.bytes.assign(bytes, bytes + count);
    entry.note = note;
    if (options_.transcriptKept > 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (transcript_.size() >= options_.transcriptKept) transcript_.pop_front();
        transcript_.push_back(entry);
    }
    // Called even when transcriptKept is 0, and outside the lock, so the receiver may read the
    // transcript.
    if (options_.onEntry) options_.onEntry(entry);
}

std::vector<TranscriptEntry> SimCore::Transcript() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::vector<TranscriptEntry>(transcript_.begin(), transcript_.end());
}

void SimCore::ClearTranscript() {
    std::lock_guard<std::mutex> lock(mutex_);
    transcript_.clear();
}

// `use` runs under the lock, so it must not call Handle or another method that locks. Of two
// devices at one address it gets only one.
bool SimCore::WithDevice(int address, const std::function<void(SimDevice&)>& use) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Tested before the cast, which would turn 261 into 5.
    if (address < 0 || address > 255) return false;
    auto it = devices_.find(static_cast<uint8_t>(address));
    if (it == devices_.end()) return false;
    use(*it->second);
    return true;
}

}  // namespace fieldsim
