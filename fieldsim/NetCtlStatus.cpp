/*
 * Fills the handler map with status answers that are built once and do not change afterwards. Each
 * part is wrapped in a record of its own under its own command, and the same parts joined together
 * form the body of the answer to 0x208. Parts and codes are matched by index, so a new part needs
 * its code at the same place.
 */
#include "fieldsim/NetCtlStatus.h"

#include <vector>

#include "fieldsim/NetCtlRecords.h"

namespace fieldsim {
namespace {

constexpr uint32_t kStatusRecord = 9004;

std::vector<uint8_t> Heap() {
    std::vector<uint8_t> body;
    // Four 64-bit figures, 32 bytes in all.
    for (uint64_t figure : {151552ull, 98304ull, 65536ull, 327680ull}) PutU64(&body, figure);
    return body;
}

// Puts the state byte in front: state 1 with 192, 168, 4, 1, 0 gives six bytes starting with 1.
std::vector<uint8_t> Net(uint8_t state, std::vector<uint8_t> detail) {
    detail.insert(detail.begin(), state);
    return detail;
}

std::vector<uint8_t> Texts(const char* first, const char* second) {
    std::vector<uint8_t> body;
    PutText(&body, first);
    PutText(&body, second);
    return body;
}

std::vector<uint8_t> TextAndWord(const char* text, uint32_t word) {
    std::vector<uint8_t> body;
    PutText(&body, text);
    PutU32(&body, word);
    return body;
}

std::vector<uint8_t> TextAndByte(const char* text, uint8_t byte) {
    std::vector<uint8_t> body;
    PutText(&body, text);
    body.push_back(byte);
    return body;
}

}  // namespace

void InstallNetCtlStatus(const NetCtlOptions&, std::map<uint32_t, NetCtlSim::Handler>* handlers) {
    const std::vector<uint8_t> parts[] = {
        Heap(),
        Net(1, {192, 168, 4, 1, 0}),
        Net(0, {0, 0, 0, 0, 0}),
        Texts("factory", "1.0.0"),
        Texts("application", "2.3.1"),
        TextAndWord("alive", 1),
        TextAndByte("connected", 1),
    };
    // The codes of the parts above, in the same order.
    const uint32_t codes[] = {0x200, 0x201, 0x202, 0x203, 0x204, 0x205, 0x207};
    std::vector<uint8_t> all;
    for (size_t i = 0; i < std::size(codes); ++i) {
        (*handlers)[codes[i]] = DataAnswer(MakeRecord(codes[i] == 0x200 ? 9001 : kStatusRecord, 1, parts[i]));
        // Joins the bare bodies; the combined record gets a single header.
        all.insert(all.end(), parts[i].begin(), parts[i].end());
    }
    (*handlers)[0x208] = DataAnswer(MakeRecord(9017, 1, all));
}

}  // namespace fieldsim
