/*
 * Takes turns through a list of write records, copying the next due one under the lock, sending it
 * with the lock released and then booking the outcome on the live record. Subscribing creates the
 * record, SetValue makes it due, WriteStep sends it and GetState tells whether it went through.
 * Because the list can change during the request, the outcome is matched by serial number, not by
 * index or pointer. A reply time-out holds back every record of the same device for a while,
 * whereas other failures concern only the record written.
 */
#include "runtime/MBWriteMgr.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "device_access/DeviceRequest.h"
#include "runtime/FailureHoldOff.h"
#include "runtime/MBResponse.h"
#include "tools/tools_src/Clock.h"
#include "tools/tools_src/MsgBase.h"
#include "tools/tools_src/TextBasics.h"
#include "transports/modbus/ModbusFunctions.h"

// Format code and allowBroadcast play no part, so keys that differ only there share one record.
// The comparison of comm is bounded by the array size, so it cannot run past a name that fills the
// array.
bool SameMBWriteKey(const MBWriteKey& a, const MBWriteKey& b) {
    return a.device == b.device && a.function == b.function && a.mbRegister == b.mbRegister &&
           std::strncmp(a.comm, b.comm, sizeof(a.comm)) == 0;
}

// The reply to either write repeats the register and the value, so both are compared with what was
// sent. Register 40 goes out as 39, so the echo must carry 0x00 0x27 in bytes 1 and 2.
int32_t CheckMBWriteEcho(MBResult* result, int32_t function, int32_t mbRegister, int32_t value, char* text) {
    MBResponse check(result, function);
    if (check.RequireLength(5)) {
        const uint8_t* pdu = check.Pdu();
        uint16_t reg = static_cast<uint16_t>((pdu[1] << 8) | pdu[2]);
        int16_t echoed = static_cast<int16_t>((pdu[3] << 8) | pdu[4]);
        // Coils are compared as on or off only: value 1 is sent as 0xFF00, which reads back as
        // -256 and still counts as on. Registers are compared in their low 16 bits, so 65535 and
        // an echoed 0xFFFF both become -1 and match.
        if (reg != static_cast<uint16_t>(mbRegister - 1))
            check.Refuse("MB %s wrong register response", check.FunctionName());
        else if (function == kModbusWriteSingleCoil ? ((echoed != 0) != (value != 0))
                                                    : (echoed != static_cast<int16_t>(value)))
            check.Refuse("MB %s wrong value response", check.FunctionName());
    }
    FormatText(text, 256, "%s", check.ErrorText());
    return check.Ok() ? kMBOk : kMBNoReply;
}

namespace {

// The transport did not take the request (not sent, or failed on the way): no echo to judge.
constexpr int32_t kHandOverFailed = 103;

// An answer that may be another master's tells nothing of the write: it is sent again as well.
bool IsHandOverFailure(int32_t status) {
    return status == kMBNotSent || status == kMBLineBusy || status == kMBError || status == kMBOtherMaster;
}

struct WriteRecord {
    // Identifies this record for as long as it exists. A record removed and subscribed again with
    // the same key gets a new serial, so the outcome of an earlier request is not booked on it.
    uint64_t serial = 0;
    MBWriteKey key;
    std::set<uint32_t> subscribers;
    char label[256] = {};
    int32_t value = kMBNoWriteValue;
    uint64_t valueSerial = 0;  // changes with every SetValue, so a write of an older value stays due
    uint8_t done = 0;
    // Starting at the limit lets the first bad response be reported at once.
    int32_t errorCount = kMBThrottleReset;
    uint64_t writeTime = 0;
    int64_t commErrorMs = kNoFailureYet;  // steady time of the device's last line failure
    std::string error;
};

class MBWriteMgrImpl : public MBWriteMgr, public MsgBase {
public:
    MBWriteMgrImpl() : MsgBase("MBWriteMgr") {}

    bool WriteStep(ovNet* net) override;
    void Subscribe(uint32_t subscriber, const MBWriteKey* key) override;
    void Unsubscribe(uint32_t subscriber) override;
    bool SetValue(int32_t value, const MBWriteKey* key) override;
    bool GetState(uint8_t* done, uint64_t* time, const MBWriteKey* key) override;

private:
    // The caller must hold lock_, and the pointer is good only until the lock is released or
    // records_ changes.
    WriteRecord* FindKey(const MBWriteKey& key);
    int32_t Write(const WriteRecord& record, ovNet* net, std::string* text);
    bool PassComplete();

