/*
 * Answers the controller's requests from a copy of a channel's stamps and device addresses, with
 * no line behind it. Most requests go through Done, which checks the address against that copy,
 * and value requests add a computed answer or a refusal. The port is entered in the shared book on
 * construction and taken out on destruction, so the book must outlive the run-times that use it.
 * The maker builds these objects, lets a test hook adjust them and logs what it made.
 */
#include "tests/support/runtime/FakeCommRT.h"

#include <cstdlib>

#include "project_model/CommDef.h"

namespace rttest {

void FakePortBook::Open(const std::string& port) {
    std::lock_guard<std::mutex> guard(lock_);
    // Checked before the insert, so the first holder is no conflict; a second and a third open of
    // the same port bring the count to 2.
    if (open_.count(port)) ++conflicts_;
    open_.insert(port);
}

void FakePortBook::Close(const std::string& port) {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = open_.find(port);
    // Erases one entry through the iterator, since erasing by key would drop every holder: after
    // two opens and one close the port still counts as open.
    if (it != open_.end()) open_.erase(it);
}

bool FakePortBook::IsOpen(const std::string& port) {
    std::lock_guard<std::mutex> guard(lock_);
    return open_.count(port) > 0;
}

FakeCommRT::FakeCommRT(CommDef* channel, int32_t kind, FakePortBook* book, const PointAddress& cord)
    : name_(channel->GetName()),
      kind_(kind),
      book_(book),
      port_(std::string("port:") + cord.controllerName + "." + channel->GetName()) {
    TakeChannel(channel);
    if (book_) book_->Open(port_);
}

FakeCommRT::~FakeCommRT() {
    magic_ = 0;
    if (book_) book_->Close(port_);
}

// Copies what it needs, so later edits to the channel show only after SyncComm. The name and port
// stay as constructed, which keeps the book entry matched with its close.
void FakeCommRT::TakeChannel(CommDef* channel) {
    const CommStamps stamps = channel->GetStamps();
    ids_ = {static_cast<uint64_t>(stamps.portStamp), static_cast<uint64_t>(stamps.deviceListStamp)};
    addresses_.clear();
    for (int32_t i = 0; i < channel->DeviceCount(); ++i)
        addresses_.push_back(channel->DeviceAt(i)->GetAddress());
}

RTIds* FakeCommRT::GetIds(RTIds* out) {
    *out = ids_;
    return out;
}

bool FakeCommRT::ReplaceIds(uint64_t oldId, uint64_t newId) {
    // Compare and swap on the device list stamp alone: with 5 stored, (5, 9) stores 9, while (4,
    // 9) changes nothing and answers false.
    if (ids_.second != oldId) return false;
    ids_.second = newId;
    return true;
}

void FakeCommRT::SyncComm(CommDef* def) {
    ++syncComms;
    TakeChannel(def);
}

RecordSizes* FakeCommRT::GetRecordSizes(RecordSizes* out) {
    // With three devices of 62 bytes the largest is 62 and the sum 186; with no devices both are
    // 0.
    out->largest = addresses_.empty() ? 0 : recordSize;
    out->sum = recordSize * static_cast<int32_t>(addresses_.size());
    return out;
}

bool FakeCommRT::HasDevice(int32_t address) {
    if (magic_ != 0xFACADE01) std::abort();
    for (int32_t a : addresses_)
        if (a == address) return true;
    return false;
}

StatusText* FakeCommRT::Done(StatusText* out, int32_t address) {
    // A negative address means the request names no device, so it succeeds without a lookup, and
    // without the magic check in HasDevice.
    if (address >= 0 && !HasDevice(address)) {
        out->Set(kRTDeviceNotFound, "Device(%d) not found", address);
        return out;
    }
    *out = RTDone();
    return out;
}

StatusText* FakeCommRT::DevGetStatus(StatusText* out, PointAddress cord, uint8_t* flag) {
    if (Done(out, cord.deviceAddress)->code == kRTDone) *flag = scanning ? 1 : 0;
    return out;
}

StatusText* FakeCommRT::GetV(StatusText* out, PointAddress cord, float* value, uint64_t* time) {
    // An unknown device leaves value and time untouched. Otherwise device 3, block 4 answers 3004,
    // whatever was written with SetV before.
    if (Done(out, cord.deviceAddress)->code != kRTDone) return out;
    *value = FakeValue(cord.deviceAddress, cord.blockNumber);
    *time = 1;
    return out;
}

StatusText* FakeCommRT::SetV(StatusText* out, PointAddress cord, float value) {
    // The address is checked first, so a negative value for an unknown device reports the missing
    // device and not the refusal. Accepted values are not stored.
    if (Done(out, cord.deviceAddress)->code == kRTDone && value < 0)
        out->Set(kRTDeviceReply, "refused %g", value);
    return out;
}

StatusText* FakeCommRT::DirtyNV(StatusText* out, PointAddress, uint8_t* changed, uint64_t* lastSave) {
    *changed = nvChanged;
    *lastSave = lastNvSave;
    return Done(out, -1);
}

bool FakeCommRT::StopScanning() {
    ++stopCalls;
    // Runs on refused attempts too, and before stopRefusals is read, so the hook can still change
    // the outcome of this call.
    if (onStop) onStop();
    // With stopRefusals at 2, the first two calls answer false and leave scanning on; the third
    // clears it and answers true.
    if (stopRefusals > 0) {
        --stopRefusals;
        return false;
    }
    scanning = false;
    return true;
}

CommRT* FakeCommRTMaker::MakeCommRT(CommDef* channel, int32_t kind, RTdata*, PointAddress cord, double) {
    // Leaves before anything is constructed, so a refused port is neither opened in the book nor
    // listed as made.
    if (refuse) return nullptr;
    return Made(new FakeCommRT(channel, kind, &book, cord),
                std::string(channel->GetName()) + "/" + std::to_string(kind));
}

CommRT* FakeCommRTMaker::MakeInternal(CommDef* channel, DeviceDef*, RTdata*, PointAddress, double) {
    if (refuse) return nullptr;
    // The internal device holds no port.
    return Made(new FakeCommRT(channel, kCommInternal, nullptr), std::string(channel->GetName()) + "/1");
}

CommRT* FakeCommRTMaker::Made(FakeCommRT* comm, const std::string& what) {
    // Called before lock_ is taken, so the hook may ask for the list of made run-times without
    // deadlock; this one is not in it yet.
    if (onMake) onMake(comm);
    std::lock_guard<std::mutex> guard(lock_);
    made_.push_back(what);
    return comm;
}

std::vector<std::string> FakeCommRTMaker::Made() {
    std::lock_guard<std::mutex> guard(lock_);
    return made_;
}

}  // namespace rttest
