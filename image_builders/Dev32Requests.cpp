// DEV32 remote-value references: the 5-byte target reference of each remote target, the requests it
// files, and the request tables, group tables and read plans made of them once the blocks are done.

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "image_builders/BlockFields.h"
#include "image_builders/Dev32ProgImpl.h"
#include "image_builders/Dev32Records.h"
#include "image_builders/RemoteSourceFields.h"
#include "program_image/HwType.h"
#include "project_model/CommDef.h"
#include "project_model/ControllerDef.h"
#include "project_model/ProgParent.h"
#include "project_model/RemoteBlocks.h"
#include "tools/tools_src/ByteOrder.h"
#include "tools/tools_src/TextBasics.h"

using namespace dev32;

namespace {

// The name that goes into requests and write records whose source lies on a comm. Such requests
// all carry the same name, so only the other key fields tell them apart when the tables are
// merged.
constexpr char kComPort[] = "COM1";
constexpr uint32_t kAlternatePort = 10;

// A recorded function of 0 means "choose by block": 2 for a digital block, 3 otherwise. A nonzero
// function is kept as it stands.
uint32_t AutomaticFunction(FncBlkDef* block, uint32_t function) {
    if (function != 0) return function;
    return (block->TypeFlags() & kBlkDigital) ? 2 : 3;
}

// 0xFFFF is reserved for "no block", so the largest position that can be stored is 65534. A
// negative position from a failed name search becomes 0xFFFF as well.
uint16_t Number16(int32_t position) {
    return position < 0 || position >= kNone16 ? kNone16 : static_cast<uint16_t>(position);
}

bool IsInternalComm(const char* comm) {
    return std::strncmp(comm, kInternalCommName, 32) == 0;
}

// The device with that address on port 1 of the nested controller, or null.
DeviceDef* NestedPortOneDevice(ControllerDef* nested, int32_t address) {
    // Port 1 is the second comm, so the controller needs at least two of them. A null controller,
    // a missing port and an unknown address all end in null.
    CommDef* port = nested && nested->CommCount() > 1 ? nested->CommAt(1) : nullptr;
    return port ? port->DeviceByAddress(address) : nullptr;
}

// Leaves `count` and `number` at 0. File() assigns the number, and WriteRequestTable() sets the
// count when it opens a record.
DEV32ProgImpl::Request MakeRequest(FncBlkDef* block, const RemoteInput& t, const char* name) {
    DEV32ProgImpl::Request r;
    r.function = AutomaticFunction(block, t.function);
    CopyText(r.name, name);
    r.serverPort = t.netPort;
    r.address = static_cast<uint32_t>(t.device);
    r.first = static_cast<uint16_t>(RegisterAddressOf(t.mbRegister));
    r.option = t.netFlag;
    return r;
}

// Numbers are 1-based and follow filing order. The number is written into the block's record at
// once, while the collection is sorted later, so it is the only link between the two and must
// survive the sort unchanged. Zero stays free for requests that no reference names.
template <typename T>
uint16_t File(std::vector<T>& collection, T request) {
    request.number = static_cast<uint16_t>(collection.size() + 1);
    collection.push_back(request);
    return request.number;
}

// The port's digits follow the name directly, for example "plant" with port 80 gives "plant80".
// PutRemoteWrite() and WriteRequestTable() must build the same text for a server to be counted
// once.
std::string ServerKey(const char* name, uint32_t port) {
    return std::string(name, strnlen(name, 63)) + std::to_string(port);
}

// Mirrors the five bytes of a target reference: three single bytes, then the u16 number. The
// all-zero default is what gets written when no target is found.
struct Reference {
    uint8_t code = 0, second = 0, address = 0;
    uint16_t number = 0;
};

// All remote-value blocks of the devices on ports 1, 2, ... of the nested controller.
template <typename Visit>
void ForEachNestedRemoteBlock(ControllerDef* nested, Visit visit) {
    if (!nested) return;
    // Starts at 1 because port 0 is where WriteInternalReferences() finds the controller's
    // internal device.
    for (int32_t p = 1; p < nested->CommCount(); ++p) {
        CommDef* port = nested->CommAt(p);
        for (int32_t d = 0; port && d < port->DeviceCount(); ++d) {
            DeviceDef* dev = port->DeviceAt(d);
            for (int32_t i = 0; dev && i < dev->CountBlocks(63); ++i) {
                BlockHandle b;
                dev->BlockAt(&b, i);
                if (b && (b->TypeFlags() & kBlkRemote)) visit(b.Get());
            }
        }
    }
}

// Returns null for a remote-flagged block of another class, so callers must test the result.
const RemoteInput* RemoteOf(FncBlkDef* block) {
    if (auto* r = dynamic_cast<RVFncBlkDef*>(block)) return &r->remote;
    if (auto* w = dynamic_cast<WRVFncBlkDef*>(block)) return &w->remote;
    return nullptr;
}

}  // namespace

