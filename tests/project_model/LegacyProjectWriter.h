#pragma once
// Test-only writer of project files in the oldest layout (version 706 and older): ports, devices,
// blocks, comm channels and controllers as that layout nests them. Nothing in the product writes it.

#include <cstring>
#include <functional>
#include <string>

#include "project_model/DeviceHistorySettings.h"
#include "tests/project_model/ModelTestSupport.h"
#include "tests/support/records/RecordBuilder.h"

namespace legacyfile {

using testrec::RecordBuilder;
using Fill = std::function<void(RecordBuilder&)>;

// The body of a record written by a production writer, for embedding in hand-built bytes.
inline std::vector<uint8_t> Embedded(const std::function<void(pStreamW*)>& write) {
    auto bytes = modeltest::Written(write);
    return std::vector<uint8_t>(bytes.begin() + 12, bytes.end());
}

struct Port {
    uint32_t version = 105;
    uint32_t kind = 0;
    uint32_t index = 0;
    const char* host = "gw.local";
    uint32_t gatewayPort = 503;
    const char* portName = "/dev/ttyUSB1";
    const char* serviceHost = "svc";
    uint32_t servicePort = 9000;
    const char* login2 = "l2";
    const char* login1 = "l1";
    uint32_t targetId = 7;
    uint8_t toDevice = 1;
};

inline void WritePort(RecordBuilder& b, const Port& p) {
    b.Begin(50, p.version).U32(p.kind).U32(p.index).U32(0).Fixed(p.host, 256);
    if (p.version >= 101) b.U32(p.gatewayPort);
    if (p.version >= 102) b.Fixed(p.portName, 32);
    if (p.version >= 103)
        b.Fixed(p.serviceHost, 256).U32(p.servicePort).Fixed(p.login2, 256).Fixed(p.login1, 256);
    if (p.version >= 104) b.U32(p.targetId);
    if (p.version >= 105) b.U8(p.toDevice);
    b.End();
}

struct Common {
    const char* name = "B";
    int32_t reg = 12;
    const char* units = "u";
    int32_t formatIndex = 2;
    float min = -1.0f;
    float max = 9.0f;
    uint32_t word1 = 0x11, word2 = 0x22;
    uint8_t flagB = 3;
    uint32_t version = 106;
};

// A legacy block record: B1 with the common part, then the own records that `own` writes.
inline void WriteBlock(RecordBuilder& b, uint32_t legacyType, const Common& c, const Fill& own) {
    b.Begin(legacyType, 100);
    b.Begin(1, c.version);
    b.Begin(2, 100).Fixed(c.name, 16).End();
    b.I32(c.reg);
    b.Begin(3, 100).Fixed(c.units, 16).I32(c.formatIndex).F32(c.min).F32(c.max).End();
    b.U32(c.word1).U32(c.word2);
    if (c.version >= 101) b.U8(0xEE);
    if (c.version >= 105) b.U8(c.flagB);
    if (c.version >= 106) b.U8(0xEE);
    b.End();
    if (own) own(b);
    b.End();
}

struct Device {
    uint32_t version = 106;
    uint32_t hwType = 14;
    int32_t address = 5;
    const char* name = "Dev";
    std::vector<Fill> blocks;
    std::vector<uint8_t> history;  // record 2003 bytes; empty writes the default settings
    const char* notes = "notes";
};

// A device inside a record of version `enclosingVersion` (a header child from 202 on).
inline void WriteDevice(RecordBuilder& b, uint32_t enclosingVersion, const Device& d) {
    if (enclosingVersion >= 202) {
        b.Begin(9, 100);
        if (enclosingVersion >= 203) b.U64(0);
        b.U8(0).Fixed("", 265).End();
    }
    b.Begin(d.hwType, d.version);
    if (d.version < 105) b.U64(0);
    b.I32(d.address);
    if (d.version >= 105)
        b.Fixed(d.name, 265);
    else
        b.Fixed(d.name, 40);
    b.U32(static_cast<uint32_t>(d.blocks.size()));
    for (const Fill& block : d.blocks) block(b);
    b.U32(1);
    b.Begin(60, 102).Begin(1, 100).Fixed("x", 16).End().Begin(2, 100).Fixed("y", 16).End();
    b.U8(1).U32(2).U32(3).U8(4).End();
    b.U32(0);
    b.Raw(d.history.empty() ? Embedded([](pStreamW* w) { DeviceHistorySettings().Save(w); }) : d.history);
    if (d.version >= 102) {
        b.Begin(61, 100).Fixed("", 40).U32(1);
        b.Begin(62, 100).Begin(63, 100).Fixed("", 16).End().U32(0).End();
        b.End();
    }
    if (d.version >= 103) b.Fixed("", 40).Fixed("", 40);
    if (d.version >= 104) b.Fixed(d.notes, 8192);
    if (d.version >= 106) b.U64(0).U64(0);
    b.End();
}

// A comm channel entry inside a record of version `enclosingVersion`.
inline void WriteComm(RecordBuilder& b, uint32_t enclosingVersion, const char* name,
                      const std::vector<Device>& devices, const Port& port) {
    if (enclosingVersion >= 202) {
        b.Begin(8, 100);
        if (enclosingVersion >= 203) b.U64(0);
        b.U8(0).Fixed(name, 256).End();
    }
    b.Begin(70, 100).U32(0).U32(static_cast<uint32_t>(devices.size()));
    for (const Device& d : devices) WriteDevice(b, 100, d);
    WritePort(b, port);
    b.End();
}

inline void WriteController(RecordBuilder& b, uint32_t enclosingVersion, const char* name, const Device& own,
                            const std::vector<std::pair<const char*, std::vector<Device>>>& comms) {
    if (enclosingVersion >= 202) {
        b.Begin(7, 100);
        if (enclosingVersion >= 203) b.U64(0);
        b.U8(0).Fixed(name, 64).End();
    }
    b.Begin(71, 100).U64(0).Fixed("", 64).U32(0).Fixed("", 8192).Fixed("", 64).Fixed("", 64);
    b.U32(static_cast<uint32_t>(comms.size() + 1));
    WriteDevice(b, 100, own);
    for (const auto& [commName, devices] : comms) {
        b.U32(0);
        WriteComm(b, 100, commName, devices, Port());
    }
    b.U8(0).U32(0).U32(0).Fixed("", 64).U32(0).End();
}

// A file below version 202: one port, one channel of devices.
inline std::vector<uint8_t> OneChannelFile(uint32_t version, const Port& port,
                                           const std::vector<Device>& devices) {
    RecordBuilder b;
    b.Begin(1123456789, version);
    WritePort(b, port);
    b.Begin(51, 101).Fixed("", 256).U32(port.index).U32(0).Fixed("COMx", 32).End();
    b.U32(0).U32(static_cast<uint32_t>(devices.size()));
    for (const Device& d : devices) WriteDevice(b, version, d);
    b.U32(0);
    if (version >= 101) b.U32(0);
    b.End();
    return b.Bytes();
}

struct Entry {
    uint32_t type;  // 1 controller, other: comm channel
    Fill write;
};

// A file of version 202 or more: the header and the list record of entries.
inline std::vector<uint8_t> ListFile(uint32_t version, uint32_t listVersion,
                                     const std::vector<Entry>& entries) {
    RecordBuilder b;
    b.Begin(1123456789, version);
    b.Begin(1, version);
    if (version >= 203) b.U64(0);
    b.U8(0).Fixed("", 256).End();
    b.Begin(2, listVersion).U32(static_cast<uint32_t>(entries.size()));
    for (const Entry& e : entries) {
        b.U32(e.type);
        e.write(b);
    }
    b.U32(0).U32(0);
    if (listVersion >= 204) b.U32(1).Begin(3, 100).Fixed("", 256).End();
    if (listVersion >= 205 && listVersion <= 405) b.Raw(std::vector<uint8_t>(16));
    b.End();
    b.End();
    return b.Bytes();
}

// An AV block "name" with its own record, as the older layout stores it.
inline Fill AvBlock(const char* name) {
    return [name](RecordBuilder& b) {
        Common c;
        c.name = name;
        WriteBlock(b, 5, c, [](RecordBuilder& o) { o.Begin(1, 100).U8(1).U32(7).End(); });
    };
}

// A device record of `version` at `address` ("Boiler" at 5, else "Pump") with the AV blocks "Set" and
// "Flow".
inline Device DeviceAt(int32_t address, uint32_t version, uint32_t hwType = 20) {
    Device d;
    d.version = version;
    d.hwType = hwType;
    d.address = address;
    d.name = address == 5 ? "Boiler" : "Pump";
    d.blocks = {AvBlock("Set"), AvBlock("Flow")};
    return d;
}

// A well-formed file of `version` whose devices are records of `deviceVersion`: below 202 one channel
// ("comm" of "DefaultController") of the devices at 5 and 6; from 202 on the controller "Remote" with its
// own device and a channel of those two (named in no header, so without a name), and the channel "Line1"
// of them in "DefaultController".
inline std::vector<uint8_t> WellFormedFile(uint32_t version, uint32_t deviceVersion,
                                           const Port& port = Port()) {
    const std::vector<Device> devices{DeviceAt(5, deviceVersion), DeviceAt(6, deviceVersion)};
    if (version < 202) return OneChannelFile(version, port, devices);
    return ListFile(
        version, version,
        {{1,
          [=](RecordBuilder& b) {
              WriteController(b, version, "Remote", DeviceAt(9, deviceVersion), {{"Net", devices}});
          }},
         {0, [=](RecordBuilder& b) { WriteComm(b, version, "Line1", devices, port); }}});
}

// ---- every block row, as the older program wrote it ---------------------------------------------

// An input in the form of record 1003 of `version`: its source's name record, the value (f64 below 116),
// connected, and the second flag from 105.
inline void WriteInputRecord(RecordBuilder& b, const char* source, double value, uint32_t version) {
    b.Begin(1003, version).Name16(source);
    if (version >= 116)
        b.F32(static_cast<float>(value));
    else
        b.F64(value);
    b.U8(1);
    if (version >= 105) b.U8(0);
    b.End();
}

inline void WriteName16Record(RecordBuilder& b, const char* text) {
    b.Begin(1001, 100).Fixed(text, 16).End();
}

// The inputs of an own record of `version`: a whole input from 104, a bare name record before.
inline void WriteShortOrInput(RecordBuilder& b, uint32_t version, const char* source, uint32_t inputVersion) {
    if (version < 104)
        WriteName16Record(b, source);
    else
        WriteInputRecord(b, source, 1.5, inputVersion);
}

// An input followed, in an own record of version 110 or more, by its kind.
inline void WriteInputWithKind(RecordBuilder& b, uint32_t version, const char* source,
                               uint32_t inputVersion) {
    WriteInputRecord(b, source, 2.5, inputVersion);
    if (version >= 110) b.Begin(1006, 100).I32(3).End();
}

// A constant (i32) below version 110, an input from 110.
inline void WriteConstantOrInput(RecordBuilder& b, uint32_t version, const char* source,
                                 uint32_t inputVersion) {
    if (version < 110)
        b.I32(8);
    else
        WriteInputRecord(b, source, 8.0, inputVersion);
}

// Record 1004 of a remote source, of version 110.
inline void WriteRemoteSource(RecordBuilder& b, const char* comm, int32_t device) {
    b.Begin(1004, 110).Fixed(comm, 32).I32(device).U32(0).U32(40001);
    WriteName16Record(b, "Far");
    b.U32(3).End();
}

// The own records of a block of legacy `type`, all of `version`, in a device record of `deviceVersion`:
// the fields of the type's row with plain content. Type 26, which the import leaves out, gets a record of
// the snapshot block's first fields.
inline void WriteOwnRecords(RecordBuilder& b, uint32_t type, uint32_t version, uint32_t deviceVersion) {
    const uint32_t input = version >= 110 ? 116 : 105;  // the input records such a program wrote
    const auto begin = [&](uint32_t tag) -> RecordBuilder& { return b.Begin(tag, version); };
    switch (type) {
        case 1:
            begin(1).U32(4).End();
            begin(2).I32(3).U32(0x10).F64(1.5).F64(2.5).Fixed("Src", 16).F64(4.0).U8(1).U8(0);
            b.Raw(std::vector<uint8_t>(6)).End();
            break;
        case 2:
            begin(1).U32(2).End();
            begin(2);
            WriteName16Record(b, "Out");
            b.F64(1.0).F64(3.0).End();
            break;
        case 3:
            begin(1).U32(20).End();
            begin(2);
            if (version >= 103) b.U32(6);
            b.End();
            break;
        case 4:
            begin(1).U32(1).End();
            begin(2);
            WriteName16Record(b, "Q");
            b.End();
            break;
        case 5:
            begin(1).U8(1).U32(7).End();
            break;
        case 6:
            begin(1).U8(1).U8(0).End();
            break;
        case 7:
        case 31:
            begin(1).Fixed("Set * 2 + 1", 1024).End();
            break;
        case 8:
            begin(1);
            for (const char* in : {"I1", "I2", "I3", "I4", "I5", "I6"}) WriteInputRecord(b, in, 1.0, input);
            WriteConstantOrInput(b, version, "I8", input);
            if (version >= 104) {
                WriteInputRecord(b, "I9", 9.0, input);
                WriteInputRecord(b, "I10", 10.0, input);
                b.I32(5).F32(0.5f).U8(1);
            }
            if (version >= 110) WriteInputRecord(b, "I7", 7.0, input);
            b.End();
            break;
        case 9:
        case 10:
            begin(1);
            WriteInputRecord(b, "A", 1.0, input);
            if (type == 9)
                WriteInputWithKind(b, version, "B", input);
            else
                WriteInputRecord(b, "B", 2.0, input);
            if (version >= 105) b.U32(3);
            b.End();
            break;
        case 11:
            begin(1);
            WriteShortOrInput(b, version, "A", input);
            WriteInputWithKind(b, version, "B", input);
            b.U32(4).U32(5).End();
            break;
        case 12:
            begin(1);
            WriteName16Record(b, "Up");
            WriteName16Record(b, "Dn");
            b.U32(1).U32(2).End();
            break;
        case 13:
        case 32:
            begin(1).U32(3).End();
            break;
        case 14:
        case 15:
            begin(1);
            WriteRemoteSource(b, "Far", 4);
            WriteInputWithKind(b, version, "A", input);
            WriteInputRecord(b, "B", 2.0, input);
            b.End();
            break;
        case 16:
            if (deviceVersion >= 102) begin(1).F64(7.0).F64(0.2).End();
            break;
        case 17:
            if (deviceVersion < 103) break;
            begin(1);
            WriteInputRecord(b, "A", 1.0, input);
            WriteInputRecord(b, "B", 2.0, input);
            WriteName16Record(b, "S");
            b.U32(9).End();
            break;
        case 18:
        case 20:
        case 21:
            begin(1);
            WriteShortOrInput(b, version, "A", input);
            if (version < 104)
                WriteName16Record(b, "B");
            else
                WriteInputRecord(b, "B", 2.0, input);
            if (type == 18) WriteName16Record(b, "S");
            b.U32(9);
            if (type == 18 && version >= 105) b.U32(1);
            b.End();
            break;
        case 19:
            begin(1);
            for (const char* in : {"A", "B", "C"}) WriteInputRecord(b, in, 1.0, input);
            WriteInputWithKind(b, version, "E", input);
            WriteConstantOrInput(b, version, "F", input);
            if (version == 110)
                WriteInputRecord(b, "dropped", 0.0, input);
            else if (version >= 105)
                b.U32(4);
            if (version >= 110) WriteInputRecord(b, "D", 4.0, input);
            b.End();
            break;
        case 22:
            begin(1);
            WriteShortOrInput(b, version, "A", input);
            WriteInputWithKind(b, version, "B", input);
            WriteInputWithKind(b, version, "C", input);
            if (version >= 105) b.U32(8);
            b.End();
            break;
        case 23:
            begin(1);
            WriteName16Record(b, "In");
            b.Begin(1005, 101).U32(2).F32(0).F32(1).F32(10).F32(20).End().End();
            break;
        case 24:
            begin(1);
            WriteName16Record(b, "Txt");
            b.End();
            break;
        case 25: {
            std::vector<uint8_t> raw(1036);
            raw[148 * 2] = 1;
            raw[148 * 2 + 137] = 1;
            raw[148 * 6 + 144] = 0x2A;
            begin(1).Raw(raw).End();
            break;
        }
        case 26:
            begin(1).U32(10).U32(0);
            WriteName16Record(b, "Trig");
            b.End();
            break;
        case 27:
        case 28:
            begin(1).U32(3).Fixed("Oslo", 64);
            if (type == 28) b.U32(2);
            if (version >= 112) b.U8(1);
            b.End();
            break;
        case 29:
            begin(1);
            WriteInputRecord(b, "In", 0.0, input);
            b.Begin(1005, 101).U32(2).F32(1.0f).Fixed("On", 256).F32(0.0f).Fixed("Off", 256).End();
            b.End();
            break;
        case 30:
            begin(1);
            WriteInputRecord(b, "A", 1.0, input);
            if (version >= 108) {
                WriteInputRecord(b, "B", 2.0, input);
                WriteInputRecord(b, "C", 3.0, input);
            }
            b.End();
            break;
        default:
            break;
    }
}

// A block of legacy `type` named "<type name><type>", its own records of `version`.
inline Fill BlockOfType(uint32_t type, uint32_t version, uint32_t deviceVersion) {
    return [=](RecordBuilder& b) {
        Common c;
        const std::string name = "B" + std::to_string(type);
        c.name = name.c_str();
        WriteBlock(b, type, c,
                   [&](RecordBuilder& own) { WriteOwnRecords(own, type, version, deviceVersion); });
    };
}

// The block types of the older layout's rows: 1 to 32 but 26, which the import leaves out.
inline std::vector<uint32_t> RowTypes() {
    std::vector<uint32_t> types;
    for (uint32_t t = 1; t <= 32; ++t)
        if (t != 26) types.push_back(t);
    return types;
}

// A device of `deviceVersion` holding the blocks of `types`, their own records of `ownVersion`.
inline Device DeviceOfBlocks(const char* name, int32_t address, uint32_t hwType, uint32_t deviceVersion,
                             uint32_t ownVersion, const std::vector<uint32_t>& types) {
    Device d;
    d.version = deviceVersion;
    d.hwType = hwType;
    d.address = address;
    d.name = name;
    for (uint32_t t : types) d.blocks.push_back(BlockOfType(t, ownVersion, deviceVersion));
    return d;
}

// The block types of the rows dealt round `parts` devices: part `i` of them.
inline std::vector<uint32_t> RowTypesPart(size_t i, size_t parts) {
    std::vector<uint32_t> out;
    const std::vector<uint32_t> all = RowTypes();
    for (size_t k = i; k < all.size(); k += parts) out.push_back(all[k]);
    return out;
}

// A version-150 project as such a program wrote it: one line of four devices of three hardware types
// (one numbering its digital inputs the old way) and device records of 101 to 103, which hold no notes;
// the blocks of every row dealt round them, their own records of versions 103 to 105.
inline std::vector<uint8_t> Rich150File() {
    return OneChannelFile(150, Port(),
                          {DeviceOfBlocks("Boiler", 5, 14, 101, 103, RowTypesPart(0, 4)),
                           DeviceOfBlocks("Pump", 6, 10, 102, 104, RowTypesPart(1, 4)),
                           DeviceOfBlocks("Mixer", 7, 20, 103, 105, RowTypesPart(2, 4)),
                           DeviceOfBlocks("Valve", 8, 20, 103, 104, RowTypesPart(3, 4))});
}

// A version-706 project: the controller "Remote" with its own device and a channel of one device, and
// the channel "Line1" of three devices; device records of 105 (the controller's own one 106, with notes)
// and own records of 110 to 112, the blocks of every row dealt round the five devices.
inline std::vector<uint8_t> Rich706File() {
    const Device own = DeviceOfBlocks("Own", 9, 20, 106, 112, RowTypesPart(0, 5));
    const Device remote = DeviceOfBlocks("Far", 3, 14, 105, 110, RowTypesPart(1, 5));
    const std::vector<Device> line{DeviceOfBlocks("Boiler", 5, 14, 105, 111, RowTypesPart(2, 5)),
                                   DeviceOfBlocks("Pump", 6, 10, 105, 112, RowTypesPart(3, 5)),
                                   DeviceOfBlocks("Mixer", 7, 20, 105, 110, RowTypesPart(4, 5))};
    return ListFile(706, 706,
                    {{1,
                      [=](RecordBuilder& b) {
                          WriteController(b, 706, "Remote", own, {{"Net", {remote}}});
                      }},
                     {0, [=](RecordBuilder& b) { WriteComm(b, 706, "Line1", line, Port()); }}});
}

// The offsets of the block records (of their type fields) in bytes that WriteBlock made: a record whose
// first child is the common part (type 1, version 106), itself opening with the 16-byte name record.
inline std::vector<size_t> BlockRecordOffsets(const std::vector<uint8_t>& bytes) {
    const auto u32 = [&](size_t at) {
        uint32_t v = 0;
        std::memcpy(&v, bytes.data() + at, 4);
        return v;
    };
    std::vector<size_t> out;
    for (size_t at = 0; at + 36 <= bytes.size(); ++at)
        if (u32(at + 12) == 1 && u32(at + 16) == Common().version && u32(at + 24) == 2 &&
            u32(at + 28) == 100 && u32(at + 32) == 16)
            out.push_back(at);
    return out;
}

// A single-byte change of the type field of a file's first AND block, and what a load of the changed file
// says (empty for the one that turns it into OR, written alike, which loads unseen).
struct AndTypeChange {
    size_t byte;  // of the type field
    uint8_t value;
    const char* says;
    bool loads = false;  // the rest of the project loads whole: `says` is a notice, not damage
};

inline const std::vector<AndTypeChange>& AndTypeChanges() {
    static const std::vector<AndTypeChange> changes = {
        {0, 0,
         "(record 0) holds the block type 0, which is not one of the block types 1 to 32 of the older "
         "layout"},
        {0, 33, "(record 33) holds the block type 33, which is not one of the block types 1 to 32"},
        {0, 0xFF, "(record 255) holds the block type 255, which is not one of the block types 1 to 32"},
        {3, 0x80, "holds the block type 2147483668, which is not one of the block types 1 to 32"},
        {0, 26,
         "holds 1 block(s) of type 26 (SNP) in the older layout, which this trelvo does not take over: they "
         "were left out; add them again where the project needs them",
         true},
        {0, 21, ""},
    };
    return changes;
}

// `bytes` with `change` made in its first AND block.
inline std::vector<uint8_t> WithAndTypeChanged(std::vector<uint8_t> bytes, const AndTypeChange& change) {
    for (size_t at : BlockRecordOffsets(bytes)) {
        uint32_t type = 0;
        std::memcpy(&type, bytes.data() + at, 4);
        if (type != 20) continue;
        bytes[at + change.byte] = change.value;
        return bytes;
    }
    return {};
}

}  // namespace legacyfile
