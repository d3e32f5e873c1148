#pragma once
// The address of one value in the definition tree (controller, comm channel, device, block), with the
// change stamps of the nodes on its path. Stored as record 3004; lists of them as record 3022.

#include <cstddef>
#include <cstdint>
#include <vector>

class pStreamW;
class pStreamR;

enum PointLevel : int32_t {
    kLevelNone = 0,
    kLevelController = 1,
    kLevelComm = 2,
    kLevelDevice = 3,
    kLevelBlock = 4,
};

struct PointAddress {
    char path[124] = {};  // made by FormatPath; not stored
    int32_t level = kLevelNone;
    char blockName[48] = {};
    int32_t blockNumber = -1;  // -1 when the block is named
    int32_t deviceAddress = -1;
    char commName[48] = {};
    char controllerName[48] = {};
    // [0], [1] the device's stamps; [2] the channel's port stamp, [3] its device-list stamp;
    // [4] the controller's stamp A, [5] its stamp B.
    int64_t stamps[6] = {};

    PointAddress() = default;
    // Reads record 3004 at the parent's cursor.
    explicit PointAddress(pStreamR* parent) { Load(parent); }

    // The blank address; the path is not touched.
    void Clear();
    // Fills the parts given, in order; the first missing part ends the filling.
    void Init(const char* controller, const char* comm, int32_t deviceAddress, const char* block);
    // Writes the dotted text down to `level` into the path field and returns it.
    char* FormatPath(int32_t level);
    bool Equals(const PointAddress& other) const;

    // Record 3004 version 102.
    void Save(pStreamW* parent) const;
    void Load(pStreamR* parent);
};

using PointAddressList = std::vector<PointAddress>;

// An address keeps 47 characters of a controller or channel name. A definition name matches an
// address's name when they are equal (`cutToo` false), or also when the address holds the first 47
// characters of the longer definition name (`cutToo` true). Lookups try equal names first.
inline constexpr size_t kAddressNameLength = 47;
bool NameMatchesAddress(const char* definitionName, const char* addressName, bool cutToo);
// Two definition names that make the same address name: an address could not tell them apart.
bool AddressNamesClash(const char* a, const char* b);

// Record 3022 version 100: the entries grouped by device, each with its block names.
void WritePointAddressList(pStreamW* parent, PointAddressList list);
// Appends the entries of record 3022 to `out`; each device's block count is bounded by what the record holds.
void ReadPointAddressList(PointAddressList* out, pStreamR* parent);