bool DEV32ProgImpl::LocateBlock(DeviceDef* other, int32_t position, int32_t* page, int32_t* offset,
                                bool* digital, uint32_t* index) {
    // One look-up image per device and build.
    std::unique_ptr<DEV32ProgImpl>& lookUp = lookUps_[other];
    // Option 1 keeps the nested build from locating blocks in further devices: the callers of
    // LocateBlock() stop early under it. Two devices that read from each other therefore cannot
    // start builds without end.
    if (!lookUp) lookUp = std::make_unique<DEV32ProgImpl>("", other, version, largeFlag, parent, "", 1);
    BlockInfo info;
    // A failure here leaves all four outputs untouched, so callers may use them only after a true
    // result.
    if (!lookUp->GetBlockInfo(&info, position)) return false;
    *digital = info.isDigital != 0;
    *index = info.index;
    // A digital value is addressed on page 5 by its index alone. Analog values take 4 bytes each:
    // the first 28 lie on page 5 after `analogBase`, and indexes 28 to 123 fill pages 70 to 72
    // with 32 values apiece. Index 60, for instance, gives (60 - 28) / 32 = 1 and remainder 0, so
    // page 71, offset 0.
    if (*digital) {
        *page = 5;
        *offset = info.index;
    } else if (info.index < 28) {
        *page = 5;
        *offset = info.analogBase + 4 * info.index;
    } else if (info.index <= 123) {
        *page = 70 + (info.index - 28) / 32;
        *offset = 4 * ((info.index - 28) % 32);
    } else {
        // An analog index above 123 has no page. `digital` and `index` are already set by now, but
        // the false result tells the caller to ignore them.
        return false;
    }
    return true;
}

