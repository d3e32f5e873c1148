// The vhost table and its node handlers on the test's clock: ages, keep-alive cycles, collisions,
// purging, and the keep-alive packet's bytes.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/clock/ManualClock.h"
#include "transports/virtual_nodes/VNodeListMgr.h"

namespace {

// Counts what is queued for each port.
class CountingQueue : public UDPSendQueue {
public:
    // Nothing is sent: the call counts the port, keeps a copy of the newest packet alone and
    // reports success. The lock is needed because the list's timer monitor may enqueue while the
    // test reads.
    bool Enqueue(const uint8_t* data, int32_t length, const char*, uint16_t port, const char**) override {
        std::lock_guard<std::mutex> guard(lock_);
        ++sent_[port];
        last_.assign(data, data + length);
        return true;
    }
    int Sent(uint16_t port) {
        std::lock_guard<std::mutex> guard(lock_);
        // Indexing the map adds a zero for a port not seen before, so asking about an unused port
        // gives 0.
        return sent_[port];
    }
    std::vector<uint8_t> Last() {
        std::lock_guard<std::mutex> guard(lock_);
        return last_;
    }

private:
    std::mutex lock_;
    std::map<uint16_t, int> sent_;
    std::vector<uint8_t> last_;
};

VNodeAddress At(uint32_t port) {
    VNodeAddress address{"127.0.0.1", port};
    return address;
}

TEST(VNodeList, KeepAliveCarriesTheNodeNameAndAdapterAddressInARecord) {
    ManualClock clock;
    // The clock is made active before the list is built and, by declaration order, stays active
    // until the list is gone.
    ScopedActiveClock active(clock);
    CountingQueue queue;
    UDPVNodeListMgrImpl list("UplA", &queue);
    ASSERT_TRUE(list.AddOrUpdate("Ctl", At(7001), At(7001), nullptr));
    // Command 2, then the record {type 2, version 100, body length} and two strings.
    const std::vector<uint8_t> packet = queue.Last();
    // The smallest packet is one command byte, a 12-byte record header, 9 bytes of name and a
    // 4-byte address length, 26 in total. Stopping below that keeps the fixed offsets used further
    // down inside the buffer.
    ASSERT_GE(packet.size(), 1u + 12u + 9u + 4u);
    const uint8_t head[] = {2, 2, 0, 0, 0, 100, 0, 0, 0};
    EXPECT_EQ(std::memcmp(packet.data(), head, sizeof head), 0);
    uint32_t bodyLength = 0;
    // The command takes byte 0, the type bytes 1 to 4 and the version bytes 5 to 8, so the body
    // length starts at 9 and the body itself at 13.
    std::memcpy(&bodyLength, &packet[9], 4);
    EXPECT_EQ(packet.size(), 13u + bodyLength);
    // The stored length counts the terminator: four letters and a zero make 5. With its length
    // field the name takes 9 bytes, which puts the address length at 13 + 9 = 22.
    const uint8_t name[] = {5, 0, 0, 0, 'U', 'p', 'l', 'A', 0};
    EXPECT_EQ(std::memcmp(&packet[13], name, sizeof name), 0);
    uint32_t addressLength = 0;
    std::memcpy(&addressLength, &packet[22], 4);
    EXPECT_EQ(bodyLength, 9u + 4u + addressLength);
    EXPECT_EQ(packet.back(), 0);
}

TEST(VNodeList, APairedNodeIsPendingThenAliveWhileHeardAndItsKeepAlivesStopOnceDead) {
    ManualClock clock;
    ScopedActiveClock active(clock);
    CountingQueue queue;
    UDPVNodeListMgrImpl list("UplA", &queue);
    ASSERT_TRUE(list.AddOrUpdate("Quiet", At(7001), At(7001), nullptr));
    ASSERT_TRUE(list.AddOrUpdate("Chatty", At(7002), At(7002), nullptr));
    EXPECT_EQ(queue.Sent(7001), 1) << "a keep-alive at once";
    VNodeInfo info{};
    ASSERT_TRUE(list.GetInfo(&info, "Quiet", nullptr));
    EXPECT_EQ(AgeOf(info, clock.NowFileTime()), kVnPending);

    // Chatty is heard every 30 s; a datagram to it every 5 s up to 40 s puts its keep-alives off.
    int quietAtDeath = 0;
    // Chatty is heard at 30, 60 and 90 s, so it was last heard 5 s before the end. Quiet is not
    // heard at all and passes its 60 s limit on the way.
    for (int second = 1; second <= 95; ++second) {
        clock.Advance(1000);
        if (second % 30 == 0) list.Heard("127.0.0.1", 7002);
        if (second <= 40 && second % 5 == 0) {
            ASSERT_TRUE(list.SendTo("Chatty", reinterpret_cast<const uint8_t*>("x"), 1, nullptr));
        }
        // The timer monitor has done what fell due: it waits for its next deadline.
        ASSERT_TRUE(EventuallyTrue([&] { return clock.Waited(); })) << "the timer monitor did not keep up";
        if (second == 40) {
            // The 1 is the keep-alive at pairing and the 8 are the datagrams at 5, 10 and so on up
            // to 40 s. A keep-alive in between would push the count above 9.
            EXPECT_EQ(queue.Sent(7002), 1 + 8) << "no keep-alive while data flows";
        }
        // The count is taken one second past the limit, then compared with the count at 95 s to
        // show that nothing was added after death.
        if (second == 61) quietAtDeath = queue.Sent(7001);
    }
    // One at pairing and more while it is pending (the monitor on the test clock may run late); none
    // once it is dead at 60 s.
    EXPECT_GE(quietAtDeath, 3);
    EXPECT_LE(quietAtDeath, 6);
    EXPECT_EQ(queue.Sent(7001), quietAtDeath);
    ASSERT_TRUE(list.GetInfo(&info, "Quiet", nullptr));
    EXPECT_EQ(AgeOf(info, clock.NowFileTime()), kVnDead);
    const char* error = nullptr;
    EXPECT_FALSE(list.SendTo("Quiet", reinterpret_cast<const uint8_t*>("x"), 1, &error));
    EXPECT_STREQ(error, "Send Error(Destination not on-line) to Vnode(Quiet)");
    ASSERT_TRUE(list.GetInfo(&info, "Chatty", nullptr));
    EXPECT_EQ(AgeOf(info, clock.NowFileTime()), kVnAlive);
    EXPECT_GE(queue.Sent(7002), 1 + 8 + 4) << "keep-alives again once the data stopped";
}

TEST(VNodeList, CollisionsPurgingAndLookups) {
    ManualClock clock;
    ScopedActiveClock active(clock);
    CountingQueue queue;
    UDPVNodeListMgrImpl list("UplA", &queue);
    const char* error = nullptr;
    ASSERT_TRUE(list.AddOrUpdate("UplB", At(7001), At(7001), &error));
    EXPECT_FALSE(list.AddOrUpdate("UplC", At(7001), At(7001), &error)) << "UplB is pending there";
    EXPECT_STREQ(error, "UplC(127.0.0.1:7001) would collide with existing vhost:UplB");
    // A refused node must leave no entry behind.
    EXPECT_FALSE(list.IsKnownHost("UplC"));
    ASSERT_TRUE(list.AddOrUpdate("Ctl", At(7002), At(7002), &error));

    // 61 s is past the 60 s limit, so UplB and Ctl are both dead. UplD is added after the jump and
    // is therefore still pending when the purge runs.
    clock.Advance(61000);
    ASSERT_TRUE(list.AddOrUpdate("UplD", At(7003), At(7003), &error));
    // A node goes only if it is dead and also has the prefix. UplB meets both conditions, Ctl only
    // the first and UplD only the second.
    list.PurgeDead("Upl");
    EXPECT_FALSE(list.IsKnownHost("UplB"));
    EXPECT_TRUE(list.IsKnownHost("Ctl")) << "dead, but not of the prefix";
    EXPECT_TRUE(list.IsKnownHost("UplD")) << "of the prefix, but pending";
    // A pending holder of an address blocks a newcomer, as UplB did above, while a dead one is
    // replaced and its name disappears.
    ASSERT_TRUE(list.AddOrUpdate("New", At(7002), At(7002), &error)) << "the dead Ctl gives its address up";
    EXPECT_FALSE(list.IsKnownHost("Ctl"));

    EXPECT_FALSE(list.SendTo("Zed", reinterpret_cast<const uint8_t*>("x"), 1, &error));
    EXPECT_STREQ(error, "Vnode(Zed) Not Found");
    VNodeInfo info{};
    EXPECT_FALSE(list.GetInfo(&info, "Zed", &error));
    EXPECT_STREQ(error, "Vnode Not Found");
    std::unique_ptr<NameList> names(list.NodeNames());
    ASSERT_EQ(names->Count(), 2);
    // New comes first although UplD was added before it, so the names do not come in the order of
    // adding.
    EXPECT_STREQ(names->Name(0), "New");
    EXPECT_STREQ(names->Name(1), "UplD");
}

}  // namespace
