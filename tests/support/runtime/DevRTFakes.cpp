/*
 * Stands in for the surroundings of a device run-time and writes down what the device asks for.
 * The port half turns a request into a line of text first and then passes it on to the listed
 * devices or to the scan manager that is set. The history half turns device and file events into
 * lines, but keeps samples apart as the newest values and a count. Each fake guards its record
 * with its own mutex, and tests read the record as a copy.
 */
#include "tests/support/runtime/DevRTFakes.h"

#include "tools/tools_src/LockRank.h"

namespace rttest {

namespace {

std::string AddressList(const RemoteDeviceMap* targets) {
    std::string text = "[";
    // The size test asks whether anything follows the opening bracket yet: keys 3 and 5 give
    // "[3,5]", and an empty map gives "[]".
    for (const RemoteDeviceKey& k : *targets) text += (text.size() > 1 ? "," : "") + std::to_string(k.device);
    return text + "]";
}

std::string CordText(const DeviceCord& cord) {
    return std::string(cord.controller) + "." + cord.comm + "." + cord.device;
}

}  // namespace

void FakeDevRTParent::AddScanRequests(uint32_t requester, const RemoteDeviceMap* targets) {
    // Note has released lock_ by the time the devices are called, so a device that calls back into
    // this port does not deadlock on the mutex.
    Note("AddScanRequests " + AddressList(targets));
    // A key that matches no device leaves just its trace in the noted line, and two devices with
    // the same address would both get the request.
    for (const RemoteDeviceKey& k : *targets)
        for (DevRT* d : devices)
            if (d->GetAddress() == k.device) d->AddScanRequest(requester, 0);
}

void FakeDevRTParent::RemoveScanRequests(uint32_t requester, const RemoteDeviceMap* targets) {
    Note("RemoveScanRequests " + AddressList(targets));
    for (const RemoteDeviceKey& k : *targets)
        for (DevRT* d : devices)
            if (d->GetAddress() == k.device) d->RemoveScanRequest(requester);
}

void FakeDevRTParent::AddMBScans(uint32_t requester, const MBScanKeySet* keys) {
    Note("AddMBScans " + std::to_string(keys->size()));
    if (scanMgr) scanMgr->SubscribeAll(requester, *keys);
}

void FakeDevRTParent::RemoveMBScans(uint32_t requester, const MBScanKeySet* keys) {
    Note("RemoveMBScans " + std::to_string(keys->size()));
    // The subscription is dropped by requester alone; the keys serve only for the count in the
    // noted line.
    if (scanMgr) scanMgr->Unsubscribe(requester);
}

void FakeDevRTParent::AddBCScans(uint32_t requester, const BCBindingList* bindings) {
    Note("AddBCScans " + std::to_string(bindings->size()));
    if (bcMgr) bcMgr->SubscribeAll(requester, *bindings);
}

void FakeDevRTParent::RemoveBCScans(uint32_t requester, const BCBindingList* bindings) {
    Note("RemoveBCScans " + std::to_string(bindings->size()));
    if (bcMgr) bcMgr->Unsubscribe(requester);
}

void FakeDevRTParent::SuspendAllScans() {
    Note("SuspendAllScans");
    for (DevRT* d : devices) d->SuspendScans();
}

std::vector<std::string> FakeDevRTParent::Calls() {
    std::lock_guard<std::mutex> guard(lock_);
    return calls_;
}

void FakeDevRTParent::ClearCalls() {
    std::lock_guard<std::mutex> guard(lock_);
    calls_.clear();
}

void FakeDevRTParent::Note(std::string line) {
    std::lock_guard<std::mutex> guard(lock_);
    calls_.push_back(std::move(line));
}

void RecordingDevHistory::AddDevice(HistScanSource*, const DeviceCord& cord, DeviceDef*,
                                    const std::vector<int32_t>& points, int32_t address) {
    Note("AddDevice " + CordText(cord) + " points " + std::to_string(points.size()) + " address " +
         std::to_string(address));
}

void RecordingDevHistory::RemoveDevice(const DeviceCord& cord) {
    Note("RemoveDevice " + CordText(cord));
}

void RecordingDevHistory::AddSample(const DeviceCord&, const std::vector<float>& samples) {
    if (HeldLockRankCount() > ranksInAddSample_.load()) ranksInAddSample_ = HeldLockRankCount();
    // The lock count is taken above, before this lock, and a new value replaces the stored one
    // only if it is higher: counts of 1, 3 and 2 in turn leave 3.
    std::lock_guard<std::mutex> guard(lock_);
    last_ = samples;
    // Counted after last_ is stored, so a test that waits for SampleCount to reach 2 and then
    // calls LastSample gets the second sample or a newer one.
    ++samples_;
}

void RecordingDevHistory::CloseDataFile(const DeviceCord& cord) {
    Note("CloseDataFile " + CordText(cord));
}

std::vector<std::string> RecordingDevHistory::Events() {
    std::lock_guard<std::mutex> guard(lock_);
    return events_;
}

std::vector<float> RecordingDevHistory::LastSample() {
    std::lock_guard<std::mutex> guard(lock_);
    return last_;
}

void RecordingDevHistory::Note(std::string line) {
    std::lock_guard<std::mutex> guard(lock_);
    events_.push_back(std::move(line));
}

}  // namespace rttest