void DEV32ProgImpl::PutTargetReference(FncBlkDef* block, const RemoteInput& t) {
    // A source on a comm keeps its device in the reference's address byte; the others keep it whole.
    const RemoteSourceFields fields{t.sourceKind <= 1, RegisterField::kAddress};
    // Fail() keeps the first message and does not stop the build, so the five bytes are still
    // written and the layout stays intact.
    if (const std::string refused = RemoteSourceRangeError(block, t, fields); !refused.empty()) Fail(refused);
    Reference ref;
    const bool controllerType = hwType != kHwDev32NoChildren;
    ControllerDef* nested = device->GetNestedController();
    char blockName[16];
    CopyText(blockName, t.block);
    switch (t.sourceKind) {
        case 0:
            if (controllerType) {
                // The address byte is set before the search, so a reference whose target is not
                // found still carries it beside code 0.
                ref.address = static_cast<uint8_t>(t.device);
                // A look-up build files no value request; it only needs the record to have its
                // normal size.
                if (option != 0) break;
                DeviceDef* internal = device->GetInternalDevice();
                // The internal channel names the controller's own device, whatever address was recorded.
                const bool toInternal =
                    internal && (IsInternalComm(t.comm) || internal->GetAddress() == t.device);
                DeviceDef* target = toInternal ? internal : device->FindSiblingByAddress(t.device);
                const int32_t position = target ? PositionIn(target, blockName) : -1;
                if (position < 0) break;
                // The internal device is read by block id instead of by place: page 6, with the id
                // folded to 16 bits as the offset. That is why LocateBlock() is not needed on this
                // path.
                if (toInternal) {
                    BlockHandle b;
                    target->BlockAt(&b, position);
                    ref = {1, 6, ref.address, 0};
                    ref.number =
                        File(valueRequests, {target->GetAddress(), 6, 0,
                                             static_cast<int32_t>(Fold32To16(b->blockId) & 0xFFFF), 0});
                    break;
                }
                int32_t page = 0, offset = 0;
                bool digital = false;
                uint32_t index = 0;
                // A block without a readable page leaves the reference at code 0, and no request
                // is filed for it.
                if (!LocateBlock(target, position, &page, &offset, &digital, &index)) break;
                // The page appears both in the reference's second byte and in the filed request,
                // where it later becomes the group key of the read plan.
                ref = {1, static_cast<uint8_t>(page), ref.address, 0};
                ref.number =
                    File(valueRequests, {t.device, page, static_cast<uint8_t>(digital ? 1 : 0), offset, 0});
            } else {
                // Code 4 names a block directly by its position in a device on port 1 of the
                // nested controller, without filing a request. The number stays 0xFFFF when the
                // controller, the device or the block is absent.
                ref = {4, 0, 0, kNone16};
                if (!nested) break;
                if (DeviceDef* target = NestedPortOneDevice(nested, t.device)) {
                    ref.address = static_cast<uint8_t>(t.device);
                    ref.number = Number16(PositionIn(target, blockName));
                }
            }
            break;
        case 1:
            if (controllerType) {
                ref = {4, 0, 0, kNone16};
                if (!nested) break;
                DeviceDef* target = NestedPortOneDevice(nested, t.device);
                // A known device with blocks is matched by register and referred to by block
                // position; a register with no block gives 0xFFFF. A blockless or unknown device
                // has nothing to match against, so the register itself is requested through table
                // B under code 5.
                if (target && target->GetHwType() != kHwBlockless) {
                    ref.address = static_cast<uint8_t>(t.device);
                    ref.number = Number16(target->IndexOfBlockByRegister(static_cast<int32_t>(t.mbRegister)));
                } else {
                    ref = {5, 0, 0, File(requestsB, MakeRequest(block, t, kComPort))};
                }
            } else {
                // The resolved function goes into both the reference and the request, so a
                // recorded 0 reaches neither. The register is filed as recorded, whereas
                // MakeRequest() converts it with RegisterAddressOf().
                const uint32_t function = AutomaticFunction(block, t.function);
                ref = {3, static_cast<uint8_t>(function), static_cast<uint8_t>(t.device), 0};
                ref.number = File(registerRequests, {t.device, static_cast<int32_t>(function),
                                                     static_cast<int32_t>(t.mbRegister), 0});
            }
            break;
        case 2: {
            ControllerServerSettings settings;
            if (parent) parent->GetControllerSettings(t.netHost, &settings);
            // The alternate route needs both the flag on the source and a connect name in the
            // settings. It changes the host, the port, the code (7 instead of 6) and the
            // collection, and these must agree because each collection numbers its requests from
            // 1.
            const bool alternate = t.extFlag && !IsBlankText(settings.connectName);
            ControllerRequest request;
            CopyText(request.host, alternate ? settings.connectName : settings.host);
            request.port = alternate ? kAlternatePort : settings.port;
            request.address = static_cast<uint32_t>(t.device);
            request.option = t.netFlag;
            const std::string address = std::to_string(t.device);
            // The path keeps the network host as recorded, even when `request.host` holds the
            // connect name; the device address is passed as decimal text.
            request.path.Set(t.netHost, t.comm, address.c_str(), t.block);
            ref = {static_cast<uint8_t>(alternate ? 7 : 6), 0, 0, 0};
            ref.number = File(controllerRequests[alternate ? 1 : 0], request);
            break;
        }
        case 3:
            ref = {8, 0, 0, File(requestsA, MakeRequest(block, t, t.netName))};
            break;
        case 4: {
            // Without a host there is no target to file, and the reference stays all zero.
            if (IsBlankText(t.extText1)) break;
            ServerTarget s;
            s.mode = t.netOption;
            s.host = std::string(t.extText1, strnlen(t.extText1, sizeof t.extText1));
            s.port = t.extPort;
            s.textA = std::string(t.extText2, strnlen(t.extText2, sizeof t.extText2));
            s.textB = std::string(t.extText3, strnlen(t.extText3, sizeof t.extText3));
            s.topic = std::string(t.extText4, strnlen(t.extText4, sizeof t.extText4));
            s.textD = std::string(t.extText5, strnlen(t.extText5, sizeof t.extText5));
            // The number is the target's place in the sorted table; patched once that is known.
            s.reference = static_cast<uint32_t>(out.Position() + 3);
            // The server target table belongs to the device's own controller, from format 26 on: without
            // it the reference names nothing the device holds.
            if (option == 0 && (!nested || version < 26))
                Warn(std::string("Block \"") + block->GetName() + "\": its server target (host \"" + s.host +
                     "\") has no place in the image, " +
                     (nested ? "as format " + std::to_string(version) +
                                   " has no server target table (26 or later has one)"
                             : std::string("as the device has no controller of its own to hold it")) +
                     ", so the device finds no target for it");
            serverTargets.push_back(s);
            // The zero number is a placeholder. `s.reference` was taken before any byte of this
            // reference was written, so adding 3 skips code, second byte and address: a reference
            // starting at 1000 has its number at 1003. Writing anything between that line and the
            // Put calls below would shift the patch.
            ref = {9, 0, 0, 0};
            break;
        }
        default:
            break;
    }
    // All cases end here, so a reference takes five bytes whether or not its target was resolved.
    out.Put8(ref.code);
    out.Put8(ref.second);
    out.Put8(ref.address);
    out.Put16(ref.number);
}

