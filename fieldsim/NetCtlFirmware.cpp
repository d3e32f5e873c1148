/*
 * Answers the steps of a firmware update for two processors, each with its own Update object.
 * InstallSteps registers four consecutive command codes per processor, and their handlers share
 * that object, so the state lives as long as the handlers do. Begin stores the announced size, the
 * data steps append to the image up to that size, Complete demands an exact match, and Boot hands
 * the image to the callback and clears the state. A refused step still produces a reply and
 * returns true; the refusal shows only in the reply's command and text.
 */
#include "fieldsim/NetCtlFirmware.h"

#include <memory>
#include <string>
#include <vector>

#include "fieldsim/NetCtlRecords.h"

namespace fieldsim {
namespace {

constexpr uint32_t kPageRecord = 12673;
constexpr uint32_t kPageRecordVersion = 100;

// One processor's update in progress. Only the controller's thread touches it.
struct Update {
    bool coprocessor = false;
    bool begun = false;
    bool complete = false;
    uint32_t announced = 0;
    std::vector<uint8_t> image;
    uint32_t nextPage = 0;
    std::vector<uint8_t> lastPage;
    std::function<void(const NetCtlFirmwareUpdate&)> onBooted;

    std::string Name() const { return coprocessor ? "PIC" : "OTA"; }

    // A begin is accepted at any time and restarts the update: the image, the page count and the
    // complete mark are cleared, while the processor kind and the callback are carried over.
    bool Begin(const NetFrame& request, NetFrame* reply) {
        if (request.payload.size() != 4)
            return Refuse(request, reply, Name() + " begin needs the image size");
        *this = Update{coprocessor, true, false, GetLe32(request.payload.data()), {}, 0, {}, onBooted};
        return AckAnswer()(request, reply);
    }

    bool Append(const NetFrame& request, NetFrame* reply, const uint8_t* data, size_t length) {
        if (!begun) return Refuse(request, reply, Name() + " update not begun");
        // With 10 bytes announced and 8 held, 3 more would make 11 and are refused. That also ends
        // the update, so further data is refused until a new begin.
        if (image.size() + length > announced) {
            begun = false;
            return Refuse(
                request, reply,
                Name() + " image larger than the " + std::to_string(announced) + " bytes announced");
        }
        image.insert(image.end(), data, data + length);
        return AckAnswer()(request, reply);
    }

    bool Frame(const NetFrame& request, NetFrame* reply) {
        return Append(request, reply, request.payload.data(), request.payload.size());
    }

    // Record 12673 v100: u32 page number, i32 byte count, the bytes. A page sent again after its
    // acknowledge was lost is acknowledged again, not appended twice.
    bool Page(const NetFrame& request, NetFrame* reply) {
        const std::vector<uint8_t>& in = request.payload;
        // The 20 bytes are the 12-byte record header, the page number and the byte count. A page
        // of 256 bytes makes a payload of 276, with 264 at offset 8 and 256 at offset 16. The size
        // is tested first, so the reads and subtractions after it stay in range.
        if (in.size() < 20 || GetLe32(in.data()) != kPageRecord ||
            GetLe32(in.data() + 4) != kPageRecordVersion || GetLe32(in.data() + 8) != in.size() - 12 ||
            GetLe32(in.data() + 16) != in.size() - 20)
            return Refuse(request, reply, "Bad PIC page record");
        const uint32_t page = GetLe32(in.data() + 12);
        const std::vector<uint8_t> bytes(in.begin() + 20, in.end());
        // The bytes must match as well as the number: page 3 sent again with other contents while
        // page 4 is expected falls through to the order check and is refused.
        if (begun && page + 1 == nextPage && bytes == lastPage) return AckAnswer()(request, reply);
        // Before a begin the order check is skipped, so that Append refuses with the "not begun"
        // text instead.
        if (begun && page != nextPage)
            return Refuse(
                request, reply,
                "PIC page " + std::to_string(page) + " out of order, expected " + std::to_string(nextPage));
        Append(request, reply, bytes.data(), bytes.size());
        // Append returns true for a refusal too, so the reply's command has to tell. An
        // acknowledged 0x901 becomes 0x2901, a refused one 0xC901, which has the 0x4000 bit. Only
        // an accepted page moves nextPage on.
        if (reply->command & 0x4000) return true;
        ++nextPage;
        lastPage = bytes;
        return true;
    }

    // A short image is refused without ending the update, so the rest can still be sent. A
    // repeated complete is acknowledged again.
    bool Complete(const NetFrame& request, NetFrame* reply) {
        if (!begun) return Refuse(request, reply, Name() + " update not begun");
        if (image.size() != announced)
            return Refuse(request, reply,
                          Name() + " image of " + std::to_string(image.size()) + " bytes, " +
                              std::to_string(announced) + " announced");
        complete = true;
        return AckAnswer()(request, reply);
    }

    bool Boot(const NetFrame& request, NetFrame* reply) {
        if (!complete) return Refuse(request, reply, "No complete " + Name() + " image to boot");
        // The callback runs before the state is cleared, while the image still exists. After the
        // reset a second boot is refused until another image is complete.
        if (onBooted) onBooted(NetCtlFirmwareUpdate{coprocessor, image});
        *this = Update{coprocessor, false, false, 0, {}, 0, {}, onBooted};
        return AckAnswer()(request, reply);
    }
};

void InstallSteps(std::shared_ptr<Update> update, uint32_t firstCode,
                  std::map<uint32_t, NetCtlSim::Handler>* handlers) {
    using Step = bool (Update::*)(const NetFrame&, NetFrame*);
    // The order in this array fixes the codes: for 0x900, begin is 0x900, data 0x901, complete
    // 0x902 and boot 0x903.
    const Step steps[] = {&Update::Begin, update->coprocessor ? &Update::Page : &Update::Frame,
                          &Update::Complete, &Update::Boot};
    for (uint32_t i = 0; i < 4; ++i)
        (*handlers)[firstCode + i] = [update, step = steps[i]](const NetFrame& request, NetFrame* reply) {
            return ((*update).*step)(request, reply);
        };
}

}  // namespace

void InstallNetCtlFirmware(const NetCtlOptions& options, std::map<uint32_t, NetCtlSim::Handler>* handlers) {
    auto processor = std::make_shared<Update>();
    processor->onBooted = options.onFirmwareBooted;
    // The copy takes over the callback but is a separate object, so both updates can be in
    // progress at once. Its coprocessor flag must be set before InstallSteps, which chooses
    // between Page and Frame by it.
    auto coprocessor = std::make_shared<Update>(*processor);
    coprocessor->coprocessor = true;
    InstallSteps(processor, 0x800, handlers);
    InstallSteps(coprocessor, 0x900, handlers);
}

}  // namespace fieldsim
