/*
 * Turns the payloads of status replies into fixed records. The decoders give DecodeRecord the
 * payload, the record number they expect and a lambda that reads the body, and hand its answer, an
 * error text or null, straight back. The part readers share one stream, so the same readers serve
 * the single replies and the combined one.
 */
#include "network_controller/esp32/Dev32StatusRecords.h"

#include "network_controller/esp32/Dev32RecordCodec.h"

namespace dev32rec {
namespace {

void ReadHeap(pStreamR& r, HeapStatusRecord* out) {
    for (uint32_t& figure : out->figures) {
        uint64_t sent = 0;
        // A figure is stored only when its eight bytes could be read. The cast keeps the low 32
        // bits, so 0x100000010 becomes 0x10.
        if (r.Read64(&sent)) figure = static_cast<uint32_t>(sent);
    }
}

void ReadNet(pStreamR& r, NetStatusRecord* out) {
    r.Read8(&out->state);
    r.ReadBytes(out->detail, sizeof out->detail);
}

void ReadTexts(pStreamR& r, TextStatusRecord* out) {
    ReadText(r, out->first);
    ReadText(r, out->second);
}

void ReadAlive(pStreamR& r, AliveStatusRecord* out) {
    ReadText(r, out->text);
    r.Read32(&out->value);
}

void ReadCloud(pStreamR& r, CloudStatusRecord* out) {
    ReadText(r, out->text);
    r.Read8(&out->value);
}

}  // namespace

const char* DecodeHeapStatus(const uint8_t* payload, uint32_t length, HeapStatusRecord* out) {
    return DecodeRecord(payload, length, kHeapStatus, 1, [&](pStreamReader& r) { ReadHeap(r, out); });
}

const char* DecodeNetStatus(const uint8_t* payload, uint32_t length, NetStatusRecord* out) {
    return DecodeRecord(payload, length, kStatus, 1, [&](pStreamReader& r) { ReadNet(r, out); });
}

const char* DecodeTextStatus(const uint8_t* payload, uint32_t length, TextStatusRecord* out) {
    return DecodeRecord(payload, length, kStatus, 1, [&](pStreamReader& r) { ReadTexts(r, out); });
}

const char* DecodeCloudStatus(const uint8_t* payload, uint32_t length, CloudStatusRecord* out) {
    return DecodeRecord(payload, length, kStatus, 1, [&](pStreamReader& r) { ReadCloud(r, out); });
}

const char* DecodeAllStatus(const uint8_t* payload, uint32_t length, AllStatusRecord* out) {
    // Each reader starts where the one before it stopped, so swapping two of these calls would
    // fill both records from the wrong bytes.
    return DecodeRecord(payload, length, kAllStatus, 1, [&](pStreamReader& r) {
        ReadHeap(r, &out->heap);
        ReadNet(r, &out->wifi);
        ReadNet(r, &out->ethernet);
        ReadTexts(r, &out->factory);
        ReadTexts(r, &out->application);
        ReadAlive(r, &out->alive);
        ReadCloud(r, &out->cloud);
    });
}

}  // namespace dev32rec