// The parts add up to the fixed 76 bytes: four inputs of 7 (28), two bytes (30), the u16 number
// (32), the u32 format (36), the 32-byte name (68), the port (72) and the data offset (76).
void PutRemoteWrite(DEV32ProgImpl& b, WRVFncBlkDef* w) {
    const RemoteInput& t = w->remote;
    if (const std::string refused = RemoteSourceRangeError(w, t, {}); !refused.empty()) b.Fail(refused);
    PutInput(b, w->input1);
    PutInput(b, w->input2);
    PutInput(b, w->input3);
    PutTimedInput(b, w->input4);
    b.out.Put8(t.sourceKind == 0 ? 0 : w->GetType() == kBlockWAV ? 1 : 2);
    b.out.Put8(static_cast<uint32_t>(t.device));
    // This field has two meanings: a register address for the other source kinds, and a block
    // position for kind 0. An unresolved block leaves -1, which fills the 16-bit field as 0xFFFF.
    int32_t number = static_cast<int32_t>(RegisterAddressOf(t.mbRegister));
    if (t.sourceKind == 0) {
        number = -1;
        if (b.option == 0) {
            DeviceDef* internal = b.device->GetInternalDevice();
            // Address 0 or the internal channel selects the controller's own device. Unlike
            // PutTargetReference(), this does not compare the address with the internal device's
            // own.
            DeviceDef* target = (t.device == 0 || IsInternalComm(t.comm))
                                    ? internal
                                    : b.device->FindSiblingByAddress(t.device);
            char blockName[16];
            CopyText(blockName, t.block);
            if (target) number = b.PositionIn(target, blockName);
        }
    }
    b.out.Put16(static_cast<uint32_t>(number));
    b.out.Put32(static_cast<uint32_t>(w->valueFormat.formatIndex));
    const bool onComm = t.sourceKind <= 1;
    // At most 31 bytes of name are followed by a separate zero byte, so the 32-byte field is
    // terminated even when the name fills it.
    b.out.PutPadded(onComm ? kComPort : t.netName, 31, 0);
    b.out.Put8(0);
    b.out.Put32(t.netPort);
    b.PutDataOffset(10);
    // Only kinds 2 to 4 count as servers; the set drops repeats of the same name and port.
    if (t.sourceKind >= 2 && t.sourceKind <= 4) b.servers.insert(ServerKey(t.netName, t.netPort));
}

