#include "device_access/OtherMasters.h"

#include <algorithm>

#include "device_access/ReplyFit.h"

namespace {

// Requests of others kept at once: a line with more masters than this asking at the same time is
// out of step anyway, and the oldest are forgotten.
constexpr size_t kSeenMax = 8;
// Requests and answers judged in one turn; beyond these the turn is past telling (and past reading in
// reasonable time), and no answer in it is proved ours.
constexpr size_t kAskedMax = kSeenMax + 1;
constexpr size_t kAnswersMax = 12;
// Answers kept in a turn past telling, for whether one of them fits ours.
constexpr size_t kAnswersKept = 64;

}  // namespace

bool OtherMasters::Fits(const Frame& request, const uint8_t* frame, int32_t length) {
    return length >= 4 && request.size() >= 4 && frame[0] == request[0] &&
           CheckReplyFit(request.data() + 1, static_cast<int32_t>(request.size()) - 3, frame + 1,
                         length - 3) == ReplyFit::kAnswers;
}

void OtherMasters::Clear() {
    seen_.clear();
    turnOpen_ = false;
    asked_.clear();
    answers_.clear();
}

void OtherMasters::DropExpired(uint64_t nowMs) {
    seen_.erase(
        std::remove_if(seen_.begin(), seen_.end(), [nowMs](const Seen& s) { return nowMs >= s.untilMs; }),
        seen_.end());
}

void OtherMasters::NoteRequest(const uint8_t* frame, int32_t length, uint64_t untilMs) {
    if (length < 4) return;
    if (seen_.size() >= kSeenMax) seen_.erase(seen_.begin());
    Seen seen;
    seen.frame.assign(frame, frame + length);
    seen.untilMs = untilMs;
    seen.serial = nextSerial_++;
    if (turnOpen_ && frame[0] == asked_[oursAt_].frame[0]) {
        if (asked_.size() < kAskedMax)
            asked_.push_back({seen.frame, seen.serial, answers_.size()});
        else
            overrun_ = true;
    }
    seen_.push_back(std::move(seen));
}

bool OtherMasters::TakeAnswer(const uint8_t* frame, int32_t length, uint64_t nowMs) {
    if (length < 4) return false;
    // The requests of our turn are judged with it.
    if (turnOpen_ && frame[0] == asked_[oursAt_].frame[0]) return false;
    DropExpired(nowMs);
    for (size_t i = 0; i < seen_.size(); ++i) {
        if (seen_[i].frame[0] != frame[0] || !Fits(seen_[i].frame, frame, length)) continue;
        // Answered in order: the device's requests before this one were passed over.
        size_t kept = 0;
        for (size_t j = 0; j < seen_.size(); ++j) {
            if (j <= i && seen_[j].frame[0] == frame[0]) continue;
            seen_[kept++] = std::move(seen_[j]);
        }
        seen_.resize(kept);
        return true;
    }
    return false;
}

void OtherMasters::BeginTurn(const uint8_t* request, int32_t length, uint64_t nowMs) {
    if (turnOpen_) EndTurn();
    DropExpired(nowMs);
    asked_.clear();
    answers_.clear();
    if (length < 4) return;
    for (const Seen& seen : seen_) {
        if (seen.frame[0] == request[0]) asked_.push_back({seen.frame, seen.serial, 0});
    }
    oursAt_ = asked_.size();
    asked_.push_back({Frame(request, request + length), 0, 0});
    overrun_ = false;
    turnOpen_ = true;
}

template <typename Visit>
void OtherMasters::EachReading(Visit visit) const {
    if (overrun_) return;
    std::vector<size_t> to(answers_.size());
    // Answer `i` belongs to a request after the one answer `i - 1` belongs to (`from` on).
    auto place = [&](auto&& self, size_t i, size_t from) -> void {
        if (i == answers_.size()) {
            visit(to);
            return;
        }
        for (size_t j = from; j < asked_.size(); ++j) {
            if (!answers_[i].fits[j] || asked_[j].answersBefore > i) continue;
            to[i] = j;
            self(self, i + 1, j + 1);
        }
    };
    place(place, 0, 0);
}

