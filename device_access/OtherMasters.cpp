#include "device_access/OtherMasters.h"

#include <algorithm>
#include <iterator>

#include "device_access/ReplyFit.h"

namespace {

// Requests of others kept at once: beyond these the oldest are forgotten, and the device they asked
// is past telling until they are past due.
constexpr size_t kSeenMax = 32;
// Requests and answers judged in one turn; beyond these the turn is past telling (and past reading in
// reasonable time), and no answer in it is proved ours.
constexpr size_t kAskedMax = 9;
constexpr size_t kAnswersMax = 12;
// Answers kept in a turn past telling, for whether one of them fits ours.
constexpr size_t kAnswersKept = 64;
// Requests kept in such a turn, for settling them at its end; more than the requests seen at once.
constexpr size_t kAskedKept = 64;

}  // namespace

bool OtherMasters::Fits(const Frame& request, const uint8_t* frame, int32_t length) {
    return length >= 4 && request.size() >= 4 && frame[0] == request[0] &&
           CheckReplyFit(request.data() + 1, static_cast<int32_t>(request.size()) - 3, frame + 1,
                         length - 3) == ReplyFit::kAnswers;
}

void OtherMasters::Clear() {
    seen_.clear();
    forgotten_.clear();
    turnOpen_ = false;
    asked_.clear();
    answers_.clear();
}

void OtherMasters::DropExpired(uint64_t nowMs) {
    seen_.erase(
        std::remove_if(seen_.begin(), seen_.end(), [nowMs](const Seen& s) { return nowMs >= s.untilMs; }),
        seen_.end());
    for (auto it = forgotten_.begin(); it != forgotten_.end();) {
        it = nowMs >= it->second ? forgotten_.erase(it) : std::next(it);
    }
}

bool OtherMasters::Forgotten(uint8_t address, uint64_t nowMs) const {
    const auto found = forgotten_.find(address);
    return found != forgotten_.end() && nowMs < found->second;
}

void OtherMasters::NoteRequest(const uint8_t* frame, int32_t length, uint64_t untilMs, Order order,
                               bool maybeEcho) {
    if (length < 4) return;
    if (seen_.size() >= kSeenMax) {
        // An answer may still come to the request forgotten: until it is past due, no answer of its
        // device is told apart. One asked in the open turn is settled with the turn.
        const Seen& oldest = seen_.front();
        const bool inTurn = turnOpen_ && std::any_of(asked_.begin(), asked_.end(), [&oldest](const Asked& a) {
                                return a.serial == oldest.serial;
                            });
        if (!inTurn) {
            uint64_t& until = forgotten_[oldest.frame[0]];
            until = std::max(until, oldest.untilMs);
        }
        seen_.erase(seen_.begin());
    }
    Seen seen;
    seen.frame.assign(frame, frame + length);
    seen.untilMs = untilMs;
    seen.serial = nextSerial_++;
    seen.maybeEcho = maybeEcho;
    if (turnOpen_ && frame[0] == asked_[oursAt_].frame[0]) {
        if (asked_.size() >= kAskedMax) {
            // Past judging, but kept, so that the turn's end settles it as every other request asked.
            overrun_ = true;
            if (asked_.size() < kAskedKept)
                asked_.push_back({seen.frame, seen.serial, answers_.size(), false, seen.untilMs});
        } else if (order == Order::kBeforeOurs && answers_.empty()) {
            asked_.insert(asked_.begin() + static_cast<long>(oursAt_),
                          {seen.frame, seen.serial, 0, false, seen.untilMs});
            ++oursAt_;
        } else {
            // Behind a request seen after ours it is after ours too.
            const bool unknown =
                order != Order::kAfterOurs && (asked_.size() == oursAt_ + 1 || asked_.back().orderUnknown);
            asked_.push_back({seen.frame, seen.serial, answers_.size(), unknown, seen.untilMs});
        }
    }
    seen_.push_back(std::move(seen));
}

