// DEV32 network tables: the servers and server targets of the nested controller, its published points
// and devices, and the gateway description of the devices on its port 1.

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "image_builders/BlockFields.h"
#include "image_builders/Dev32ProgImpl.h"
#include "program_image/HwType.h"
#include "project_model/CommDef.h"
#include "project_model/ControllerDef.h"
#include "project_model/DataBlocks.h"
#include "project_model/PointAddress.h"
#include "tools/tools_src/TextBasics.h"

using namespace dev32;

namespace {

// These sizes must equal the bytes the writers below put for one record, because the size fields
// are computed from them. A target, for example, is 64 + 32 + 3 × 4 = 108 bytes, and a published
// device is 4 + 64 + 32 + 16 + 32 + 32 + 4 + 4 = 188.
constexpr size_t kTargetRecordSize = 108;
constexpr size_t kRunRecordSize = 12;
constexpr size_t kServerRecordSize = 196;
constexpr size_t kPublishedDeviceSize = 188;
constexpr size_t kPublishedPointSize = 24;
constexpr size_t kGatewayDeviceSize = 76;
constexpr uint32_t kNoServer = 0xFFFFFFFF;

std::string Cut(const std::string& text, size_t n) {
    return text.substr(0, std::min(text.size(), n));
}

// Reads at most size characters, so a field that fills its whole width without a terminator is
// still handled.
std::string Text(const char* field, size_t size) {
    return std::string(field, strnlen(field, size));
}

// The size includes the closing zero: a field of 64 holds at most 63 characters of text.
void PutText(ImageWriter& out, const std::string& text, size_t size) {
    out.PutPadded(text.c_str(), size - 1, 0);
    out.Put8(0);
}

// The host is cut to 63 characters before the search because the server records keep their hosts
// cut the same way; a longer one would otherwise miss its own record.
uint32_t ServerIndexOf(const std::vector<std::string>& hosts, const std::string& host) {
    auto it = std::find(hosts.begin(), hosts.end(), Cut(host, 63));
    return it == hosts.end() ? kNoServer : static_cast<uint32_t>(it - hosts.begin());
}

// Calls visit(first, count) for each run of consecutive items that `same` finds equal; returns the runs.
template <typename T, typename Same, typename Visit>
size_t ForEachRun(const std::vector<T>& items, Same same, Visit visit) {
    size_t runs = 0;
    for (size_t p = 0; p < items.size(); ++runs) {
        // Each item is compared with the first of its run, not with its neighbour. Hosts A, A, B
        // give visit(0, 2) and visit(2, 1) and a result of 2; an empty list gives 0 and no visit.
        size_t q = p + 1;
        while (q < items.size() && same(items[p], items[q])) ++q;
        visit(p, q - p);
        p = q;
    }
    return runs;
}

// The registers a point's block answers on: none without a register; a snapshot block count × (names +
// 6) + 1, a schedule 15, others 1.
int64_t RegisterCount(FncBlkDef& block) {
    if (block.reg < 1) return 0;
    if (block.GetType() == kBlockSNP) {
        if (auto* s = dynamic_cast<SNPFncBlkDef*>(&block)) return s->RegisterSpan() + 1;
    }
    return block.GetType() == kBlockSCH ? 15 : 1;
}

// The build error of a gateway point (block `block` of the device that `devicePath` names) holding a
// number its description cannot keep; empty when every number fits. The register count counts only
// where the description keeps it.
std::string PointRangeError(FncBlkDef& block, const std::string& devicePath, bool withRegisterCount) {
    const std::string who = std::string("Block \"") + block.GetName() + "\" of the device " + devicePath +
                            " (a point of the gateway table)";
    const std::string mend = "correct the block in the project and build again";
    const int64_t decimals = block.valueFormat.formatIndex;
    // Decimals are checked for analog blocks only, since a digital point is written with 0
    // decimals whatever its format index holds.
    if (!block.IsDigital() && (decimals < 0 || decimals > kLastFormatIndex))
        return FieldNumberError(who, "its decimals", decimals, kLastFormatIndex, mend);
    // The register less one, 0xFFFF marking a block without one.
    if (block.reg > kWordFieldMax)
        return FieldNumberError(who, "its register", block.reg, kWordFieldMax, mend);
    const int64_t count = RegisterCount(block);
    if (withRegisterCount && count > kWordFieldMax)
        return FieldNumberError(who, "its register count", count, kWordFieldMax, mend);
    return {};
}

}  // namespace

