// Commands from the diagnostic viewer: each input is one datagram; afterwards the switches are asked
// about every category for a few sources, as posting objects do.

#include <cstddef>
#include <cstdint>

#include "tools/portable/MsgMgr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static qd_MsgMgrImpl* const manager = new qd_MsgMgrImpl;
    manager->Receive(data, static_cast<int32_t>(size));
    int on = 0;
    for (uint32_t category = 0; category < 16; ++category) {
        on += manager->IsEnabled(category, "App") + manager->IsEnabled(category, "");
    }
    return on < 0 ? 1 : 0;
}
