/*
 * Passes internal values on to a line, one binding per scan step. CollectBCBindings derives the
 * bindings from a device definition, and SubscribeAll merges them into one list in which each
 * entry remembers who wants it. ScanStep picks the next entry, reads its current value from the
 * runtime data and sends it as a register write. The mutex guards the list and the step position,
 * but is released before the value is read and sent.
 */
#include "runtime/BCScanMgr.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <set>

#include "device_access/DeviceProtocol.h"
#include "device_access/DeviceRequest.h"
#include "project_model/CommDef.h"
#include "project_model/DeviceDef.h"
#include "project_model/PointAddress.h"
#include "runtime/RTdata.h"
#include "tools/tools_src/MsgBase.h"
#include "tools/tools_src/TextBasics.h"
#include "transports/modbus/MBResult.h"

namespace {

constexpr uint8_t kSubWriteRegister = 0x0D;

// Shared by all subscribers of an equal binding, so its value is sent once per pass however many
// there are.
struct BCScanEntry {
    BCBinding binding;
    std::set<uint32_t> subscribers;
};

// An empty name counts as blank too.
bool IsBlankName(const char* name) {
    for (; *name; ++name)
        if (std::strchr(" ,\t\n\r", *name) == nullptr) return false;
    return true;
}

class BCScanMgrImpl : public BCScanMgr, public MsgBase {
public:
    explicit BCScanMgrImpl(RTdata* rtdata) : MsgBase("BCScanMgr"), rtdata_(rtdata) {}

    // Returns false once at the end of each pass: three entries give true, true, true, false, and
    // then start over. True means an entry was taken, even if Send had nothing to send.
    bool ScanStep(ovNet* net) override {
        BCBinding binding;
        {
            std::lock_guard<std::mutex> hold(lock_);
            if (entries_.empty()) return false;
            if (stepIndex_ >= entries_.size()) {
                stepIndex_ = 0;
                return false;
            }
            // Copied, because the list may change as soon as the lock is released.
            binding = entries_[stepIndex_++].binding;
        }
        // Runs outside the lock so that a slow line does not hold up subscribing.
        Send(binding, net);
        return true;
    }

    void SubscribeAll(uint32_t id, const BCBindingList& bindings) override {
        std::lock_guard<std::mutex> hold(lock_);
        for (const BCBinding& binding : bindings) {
            BCScanEntry* entry = Find(binding);
            if (entry) {
                // A set, so subscribing twice with one id has no further effect and a single
                // Unsubscribe undoes both.
                entry->subscribers.insert(id);
            } else {
                entries_.push_back({binding, {id}});
            }
        }
    }

    void Unsubscribe(uint32_t id) override {
        std::lock_guard<std::mutex> hold(lock_);
        for (BCScanEntry& entry : entries_) entry.subscribers.erase(id);
        // Entries nobody wants any more leave the scan. If the step position then lies past the
        // end, ScanStep resets it.
        std::erase_if(entries_, [](const BCScanEntry& entry) { return entry.subscribers.empty(); });
    }

private:
    BCScanEntry* Find(const BCBinding& binding) {
        for (BCScanEntry& entry : entries_)
            if (SameBCBinding(entry.binding, binding)) return &entry;
        return nullptr;
    }

    // Builds an address on the internal channel from the block name alone; the binding's source
    // serves just for messages. The value is read before the line is checked, so read errors are
    // reported even for a port without a line.
    void Send(const BCBinding& binding, ovNet* net) {
        PointAddress cord;
        CopyText(cord.blockName, binding.block);
        CopyText(cord.commName, kInternalCommChannel);
        cord.deviceAddress = 0;
        cord.stamps[1] = -1;
        if (IsBlankName(cord.blockName)) return;
        if (!rtdata_) {
            PostMsg(12, "BCScan _rtdata == 0");
            return;
        }
        float value = 0;
        uint64_t time = 0;
        const StatusText read = rtdata_->GetValue(&value, &time, cord);
        if (read.code != 0) {
            PostMsg(11, "BCScan-GetV Err(%s)(%d,%s)", read.text, static_cast<int>(binding.source),
                    binding.block);
            return;
        }
        // A port without a line sends nothing; its missing transport was reported when it was built.
        if (!net) return;
        uint8_t pdu[8];
        MakeBCWritePdu(binding.reg, value, pdu);
        std::unique_ptr<MBResult> result(SendUnanswered(net, rtdata_->GetOwnAddress(), pdu, sizeof pdu));
        // A null result is passed over without a message; otherwise the unique_ptr frees it.
        if (result && result->Status() != kMBComplete)
            PostMsg(11, "BCScan Err(%s)(%d,%s,%f)", result->ErrorText(), static_cast<int>(binding.source),
                    binding.block, static_cast<double>(value));
    }

    // Not owned, so it must outlive the manager. It may be null, in which case Send posts a
    // message instead of sending.
    RTdata* rtdata_;
    std::mutex lock_;
    // Position of the entry the next step takes.
    size_t stepIndex_ = 0;
    std::vector<BCScanEntry> entries_;
};

}  // namespace

// The comparison is bounded by the field sizes and respects letter case.
bool SameBCBinding(const BCBinding& a, const BCBinding& b) {
    return a.source == b.source && a.reg == b.reg && std::strncmp(a.comm, b.comm, sizeof a.comm) == 0 &&
           std::strncmp(a.block, b.block, sizeof a.block) == 0;
}

void MakeBCWritePdu(uint32_t reg, float value, uint8_t pdu[8]) {
    pdu[0] = kDeviceFunction;
    pdu[1] = kSubWriteRegister;
    pdu[2] = static_cast<uint8_t>(reg >> 8);
    pdu[3] = static_cast<uint8_t>(reg);
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    for (int i = 0; i < 4; ++i) pdu[4 + i] = static_cast<uint8_t>(bits >> (8 * i));
}

// Each target's device becomes the source and its function the register number that MakeBCWritePdu
// sends. `def` must not be null.
BCBindingList CollectBCBindings(DeviceDef* def) {
    RemoteInternalMap targets;
    def->CollectInternalTargets(&targets);
    BCBindingList bindings;
    for (const RemoteInternalKey& target : targets) {
        BCBinding binding;
        binding.source = static_cast<uint32_t>(target.device);
        CopyText(binding.comm, target.comm);
        CopyText(binding.block, target.block);
        binding.reg = target.function;
        bindings.push_back(binding);
    }
    return bindings;
}

// The caller owns the returned manager.
BCScanMgr* CreateBCScanMgr(RTdata* rtdata) {
    return new BCScanMgrImpl(rtdata);
}
