#pragma once
// Desktop stand-ins for the embedded hardware of the portable layer: an I2C master that prints its
// traffic and reads back counting bytes, and a 2 MiB external RAM. Static instances exist; nothing
// in the program uses them.

#include <cstdint>
#include <cstdio>
#include <memory>

#include "tools/portable/qdSmpLock.h"

class qd_i2cMaster {
public:
    virtual ~qd_i2cMaster() = default;
    // Prints "W(bus,address,length)" and "[hex bytes]" (at most 127 characters); returns 0.
    virtual uint32_t Write(int32_t address, const uint8_t* data, int32_t length, uint32_t flags) = 0;
    virtual uint32_t Control(int32_t a, int32_t b, int32_t c, uint32_t d) = 0;
    // Fills the buffer with 0, 1, 2, ... and prints "R(bus,address,length)"; returns 0.
    virtual uint32_t Read(int32_t address, uint8_t* buffer, int32_t length, uint32_t flags) = 0;
};

class qdEXPSRAM : public qdSmpLock {
public:
    virtual uint32_t Size() = 0;
    // The block (made on first use) plus offset; the second argument is ignored.
    virtual uint8_t* Address(uint32_t offset, uint32_t second) = 0;
};

// The static instances: I2C buses 1 and 0, and the external RAM.
qd_i2cMaster* DesktopI2cBus(int bus);
qdEXPSRAM* DesktopExternalRam();

// Writes the I2C lines to this stream instead of the standard output (tests).
void SetDesktopI2cOutput(std::FILE* stream);