void DEV32ProgImpl::PrepareServerTables() {
    ControllerDef* nested = device->GetNestedController();
    if (!nested || option != 0) {
        // The server tables belong to a nested controller: without one they stay empty.
        serverTargets.clear();
        return;
    }
    // By host, then topic: targets of one host stay together for the run table; stable for equal ones.
    std::vector<size_t> order(serverTargets.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Sorts positions instead of the targets themselves, so that the old position of each target
    // stays known while the new list is built.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        const ServerTarget &x = serverTargets[a], &y = serverTargets[b];
        if (x.host != y.host) return x.host < y.host;
        return x.topic < y.topic;
    });
    std::vector<ServerTarget> sorted;
    for (size_t p = 0; p < order.size(); ++p) {
        sorted.push_back(serverTargets[order[p]]);
        // Up to here a target's reference is the image position of a 16-bit field that must hold
        // the target's number, which is known only after sorting. The field is patched now, before
        // reference is reused below for the server index.
        out.Set16(sorted.back().reference, static_cast<uint32_t>(p));
    }
    serverTargets = std::move(sorted);

    const ControllerExtraSettings extra = nested->GetExtraSettings();
    // Leading blanks and commas are dropped, so " , abc" becomes "abc"; a text of nothing but such
    // characters becomes empty.
    std::string fourth = Text(extra.text4, sizeof extra.text4);
    const size_t firstChar = fourth.find_first_not_of(" ,\t\n\r");
    extraFourth_ = firstChar == std::string::npos ? "" : fourth.substr(firstChar);
    auto addServer = [&](const std::string& host, const std::string& second, const std::string& third,
                         uint32_t port) {
        // One record is kept for each pair of cut host and port. The texts of the first one added
        // win, and targets are added before the extra server, so theirs take precedence.
        for (const ServerRecord& s : serverRecords_)
            if (s.host == Cut(host, 63) && s.port == port) return;
        serverRecords_.push_back({Cut(host, 63), Cut(second, 63), Cut(third, 63), port});
    };
    for (const ServerTarget& t : serverTargets) addServer(t.host, t.textA, t.textB, t.port);
    const std::string extraHost = Text(extra.text1, sizeof extra.text1);
    if (!IsBlankText(extraHost.c_str()))
        addServer(extraHost, Text(extra.text2, sizeof extra.text2), Text(extra.text3, sizeof extra.text3),
                  extra.port);
    std::vector<std::string> hosts;
    // The list runs parallel to serverRecords_, so a position found in it is also the record's
    // number in the table. A host without a record gives kNoServer.
    for (const ServerRecord& s : serverRecords_) hosts.push_back(s.host);
    extraServerIndex_ = ServerIndexOf(hosts, extraHost);
    for (ServerTarget& t : serverTargets) t.reference = ServerIndexOf(hosts, t.host);

    // Published points: by path hash, then path text; a path that names nothing is dropped; then
    // grouped by device in order of each device's first point.
    struct Candidate {
        PointNamePath path;
        int64_t hash;
        std::string text;
    };
    std::vector<Candidate> candidates;
    for (PointAddress& a : nested->GetRecordPoints()) {
        Candidate c;
        const std::string address = std::to_string(a.deviceAddress);
        c.path.Set(a.controllerName, a.commName, address.c_str(), a.blockName);
        c.hash = c.path.Hash();
        // The newline after each part keeps the parts apart: "ab", "c" and "a", "bc" would
        // otherwise produce the same sort text.
        for (int k = 0; k < c.path.depth; ++k) c.text += Text(c.path.part[k], 48) + '\n';
        candidates.push_back(c);
    }
    std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        // Different paths can share a hash, so the text decides between them and the order does
        // not depend on how the project lists its points.
        if (a.hash != b.hash) return a.hash < b.hash;
        return a.text < b.text;
    });
    std::vector<std::pair<std::string, PublishedPoint>> kept;
    for (const Candidate& c : candidates) {
        // The path is resolved step by step, port, device, then block, and a failed step leaves
        // null or -1 for the next one to pass on.
        const int32_t port = nested->IndexOfComm(c.path.part[1]);
        CommDef* comm = port >= 0 ? nested->CommAt(port) : nullptr;
        DeviceDef* dev = comm ? comm->DeviceByAddress(std::atoi(c.path.part[2])) : nullptr;
        char blockName[16];
        CopyText(blockName, c.path.part[3]);
        const int32_t position = dev ? PositionIn(dev, blockName) : -1;
        // Points dropped here never reach published_, which is why WriteServerTables can look up
        // port and device again without testing for null.
        if (c.path.depth < 4 || position < 0) continue;
        BlockHandle b;
        dev->BlockAt(&b, position);
        // The scale is 0.5 percent of the block's range: a block from 0 to 200 gets 1.0.
        const float scale = (b->valueFormat.max - b->valueFormat.min) * 0.005f;
        kept.push_back({Text(c.path.part[1], 48) + '\n' + Text(c.path.part[2], 48),
                        {c.path, static_cast<uint32_t>(position), scale}});
    }
    std::map<std::string, size_t> firstSeen;
    // emplace leaves an existing key alone, so each device keeps the rank of its first point.
    // Devices seen in the order B, A, B get rank 0 for B and 1 for A.
    for (const auto& k : kept) firstSeen.emplace(k.first, firstSeen.size());
    // This makes the points of one device adjacent, which the group table needs, since it finds
    // groups as runs. The stable sort keeps the hash order inside a device.
    std::stable_sort(kept.begin(), kept.end(),
                     [&](const auto& a, const auto& b) { return firstSeen[a.first] < firstSeen[b.first]; });
    for (auto& k : kept) published_.push_back(k.second);
    serverCount = serverRecords_.size();
}

