// Commands from the diagnostic viewer: each input is one datagram to an opened message manager, which
// starts from every category on and no source filter; afterwards the switches are asked about every
// category for a few sources, as posting objects do.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <future>
#include <thread>

#include "fuzz/FuzzReach.h"
#include "tools/message_manager/MsgMgr.h"

namespace {

// A viewer that takes every record and answers the opening request once it was sent.
class Viewer : public MsgMgrTransport {
public:
    bool Send(const uint8_t*, uint32_t, const char**) override {
        asked = true;
        return true;
    }
    void SetReceiver(qdMsgMgrNetReceiver*) override {}
    std::atomic<bool> asked{false};
};

qd_MsgMgrImpl* OpenedManager() {
    auto* manager = new qd_MsgMgrImpl;
    auto* viewer = new Viewer;
    manager->Init("Fuzz", viewer);
    auto opening = std::async(std::launch::async, [manager] {
        const char* error = nullptr;
        return manager->Open(&error);
    });
    while (!viewer->asked) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const uint8_t answer[4] = {};
    manager->Receive(answer, sizeof answer);
    if (!opening.get()) __builtin_trap();
    return manager;
}

void PutWord(uint32_t word, uint8_t* at) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(word >> 8 * i);
}

// Every category on for all sources, and no source filter left.
void Reset(qd_MsgMgrImpl* manager) {
    uint8_t enable[8];
    PutWord(kViewerEnableCategory, enable);
    PutWord(kViewerAllCategories, enable + 4);
    manager->Receive(enable, sizeof enable);
    uint8_t removeAll[4 + 60] = {0, 0, 0, 0, 'a', 'l', 'l'};
    PutWord(kViewerRemoveSourceFilter, removeAll);
    manager->Receive(removeAll, sizeof removeAll);
}

// Which categories are on for a few sources, one bit each.
uint64_t Switches(qd_MsgMgrImpl* manager) {
    uint64_t bits = 0;
    int bit = 0;
    for (const char* source : {"App", "", "Viewer"})
        for (uint32_t category = 0; category < 16; ++category, ++bit)
            if (manager->IsEnabled(category, source)) bits |= uint64_t{1} << bit;
    return bits;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static qd_MsgMgrImpl* const manager = OpenedManager();
    Reset(manager);
    const uint64_t before = Switches(manager);
    manager->Receive(data, static_cast<int32_t>(size));
    // A command the manager read and carried out.
    if (Switches(manager) != before) fuzzing::Reached();
    return 0;
}
