/*
 * Polls the Modbus registers that subscribers ask for, at most one request per ScanStep, and keeps
 * the last value of each. Subscribers with equal keys share one record, which goes when its last
 * subscriber leaves. ScanStep copies a record under the lock, talks on the line without it and
 * then looks the record up again to store the outcome, so subscribing and reading values need not
 * wait for the line. A time-out holds off all records of the same device.
 */
#include "runtime/MBScanMgr.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "device_access/DeviceRequest.h"
#include "runtime/FailureHoldOff.h"
#include "runtime/MBResponse.h"
#include "tools/tools_src/Clock.h"
#include "tools/tools_src/MsgBase.h"
#include "tools/tools_src/TextBasics.h"
#include "transports/modbus/ModbusFunctions.h"

// Compares the same four fields as MBScanKeyLess, so a key set and the record table agree on what
// is equal. registerFlag is in neither: keys that differ only there share a record, and the flag
// of the first one counts.
bool SameMBScanKey(const MBScanKey& a, const MBScanKey& b) {
    return a.device == b.device && a.function == b.function && a.mbRegister == b.mbRegister &&
           std::strncmp(a.comm, b.comm, sizeof(a.comm)) == 0;
}

bool MBScanKeyLess::operator()(const MBScanKey& a, const MBScanKey& b) const {
    if (a.device != b.device) return a.device < b.device;
    if (a.function != b.function) return a.function < b.function;
    if (a.mbRegister != b.mbRegister) return a.mbRegister < b.mbRegister;
    return std::strncmp(a.comm, b.comm, sizeof(a.comm)) < 0;
}

bool IsMBReadFunction(int32_t function) {
    return function >= 1 && function <= 4;
}

// text must have room for 256 characters. On failure *value is left untouched, and every kind of
// failure returns kMBNoReply.
int32_t DecodeMBReadReply(MBResult* result, int32_t function, int32_t* value, char* text) {
    MBResponse check(result, function);
    if (function == kModbusReadCoils || function == kModbusReadDiscreteInputs) {
        if (check.RequireLength(3)) *value = check.Pdu()[2] & 1;  // byte count, then the first coil byte
    } else if (check.RequireLength(4)) {
        // After the function code and the byte count comes the register, high byte first and taken
        // as signed: 0xFF 0xFE gives -2.
        const uint8_t* pdu = check.Pdu();
        *value = static_cast<int16_t>((pdu[2] << 8) | pdu[3]);
    }
    FormatText(text, 256, "%s", check.ErrorText());
    return check.Ok() ? kMBOk : kMBNoReply;
}

namespace {

struct ScanRecord {
    // Identifies the record across unlocked phases, in which the vector may move or drop its
    // elements and make a pointer or index stale.
    uint64_t serial = 0;
    MBScanKey key;
    std::set<uint32_t> subscribers;
    uint8_t request[5] = {};
    char label[256] = {};
    int32_t value = 0;
    // Starts at the threshold, so that the very first failure is reported.
    int32_t errorCount = kMBThrottleReset;
    uint8_t commError = 0;
    uint8_t skipAfterCommError = 0;
    uint64_t valueTime = 0;
    bool read = false;                    // a reply has given the record a value
    int64_t commErrorMs = kNoFailureYet;  // steady time of the device's last line failure
    std::string error;
};

class MBScanMgrImpl : public MBScanMgr, public MsgBase {
public:
    MBScanMgrImpl() : MsgBase("MBScanMgr") {}

    bool ScanStep(ovNet* net) override;
    void Subscribe(uint32_t subscriber, MBScanKey key) override;
    void SubscribeAll(uint32_t subscriber, const MBScanKeySet& keys) override {
        // Each key takes the lock separately, so a scan step can come between two of them.
        for (const MBScanKey& key : keys) Subscribe(subscriber, key);
    }
    void Unsubscribe(uint32_t subscriber) override;
    bool GetValue(int32_t* value, uint64_t* time, const MBScanKey* key) override;

private:
    ScanRecord* Find(uint64_t serial);
    // Reads one record (a copy taken under the lock) on the line; fills code and text.
    int32_t Read(const ScanRecord& record, ovNet* net, int32_t* value, std::string* text);

