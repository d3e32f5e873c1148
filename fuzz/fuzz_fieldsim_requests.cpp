// Requests a simulated device receives from a client: the device answers whatever arrives.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "fieldsim/SimDevice.h"
#include "fuzz/FuzzReach.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fieldsim::DeviceSetup setup;
    setup.registersLocked = (size & 1) != 0;
    fieldsim::SimDevice device(setup);
    // A run of requests separated by 0xFE bytes, so that state carries from one to the next.
    std::vector<uint8_t> request;
    for (size_t i = 0; i <= size; ++i) {
        if (i == size || data[i] == 0xFE) {
            if (!device.Answer(request).empty()) fuzzing::Reached();
            request.clear();
        } else {
            request.push_back(data[i]);
        }
    }
    return 0;
}