int32_t DEV32ProgImpl::PositionIn(DeviceDef* other, const char* name) {
    // The index reflects the device's blocks at the first search, so the block list must not
    // change while the build runs.
    auto it = otherNames_.find(other);
    if (it == otherNames_.end()) it = otherNames_.emplace(other, BlockNameIndex(other)).first;
    return it->second.Find(name);
}

const std::vector<DEV32ProgImpl::ScanEntry>& DEV32ProgImpl::ScanEntries(FncBlkDef* scan) {
    // The first SCAN block to ask builds the list, so a range error names that block; later ones
    // reuse the result.
    if (scanEntries_) return *scanEntries_;
    // The list is stored before the option test, so a look-up build caches an empty one.
    std::vector<ScanEntry>& entries = scanEntries_.emplace();
    if (option != 0) return entries;
    // The set both sorts by address, then page, and drops repeats: two analog blocks of device 7
    // at indexes 28 and 40 share page 70 and give one entry.
    std::set<std::pair<int32_t, int32_t>> pages;
    for (const RemoteDeviceKey& k : readTargets) {
        if (k.device == 0 || IsBlankText(k.comm) || IsBlankText(k.block)) continue;
        DeviceDef* target = device->FindSiblingByAddress(k.device);
        if (!target) continue;
        // Checked before the search because the address is narrowed to a byte further down.
        if (!BlockNumberFits(*this, scan, "scan list names the device", k.device, kByteFieldMax)) continue;
        char blockName[16];
        CopyText(blockName, k.block);
        const int32_t position = PositionIn(target, blockName);
        int32_t page = 0, offset = 0;
        bool digital = false;
        uint32_t index = 0;
        // A block the target device lacks has no page to scan.
        if (position < 0 || !LocateBlock(target, position, &page, &offset, &digital, &index)) continue;
        pages.insert({k.device, page});
    }
    for (const auto& [address, page] : pages)
        entries.push_back({static_cast<uint8_t>(address), static_cast<uint8_t>(page), 0});
    // Write targets follow the pages in their own order. They put the function where the others
    // have the page, and only they use `reg`.
    for (const CompactImageBuilder::WriteTarget& w : writeTargets)
        entries.push_back({static_cast<uint8_t>(w.device), static_cast<uint8_t>(w.function),
                           static_cast<uint16_t>(w.registerLess1)});
    return entries;
}

void DEV32ProgImpl::AppendScanEntries(FncBlkDef* scan) {
    const std::vector<ScanEntry>& entries = ScanEntries(scan);
    // The count field has 16 bits, so a longer list is flagged here and not cut.
    if (entries.size() > 0xFFFF) OverCapacity();
    // The count comes first because the length varies: 2 bytes of count, 4 of data offset and 4
    // per entry, so three entries take 18 bytes.
    out.Put16(static_cast<uint32_t>(entries.size()));
    PutDataOffset(10);
    for (const ScanEntry& e : entries) {
        out.Put8(e.address);
        out.Put8(e.pageOrFunction);
        out.Put16(e.reg);
    }
}

void DEV32ProgImpl::GatherNestedPortRequests() {
    ForEachNestedRemoteBlock(device->GetNestedController(), [&](FncBlkDef* block) {
        const RemoteInput* t = RemoteOf(block);
        if (!t || t->sourceKind == 0) return;
        Request r = MakeRequest(block, *t, kComPort);
        // No target reference names these requests, and 0 cannot clash with filed numbers, which
        // start at 1.
        r.number = 0;
        plainB.push_back(r);
    });
}