    std::mutex lock_;
    // Index of the next record to read. Unsubscribe may leave it beyond the end, which ScanStep
    // treats as the end of a pass.
    uint32_t next_ = 0;
    uint64_t serials_ = 0;
    std::vector<ScanRecord> records_;
};

void MBScanMgrImpl::Subscribe(uint32_t subscriber, MBScanKey key) {
    // Ends the text in this function's own copy of the key, not in the caller's.
    key.comm[sizeof(key.comm) - 1] = 0;
    if (!IsMBReadFunction(key.function)) {
        PostMsg(12, "MB Scan Func(%d)Dev(%d)Reg(%d) refused: only the read functions 1-4 are scanned",
                key.function, key.device, key.mbRegister);
        return;
    }
    std::lock_guard<std::mutex> guard(lock_);
    for (ScanRecord& r : records_) {
        if (SameMBScanKey(r.key, key)) {
            r.subscribers.insert(subscriber);
            return;
        }
    }
    ScanRecord r;
    r.serial = ++serials_;
    r.key = key;
    r.subscribers.insert(subscriber);
    // Register numbers count from 1 but addresses on the line from 0: register 300 is sent as 299,
    // bytes 0x01 0x2B. The last two request bytes ask for a quantity of one.
    uint16_t reg = static_cast<uint16_t>(key.mbRegister - 1);
    r.request[0] = static_cast<uint8_t>(key.function);
    r.request[1] = static_cast<uint8_t>(reg >> 8);
    r.request[2] = static_cast<uint8_t>(reg);
    r.request[3] = 0;
    r.request[4] = 1;
    FormatText(r.label, sizeof(r.label), "Func(%d)Dev(%d)Reg(%d)", key.function, key.device, key.mbRegister);
    r.skipAfterCommError = key.registerFlag;
    r.valueTime = ActiveClock().NowFileTime();
    records_.push_back(r);
}

// Keeps the order of the remaining records. A record can go while ScanStep is reading it; its
// result is then not stored.
void MBScanMgrImpl::Unsubscribe(uint32_t subscriber) {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<ScanRecord> kept;
    for (ScanRecord& r : records_) {
        r.subscribers.erase(subscriber);
        if (!r.subscribers.empty()) kept.push_back(std::move(r));
    }
    records_.swap(kept);
}

// True with time 0 means that the record exists but has no reading yet; false means that nobody
// subscribes to the key.
bool MBScanMgrImpl::GetValue(int32_t* value, uint64_t* time, const MBScanKey* key) {
    std::lock_guard<std::mutex> guard(lock_);
    for (const ScanRecord& r : records_) {
        if (SameMBScanKey(r.key, *key)) {
            *value = r.value;
            *time = r.read ? r.valueTime : 0;
            return true;
        }
    }
    return false;
}

ScanRecord* MBScanMgrImpl::Find(uint64_t serial) {
    for (ScanRecord& r : records_) {
        if (r.serial == serial) return &r;
    }
    return nullptr;
}

int32_t MBScanMgrImpl::Read(const ScanRecord& record, ovNet* net, int32_t* value, std::string* text) {
    // A device without a noted failure gives infinity here and passes. One that timed out 20
    // seconds ago is skipped without using the line.
    if (SecondsSinceFailure(record.commErrorMs) < kMBHoldOffSeconds) {
        *text = "time-out waiting 1 min.";
        return kMBQuiet;
    }
    RefHolder<MBResult> result = SendDeviceRequest(net, record.key.device, record.request, 5, 0);
    // A request the busy line kept back never reached the device, and an answer that may be another
    // master's is no value: either is read again next time, counted against no device.
    if (result->Status() == kMBLineBusy || result->Status() == kMBOtherMaster) return kMBQuiet;
    // Only a time-out returns kMBNoReply, the code on which ScanStep holds off the whole device.
    if (result->Status() == kMBTimeout) {
        *text = result->ErrorText();
        return kMBNoReply;
    }
    char reason[256];
    // Any decoding failure becomes kMBReport and so counts against this record alone.
    return DecodeMBReadReply(result.Get(), record.key.function, value, reason) == kMBOk ? kMBOk : kMBReport;
}

// True means that the pass goes on. False means that there is nothing to scan, the pass has ended
// or the device timed out.
bool MBScanMgrImpl::ScanStep(ovNet* net) {
    ScanRecord record;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (records_.empty()) return false;
        // Passes over records that are to be left out once their device has timed out.
        while (next_ < records_.size() && records_[next_].skipAfterCommError && records_[next_].commError)
            ++next_;
        if (next_ >= records_.size()) {
            // The end of a pass takes a call of its own without a request; the next call begins
            // again at the first record.
            next_ = 0;
            PostMsg(9, "MBScan Complete(%d)", static_cast<int32_t>(records_.size()));
            return false;
        }
        // Advances before the read, so a failing record does not hold up those after it.
        record = records_[next_++];
    }

    int32_t value = 0;
    std::string text;
    int32_t code = Read(record, net, &value, &text);

    std::lock_guard<std::mutex> guard(lock_);
    ScanRecord* r = Find(record.serial);  // the record may have gone while the line was busy
    if (code == kMBNoReply) {
        // Stamps every record of the device, so that a silent one costs one time-out per hold-off
        // and not one per record. This happens even if the record just read has gone.
        const int64_t now = FailureTimeNow();
        for (ScanRecord& other : records_) {
            if (other.key.device == record.key.device) {
                other.commErrorMs = now;
                other.commError = 1;
            }
        }
        PostMsg(11, "MB Scan %s CommError:%s", record.label, text.c_str());
        return false;
    }
    // A quiet outcome changes neither the value, its time nor the error count.
    if (r == nullptr || code == kMBQuiet) return true;
    if (code == kMBOk) {
        r->value = value;
        r->valueTime = ActiveClock().NowFileTime();
        r->read = true;
        r->errorCount = kMBThrottleReset;
        return true;
    }
    r->error = "Modbus Read response error.";
    // The first failure reports and sets the count to 0, the next ten raise it to 10 and the
    // twelfth reports again. A good reply in between makes the next failure report at once.
    if (r->errorCount >= kMBThrottleReset) {
        r->errorCount = 0;
        PostMsg(11, "MB Scan %s Error:%s", r->label, r->error.c_str());
    } else {
        ++r->errorCount;
    }
    return true;
}

}  // namespace

// The caller owns the returned manager.
MBScanMgr* CreateMBScanMgr() {
    return new MBScanMgrImpl();
}