void DEV32ProgImpl::WriteServerRunAndTargets() {
    // For versions below 26 the sections still get their positions, but with zero records and zero
    // bytes.
    const bool present = version >= 26;
    Begin(47);
    const auto sameHost = [](const ServerTarget& a, const ServerTarget& b) { return a.host == b.host; };
    // Because PrepareServerTables sorted the targets by host, each host forms exactly one run. A
    // run record holds the server index, the number of its first target and the number of targets.
    const size_t runs = !present ? 0 : ForEachRun(serverTargets, sameHost, [&](size_t first, size_t count) {
        out.Put32(serverTargets[first].reference);
        out.Put32(static_cast<uint32_t>(first));
        out.Put32(static_cast<uint32_t>(count));
    });
    SetField(48, runs);
    SetField(49, runs * kRunRecordSize);
    Begin(50);
    Begin(53);
    const size_t targets = present ? serverTargets.size() : 0;
    for (size_t p = 0; p < targets; ++p) {
        const ServerTarget& t = serverTargets[p];
        PutText(out, t.topic, 64);
        PutText(out, t.textD, 32);
        out.Put32(t.mode);
        out.Put32(t.reference);
        // The target's own number, the same value that was patched into the image when the list
        // was sorted.
        out.Put32(static_cast<uint32_t>(p));
    }
    SetField(54, targets);
    SetField(55, targets * kTargetRecordSize);
}

void DEV32ProgImpl::WriteServerTables() {
    ControllerDef* nested = device->GetNestedController();
    if (version < 26 || !nested || option != 0) return;
    Begin(85);
    // The records must be written in list order, because targets and published devices refer to
    // them by position.
    for (const ServerRecord& s : serverRecords_) {
        PutText(out, s.host, 64);
        PutText(out, s.second, 64);
        PutText(out, s.third, 64);
        out.Put32(s.port);
    }
    // These two fields hold the size of one record and the count, unlike fields 48 and 49, which
    // hold the count and the total bytes.
    SetField(86, kServerRecordSize);
    SetField(87, serverRecords_.size());

    Begin(88);
    // Consecutive points of one device (port and address) form its group.
    const auto sameDevice = [](const PublishedPoint& a, const PublishedPoint& b) {
        return std::strncmp(a.path.part[1], b.path.part[1], 48) == 0 &&
               std::strncmp(a.path.part[2], b.path.part[2], 48) == 0;
    };
    const size_t groups = ForEachRun(published_, sameDevice, [&](size_t first, size_t count) {
        const PointNamePath& path = published_[first].path;
        const int32_t port = nested->IndexOfComm(path.part[1]);
        DeviceDef* dev = nested->CommAt(port)->DeviceByAddress(std::atoi(path.part[2]));
        out.Put32(extraServerIndex_);
        PutText(out, extraFourth_, 64);
        PutText(out, dev->DisplayName(PointAddress()), 32);
        PutText(out, Text(path.part[2], 48), 16);
        PutText(out, Text(path.part[1], 48), 32);
        PutText(out, Text(path.part[0], 48), 32);
        // First and count index the point table written after this one, which therefore has to
        // keep the order of published_.
        out.Put32(static_cast<uint32_t>(first));
        out.Put32(static_cast<uint32_t>(count));
    });
    SetField(89, groups);
    SetField(90, groups * kPublishedDeviceSize);
    Begin(91);
    for (const PublishedPoint& p : published_) {
        PutText(out, Text(p.path.part[3], 48), 16);
        out.Put32(p.block);
        out.PutF32(p.scale);
    }
    SetField(92, published_.size());
    SetField(93, published_.size() * kPublishedPointSize);
}

