// Every register and coil request another master can send, every reply shape, and every CRC tail, cut
// from a burst as their structure says. The tables are generated: each function of 1-6, 15 and 16 at
// every start register with the quantities 1, 2 and 125, and device-protocol replies whose contents
// take the CRC through all its values.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "device_access/ReplyFit.h"
#include "device_access/RtuBurst.h"
#include "device_access/RtuBurstJudge.h"
#include "tests/device_access/OthersRequestShapes.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kDevice = 1;

// The Modbus CRC bit by bit, apart from the product's tables; low byte first.
Bytes Framed(Bytes frame) {
    uint16_t crc = 0xFFFF;
    for (uint8_t byte : frame) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
    }
    frame.push_back(static_cast<uint8_t>(crc & 0xFF));
    frame.push_back(static_cast<uint8_t>(crc >> 8));
    return frame;
}

Bytes Join(const Bytes& a, const Bytes& b) {
    Bytes all = a;
    all.insert(all.end(), b.begin(), b.end());
    return all;
}

uint8_t Hi(int value) {
    return static_cast<uint8_t>(value >> 8);
}
uint8_t Lo(int value) {
    return static_cast<uint8_t>(value);
}

const uint8_t kFunctions[] = {1, 2, 3, 4, 5, 6, 15, 16};
const int kQuantities[] = {1, 2, 125};

int32_t Size(const Bytes& bytes) {
    return static_cast<int32_t>(bytes.size());
}

// The request of `function` at `start`: for the single writes the quantity is the value written.
Bytes Request(uint8_t function, int start, int quantity) {
    Bytes frame = {kDevice, function, Hi(start), Lo(start), Hi(quantity), Lo(quantity)};
    if (function == 15 || function == 16) {
        const int byteCount = function == 15 ? (quantity + 7) / 8 : 2 * quantity;
        frame.push_back(static_cast<uint8_t>(byteCount));
        for (int i = 0; i < byteCount; ++i) frame.push_back(static_cast<uint8_t>(start + i));
    }
    return Framed(frame);
}

// The answer the request's structure gives, with contents drawn from the start register.
Bytes Answer(const Bytes& request) {
    const uint8_t function = request[1];
    const int quantity = (request[4] << 8) | request[5];
    if (function == 5 || function == 6) return request;
    if (function == 15 || function == 16) return Framed(Bytes(request.begin(), request.begin() + 6));
    const int byteCount = function <= 2 ? (quantity + 7) / 8 : 2 * quantity;
    Bytes frame = {kDevice, function, static_cast<uint8_t>(byteCount)};
    for (int i = 0; i < byteCount; ++i) frame.push_back(request[2 + i % 2]);
    return Framed(frame);
}

struct Cut {
    int32_t length;
    bool frame;
};

std::vector<Cut> Cuts(const Bytes& burst, const Bytes& request) {
    std::vector<Cut> cuts;
    for (const RtuPiece& piece : SplitRtuBurst(burst.data(), Size(burst), request.data(), Size(request)))
        cuts.push_back({piece.length, piece.frame});
    return cuts;
}

std::string Show(const std::vector<Cut>& cuts) {
    std::string text;
    for (const Cut& cut : cuts) text += std::to_string(cut.length) + (cut.frame ? "F " : "x ");
    return text;
}

bool Same(const std::vector<Cut>& cuts, const std::vector<Cut>& expected) {
    if (cuts.size() != expected.size()) return false;
    for (size_t i = 0; i < cuts.size(); ++i) {
        if (cuts[i].length != expected[i].length || cuts[i].frame != expected[i].frame) return false;
    }
    return true;
}

// Counts failures per function and quantity, so that one broken rule reports a few lines, not 65,536.
struct Failures {
    int count = 0;
    void Add(const std::string& what, const Bytes& bytes) {
        if (++count <= 5) ADD_FAILURE() << what << ": " << ::testing::PrintToString(bytes);
    }
};

// Our own read on the line while another master's requests go by: registers 7-8 of the same device.
const Bytes kOurRead = Framed({kDevice, 0x03, 0x00, 0x07, 0x00, 0x02});
const Bytes kOurAnswer = Framed({kDevice, 0x03, 0x04, 0x03, 0xEF, 0x03, 0xF0});

TEST(FrameClassifier, EveryRequestOfAnotherMasterIsOneFrameAndARequest) {
    for (uint8_t function : kFunctions) {
        for (int quantity : kQuantities) {
            SCOPED_TRACE(::testing::Message() << "function " << int{function} << ", quantity " << quantity);
            Failures failures;
            int zeroTails = 0;
            for (int start = 0; start <= 0xFFFF; ++start) {
                const Bytes theirs = Request(function, start, quantity);
                zeroTails += theirs.back() == 0;
                if (!Same(Cuts(theirs, kOurRead), {{Size(theirs), true}}))
                    failures.Add("not cut as one frame: " + Show(Cuts(theirs, kOurRead)), theirs);
                if (!IsOtherMastersRequest(theirs.data(), Size(theirs), kOurRead.data(), Size(kOurRead)))
                    failures.Add("not taken for a request", theirs);
            }
            EXPECT_EQ(failures.count, 0);
            EXPECT_GT(zeroTails, 0) << "the table holds requests whose CRC ends in 0x00";
        }
    }
}

