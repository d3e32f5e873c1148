/*
 * Turns one status record from a controller into a ControllerStatus. The fields carry no tags, so
 * the order of the reads is the format, and the record's version decides which of the later groups
 * are read.
 */
#include "network_controller/ControllerRTBase.h"

#include <cstring>

namespace {

void ReadRaw256(pStreamR& r, char* field) {
    // The bytes may come without a NUL, so the last one is overwritten and at most 255 characters
    // remain.
    if (r.ReadBytes(field, 256)) field[255] = 0;
}

}  // namespace

void ControllerRTBase::ReadControllerStatus(ControllerStatus& status, pStreamR& parent) {
    // Fields that an older record lacks thus keep their defaults, not values from an earlier read.
    status = ControllerStatus{};
    pStreamR r(&parent);
    const int32_t version = r.Version();
    uint32_t dropped = 0;
    r.Read32(&status.flags);
    r.Read32(&dropped);
    r.Read64(&status.secondStampSum);
    r.Read64(&status.stampSum);
    r.Read32(&status.word1);
    r.Read32(&status.word2);
    ReadRaw256(r, status.version);
    ReadRaw256(r, status.text1);
    ReadRaw256(r, status.text2);
    r.Read64(&status.time);
    r.Read64(&status.time2);
    r.ReadString(status.text3, sizeof status.text3);
    r.Read32(&status.word3);
    r.Read32(&status.word4);
    // Later versions add to the end: a version 105 record goes as far as the two cloud names, and
    // word5 onwards stays at its default.
    if (version >= 101) {
        int32_t n = 0;
        r.Read32(&n);
        // Never more entries than the record holds bytes for.
        for (int32_t i = 0; i < n && r.Remaining() >= 4; ++i) {
            uint32_t ms = 0;
            r.Read32(&ms);
            status.cycleTimes.push_back(ms);
        }
    }
    if (version >= 102) r.Read8(&status.nvChanged);
    if (version >= 103) r.Read32(&status.recordRate);
    if (version >= 104) r.ReadString(status.nodeName, sizeof status.nodeName);
    if (version >= 105) {
        r.ReadString(status.cloudHistAccount, sizeof status.cloudHistAccount);
        r.ReadString(status.cloudHistName, sizeof status.cloudHistName);
    }
    if (version >= 106) {
        r.Read32(&status.word5);
        r.Read32(&status.serialNumber);
    }
    if (version >= 107) r.ReadString(status.text4, sizeof status.text4);
    if (version >= 108) r.Read64(&status.time3);
    if (version >= 109) r.Read32(&status.word6);
    if (version >= 110) r.Read64(&status.lastNvSave);
    status.recordVersion = static_cast<uint32_t>(version);
}
