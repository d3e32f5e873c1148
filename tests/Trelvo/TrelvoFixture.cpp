#include "tests/Trelvo/TrelvoFixture.h"

namespace trelvotest {

// g++ 12 at -O2 takes the device's default pre-configuration bytes for uninitialised here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
fieldsim::DeviceSetup Device(uint8_t address, uint8_t hardwareCode, const char* program) {
    fieldsim::DeviceSetup setup;
    setup.address = address;
    setup.serialNumber = 5000 + address;
    setup.hardwareCode = hardwareCode;
    setup.versionMajor = 2;
    setup.versionMinor = 5;
    setup.programName = program;
    return setup;
}
#pragma GCC diagnostic pop

}  // namespace trelvotest