bool OtherMasters::TakeAnswer(const uint8_t* frame, int32_t length, uint64_t nowMs) {
    if (length < 4) return false;
    // The requests of our turn are judged with it.
    if (turnOpen_ && frame[0] == asked_[oursAt_].frame[0]) return false;
    DropExpired(nowMs);
    // It may answer a request forgotten: none of those kept is settled by it.
    if (Forgotten(frame[0], nowMs)) return true;
    for (size_t i = 0; i < seen_.size(); ++i) {
        if (seen_[i].frame[0] != frame[0] || !Fits(seen_[i].frame, frame, length)) continue;
        // Answered in order: the device's requests before this one were passed over.
        size_t kept = 0;
        for (size_t j = 0; j < seen_.size(); ++j) {
            if (j <= i && seen_[j].frame[0] == frame[0]) continue;
            // Not onto itself: a vector moved onto itself is left empty.
            if (kept != j) seen_[kept] = std::move(seen_[j]);
            ++kept;
        }
        seen_.resize(kept);
        return true;
    }
    return false;
}

void OtherMasters::ForgetMaybeEchoes(uint8_t address) {
    auto echo = [address](uint64_t serial, const std::vector<Seen>& seen) {
        return std::any_of(seen.begin(), seen.end(), [&](const Seen& s) {
            return s.serial == serial && s.maybeEcho && s.frame[0] == address;
        });
    };
    // Out of the turn too, while no answer was judged against them.
    if (turnOpen_ && answers_.empty() && asked_[oursAt_].frame[0] == address) {
        for (size_t j = asked_.size(); j-- > 0;) {
            if (j == oursAt_ || !echo(asked_[j].serial, seen_)) continue;
            asked_.erase(asked_.begin() + static_cast<long>(j));
            if (j < oursAt_) --oursAt_;
        }
    }
    seen_.erase(std::remove_if(seen_.begin(), seen_.end(),
                               [address](const Seen& s) { return s.maybeEcho && s.frame[0] == address; }),
                seen_.end());
}

void OtherMasters::Withdraw(const uint8_t* frame, int32_t length) {
    const Frame bytes(frame, frame + std::max(0, length));
    const auto found =
        std::find_if(seen_.rbegin(), seen_.rend(), [&bytes](const Seen& s) { return s.frame == bytes; });
    if (found == seen_.rend()) return;
    const uint64_t serial = found->serial;
    seen_.erase(std::next(found).base());
    if (!turnOpen_ || !answers_.empty()) return;
    for (size_t j = 0; j < asked_.size(); ++j) {
        if (j == oursAt_ || asked_[j].serial != serial) continue;
        asked_.erase(asked_.begin() + static_cast<long>(j));
        if (j < oursAt_) --oursAt_;
        return;
    }
}

void OtherMasters::BeginTurn(const uint8_t* request, int32_t length, uint64_t nowMs) {
    if (turnOpen_) EndTurn();
    DropExpired(nowMs);
    asked_.clear();
    answers_.clear();
    if (length < 4) return;
    for (const Seen& seen : seen_) {
        if (seen.frame[0] == request[0]) asked_.push_back({seen.frame, seen.serial, 0, false, seen.untilMs});
    }
    oursAt_ = asked_.size();
    asked_.push_back({Frame(request, request + length), 0, 0});
    overrun_ = Forgotten(request[0], nowMs) || asked_.size() > kAskedMax;
    turnOpen_ = true;
}

bool OtherMasters::AnswersOthersInTurn(const uint8_t* frame, int32_t length) const {
    if (!turnOpen_) return false;
    for (size_t j = 0; j < asked_.size(); ++j) {
        if (j != oursAt_ && Fits(asked_[j].frame, frame, length)) return true;
    }
    return false;
}

