// Dotted addresses, TCP addresses, the adapter list and record, and the start-up network interface.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netpacket/packet.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>

#include "transports/sockets/DottedIPv4.h"
#include "transports/sockets/EthernetAdapters.h"
#include "transports/sockets/TcpAddress.h"
#include "transports/sockets/qdNetInterface.h"

namespace {

using Bytes5 = std::array<uint8_t, 5>;

TEST(ParseDottedIPv4, AcceptsOnlyFourGroupsOfAtMostThreeDigitsUpTo255) {
    EXPECT_EQ(ParseDottedIPv4("192.168.1.20"), (Bytes5{192, 168, 1, 20, 1}));
    EXPECT_EQ(ParseDottedIPv4("0.0.0.0"), (Bytes5{0, 0, 0, 0, 1}));
    EXPECT_EQ(ParseDottedIPv4("255.255.255.255"), (Bytes5{255, 255, 255, 255, 1}));
    // Leading zeros don't switch to octal: "010" is 10, not 8.
    EXPECT_EQ(ParseDottedIPv4("010.001.000.009"), (Bytes5{10, 1, 0, 9, 1}));
    // Each text breaks the form in its own way: too few or too many groups, an empty group, a
    // value of 256, a space at either end, a sign. "0001.2.3.4" fails on its four digits alone, as
    // the value 1 would fit.
    for (const char* bad : {"192.168.1", "192.168.1.20.", "192.168.1.256", "1..2.3", "1234.1.1.1", " 1.2.3.4",
                            "1.2.3.4 ", "1.2.3.4.5", "", "a.b.c.d", "1.2.3.-4", "0001.2.3.4"}) {
        EXPECT_EQ(ParseDottedIPv4(bad), Bytes5{}) << bad;
    }
    EXPECT_EQ(ParseDottedIPv4(nullptr), Bytes5{});
}

TEST(TCPAddress, ResolvesDottedTextNamesAndTheBroadcastName) {
    // The last argument, 1, asks for the host to be resolved; with 0 the text is kept as it is.
    std::unique_ptr<TCPAddress> dotted(CreateTCPAddress("127.0.0.1", 502, 1));
    const char* error = nullptr;
    EXPECT_TRUE(dotted->IsValid(&error));
    EXPECT_STREQ(dotted->DottedText(), "127.0.0.1");
    EXPECT_EQ(dotted->Port(), 502);
    // The socket address holds the port in network byte order, so it is swapped back before
    // comparing, while Port() is already in host order.
    EXPECT_EQ(ntohs(dotted->SockAddr()->sin_port), 502);
    EXPECT_EQ(dotted->SockAddr()->sin_family, AF_INET);
    EXPECT_EQ(dotted->SockAddrSize(), 16);
    EXPECT_STREQ(dotted->Description(), "(127.0.0.1:502)");

    std::unique_ptr<TCPAddress> named(CreateTCPAddress("localhost", 1502, 1));
    EXPECT_TRUE(named->IsValid(&error));
    EXPECT_STREQ(named->DottedText(), "127.0.0.1");
    // The description keeps the name as it was given, though the dotted text shows what it
    // resolved to.
    EXPECT_STREQ(named->Description(), "(localhost:1502)");

    std::unique_ptr<TCPAddress> broadcast(CreateTCPAddress("BROADCAST_HOST_NAME", 5002, 0));
    EXPECT_TRUE(broadcast->IsValid(&error));
    EXPECT_STREQ(broadcast->DottedText(), "255.255.255.255");
    EXPECT_STREQ(broadcast->Description(), "(0.0.0.0:5002)");
    EXPECT_EQ(ntohs(broadcast->SockAddr()->sin_port), 5002);
}

TEST(TCPAddress, UnresolvedNamesAreNotValid) {
    std::unique_ptr<TCPAddress> unknown(CreateTCPAddress("no-such-host.invalid", 502, 1));
    const char* error = nullptr;
    EXPECT_FALSE(unknown->IsValid(&error));
    EXPECT_STREQ(error, "Hostname(no-such-host.invalid) could not be resoved ");
    // A failed lookup leaves the address at zero, so the socket address holds no stale host.
    EXPECT_EQ(unknown->SockAddr()->sin_addr.s_addr, 0u);

    std::unique_ptr<TCPAddress> empty(CreateTCPAddress("", 502, 1));
    EXPECT_FALSE(empty->IsValid(&error));

    // Without resolving only the texts and the port are kept.
    std::unique_ptr<TCPAddress> kept(CreateTCPAddress("gateway.local", 502, 0));
    EXPECT_FALSE(kept->IsValid(&error));
    EXPECT_STREQ(kept->DottedText(), "gateway.local");
    EXPECT_EQ(kept->Port(), 502);

    sockaddr_in raw{};
    raw.sin_family = AF_INET;
    raw.sin_port = htons(7);
    // 0x0A000102 read byte by byte is 10, 0, 1, 2, which gives the dotted text expected below.
    raw.sin_addr.s_addr = htonl(0x0A000102);
    std::unique_ptr<TCPAddress> copied(CreateTCPAddressFromSockaddr(raw));
    EXPECT_TRUE(copied->IsValid(&error));
    EXPECT_STREQ(copied->DottedText(), "10.0.1.2");
    EXPECT_EQ(copied->Port(), 7);
}

// A hand-made interface list: link-layer and IPv4 entries as getifaddrs gives them.
class InterfaceList {
public:
    // Adds a link-layer entry. An empty mac stands for an adapter without a hardware address, and
    // a link entry carries no netmask.
    void Link(const char* name, std::vector<uint8_t> mac, uint16_t type = ARPHRD_ETHER, unsigned flags = 0) {
        auto link = std::make_unique<sockaddr_ll>();
        link->sll_family = AF_PACKET;
        link->sll_hatype = type;
        link->sll_halen = static_cast<unsigned char>(mac.size());
        // sll_addr has room for 8 bytes, so a longer address is cut there, while sll_halen still
        // tells the full length.
        if (!mac.empty()) std::memcpy(link->sll_addr, mac.data(), std::min<size_t>(mac.size(), 8));
        // The entry takes the raw pointer before the owner moves into links_. The move leaves the
        // heap object where it is, so the pointer stays good.
        Add(name, reinterpret_cast<sockaddr*>(link.get()), nullptr, flags);
        links_.push_back(std::move(link));
    }
    // Adds an IPv4 entry. The same name may be added again, which gives one adapter several
    // addresses, as getifaddrs does.
    void Inet(const char* name, const char* address, const char* mask, unsigned flags = 0) {
        auto a = std::make_unique<sockaddr_in>(), m = std::make_unique<sockaddr_in>();
        a->sin_family = m->sin_family = AF_INET;
        inet_pton(AF_INET, address, &a->sin_addr);
        inet_pton(AF_INET, mask, &m->sin_addr);
        Add(name, reinterpret_cast<sockaddr*>(a.get()), reinterpret_cast<sockaddr*>(m.get()), flags);
        inets_.push_back(std::move(a));
        inets_.push_back(std::move(m));
    }
    // An empty list is a null pointer, the form in which getifaddrs ends its chain.
    const ifaddrs* Head() const { return entries_.empty() ? nullptr : entries_.front().get(); }

private:
    // Appends an entry and hooks it to the one before, so the chain runs in the order of the
    // calls. The name is not copied: it must outlive the list, as the string literals used here
    // do.
    void Add(const char* name, sockaddr* address, sockaddr* mask, unsigned flags) {
        auto entry = std::make_unique<ifaddrs>();
        *entry = {};
        entry->ifa_name = const_cast<char*>(name);
        entry->ifa_addr = address;
        entry->ifa_netmask = mask;
        entry->ifa_flags = flags;
        if (!entries_.empty()) entries_.back()->ifa_next = entry.get();
        entries_.push_back(std::move(entry));
    }
    // The entries point into links_ and inets_, so all three live and go together. Growth of a
    // vector moves only the owners, never the ifaddrs that ifa_next points to.
    std::vector<std::unique_ptr<ifaddrs>> entries_;
    std::vector<std::unique_ptr<sockaddr_ll>> links_;
    std::vector<std::unique_ptr<sockaddr_in>> inets_;
};

TEST(EthernetAdapters, ListsAdaptersBackwardsWithoutTheLoopback) {
    InterfaceList list;
    list.Link("lo", {0, 0, 0, 0, 0, 0}, ARPHRD_LOOPBACK, IFF_LOOPBACK);
    list.Link("eth0", {0x00, 0x11, 0x22, 0x33, 0x44, 0x55});
    list.Link("tun0", {}, ARPHRD_NONE);
    list.Inet("lo", "127.0.0.1", "255.0.0.0", IFF_LOOPBACK);
    list.Inet("eth0", "192.168.1.20", "255.255.255.0");
    // A second address on eth0, with another mask: the first one is what the adapter must show.
    list.Inet("eth0", "192.168.7.7", "255.255.0.0");
    // The routes are in the form of /proc/net/route, with addresses as hex in little-endian order:
    // 0101A8C0 is C0.A8.01.01 read backwards, so 192.168.1.1. The line with destination 00000000
    // is the default route, and its gateway is the one expected for eth0.
    const std::string routes =
        "Iface\tDestination\tGateway \tFlags\n"
        "eth0\t0001A8C0\t00000000\t0001\n"
        "eth0\t00000000\t0101A8C0\t0003\n";
    std::unique_ptr<EthernetAdapters> adapters(
        CreateEthernetAdapters(ReadAdapterRecords(list.Head(), routes)));
    ASSERT_EQ(adapters->Count(), 2);
    // Linked as lo, eth0, tun0; with lo dropped and the order reversed, tun0 comes first. It has
    // no IPv4 entry, hence 0.0.0.0.
    EXPECT_STREQ(adapters->Name(0), "tun0");
    EXPECT_STREQ(adapters->IpAddress(0), "0.0.0.0");
    EXPECT_EQ(adapters->Mac(0), 0u);
    EXPECT_STREQ(adapters->Name(1), "eth0");
    // The six MAC bytes fill the value from the top, which leaves the lowest two bytes zero.
    EXPECT_EQ(adapters->Mac(1), 0x0011223344550000ull);
    EXPECT_EQ(adapters->Type(1), static_cast<uint32_t>(kAdapterEthernet));
    EXPECT_STREQ(adapters->IpAddress(1), "192.168.1.20");
    EXPECT_STREQ(adapters->IpMask(1), "255.255.255.0");
    EXPECT_STREQ(adapters->Gateway(1), "192.168.1.1");
    // One below the first index and one past the last. Name and description answer with a
    // placeholder text, but the IP address is null, so a caller must check it before use.
    for (int32_t outside : {-1, 2}) {
        EXPECT_STREQ(adapters->Name(outside), "----");
        EXPECT_STREQ(adapters->Description(outside), "----");
        EXPECT_EQ(adapters->Mac(outside), 0u);
        EXPECT_EQ(adapters->Type(outside), 0u);
        EXPECT_EQ(adapters->IpAddress(outside), nullptr);
    }
}

TEST(AdapterRecord, TakesTheFirstAdapterWithAnAddress) {
    std::vector<AdapterRecord> records(2);
    records[0].mac = 0xAABBCCDDEEFF0000ull;  // shows 0.0.0.0
    records[1].mac = 0x0011223344550000ull;
    records[1].ipAddress = "10.1.2.3";
    records[1].ipMask = "255.255.255.0";
    records[1].gateway = "10.1.2.254";
    std::unique_ptr<EthernetAdapters> adapters(CreateEthernetAdapters(records));
    uint8_t record[kAdapterInfoSize];
    MakeAdapterRecord(*adapters, record);
    // Six MAC bytes, then address, mask and gateway as four bytes and a closing 1 each, as
    // ParseDottedIPv4 gives them: 6 + 3 * 5 = 21 bytes.
    const uint8_t expected[kAdapterInfoSize] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 10, 1, 2,   3, 1,
                                                255,  255,  255,  0,    1,    10,   1,  2, 254, 1};
    EXPECT_EQ(0, std::memcmp(record, expected, sizeof expected));

