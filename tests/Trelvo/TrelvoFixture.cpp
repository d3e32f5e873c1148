#include "tests/Trelvo/TrelvoFixture.h"

namespace trelvotest {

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

}  // namespace trelvotest