    std::mutex lock_;
    // Index at which the search for a due record resumes; it may lie past the end after records
    // were dropped.
    uint32_t next_ = 0;
    // Records still to be looked at in this pass. The large start value is cut down to the list
    // size by the first step that finds records.
    int32_t budget_ = 9999;
    uint64_t serials_ = 0;
    std::vector<WriteRecord> records_;
};

WriteRecord* MBWriteMgrImpl::FindKey(const MBWriteKey& key) {
    for (WriteRecord& r : records_) {
        if (SameMBWriteKey(r.key, key)) return &r;
    }
    return nullptr;
}

// A second subscriber to the same key joins the existing record and leaves its value and state
// alone. The new record has no value yet, so nothing is sent for it until SetValue.
void MBWriteMgrImpl::Subscribe(uint32_t subscriber, const MBWriteKey* key) {
    if (key->function != kModbusWriteSingleCoil && key->function != kModbusWriteSingleRegister) {
        PostMsg(12, "MBWrite Func(%d)Dev(%d)Reg(%d) refused: only functions 5 and 6 are written",
                key->function, key->device, key->mbRegister);
        return;
    }
    if (key->device == 0 && !key->allowBroadcast) {
        PostMsg(12, "MBWrite Func(%d)Dev(0)Reg(%d) refused: broadcast writes must be asked for explicitly",
                key->function, key->mbRegister);
        return;
    }
    std::lock_guard<std::mutex> guard(lock_);
    if (WriteRecord* r = FindKey(*key)) {
        r->subscribers.insert(subscriber);
        return;
    }
    WriteRecord r;
    r.serial = ++serials_;
    r.key = *key;
    r.key.comm[sizeof(r.key.comm) - 1] = 0;
    r.subscribers.insert(subscriber);
    FormatText(r.label, sizeof(r.label), "Func(%d)Dev(%d)Reg(%d)", key->function, key->device,
               key->mbRegister);
    r.writeTime = MBTimeBefore(10000);
    records_.push_back(r);
}

// Drops the subscriber from every record and keeps only those that still have another one. A
// request already on the line for a dropped record is not called back.
void MBWriteMgrImpl::Unsubscribe(uint32_t subscriber) {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<WriteRecord> kept;
    for (WriteRecord& r : records_) {
        r.subscribers.erase(subscriber);
        if (!r.subscribers.empty()) kept.push_back(std::move(r));
    }
    records_.swap(kept);
}

// Giving the same value again also makes the record due, so it is written once more.
bool MBWriteMgrImpl::SetValue(int32_t value, const MBWriteKey* key) {
    std::lock_guard<std::mutex> guard(lock_);
    WriteRecord* r = FindKey(*key);
    if (r == nullptr) return false;
    r->value = value;
    ++r->valueSerial;
    r->done = 0;
    return true;
}

bool MBWriteMgrImpl::GetState(uint8_t* done, uint64_t* time, const MBWriteKey* key) {
    std::lock_guard<std::mutex> guard(lock_);
    WriteRecord* r = FindKey(*key);
    if (r == nullptr) return false;
    *done = r->done;
    *time = r->writeTime;
    return true;
}

// Refills the budget for the next cycle while next_ stays where it is, so the turn goes on from
// there.
bool MBWriteMgrImpl::PassComplete() {
    budget_ = static_cast<int32_t>(records_.size());
    PostMsg(9, "MBWrite Complete(%d)", budget_);
    return false;
}

// Works on a copy of the record without the lock. The code returned decides what WriteStep books:
// kMBNoReply holds back the whole device, kMBReport and kHandOverFailed concern this record, and
// kMBQuiet changes nothing.
int32_t MBWriteMgrImpl::Write(const WriteRecord& record, ovNet* net, std::string* text) {
    if (record.value == kMBNoWriteValue) return kMBOk;
    if (SecondsSinceFailure(record.commErrorMs) < kMBHoldOffSeconds) {
        *text = "time-out waiting 1 min.";
        return kMBQuiet;
    }
    const MBWriteKey& key = record.key;
    uint16_t reg = static_cast<uint16_t>(key.mbRegister - 1);
    uint16_t data = static_cast<uint16_t>(record.value);
    // Modbus knows just two values for a coil, 0xFF00 for on and 0x0000 for off, so 1 and 25 both
    // send 0xFF00.
    if (key.function == kModbusWriteSingleCoil) data = record.value != 0 ? 0xFF00 : 0x0000;
    uint8_t pdu[5] = {static_cast<uint8_t>(key.function), static_cast<uint8_t>(reg >> 8),
                      static_cast<uint8_t>(reg), static_cast<uint8_t>(data >> 8), static_cast<uint8_t>(data)};
    // Subscription lets device 0 through only when the key asks for a broadcast.
    auto send = [&] {
        return key.device == 0 ? SendBroadcast(net, pdu, 5) : SendDeviceRequest(net, key.device, pdu, 5, 0);
    };
    RefHolder<MBResult> result = send();
    if (IsHandOverFailure(result->Status())) {
        result = send();  // once more before it is reported
        if (IsHandOverFailure(result->Status())) {
            *text = result->ErrorText();
            return kHandOverFailed;
        }
    }
    if (key.device == 0) return kMBOk;  // no slave answers a broadcast
    if (result->Status() == kMBTimeout) {
        *text = result->ErrorText();
        return kMBNoReply;
    }
    char reason[256];
    // A wrong echo becomes kMBReport although the check itself returns kMBNoReply: the device did
    // answer, so its other records must not be held back.
    return CheckMBWriteEcho(result.Get(), key.function, key.mbRegister, record.value, reason) == kMBOk
               ? kMBOk
               : kMBReport;
}

bool MBWriteMgrImpl::WriteStep(ovNet* net) {
    WriteRecord record;
    {
        std::lock_guard<std::mutex> guard(lock_);
        int32_t n = static_cast<int32_t>(records_.size());
        if (n == 0) return false;
        // The list may have shrunk since the last pass was counted; without this cut, one pass
        // could visit a record twice.
        if (budget_ > n) budget_ = n;
        if (budget_ <= 0) return PassComplete();
        for (;;) {
            // With three records and next_ at 3, the search wraps to index 0 and leaves next_ at
            // 1. Records already done use up budget too, so the loop ends after one round at the
            // latest.
            uint32_t i = next_ < static_cast<uint32_t>(n) ? next_ : 0;
            next_ = i + 1;
            --budget_;
            if (!records_[i].done) {
                record = records_[i];
                break;
            }
            if (budget_ <= 0) return PassComplete();
        }
    }

    std::string text;
    int32_t code = Write(record, net, &text);

    std::lock_guard<std::mutex> guard(lock_);
    // Stays null when the last subscriber left during the request; a time-out is still booked on
    // the device's other records.
    WriteRecord* r = nullptr;
    for (WriteRecord& candidate : records_) {
        if (candidate.serial == record.serial) r = &candidate;
    }
    // One silent device would cost a time-out for each of its records, so all are stamped and
    // Write skips them until the hold-off ends. The rest of the budget is kept for the next call.
    if (code == kMBNoReply) {
        const int64_t now = FailureTimeNow();
        for (WriteRecord& other : records_) {
            if (other.key.device == record.key.device) other.commErrorMs = now;
        }
        PostMsg(11, "MBWrite %s CommErr:%s", record.label, text.c_str());
        return false;
    }
    if (r == nullptr || code == kMBQuiet) return true;
    if (code == kMBOk) {
        // Nothing was sent, so neither the write time nor done may change.
        if (record.value == kMBNoWriteValue) return true;
        r->writeTime = ActiveClock().NowFileTime();
        r->errorCount = kMBThrottleReset;
        // If the copy was taken at valueSerial 7 and SetValue made it 8 during the request, done
        // stays 0 and the new value goes out on a later turn.
        if (r->valueSerial == record.valueSerial) r->done = 1;  // a newer value stays due
        return true;
    }
    if (code == kHandOverFailed) {  // reported every time: the value never left
        r->error = text;
        PostMsg(11, "MBWrite %s Error:%s", r->label, text.c_str());
        return true;
    }
    r->error = "Modbus Write response error.";
    // A repeated bad response is posted once, then counted silently until the count reaches the
    // limit again. The record stays due and is retried meanwhile.
    if (r->errorCount >= kMBThrottleReset) {
        r->errorCount = 0;
        PostMsg(11, "MBWrite %s Error:%s", r->label, r->error.c_str());
    } else {
        ++r->errorCount;
    }
    return true;
}

}  // namespace

MBWriteMgr* CreateMBWriteMgr() {
    return new MBWriteMgrImpl();
}