    std::unique_ptr<EthernetAdapters> none(CreateEthernetAdapters(std::vector<AdapterRecord>(1)));
    // The buffer still holds the record from above, so the zeros show that it is cleared when no
    // adapter has an address.
    MakeAdapterRecord(*none, record);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(record), sizeof record), std::string(sizeof record, '\0'));
}

TEST(qdNetInterface, TheStartUpInterfaceRefusesEverything) {
    qdNetInterface* net = CurrentNetInterface();
    EXPECT_STREQ(net->Name(), "BLANK");
    const char* error = nullptr;
    EXPECT_EQ(net->UdpCreate(&error, "test", 0), nullptr);
    EXPECT_STREQ(error, "No network interface");
    // Cleared before each call, so that the text of the call before can't pass for this one's.
    error = nullptr;
    EXPECT_EQ(net->TcpConnect("127.0.0.1", 502, &error), nullptr);
    EXPECT_STREQ(error, "No network interface");
    error = nullptr;
    EXPECT_EQ(net->TcpListen(0, &error), nullptr);
    EXPECT_STREQ(error, "No network interface");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(net->AdapterInfo()), kAdapterInfoSize),
              std::string(kAdapterInfoSize, '\0'));

    qdEthernetInterfaceImpl ethernet;
    SetCurrentNetInterface(&ethernet);
    EXPECT_STREQ(CurrentNetInterface()->Name(), "EthernetWin");
    // The interface is a local object and the current one is held by pointer, so it is taken out
    // before it goes out of scope. Null brings the blank one back.
    SetCurrentNetInterface(nullptr);
    EXPECT_STREQ(CurrentNetInterface()->Name(), "BLANK");
}

}  // namespace