void DEV32ProgImpl::WriteRequestTable(std::vector<Request>& merged, const std::vector<Request>* plain,
                                      int field) {
    // Leaves out the first register, which the callers compare in their own ways: as a
    // continuation for merged requests, as an exact start for plain ones.
    auto sameTarget = [](const Request& a, const Request& b) {
        return a.function == b.function && std::strncmp(a.name, b.name, sizeof a.name) == 0 &&
               a.serverPort == b.serverPort && a.address == b.address && a.option == b.option;
    };
    // Stable: requests equal in every key keep their filing order, so the bytes never vary.
    std::stable_sort(merged.begin(), merged.end(), [](const Request& a, const Request& b) {
        if (a.function != b.function) return a.function < b.function;
        const int c = std::strncmp(a.name, b.name, sizeof a.name);
        if (c != 0) return c < 0;
        if (a.serverPort != b.serverPort) return a.serverPort < b.serverPort;
        if (a.address != b.address) return a.address < b.address;
        // Ascending registers are what lets runs grow in the loop below. The option is not a sort
        // key, so requests with different options may alternate, and the loop searches all records
        // instead of just the last.
        return a.first < b.first;
    });
    std::vector<Request> records;
    std::vector<IndexEntry> index;
    for (const Request& r : merged) {
        // A request joins a record only when its register directly follows the record's end.
        // Registers 100, 101 and 102 become one record with first 100 and count 3, at positions 0,
        // 1 and 2. A repeated 100 opens a record of its own. The sum is computed as int, so it
        // does not wrap at 65535.
        auto joined = std::find_if(records.begin(), records.end(), [&](const Request& o) {
            return sameTarget(o, r) && o.first + o.count == r.first;
        });
        if (joined != records.end()) {
            // The count before the increment is this request's position in the run, so the index
            // row must be made first.
            index.push_back({r.number, static_cast<uint16_t>(joined - records.begin()), joined->count});
            ++joined->count;
        } else {
            index.push_back({r.number, static_cast<uint16_t>(records.size()), 0});
            records.push_back(r);
            records.back().count = 1;
        }
    }
    // Plain requests are not joined into runs. One is dropped, index row included, when a record
    // for the same target starts at its register; a register that lies further inside a run still
    // gets its own record.
    for (size_t i = 0; plain && i < plain->size(); ++i) {
        const Request& r = (*plain)[i];
        const bool present = std::any_of(records.begin(), records.end(), [&](const Request& o) {
            return sameTarget(o, r) && o.first == r.first;
        });
        if (present) continue;
        index.push_back({r.number, static_cast<uint16_t>(records.size()), 0});
        records.push_back(r);
        records.back().count = 1;
    }
    if (records.size() > 0xFFFF) OverCapacity();
    // The table uses six fields in a row: offset, byte size and count of the records, then the
    // same three for the index.
    Begin(field);
    for (const Request& r : records) {
        out.Put32(r.function);
        out.PutPadded(r.name, 31, 0);
        out.Put8(0);
        out.Put32(r.serverPort);
        out.Put32(r.address);
        out.Put16(r.first);
        out.Put16(r.count);
        out.Put32(r.option);
    }
    SetField(field + 1, records.size() * kRequestSize);
    SetField(field + 2, records.size());
    WriteIndex(field + 3, index);
    if (field == 17)
        for (const Request& r : records) servers.insert(ServerKey(r.name, r.serverPort));
}

void DEV32ProgImpl::WriteIndex(int field, const std::vector<IndexEntry>& index) {
    Begin(field);
    // Rows keep the order in which the sorted requests were placed, not the order of request
    // numbers.
    for (const IndexEntry& e : index)
        for (uint16_t v : e) out.Put16(v);
    SetField(field + 1, index.size() * kIndexSize);
    SetField(field + 2, index.size());
}

