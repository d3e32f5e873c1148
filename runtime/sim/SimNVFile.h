#pragma once
// The file in which a simulated device keeps the values of its settable blocks across restarts: one
// record (type 101, version 102) holding the count, each block's name and value, and the save time.
// Files live in the "data" folder of the program's folder ($TRELVO_HOME when set); a file's name is
// made from the controller, the comm channel and the Modbus address so that no two devices share one
// and no name can reach outside that folder.

#include <cstdint>
#include <string>
#include <vector>

struct SimNVEntry {
    std::string name;
    float value = 0.0f;
};

struct SimNVContents {
    int32_t version = 0;
    std::vector<SimNVEntry> entries;
    // The stored save time; 0 for a version-101 file, which keeps none.
    uint64_t savedAt = 0;
};

inline constexpr uint32_t kSimNVRecordType = 101;
inline constexpr uint32_t kSimNVRecordVersion = 102;

// "<controller>.<comm>-<address>" with every byte outside [A-Za-z0-9_] written as %XX, so the parts
// cannot run into each other ("Comm1" device 13 and "Comm11" device 3 differ) and the name holds no
// separator, dot or "..".
std::string SimNVFileName(const char* controller, const char* comm, int32_t address);
// The full path of the file of that name in the data folder.
std::string SimNVFilePath(const std::string& fileName);

// Writes the file whole through a temporary file (the old file stays on failure); creates the data
// folder when needed. False with the reason in *error.
bool WriteSimNVFile(const std::string& path, const std::vector<SimNVEntry>& entries, uint64_t savedAt,
                    std::string* error);

enum class SimNVRead { kMissing, kLoaded, kDamaged, kUnusable };
// kMissing for no file, and for one the owner rule refuses (OwnFileRefusal: another user's file, link
// or folder; told once as the opener tells it); kUnusable (with the reason) for a file shorter than a record
// header, an old version (100 or below) or one too big to be ours; kDamaged (with where) for a record cut
// short, or whose entries or save time cannot all be read as they were written, or with bytes after it: the
// entries before the damage are in `out`.
SimNVRead ReadSimNVFile(const std::string& path, SimNVContents* out, std::string* why);

// The same for the bytes of a file.
SimNVRead ParseSimNVFile(const uint8_t* bytes, size_t size, SimNVContents* out, std::string* why);

// Removes the file; a file that is not there counts as removed. False with the reason otherwise.
bool DeleteSimNVFile(const std::string& path, std::string* error);

// Keeps a file that could not be read as it was written beside the one that will replace it, as
// "<path>.damaged" (replacing an older copy). The name of the copy; empty when there is no file, or
// with `error` set when it cannot be kept.
std::string KeepDamagedSimNVFile(const std::string& path, std::string* error);

// Removes the temporary files that a save cut off (the program killed while it wrote) left beside the
// file at `path`; the number removed.
int RemoveStaleSimNVTemporaries(const std::string& path);
