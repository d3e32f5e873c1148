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

}  // namespace legacyfile