// Their request and our answer in one burst, in both orders: two frames, each whole. (Quantities 1 and
// 2 at every start register; the longest requests are cut as one frame above.)
TEST(FrameClassifier, AnotherMastersRequestBesideOurAnswerInOneBurst) {
    for (uint8_t function : kFunctions) {
        for (int quantity : {1, 2}) {
            SCOPED_TRACE(::testing::Message() << "function " << int{function} << ", quantity " << quantity);
            Failures failures;
            for (int start = 0; start <= 0xFFFF; ++start) {
                const Bytes theirs = Request(function, start, quantity);
                const std::vector<Cut> expectedTheirsFirst = {{Size(theirs), true}, {Size(kOurAnswer), true}};
                const std::vector<Cut> expectedOursFirst = {{Size(kOurAnswer), true}, {Size(theirs), true}};
                if (!Same(Cuts(Join(theirs, kOurAnswer), kOurRead), expectedTheirsFirst))
                    failures.Add("theirs, ours: " + Show(Cuts(Join(theirs, kOurAnswer), kOurRead)), theirs);
                if (!Same(Cuts(Join(kOurAnswer, theirs), kOurRead), expectedOursFirst))
                    failures.Add("ours, theirs: " + Show(Cuts(Join(kOurAnswer, theirs), kOurRead)), theirs);
            }
            EXPECT_EQ(failures.count, 0);
        }
    }
}

// Each request as ours: its answer is one frame that answers it and is no request; a zero byte after
// it is a stray byte unless answer and zero are a request's frame as well (a read answer of seven
// bytes whose last data byte and first CRC byte make a quantity the standard allows), which is then
// the one frame.
TEST(FrameClassifier, EveryAnswerIsOneFrameThatAnswersWhateverItsCrc) {
    int zeroTails = 0;
    for (uint8_t function : kFunctions) {
        for (int quantity : kQuantities) {
            SCOPED_TRACE(::testing::Message() << "function " << int{function} << ", quantity " << quantity);
            Failures failures;
            for (int start = 0; start <= 0xFFFF; ++start) {
                const Bytes ours = Request(function, start, quantity);
                const Bytes answer = Answer(ours);
                zeroTails += answer.back() == 0;
                if (!Same(Cuts(answer, ours), {{Size(answer), true}}))
                    failures.Add("answer not one frame: " + Show(Cuts(answer, ours)), answer);
                if (CheckReplyFit(ours.data() + 1, Size(ours) - 3, answer.data() + 1, Size(answer) - 3) !=
                    ReplyFit::kAnswers)
                    failures.Add("answer does not fit", answer);
                const bool echo = function == 5 || function == 6;
                if (!echo && IsOtherMastersRequest(answer.data(), Size(answer), ours.data(), Size(ours)))
                    failures.Add("answer taken for a request", answer);
                // The stray zero behind the short answers (the long ones hold no request's length).
                if (quantity > 2) continue;
                const Bytes withZero = Join(answer, {0x00});
                const bool alsoARequest =
                    function <= 4 && withZero.size() == 8 && others_requests::Allowed(withZero);
                const std::vector<Cut> expected = alsoARequest
                                                      ? std::vector<Cut>{{8, true}}
                                                      : std::vector<Cut>{{Size(answer), true}, {1, false}};
                if (!Same(Cuts(withZero, ours), expected))
                    failures.Add("answer and a zero: " + Show(Cuts(withZero, ours)), withZero);
            }
            EXPECT_EQ(failures.count, 0);
        }
    }
    EXPECT_GT(zeroTails, 0) << "the table holds answers whose CRC ends in 0x00";
}

// Device-protocol replies have no length of their own: a burst that is one good frame is that frame,
// whatever its CRC.
TEST(FrameClassifier, DeviceProtocolRepliesAreWholeWhateverTheirCrc) {
    const struct {
        const char* what;
        uint8_t sub;
        uint8_t code;
        int data;
    } shapes[] = {{"identity", 3, 'C', 58}, {"scan", 4, 'D', 20}, {"scan part", 19, 70, 41}};
    for (const auto& shape : shapes) {
        SCOPED_TRACE(shape.what);
        const Bytes request = Framed({kDevice, 0x46, shape.sub});
        Failures failures;
        bool tails[256] = {};
        for (int contents = 0; contents <= 0xFFFF; ++contents) {
            Bytes pdu = {kDevice, 0x46, shape.code, Hi(contents), Lo(contents)};
            while (Size(pdu) < 3 + shape.data) pdu.push_back(static_cast<uint8_t>(pdu.size()));
            const Bytes reply = Framed(pdu);
            tails[reply.back()] = true;
            if (!Same(Cuts(reply, request), {{Size(reply), true}}))
                failures.Add("cut as " + Show(Cuts(reply, request)), reply);
            if (!RtuBurstEndsWithFrame(reply.data(), Size(reply), request.data(), Size(request)))
                failures.Add("not seen to end with a frame", reply);
        }
        EXPECT_EQ(failures.count, 0);
        EXPECT_TRUE(tails[0]) << "a reply whose CRC ends in 0x00 was tried";
    }
}

