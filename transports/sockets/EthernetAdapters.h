#pragma once
// The machine's network adapters (loopback left out), from getifaddrs: name, hardware address, type,
// first IPv4 address, its mask and the adapter's default gateway.

#include <ifaddrs.h>

#include <cstdint>
#include <string>
#include <vector>

// Adapter types, as the adapter list reports them.
enum AdapterType : uint32_t {
    kAdapterOther = 1,
    kAdapterEthernet = 6,
    kAdapterPpp = 23,
    kAdapterWireless = 71
};

class EthernetAdapters {
public:
    virtual ~EthernetAdapters() = default;
    virtual int32_t Count() = 0;
    // Outside 0..Count-1: "----".
    virtual const char* Name(int32_t i) = 0;
    virtual const char* Description(int32_t i) = 0;
    // Address byte 0 most significant: a six-byte MAC fills the upper 48 bits. 0 outside the list.
    virtual uint64_t Mac(int32_t i) = 0;
    virtual uint32_t Type(int32_t i) = 0;
    // The first IPv4 address as dotted text; "0.0.0.0" when the adapter has none; null outside the list.
    virtual const char* IpAddress(int32_t i) = 0;
    virtual const char* IpMask(int32_t i) = 0;
    virtual const char* Gateway(int32_t i) = 0;
};

struct AdapterRecord {
    std::string name;
    std::string description;
    uint64_t mac = 0;
    uint8_t macLength = 0;  // bytes of the hardware address
    uint32_t type = kAdapterOther;
    std::string ipAddress = "0.0.0.0";
    std::string ipMask = "0.0.0.0";
    std::string gateway = "0.0.0.0";
};

// The adapters of an interface list and the kernel's routing table text (/proc/net/route), listed in
// the reverse of the system's order: the system's last adapter is index 0.
std::vector<AdapterRecord> ReadAdapterRecords(const ifaddrs* list, const std::string& routeTable);
EthernetAdapters* CreateEthernetAdapters(std::vector<AdapterRecord> records);
// This machine's adapters; an empty list when they cannot be read.
std::vector<AdapterRecord> ReadAdapterRecords();
EthernetAdapters* CreateEthernetAdapters();
