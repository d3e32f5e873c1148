/*
 * Turns the system's interface list and routing table text into one record per adapter name. The
 * list can hold several entries for one adapter, so the reader merges them by name, then adds the
 * gateways and finally reverses the order. The accessor object takes the finished records over and
 * answers by index without touching the system again. The overloads without arguments gather the
 * live data and pass it to those that take it as parameters.
 */
#include "transports/sockets/EthernetAdapters.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <netpacket/packet.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

std::string Dotted(const sockaddr* address) {
    // Covers a missing address or mask as well as one of another family.
    if (!address || address->sa_family != AF_INET) return "0.0.0.0";
    char text[INET_ADDRSTRLEN] = "0.0.0.0";
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
    return text;
}

uint32_t TypeOf(uint16_t hardwareType) {
    switch (hardwareType) {
        case ARPHRD_ETHER:
            return kAdapterEthernet;
        case ARPHRD_PPP:
            return kAdapterPpp;
        case ARPHRD_IEEE80211:
            return kAdapterWireless;
        default:
            return kAdapterOther;
    }
}

// The default gateway of `name` from the routing table's text: "Iface Destination Gateway ..." in hex.
std::string DefaultGateway(const std::string& routeTable, const std::string& name) {
    std::istringstream lines(routeTable);
    std::string line;
    std::getline(lines, line);  // the column names
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string iface, destination, gateway;
        // A destination of all zeros marks the default route. The first such row for this adapter
        // wins, even if others follow.
        if (!(fields >> iface >> destination >> gateway) || iface != name || destination != "00000000")
            continue;
        in_addr address{};
        // The kernel prints the address word as it lies in memory, read as a host integer, so the
        // parsed number goes in without a byte swap: on a little-endian machine "0100A8C0" gives
        // 192.168.0.1.
        address.s_addr = static_cast<in_addr_t>(std::strtoul(gateway.c_str(), nullptr, 16));
        char text[INET_ADDRSTRLEN] = "0.0.0.0";
        inet_ntop(AF_INET, &address, text, sizeof text);
        return text;
    }
    return "0.0.0.0";
}

class EthernetAdaptersImpl : public EthernetAdapters {
public:
    explicit EthernetAdaptersImpl(std::vector<AdapterRecord> records) : records_(std::move(records)) {}
    int32_t Count() override { return static_cast<int32_t>(records_.size()); }
    // The pointer leads into the record's own string. It stays good for the life of this object,
    // since the records are not changed after construction.
    const char* Name(int32_t i) override { return In(i) ? records_[Index(i)].name.c_str() : "----"; }
    const char* Description(int32_t i) override {
        return In(i) ? records_[Index(i)].description.c_str() : "----";
    }
    uint64_t Mac(int32_t i) override { return In(i) ? records_[Index(i)].mac : 0; }
    uint32_t Type(int32_t i) override { return In(i) ? records_[Index(i)].type : 0; }
    const char* IpAddress(int32_t i) override {
        return In(i) ? records_[Index(i)].ipAddress.c_str() : nullptr;
    }
    const char* IpMask(int32_t i) override { return In(i) ? records_[Index(i)].ipMask.c_str() : nullptr; }
    const char* Gateway(int32_t i) override { return In(i) ? records_[Index(i)].gateway.c_str() : nullptr; }

private:
    bool In(int32_t i) const { return i >= 0 && i < static_cast<int32_t>(records_.size()); }
    static size_t Index(int32_t i) { return static_cast<size_t>(i); }
    std::vector<AdapterRecord> records_;
};

}  // namespace

std::vector<AdapterRecord> ReadAdapterRecords(const ifaddrs* list, const std::string& routeTable) {
    std::vector<AdapterRecord> records;  // in the system's order first
    // Finds the record of that name or appends a new one. An append can move the vector's storage,
    // so a returned reference is good only until the next call; the loop below fetches it afresh
    // for each entry.
    auto recordOf = [&records](const char* name) -> AdapterRecord& {
        auto it = std::find_if(records.begin(), records.end(),
                               [name](const AdapterRecord& record) { return record.name == name; });
        if (it != records.end()) return *it;
        records.push_back({});
        records.back().name = name;
        records.back().description = name;
        return records.back();
    };
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_name || (entry->ifa_flags & IFF_LOOPBACK)) continue;
        AdapterRecord& record = recordOf(entry->ifa_name);
        // Checked after the record is made, so an adapter without any address is still listed with
        // its default values.
        if (!entry->ifa_addr) continue;
        if (entry->ifa_addr->sa_family == AF_PACKET) {
            const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
            record.type = TypeOf(link->sll_hatype);
            record.macLength = link->sll_halen;
            record.mac = 0;
            // Shifts in eight bytes and pads a shorter address with zeros at the low end:
            // 00:11:22:33:44:55 becomes 0x0011223344550000. A longer address keeps its first eight
            // bytes here, while macLength keeps the reported length.
            for (int b = 0; b < 8; ++b)
                record.mac =
                    record.mac << 8 | (b < std::min<int>(link->sll_halen, 8) ? link->sll_addr[b] : 0);
        } else if (entry->ifa_addr->sa_family == AF_INET && record.ipAddress == "0.0.0.0") {
            // Address and mask are taken from the same entry, so they belong together; later IPv4
            // entries of the adapter do not replace them.
            record.ipAddress = Dotted(entry->ifa_addr);
            record.ipMask = Dotted(entry->ifa_netmask);
        }
    }
    for (AdapterRecord& record : records) record.gateway = DefaultGateway(routeTable, record.name);
    std::reverse(records.begin(), records.end());
    return records;
}

EthernetAdapters* CreateEthernetAdapters(std::vector<AdapterRecord> records) {
    return new EthernetAdaptersImpl(std::move(records));
}

std::vector<AdapterRecord> ReadAdapterRecords() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return {};
    std::ifstream route("/proc/net/route");
    std::stringstream routeTable;
    routeTable << route.rdbuf();
    std::vector<AdapterRecord> records = ReadAdapterRecords(list, routeTable.str());
    // The records hold their own copies of the texts, so the list can go now.
    freeifaddrs(list);
    return records;
}

EthernetAdapters* CreateEthernetAdapters() {
    return CreateEthernetAdapters(ReadAdapterRecords());
}