void DEV32ProgImpl::WriteGroupTable(std::vector<ControllerRequest>& requests, int field) {
    std::stable_sort(requests.begin(), requests.end(),
                     [](const ControllerRequest& a, const ControllerRequest& b) {
                         const int c = std::strncmp(a.host, b.host, sizeof a.host);
                         if (c != 0) return c < 0;
                         if (a.port != b.port) return a.port < b.port;
                         return a.address < b.address;
                     });
    struct Group {
        // Points into `requests`, as the paths do, so that vector must not be sorted or resized
        // until the table is written.
        const ControllerRequest* head;
        std::vector<const PointNamePath*> paths;
    };
    std::vector<Group> groups;
    std::vector<IndexEntry> index;
    for (const ControllerRequest& r : requests) {
        // As with the request records, the option is compared here but not sorted on, so all
        // groups are searched.
        auto g = std::find_if(groups.begin(), groups.end(), [&](const Group& o) {
            return std::strncmp(o.head->host, r.host, sizeof r.host) == 0 && o.head->port == r.port &&
                   o.head->address == r.address && o.head->option == r.option;
        });
        if (g == groups.end()) {
            groups.push_back({&r, {}});
            g = groups.end() - 1;
        }
        index.push_back(
            {r.number, static_cast<uint16_t>(g - groups.begin()), static_cast<uint16_t>(g->paths.size())});
        g->paths.push_back(&r.path);
    }
    const size_t table = Begin(field);
    // Offsets count from the start of the table, and the first group follows the 8-byte directory
    // rows. Two groups with one and two paths start at 16 and 256, with sizes 44 + 196 = 240 and
    // 44 + 392 = 436.
    size_t groupAt = 8 * groups.size();
    for (const Group& g : groups) {
        const size_t size = kGroupHeadSize + kPathSize * g.paths.size();
        out.Put32(static_cast<uint32_t>(groupAt));
        out.Put32(static_cast<uint32_t>(size));
        groupAt += size;
    }
    for (const Group& g : groups) {
        out.PutPadded(g.head->host, 31, 0);
        out.Put8(0);
        out.Put32(g.head->port);
        out.Put32(g.head->address);
        out.Put32(g.head->option);
        for (const PointNamePath* p : g.paths) {
            out.Put32(static_cast<uint32_t>(p->depth));
            for (const auto& part : p->part) out.PutBytes(part, sizeof part);
        }
    }
    // The size covers the directory rows as well as the groups.
    SetField(field + 1, out.Position() - table);
    SetField(field + 2, groups.size());
    WriteIndex(field + 3, index);
}

