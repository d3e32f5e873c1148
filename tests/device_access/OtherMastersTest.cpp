// Which of a device's answers is ours when other masters ask it too: every order in which a device that
// answers in the order it was asked (passing some requests over) can put its answers on the line beside
// up to two other masters' requests, before ours or after it, of our answer's shape or another.

#include "device_access/OtherMasters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "transports/modbus/ModbusCrc16.h"

// A namespace of its own: the test programs are built as one unit, and other files have a Frame.
namespace other_masters_test {

using Frame = OtherMasters::Frame;

Frame WithCrc(Frame frame) {
    frame.resize(frame.size() + 2);
    ModbusCrc16::Append(frame.data(), static_cast<int32_t>(frame.size()) - 2);
    return frame;
}

// A read of `count` registers of device 1 from register `reg`, and the device's answer: every register
// holds the number of the request it answers, so that an answer shows whose it is.
struct Request {
    Frame frame;
    Frame answer;
};
Request Read(uint8_t reg, uint8_t count) {
    Request r;
    r.frame = WithCrc({0x01, 0x03, 0x00, reg, 0x00, count});
    Frame answer = {0x01, 0x03, static_cast<uint8_t>(2 * count)};
    for (uint8_t i = 0; i < 2 * count; ++i) answer.push_back(reg);
    r.answer = WithCrc(answer);
    return r;
}

// One thing on the line after our request went out: another master's request, or an answer of the device.
struct Event {
    bool isAnswer;
    size_t request;  // index in the line's requests
};

// Every merge of the requests asked after ours with the answers, each answer after its request.
void EachMerge(const std::vector<size_t>& later, const std::vector<size_t>& answered, size_t oursAt,
               const std::function<void(const std::vector<Event>&)>& visit) {
    std::vector<Event> events;
    auto place = [&](auto&& self, size_t nextLater, size_t nextAnswer) -> void {
        if (nextLater == later.size() && nextAnswer == answered.size()) {
            visit(events);
            return;
        }
        if (nextLater < later.size()) {
            events.push_back({false, later[nextLater]});
            self(self, nextLater + 1, nextAnswer);
            events.pop_back();
        }
        if (nextAnswer < answered.size()) {
            const size_t request = answered[nextAnswer];
            // An answer comes only after its request was on the line.
            const bool asked =
                request <= oursAt || std::find(later.begin(), later.begin() + static_cast<long>(nextLater),
                                               request) != later.begin() + static_cast<long>(nextLater);
            if (asked) {
                events.push_back({true, request});
                self(self, nextLater, nextAnswer + 1);
                events.pop_back();
            }
        }
    };
    place(place, 0, 0);
}

// How the request of theirs just before ours on the line reaches the transport: before ours went out,
// after it with its bytes begun before (known to be first), or so soon after that the line's delay may
// have held it back (order unknown).
enum class Seen { kInTime, kLateButBegunBefore, kLateOrderUnknown };

TEST(OtherMasters, AnAnswerTakenIsAlwaysTheOneTheDeviceGaveOurRequest) {
    const struct {
        Seen seen;
        int orders, decided;
    } ways[] = {
        {Seen::kInTime, 206, 101}, {Seen::kLateButBegunBefore, 104, 40}, {Seen::kLateOrderUnknown, 104, 26}};
    for (const auto& way : ways) {
        int orders = 0, decided = 0;
        for (size_t others = 0; others <= 2; ++others) {
            for (size_t oursAt = way.seen == Seen::kInTime ? 0 : 1; oursAt <= others; ++oursAt) {
                for (unsigned shapes = 0; shapes < (1u << others); ++shapes) {
                    // The line's requests in the order they came; ours at `oursAt`.
                    std::vector<Request> line;
                    for (size_t i = 0, other = 0; i <= others; ++i) {
                        const bool ours = i == oursAt;
                        const bool otherShape = !ours && (shapes >> other++) & 1u;
                        line.push_back(Read(static_cast<uint8_t>(10 + i), otherShape ? 3 : 2));
                    }
                    std::vector<size_t> later;
                    for (size_t i = oursAt + 1; i < line.size(); ++i) later.push_back(i);
                    for (unsigned taken = 0; taken < (1u << line.size()); ++taken) {
                        std::vector<size_t> answered;
                        for (size_t i = 0; i < line.size(); ++i) {
                            if ((taken >> i) & 1u) answered.push_back(i);
                        }
                        EachMerge(later, answered, oursAt, [&](const std::vector<Event>& events) {
                            ++orders;
                            std::string order = "requests";
                            for (size_t i = 0; i < line.size(); ++i)
                                order += i == oursAt ? " ours" : " theirs";
                            order += ", then";
                            for (const Event& e : events)
                                order += (e.isAnswer ? " answer-" : " request-") + std::to_string(e.request);
                            SCOPED_TRACE(order);

                            OtherMasters masters;
                            const size_t inTime = way.seen == Seen::kInTime ? oursAt : oursAt - 1;
                            for (size_t i = 0; i < inTime; ++i)
                                masters.NoteRequest(line[i].frame.data(),
                                                    static_cast<int32_t>(line[i].frame.size()), 1000);
                            const Frame& ours = line[oursAt].frame;
                            masters.BeginTurn(ours.data(), static_cast<int32_t>(ours.size()), 0);
                            if (inTime < oursAt) {
                                masters.NoteRequest(line[inTime].frame.data(),
                                                    static_cast<int32_t>(line[inTime].frame.size()), 1000,
                                                    way.seen == Seen::kLateButBegunBefore
                                                        ? OtherMasters::Order::kBeforeOurs
                                                        : OtherMasters::Order::kUnknown);
                            }
                            Frame taken;
                            bool ended = false;
                            for (const Event& e : events) {
                                const Frame& frame =
                                    e.isAnswer ? line[e.request].answer : line[e.request].frame;
                                if (!e.isAnswer) {
                                    masters.NoteRequest(frame.data(), static_cast<int32_t>(frame.size()),
                                                        1000);
                                    continue;
                                }
                                // Uncontested, the transport takes what fits ours; contested, the judge says.
                                OtherMasters::Verdict verdict = OtherMasters::Verdict::kNoFit;
                                if (masters.Contested()) {
                                    verdict = masters.Judge(frame.data(), static_cast<int32_t>(frame.size()),
                                                            &taken);
                                } else if (e.request == oursAt ||
                                           line[e.request].answer == line[oursAt].answer) {
                                    verdict = OtherMasters::Verdict::kOurs;
                                    taken = frame;
                                }
                                if (verdict == OtherMasters::Verdict::kOurs) {
                                    ended = true;
                                    break;
                                }
                            }
                            const bool oursAnswered =
                                std::find(answered.begin(), answered.end(), oursAt) != answered.end();
                            if (ended) {
                                ++decided;
                                EXPECT_TRUE(oursAnswered) << "took an answer the device gave another master";
                                EXPECT_EQ(taken, line[oursAt].answer) << "took another master's answer";
                            } else if (answered.size() == line.size() &&
                                       way.seen != Seen::kLateOrderUnknown) {
                                ADD_FAILURE() << "every request was answered, yet ours is not known";
                            } else if (oursAnswered) {
                                // The request fails as asked by another master, not as unanswered.
                                EXPECT_TRUE(masters.OursMayHaveCome());
                            }
                            masters.EndTurn();
                        });
                    }
                }
            }
        }
        // Every order was tried, and a good part of them prove which answer is ours.
        EXPECT_EQ(orders, way.orders);
        EXPECT_EQ(decided, way.decided);
    }
}

// What the device answered, or passed over, is forgotten with the turn; what it still owes is not.
TEST(OtherMasters, ARequestStillOwedOutlivesTheTurnAndIsSettledByItsAnswer) {
    const Request ours = Read(7, 2), theirs = Read(8, 2), later = Read(9, 2);
    OtherMasters masters;
    masters.BeginTurn(ours.frame.data(), static_cast<int32_t>(ours.frame.size()), 0);
    Frame taken;
    // Theirs of another shape after ours is answered: our answer is taken at once, theirs still owed.
    const Request ofThree = Read(8, 3);
    masters.NoteRequest(ofThree.frame.data(), static_cast<int32_t>(ofThree.frame.size()), 1000);
    ASSERT_EQ(masters.Judge(ours.answer.data(), static_cast<int32_t>(ours.answer.size()), &taken),
              OtherMasters::Verdict::kOurs);
    EXPECT_EQ(taken, ours.answer);
    masters.EndTurn();
    // Its answer, come while no request of ours waits, is known for theirs; the next turn is free.
    EXPECT_TRUE(masters.TakeAnswer(ofThree.answer.data(), static_cast<int32_t>(ofThree.answer.size()), 10));
    masters.BeginTurn(later.frame.data(), static_cast<int32_t>(later.frame.size()), 20);
    EXPECT_FALSE(masters.Contested());
    masters.EndTurn();

    // A turn that ends with its reply time-out after one answer that may be anybody's: their request
    // asked after ours may still be answered, however late, and its answer is known for theirs.
    const Request before = Read(6, 2);
    masters.NoteRequest(before.frame.data(), static_cast<int32_t>(before.frame.size()), 1000);
    masters.BeginTurn(ours.frame.data(), static_cast<int32_t>(ours.frame.size()), 30);
    masters.NoteRequest(theirs.frame.data(), static_cast<int32_t>(theirs.frame.size()), 1000);
    EXPECT_EQ(masters.Judge(before.answer.data(), static_cast<int32_t>(before.answer.size()), &taken),
              OtherMasters::Verdict::kUndecided);
    masters.EndTurn();
    EXPECT_TRUE(masters.TakeAnswer(theirs.answer.data(), static_cast<int32_t>(theirs.answer.size()), 40))
        << "their request was forgotten while its answer was still due";
    masters.BeginTurn(later.frame.data(), static_cast<int32_t>(later.frame.size()), 50);
    EXPECT_FALSE(masters.Contested());
    masters.EndTurn();

    // A request of theirs that is never answered is forgotten when its time is over.
    masters.NoteRequest(theirs.frame.data(), static_cast<int32_t>(theirs.frame.size()), 100);
    masters.BeginTurn(later.frame.data(), static_cast<int32_t>(later.frame.size()), 99);
    EXPECT_TRUE(masters.Contested());
    masters.EndTurn();
    masters.BeginTurn(later.frame.data(), static_cast<int32_t>(later.frame.size()), 100);
    EXPECT_FALSE(masters.Contested());
}

// Other masters that flood the line with requests to our device in one turn, all answered after them:
// the turn is past telling, no answer is taken, judging it stays quick (every reading of 40 answers to
// 40 requests would take hours), and the requests that had their turn are settled with it.
TEST(OtherMasters, AFloodOfRequestsInOneTurnTakesNoAnswer) {
    auto flood = std::make_shared<std::promise<bool>>();
    std::future<bool> judged = flood->get_future();
    std::thread([flood] {
        const Request ours = Read(7, 2);
        OtherMasters masters;
        masters.BeginTurn(ours.frame.data(), static_cast<int32_t>(ours.frame.size()), 0);
        std::vector<Request> theirs;
        for (uint8_t i = 0; i < 40; ++i) {
            theirs.push_back(Read(static_cast<uint8_t>(20 + i), 2));
            masters.NoteRequest(theirs.back().frame.data(), static_cast<int32_t>(theirs.back().frame.size()),
                                1000);
        }
        Frame taken;
        bool noneTaken = true;
        for (const Request& r : theirs) {
            noneTaken = noneTaken && masters.Judge(r.answer.data(), static_cast<int32_t>(r.answer.size()),
                                                   &taken) == OtherMasters::Verdict::kUndecided;
        }
        noneTaken = noneTaken && masters.OursMayHaveCome();
        masters.EndTurn();
        // As many answers as requests of the flood came: all but the last had their turn. The last may
        // still be due, had one of the answers been ours; its answer then contests the next turn.
        masters.BeginTurn(ours.frame.data(), static_cast<int32_t>(ours.frame.size()), 10);
        noneTaken = noneTaken && masters.Contested();
        masters.EndTurn();
        // Its answer settles it; none of the flood is left.
        noneTaken = noneTaken && masters.TakeAnswer(theirs.back().answer.data(),
                                                    static_cast<int32_t>(theirs.back().answer.size()), 20);
        masters.BeginTurn(ours.frame.data(), static_cast<int32_t>(ours.frame.size()), 30);
        noneTaken = noneTaken && !masters.Contested();
        flood->set_value(noneTaken);
    }).detach();
    ASSERT_EQ(judged.wait_for(std::chrono::seconds(5)), std::future_status::ready)
        << "judging the flood did not end";
    EXPECT_TRUE(judged.get())
        << "an answer was taken, the request would fail as unanswered, or the flood outlived its answers";
}

// An answer settles its request and those its device passed over; the requests of other devices seen
// before it keep their places, the first of them where it stood, and are answered in their turn.
TEST(OtherMasters, AnAnswerLeavesTheRequestsOfOtherDevicesBeforeItWhole) {
    OtherMasters masters;
    const Frame toDevice2 = WithCrc({0x02, 0x03, 0x00, 0x09, 0x00, 0x01});
    const Frame device2Answers = WithCrc({0x02, 0x03, 0x02, 0x00, 0x09});
    const Request toDevice1 = Read(7, 1);
    masters.NoteRequest(toDevice2.data(), static_cast<int32_t>(toDevice2.size()), 1000);
    masters.NoteRequest(toDevice1.frame.data(), static_cast<int32_t>(toDevice1.frame.size()), 1000);
    EXPECT_TRUE(
        masters.TakeAnswer(toDevice1.answer.data(), static_cast<int32_t>(toDevice1.answer.size()), 10));
    EXPECT_TRUE(masters.TakeAnswer(device2Answers.data(), static_cast<int32_t>(device2Answers.size()), 10))
        << "device 2's request was lost when device 1's answer settled its own";
    // Each answered once.
    EXPECT_FALSE(masters.TakeAnswer(device2Answers.data(), static_cast<int32_t>(device2Answers.size()), 10));
}

}  // namespace other_masters_test
