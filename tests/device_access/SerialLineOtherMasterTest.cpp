// Another master on the serial line asks our device for registers of the same shape as ours, so that
// its answer fits our request as well as ours does. The device answers in the order it was asked; the
// frames come in every order (their request before ours or after it, apart or in one burst, behind our
// answer, never answered) and a request gets its own answer only where that order proves it, and
// otherwise fails as asked by another master. The read after each case gets its own answer.

#include <gtest/gtest.h>

#include <string>

#include "tests/device_access/SerialLineSteps.h"

namespace {

using namespace serial_line_steps;

// We read registers 7-8 of device 1, which hold 1007 and 1008.
const Bytes kOurs = {0x03, 0x00, 0x07, 0x00, 0x02};
const Bytes kOurAnswer = {0x03, 0x04, 0x03, 0xEF, 0x03, 0xF0};
// The other master reads registers 500-501, which hold 1500 and 1501.
const Bytes kTheirs = Frame(1, {0x03, 0x01, 0xF4, 0x00, 0x02});
const Bytes kTheirAnswer = Frame(1, {0x03, 0x04, 0x05, 0xDC, 0x05, 0xDD});
// A third master reads registers 600-601, which hold 1600 and 1601.
const Bytes kThirds = Frame(1, {0x03, 0x02, 0x58, 0x00, 0x02});
const Bytes kThirdAnswer = Frame(1, {0x03, 0x04, 0x06, 0x40, 0x06, 0x41});
// The other master reads three registers: an answer of another shape than ours.
const Bytes kTheirsOfThree = Frame(1, {0x03, 0x01, 0xF4, 0x00, 0x03});
const Bytes kTheirAnswerOfThree = Frame(1, {0x03, 0x06, 0x05, 0xDC, 0x05, 0xDD, 0x05, 0xDE});
// The read after each case: registers 9-10, which hold 1009 and 1010.
const Bytes kNext = {0x03, 0x00, 0x09, 0x00, 0x02};
const Bytes kNextAnswer = {0x03, 0x04, 0x03, 0xF1, 0x03, 0xF2};

Bytes Ours() {
    return Frame(1, kOurAnswer);
}

LineStep Answered(LineScript far, Bytes before = {}) {
    return {1, kOurs, std::move(far), kOurAnswer, kMBTimeout, false, 0, std::move(before)};
}
LineStep NotTaken(LineScript far, Bytes before = {}) {
    return {1, kOurs, std::move(far), std::nullopt, kMBOtherMaster, false, 0, std::move(before)};
}
LineStep TheNextRead() {
    return {1, kNext, {{3, Frame(1, kNextAnswer)}}, kNextAnswer};
}

LineCase Case(const char* name, LineStep step) {
    return {name, {std::move(step), TheNextRead()}, {}, kAnswerAllowanceMs};
}

class OtherMasterOnTheLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(OtherMasterOnTheLine, NoAnswerIsTakenThatTheOrderDoesNotProveOurs) {
    RunLineCase(GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    CommNet, OtherMasterOnTheLine,
    ::testing::Values(
        // Ours first: the first of the two answers is ours.
        Case("OursFirst", Answered({{3, kTheirs}, {6, Ours()}, {9, kTheirAnswer}})),
        Case("OursFirstInOneBurst", Answered({{3, Concat(Concat(kTheirs, Ours()), kTheirAnswer)}})),
        Case("OursFirstTheirRequestAndOurAnswerInOneBurst",
             Answered({{3, Concat(kTheirs, Ours())}, {9, kTheirAnswer}})),
        // One answer to the two requests: the device passed over one of them, and nothing tells which.
        Case("OursFirstTheirsNeverAnswered", NotTaken({{3, kTheirs}, {6, Ours()}})),
        Case("OursFirstOursNeverAnswered", NotTaken({{3, kTheirs}, {6, kTheirAnswer}})),
        Case("OursFirstOneAnswerInTheBurstOfTheirRequest", NotTaken({{3, Concat(kTheirs, Ours())}})),
        // Theirs first, seen while no request of ours waited: the second answer is ours.
        Case("TheirsFirst", Answered({{3, kTheirAnswer}, {6, Ours()}}, kTheirs)),
        Case("TheirsFirstBothAnswersInOneBurst", Answered({{3, Concat(kTheirAnswer, Ours())}}, kTheirs)),
        Case("TheirsFirstOneAnswer", NotTaken({{3, kTheirAnswer}}, kTheirs)),
        Case("TheirsFirstAndAnsweredBeforeOursWentOut",
             Answered({{3, Ours()}}, Concat(kTheirs, kTheirAnswer))),
        // Two other masters, one before ours and one after: the second of three answers is ours.
        Case("AnotherBeforeAndAThirdAfter",
             Answered({{3, kThirds}, {6, kTheirAnswer}, {9, Ours()}, {12, kThirdAnswer}}, kTheirs)),
        Case("AnotherBeforeAndAThirdAfterOneAnswerMissing",
             NotTaken({{3, kThirds}, {6, kTheirAnswer}, {9, Ours()}}, kTheirs)),
        // An answer of another shape than ours is never ours, nor is ours theirs.
        Case("TheirsOfAnotherShapeAnsweredFirst",
             Answered({{3, kTheirsOfThree}, {6, kTheirAnswerOfThree}, {9, Ours()}})),
        Case("TheirsOfAnotherShapeAnsweredLater", Answered({{3, kTheirsOfThree}, {6, Ours()}})),
        // Their request stands behind our answer in its burst, as an adapter that hands bytes over in
        // packets delivers it: remembered, so that its answer does not answer the next read.
        LineCase{"TheirRequestBehindOurAnswer",
                 {Answered({{3, Concat(Ours(), kTheirs)}}),
                  {1, kNext, {{3, kTheirAnswer}, {6, Frame(1, kNextAnswer)}}, kNextAnswer},
                  TheNextRead()}},
        LineCase{"TheirRequestBehindOurAnswerNeverAnswered",
                 {Answered({{3, Concat(Ours(), kTheirs)}}),
                  {1, kNext, {{3, Frame(1, kNextAnswer)}}, std::nullopt, kMBOtherMaster},
                  TheNextRead()}},
        LineCase{"TheirRequestAndItsAnswerBehindOurAnswer",
                 {Answered({{3, Concat(Concat(Ours(), kTheirs), kTheirAnswer)}}), TheNextRead()}}),
    [](const ::testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

}  // namespace