void DEV32ProgImpl::WriteGatewayTables() {
    ControllerDef* nested = option == 0 ? device->GetNestedController() : nullptr;
    CommDef* port = nested && nested->CommCount() > 1 ? nested->CommAt(1) : nullptr;
    const bool present = port && port->DeviceCount() > 0;
    Begin(77);
    // The gateway description has a fixed size of two 48-byte names; without devices on the port
    // it is filled with zeros instead of being left out.
    SetField(78, 96);
    if (present) {
        PutText(out, nested->GetName(), 48);
        PutText(out, port->GetName(), 48);
    } else {
        out.PutZeros(96);
    }
    // Both gateway tables walk this one list. Filtering in one place keeps the firstPoint values
    // of the devices in step with the points written later.
    std::vector<DeviceDef*> devices;
    for (int32_t d = 0; present && d < port->DeviceCount(); ++d)
        if (DeviceDef* dev = port->DeviceAt(d); dev && dev->GetHwType() != kHwBlockless)
            devices.push_back(dev);

    Begin(79);
    uint32_t firstPoint = 0;
    for (DeviceDef* dev : devices) {
        DeviceStamps stamps;
        dev->GetStamps(&stamps);
        uint32_t analog = 0, digital = 0;
        // Counts the same blocks that the point loop below writes, empty handles skipped in both.
        // If the two loops differed, the firstPoint of later devices would be wrong.
        for (int32_t i = 0; i < dev->CountBlocks(63); ++i) {
            BlockHandle b;
            dev->BlockAt(&b, i);
            if (b) ++(b->IsDigital() ? digital : analog);
        }
        const uint64_t stamp = static_cast<uint64_t>(stamps.SecondWord());
        out.Put32(static_cast<uint32_t>(stamp));
        out.Put32(static_cast<uint32_t>(stamp >> 32));
        PutText(out, dev->DisplayName(PointAddress()), 48);
        out.Put32(static_cast<uint32_t>(dev->GetAddress()));
        out.Put32(analog);
        out.Put32(digital);
        out.Put32(firstPoint);
        out.Put32(static_cast<uint32_t>(dev->GetMode()));
        // With 3 analog and 2 digital blocks on the first device, the second device's points start
        // at 5.
        firstPoint += analog + digital;
    }
    SetField(80, devices.size() * kGatewayDeviceSize);
    SetField(81, devices.size());

    // From version 27 on, a point record ends with a 2-byte register count, which makes it 93
    // bytes instead of 91.
    const size_t recordSize = version >= 27 ? 93 : 91;
    size_t points = 0;
    Begin(82);
    for (DeviceDef* dev : devices) {
        const std::string path =
            std::string(nested->GetName()) + "/" + port->GetName() + "/" + std::to_string(dev->GetAddress());
        // These counters restart for each device, so the numbers below are relative to the device
        // and not to the whole table.
        uint32_t analog = 0, digital = 0, bits = 0;
        for (int32_t i = 0; i < dev->CountBlocks(63); ++i) {
            BlockHandle handle;
            dev->BlockAt(&handle, i);
            if (!handle) continue;
            FncBlkDef& b = *handle;
            // Checked before the first byte of the record, because the narrow fields below would
            // silently lose the high part of a number that is too large.
            if (const std::string refused = PointRangeError(b, path, recordSize == 93); !refused.empty())
                Fail(refused);
            const bool isDigital = b.IsDigital();
            out.Put8(isDigital ? 1 : 0);
            PutText(out, Text(b.name, sizeof b.name), 16);
            // Numbered within its own kind: the sequence analog, digital, analog gets 0, 0, 1.
            out.Put32(isDigital ? digital++ : analog++);
            PutText(out,
                    isDigital ? std::string("On/Off") : Text(b.valueFormat.units, sizeof b.valueFormat.units),
                    50);
            out.Put16(b.flagC ? bits++ : 0xFFFF);
            out.Put32(isDigital ? 0 : static_cast<uint32_t>(b.valueFormat.formatIndex));
            out.PutF32(isDigital ? 0.0f : b.valueFormat.min);
            out.PutF32(isDigital ? 1.0f : b.valueFormat.max);
            // Registers are stored counting from zero, so register 40 becomes 39, and 0xFFFF marks
            // a block without one.
            out.Put16(b.reg < 1 ? 0xFFFFu : static_cast<uint32_t>(b.reg - 1));
            out.Put32(Dev32FormatByte(b));
            if (recordSize == 93) out.Put16(static_cast<uint32_t>(RegisterCount(b)));
            ++points;
        }
    }
    SetField(83, points * recordSize);
    SetField(84, points);
}