OtherMasters::Verdict OtherMasters::Judge(const uint8_t* frame, int32_t length, Frame* ours) {
    if (!turnOpen_) return Verdict::kNoFit;
    Answer answer;
    answer.frame.assign(frame, frame + length);
    answer.fits.resize(asked_.size());
    bool fitsAny = false, fitsOthers = false;
    for (size_t j = 0; j < asked_.size(); ++j) {
        answer.fits[j] = Fits(asked_[j].frame, frame, length);
        fitsAny = fitsAny || answer.fits[j];
        fitsOthers = fitsOthers || (answer.fits[j] && j != oursAt_);
    }
    if (!fitsAny) return Verdict::kNoFit;
    if (answers_.size() >= kAnswersMax) overrun_ = true;
    if (overrun_) {
        if (answers_.size() < kAnswersKept) answers_.push_back(std::move(answer));
        return Verdict::kUndecided;
    }
    const bool onlyOurs = !fitsOthers;
    answers_.push_back(std::move(answer));
    if (onlyOurs) {
        *ours = answers_.back().frame;
        return Verdict::kOurs;
    }
    // Ours when every reading gives our request the same answer.
    constexpr size_t kNone = static_cast<size_t>(-1), kUnset = static_cast<size_t>(-2);
    size_t oursIs = kUnset;
    bool agree = true;
    EachReading([&](const std::vector<size_t>& to) {
        const auto found = std::find(to.begin(), to.end(), oursAt_);
        const size_t answered = found == to.end() ? kNone : static_cast<size_t>(found - to.begin());
        if (oursIs == kUnset) oursIs = answered;
        agree = agree && oursIs == answered;
    });
    if (!agree || oursIs == kUnset || oursIs == kNone) return Verdict::kUndecided;
    *ours = answers_[oursIs].frame;
    return Verdict::kOurs;
}

bool OtherMasters::OursMayHaveCome() const {
    bool readings = false, answered = false;
    EachReading([&](const std::vector<size_t>& to) {
        readings = true;
        answered = answered || std::find(to.begin(), to.end(), oursAt_) != to.end();
    });
    if (readings) return answered;
    // The line broke the device's order (a repeat, a request unseen): any answer that fits ours may be it.
    return std::any_of(answers_.begin(), answers_.end(), [this](const Answer& a) { return a.fits[oursAt_]; });
}

void OtherMasters::EndTurn(bool waitedOut) {
    if (!turnOpen_) return;
    turnOpen_ = false;
    if (asked_.size() < 2) return;
    // A request of theirs is settled when every reading has the device answer it or a request after it.
    std::vector<bool> settled(asked_.size(), true);
    bool readings = false;
    EachReading([&](const std::vector<size_t>& to) {
        readings = true;
        for (size_t j = to.empty() ? 0 : to.back() + 1; j < asked_.size(); ++j) settled[j] = false;
    });
    // The order cannot be read, or the wait is over: what was asked before the device's last answer has
    // had its turn.
    for (size_t j = 0; j < asked_.size(); ++j) {
        const bool hadItsTurn = asked_[j].answersBefore < answers_.size();
        if (!readings) settled[j] = hadItsTurn;
        if (waitedOut) settled[j] = settled[j] || hadItsTurn;
    }
    for (size_t j = 0; j < asked_.size(); ++j) {
        if (j == oursAt_ || !settled[j]) continue;
        const uint64_t serial = asked_[j].serial;
        seen_.erase(std::remove_if(seen_.begin(), seen_.end(),
                                   [serial](const Seen& s) { return s.serial == serial; }),
                    seen_.end());
    }
    asked_.clear();
    answers_.clear();
}