void DEV32ProgImpl::WriteReadPlans() {
    // Both sorts must come before the plans are made: plan() compares only neighbouring requests,
    // and its group records hold positions in the sorted order. Within a page, digital values come
    // first.
    std::stable_sort(valueRequests.begin(), valueRequests.end(),
                     [](const DeviceValueRequest& a, const DeviceValueRequest& b) {
                         if (a.address != b.address) return a.address < b.address;
                         if (a.page != b.page) return a.page < b.page;
                         if (a.digital != b.digital) return a.digital > b.digital;
                         if (a.offset != b.offset) return a.offset < b.offset;
                         return a.number < b.number;
                     });
    std::stable_sort(registerRequests.begin(), registerRequests.end(),
                     [](const RegisterRequest& a, const RegisterRequest& b) {
                         if (a.address != b.address) return a.address < b.address;
                         if (a.function != b.function) return a.function < b.function;
                         if (a.reg != b.reg) return a.reg < b.reg;
                         return a.number < b.number;
                     });
    // A plan: device records {u16 address, u32 count, u32 first}, group records {i32 key, i32 count,
    // i32 first} and the items; `itemSize` bytes each.
    struct Plan {
        std::vector<std::array<int32_t, 3>> devices, groups;
    };
    auto plan = [](auto& requests, auto groupKey) {
        Plan p;
        for (size_t i = 0; i < requests.size(); ++i) {
            const auto& r = requests[i];
            // Each change of address opens a device and its first group together. Requests
            // (address, page) of (3,5), (3,5), (3,70), (4,5) give devices {3,2,0} and {4,1,2}, and
            // groups {5,2,0}, {70,1,2} and {5,1,3}.
            if (p.devices.empty() || p.devices.back()[0] != r.address) {
                p.devices.push_back({r.address, 0, static_cast<int32_t>(p.groups.size())});
                p.groups.push_back({groupKey(r), 0, static_cast<int32_t>(i)});
                ++p.devices.back()[1];
            } else if (p.groups.back()[0] != groupKey(r)) {
                p.groups.push_back({groupKey(r), 0, static_cast<int32_t>(i)});
                ++p.devices.back()[1];
            }
            ++p.groups.back()[1];
        }
        return p;
    };
    // Fills nine directory fields, three each for devices, groups and items, so the two plans take
    // 56 to 64 and 68 to 76. The fields between them belong to WriteInternalReferences().
    auto writePlan = [&](const Plan& p, int field, auto items, size_t count, size_t itemSize) {
        Begin(field);
        for (const auto& d : p.devices) {
            out.Put16(static_cast<uint32_t>(d[0]));
            out.Put32(static_cast<uint32_t>(d[1]));
            out.Put32(static_cast<uint32_t>(d[2]));
        }
        SetField(field + 1, p.devices.size() * 10);
        SetField(field + 2, p.devices.size());
        Begin(field + 3);
        for (const auto& g : p.groups)
            for (int32_t v : g) out.Put32(static_cast<uint32_t>(v));
        SetField(field + 4, p.groups.size() * 12);
        SetField(field + 5, p.groups.size());
        Begin(field + 6);
        items();
        SetField(field + 7, count * itemSize);
        SetField(field + 8, count);
    };
    writePlan(
        plan(valueRequests, [](const DeviceValueRequest& r) { return r.page; }), 56,
        [&] {
            for (const DeviceValueRequest& r : valueRequests) {
                out.Put8(r.digital);
                out.Put32(static_cast<uint32_t>(r.offset));
                out.Put32(static_cast<uint32_t>(r.number));
            }
        },
        valueRequests.size(), 9);
    writePlan(
        plan(registerRequests, [](const RegisterRequest& r) { return r.function; }), 68,
        [&] {
            for (const RegisterRequest& r : registerRequests) {
                out.Put32(static_cast<uint32_t>(r.reg));
                out.Put32(static_cast<uint32_t>(r.number));
            }
        },
        registerRequests.size(), 8);
}

void DEV32ProgImpl::WriteInternalReferences() {
    // The map also puts the rows in ascending block number.
    std::map<uint16_t, uint16_t> byBlock;  // block number -> short id; the first one found is kept
    ControllerDef* nested = device->GetNestedController();
    CommDef* internalPort = nested && nested->CommCount() > 0 ? nested->CommAt(0) : nullptr;
    DeviceDef* internal =
        internalPort && internalPort->DeviceCount() > 0 ? internalPort->DeviceAt(0) : nullptr;
    if (option == 0 && internal) {
        ForEachNestedRemoteBlock(nested, [&](FncBlkDef* block) {
            RemoteTarget t;
            if (!GetBlockRemoteTarget(block, &t) || t.kind != 2) return;
            char blockName[16];
            CopyText(blockName, t.block);
            const int32_t position = PositionIn(internal, blockName);
            // Leaves out 0xFFFF, which stands for "no block" elsewhere in the format.
            if (position < 0 || position >= kNone16) return;
            BlockHandle b;
            internal->BlockAt(&b, position);
            // The id is folded as in PutTargetReference(), where it serves as the offset of a page
            // 6 request.
            byBlock.emplace(static_cast<uint16_t>(position), static_cast<uint16_t>(Fold32To16(b->blockId)));
        });
    }
    // The three fields are set even when nothing was found, giving a section of size and count 0.
    Begin(65);
    for (const auto& [number, shortId] : byBlock) {
        out.Put16(shortId);
        out.Put16(number);
    }
    SetField(66, byBlock.size() * 4);
    SetField(67, byBlock.size());
}
