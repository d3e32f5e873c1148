/*
 * Keeps a list of answers that may still come late, with at most one entry of each kind per
 * command and device, because both adding methods search before they append. An empty pdu marks a
 * timed entry, which Owe adds and Sent removes; a filled one holds the unanswered request that
 * OwedOnTheLine returns.
 */
#include "network_controller/esp32/Dev32OwedAnswers.h"

#include <algorithm>

std::vector<OwedAnswers::Owed>::iterator OwedAnswers::Find(uint32_t cmd, int32_t device, bool onTheLine) {
    // The last test picks the kind: with onTheLine true only a filled pdu passes, with false only
    // an empty one.
    return std::find_if(owed_.begin(), owed_.end(), [cmd, device, onTheLine](const Owed& owed) {
        return owed.cmd == cmd && owed.device == device && owed.pdu.empty() != onTheLine;
    });
}

std::vector<OwedAnswers::Owed>::const_iterator OwedAnswers::Find(uint32_t cmd, int32_t device,
                                                                 bool onTheLine) const {
    return std::find_if(owed_.begin(), owed_.end(), [cmd, device, onTheLine](const Owed& owed) {
        return owed.cmd == cmd && owed.device == device && owed.pdu.empty() != onTheLine;
    });
}

// A shorter wait does not cut a longer one: owed until 5000, then until 3000, stays 5000.
void OwedAnswers::Owe(uint32_t cmd, int32_t device, uint64_t untilMs) {
    const auto owed = Find(cmd, device, false);
    if (owed == owed_.end())
        owed_.push_back({cmd, device, untilMs, {}});
    else
        owed->untilMs = std::max(owed->untilMs, untilMs);
}

void OwedAnswers::OweOnTheLine(uint32_t cmd, int32_t device, const std::vector<uint8_t>& pdu) {
    // Stored empty, it would pass for a timed entry.
    if (pdu.empty()) return;
    const auto owed = Find(cmd, device, true);
    if (owed == owed_.end())
        owed_.push_back({cmd, device, 0, pdu});
    else
        owed->pdu = pdu;
}

void OwedAnswers::Came(uint32_t cmd, int32_t device, bool onTheLineOnly) {
    owed_.erase(std::remove_if(owed_.begin(), owed_.end(),
                               [&](const Owed& owed) {
                                   // With onTheLineOnly false both kinds go; with true the timed
                                   // entry stays.
                                   return owed.cmd == cmd && owed.device == device &&
                                          (!onTheLineOnly || !owed.pdu.empty());
                               }),
                owed_.end());
}

// No clock is read here, so the time returned may already have passed.
uint64_t OwedAnswers::DueUntilMs(uint32_t cmd, int32_t device) const {
    const auto owed = Find(cmd, device, false);
    return owed == owed_.end() ? 0 : owed->untilMs;
}

bool OwedAnswers::Sent(uint32_t cmd, int32_t device) {
    const auto owed = Find(cmd, device, false);
    if (owed == owed_.end()) return false;
    // Removed on sending, so a second call returns false unless Owe ran in between.
    owed_.erase(owed);
    return true;
}

const std::vector<uint8_t>* OwedAnswers::OwedOnTheLine(uint32_t cmd, int32_t device) const {
    const auto owed = Find(cmd, device, true);
    return owed == owed_.end() ? nullptr : &owed->pdu;
}
