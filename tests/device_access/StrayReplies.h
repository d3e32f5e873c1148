#pragma once
// The check the gateways' stray-reply tests share: the first request meets a peer that disturbs it (a
// late, repeated or foreign reply, or the answer to a request sent without a wait); then three reads
// of two devices must each get their own device's answer, never another request's.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <thread>
#include <vector>

#include "device_access/ovNet.h"
#include "tests/support/clock/ManualClock.h"

namespace stray_replies {

using Bytes = std::vector<uint8_t>;

inline const Bytes kRead = {0x03, 0x00, 0x00, 0x00, 0x01};
inline const Bytes kWrite = {0x06, 0x00, 0x01, 0x00, 0x05};

inline Bytes Concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct Request {
    int32_t address;
    Bytes pdu;
    uint8_t expectReply;
};

// How the peer answers the first request (a frame of type `PeerFrame`); `held` goes out before the
// answer to the second one.
template <class PeerFrame>
struct StrayCase {
    const char* name;
    Request first;
    std::function<Bytes(const PeerFrame& request, Bytes* held)> disturb;
    // What the first request gets: its PDU, or a status when it fails. A request that awaits no
    // reply and names no PDU must get no result at all.
    std::optional<Bytes> firstPdu;
    int32_t firstStatus;
};
template <class PeerFrame>
void PrintTo(const StrayCase<PeerFrame>& c, std::ostream* out) {
    *out << c.name;
}

// Runs the case's first request, then reads devices 3, 4 and 3, on a test clock stepped until each
// request has its answer or its time-out.
template <class PeerFrame>
void ExpectEveryRequestGetsItsOwnAnswer(ovNet& net, const StrayCase<PeerFrame>& c) {
    ManualClock clock;
    ScopedActiveClock active(clock);
    auto transact = [&](const Request& r) {
        std::atomic<bool> done{false};
        std::unique_ptr<MBResult> result;
        std::thread worker([&] {
            result.reset(net.Transact(r.address, r.pdu.data(), static_cast<int32_t>(r.pdu.size()),
                                      r.expectReply, 100));
            done.store(true);
        });
        AdvanceUntil(
            clock, [&] { return done.load(); }, 50);
        worker.join();
        return result;
    };

    auto first = transact(c.first);
    if (!c.first.expectReply && !c.firstPdu) {
        EXPECT_EQ(first, nullptr);
    } else if (c.firstPdu) {
        ASSERT_NE(first, nullptr);
        ASSERT_EQ(first->Status(), kMBComplete) << first->ErrorText();
        EXPECT_EQ(Bytes(first->Pdu(), first->Pdu() + first->PduLength()), *c.firstPdu);
    } else {
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(first->Status(), c.firstStatus) << first->ErrorText();
    }
    for (uint8_t address : {3, 4, 3}) {
        auto reply = transact({address, kRead, 1});
        ASSERT_NE(reply, nullptr) << "device " << int(address) << ": no result";
        ASSERT_EQ(reply->Status(), kMBComplete) << "device " << int(address) << ": " << reply->ErrorText();
        EXPECT_EQ(reply->UnitId(), address);
        EXPECT_EQ(Bytes(reply->Pdu(), reply->Pdu() + reply->PduLength()), (Bytes{0x03, 0x02, 0x00, address}))
            << "device " << int(address) << " was handed another request's answer";
    }
}

}  // namespace stray_replies