template <typename Visit>
void OtherMasters::EachReading(Visit visit) const {
    if (overrun_) return;
    // The requests of unknown order stand right behind ours: ours may come after any of them.
    size_t unknown = 0;
    while (oursAt_ + 1 + unknown < asked_.size() && asked_[oursAt_ + 1 + unknown].orderUnknown) ++unknown;
    std::vector<size_t> order(asked_.size());
    std::vector<size_t> to(answers_.size());
    // Answer `i` belongs to a request after the one answer `i - 1` belongs to (`from` on, in `order`).
    auto place = [&](auto&& self, size_t i, size_t from) -> void {
        if (i == answers_.size()) {
            visit(to, order);
            return;
        }
        for (size_t at = from; at < order.size(); ++at) {
            const size_t j = order[at];
            if (!answers_[i].fits[j] || asked_[j].answersBefore > i) continue;
            to[i] = j;
            self(self, i + 1, at + 1);
        }
    };
    for (size_t shift = 0; shift <= unknown; ++shift) {
        for (size_t at = 0; at < order.size(); ++at) order[at] = at;
        std::rotate(order.begin() + static_cast<long>(oursAt_),
                    order.begin() + static_cast<long>(oursAt_) + 1,
                    order.begin() + static_cast<long>(oursAt_ + 1 + shift));
        place(place, 0, 0);
    }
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
    // Ours when every reading gives our request an answer, the same in each (byte for byte: another
    // master that asked the very same may have had either of two equal answers).
    constexpr size_t kNone = static_cast<size_t>(-1), kUnset = static_cast<size_t>(-2);
    size_t oursIs = kUnset;
    bool agree = true;
    EachReading([&](const std::vector<size_t>& to, const std::vector<size_t>&) {
        const auto found = std::find(to.begin(), to.end(), oursAt_);
        const size_t answered = found == to.end() ? kNone : static_cast<size_t>(found - to.begin());
        if (oursIs == kUnset) oursIs = answered;
        agree = agree && (oursIs == answered || (oursIs != kNone && answered != kNone &&
                                                 answers_[oursIs].frame == answers_[answered].frame));
    });
    if (!agree || oursIs == kUnset || oursIs == kNone) return Verdict::kUndecided;
    *ours = answers_[oursIs].frame;
    return Verdict::kOurs;
}

bool OtherMasters::OursMayHaveCome() const {
    bool readings = false, answered = false;
    EachReading([&](const std::vector<size_t>& to, const std::vector<size_t>&) {
        readings = true;
        answered = answered || std::find(to.begin(), to.end(), oursAt_) != to.end();
    });
    if (readings) return answered;
    // The line broke the device's order (a repeat, a request unseen): any answer that fits ours may be it.
    return std::any_of(answers_.begin(), answers_.end(), [this](const Answer& a) { return a.fits[oursAt_]; });
}

void OtherMasters::EndTurn() {
    if (!turnOpen_) return;
    turnOpen_ = false;
    if (asked_.size() < 2) return;
    // A request of theirs is settled when every reading has the device answer it or a request after it.
    std::vector<bool> settled(asked_.size(), true);
    bool readings = false;
    EachReading([&](const std::vector<size_t>& to, const std::vector<size_t>& order) {
        readings = true;
        const size_t after =
            to.empty()
                ? 0
                : static_cast<size_t>(std::find(order.begin(), order.end(), to.back()) - order.begin()) + 1;
        for (size_t at = after; at < order.size(); ++at) settled[order[at]] = false;
    });
    // A request after the one the device answered last is still due, however long the device takes: it
    // stays, until answered or its time is up. Where the order cannot be read (more was asked and
    // answered than is judged), a request has had its turn only where more answers came after it than
    // the requests in front of it can take: one of them answered it or a request behind it.
    if (!readings) {
        for (size_t j = 0; j < asked_.size(); ++j) {
            const size_t inFront = j + (asked_[j].orderUnknown ? 1 : 0);
            settled[j] = answers_.size() - std::min(answers_.size(), asked_[j].answersBefore) > inFront;
        }
    }
    for (size_t j = 0; j < asked_.size(); ++j) {
        if (j == oursAt_) continue;
        if (!settled[j]) {
            // Still due, but no longer kept (too many were): its device is past telling until it is
            // past due.
            const uint64_t serial = asked_[j].serial;
            if (std::none_of(seen_.begin(), seen_.end(),
                             [serial](const Seen& s) { return s.serial == serial; })) {
                uint64_t& until = forgotten_[asked_[j].frame[0]];
                until = std::max(until, asked_[j].untilMs);
            }
            continue;
        }
        const uint64_t serial = asked_[j].serial;
        seen_.erase(std::remove_if(seen_.begin(), seen_.end(),
                                   [serial](const Seen& s) { return s.serial == serial; }),
                    seen_.end());
    }
    asked_.clear();
    answers_.clear();
}