// A device alone on the line pays the Modbus gap only where its answer may be the first bytes of a
// request another master sends: one-point reads, whose answers are shorter than a read request, at
// every value and a few addresses. A register answer waits where its value's low byte is 0 and its
// first CRC byte a register count (1-125), a coil answer where its CRC is a coil count (1-2000).
TEST(FrameClassifier, AnAnswerWaitsForTheGapOnlyWhereARequestMayBeginWithIt) {
    const RtuBurstJudge judge;
    for (uint8_t function : {1, 2, 3, 4}) {
        const int values = function <= 2 ? 0x100 : 0x10000;
        int waits = 0, answers = 0;
        for (uint8_t device : {1, 4, 17, 247}) {
            const Bytes ours = Framed({device, function, 0x00, 0x07, 0x00, 0x01});
            const RtuBurstJudge::Request request{ours.data(), Size(ours), device};
            Failures failures;
            for (int value = 0; value < values; ++value) {
                const Bytes answer = function <= 2 ? Framed({device, function, 1, Lo(value)})
                                                   : Framed({device, function, 2, Hi(value), Lo(value)});
                ++answers;
                if (judge.EndsNow(answer.data(), Size(answer), request, true)) continue;
                ++waits;
                // Waited for: a request of an allowed quantity may begin with these bytes.
                const Bytes asRequest = Join(answer, Bytes(8 - answer.size(), 0x00));
                if (!others_requests::Allowed(asRequest)) failures.Add("waited for no reason", answer);
            }
            EXPECT_EQ(failures.count, 0) << "function " << int{function} << ", device " << int{device};
        }
        const double share = static_cast<double>(waits) / answers;
        RecordProperty("gap_share_function_" + std::to_string(function), std::to_string(share));
        EXPECT_LT(share, function <= 2 ? 0.04 : 0.005) << "function " << int{function} << ": " << waits
                                                       << " of " << answers << " answers wait for the gap";
    }
}

}  // namespace

namespace {

// A read of 17-24 coils or inputs is answered in eight bytes, a read request's length. Every answer,
// whatever its data (the last byte holding only the points read), answers the read and ends its burst
// at once; it reads as another master's request too exactly where its second and third data bytes ask
// for 1-2000 points, and the transport then holds it until the reply time-out. Every data value that
// reads so, at every first data byte (every CRC); the others at two first data bytes.
TEST(FrameClassifier, EveryAnswerOfSeventeenToTwentyFourPointsIsTakenAndReadsAsARequestOnlyByItsCount) {
    const RtuBurstJudge judge;
    long judged = 0, held = 0, dropped = 0;
    for (uint8_t function : {1, 2}) {
        for (int points = 17; points <= 24; ++points) {
            SCOPED_TRACE(::testing::Message() << "function " << int{function} << ", " << points << " points");
            const Bytes ours = Framed({kDevice, function, 0x00, 0x10, 0x00, Lo(points)});
            const RtuBurstJudge::Request request{ours.data(), Size(ours), kDevice};
            Failures failures;
            int asRequests = 0, dataValues = 0;
            for (int middle = 0; middle <= 0xFF; ++middle) {
                for (int last = 0; last < (1 << (points - 16)); ++last) {
                    ++dataValues;
                    const int count = middle << 8 | last;
                    const bool readsAsRequest = count >= 1 && count <= 2000;
                    asRequests += readsAsRequest;
                    for (int first = 0; first <= 0xFF; first += readsAsRequest ? 1 : 0xA5) {
                        const Bytes answer = Framed({kDevice, function, 3, Lo(first), Lo(middle), Lo(last)});
                        const RtuBurstJudge::Reading reading =
                            judge.Read(answer.data(), Size(answer), request, false);
                        const RtuBurstJudge::Reading expected = readsAsRequest
                                                                    ? RtuBurstJudge::Reading::kAnswerOrRequest
                                                                    : RtuBurstJudge::Reading::kAnswer;
                        ++judged;
                        held += reading == RtuBurstJudge::Reading::kAnswerOrRequest;
                        dropped += reading != RtuBurstJudge::Reading::kAnswer &&
                                   reading != RtuBurstJudge::Reading::kAnswerOrRequest;
                        if (reading != expected) failures.Add("read otherwise", answer);
                        if (!judge.EndsNow(answer.data(), Size(answer), request, true))
                            failures.Add("waits for the gap", answer);
                    }
                }
            }
            EXPECT_EQ(failures.count, 0);
            RecordProperty(
                "as_requests_function_" + std::to_string(function) + "_points_" + std::to_string(points),
                std::to_string(asRequests) + "/" + std::to_string(dataValues));
        }
    }
    EXPECT_EQ(dropped, 0);
    std::printf("%ld answers judged, %ld held as answer or request, %ld dropped\n", judged, held, dropped);
}

}  // namespace
