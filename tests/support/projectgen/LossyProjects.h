#pragma once
// Project files, written through the model's API, that a program must not take for what they are not:
// a file cut short, devices nested deeper than the reader goes, channel names longer than a point
// address keeps, names that clash in an address (controllers, channels, devices at one address, block
// names in other letters), a formula that does not compile, a DEL in a formula,
// and the whole project damaged as transfers and disks damage files: copied in text mode (LF to CR LF),
// a nested record's length past its parent or set to 0x7FFFFFFF, a count past the records, bytes after
// the end, bytes after a block's last record, a block record of another type than the block it holds,
// a file version no reader knows; and a device at address 248.
//
// Each file holds the controller "Plant" (local) with its internal channel and the channel of the case
// (normally "Line1"), on which device 1 "Heater" (PIC18, hardware type 20) has the value block "Set"
// and the formula block "F1".

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace projectgen {

struct LossyProject {
    std::string name;    // the case
    std::string path;    // the file written
    std::string device;  // CONTROLLER/COMM/ADDRESS of the device "Heater"
    bool whole;          // the file loads as the project it holds
};

// The bytes of a file, and a file written with them.
std::vector<uint8_t> ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);
// The little-endian u32 at `at`, read and written.
uint32_t U32At(const std::vector<uint8_t>& bytes, size_t at);
void PutU32At(std::vector<uint8_t>* bytes, size_t at, uint32_t v);
// The bytes of a program file that wraps `project`: a 16-byte header (record type, version, length and
// the project's length), then the project.
std::vector<uint8_t> ProgramFileBytes(const std::vector<uint8_t>& project);

// The channel name of the long-name case: 60 characters.
std::string LongChannelName();

// Writes every case into `folder` (which must exist); the first is the plain, whole project.
std::vector<LossyProject> WriteLossyProjects(const std::string& folder);

// Copies of the whole project (as WriteLossyProjects writes it first), each with one byte changed: at
// `count` places and to values drawn from `seed`, so that every run tries the same files.
std::vector<LossyProject> WriteSingleByteChanges(const std::string& folder, int count, unsigned seed);

}  // namespace projectgen
