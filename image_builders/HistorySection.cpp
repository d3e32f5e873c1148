/*
 * Writes a device's history settings and history items into a PIC18 or Dravik image. Both writers
 * work the same way: they record where the section starts, let WriteSettings emit the settings
 * with a count byte of 0, and append one entry per usable item through ForEachItem. The number of
 * entries is known only then, so the count byte is patched last. The header tells the reader where
 * the first entry lies and how long an entry is, so a change to an entry's bytes must change those
 * figures too.
 */
#include "image_builders/HistorySection.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "image_builders/BlockFields.h"
#include "image_builders/CompactImageBuilder.h"
#include "image_builders/Encodings.h"
#include "program_image/HwType.h"

namespace {

std::string TrimmedUnits(const FncBlkDef& block) {
    // The length is bounded by the array, since units that fill it may have no terminator.
    std::string u(block.valueFormat.units, strnlen(block.valueFormat.units, sizeof block.valueFormat.units));
    const size_t first = u.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    // With "  psi " first is 2 and the last kept character is at 4, so 3 characters are taken.
    return u.substr(first, u.find_last_not_of(" \t") - first + 1);
}

// The items whose block exists, each with its block's position.
template <typename Write>
int32_t ForEachItem(CompactImageBuilder& b, Write write) {
    int32_t written = 0;
    for (const auto& item : b.device->GetHistorySettings()->points) {
        const uint8_t index = b.BlockIndexByName(item->blockName);
        // 0xFF means that no block has this name; the item is passed over and takes no part in the
        // count.
        if (index == 0xFF) continue;
        ++written;
        if (written > 255) continue;  // counted in one byte: the device is over capacity
        write(*item, index, *b.blocks[index]);
    }
    // The limit check gets the full number of items, while the caller gets the number of entries
    // written, so that its count byte matches the section.
    b.CheckLimit(kUsageProgram, written, 255);
    return std::min(written, 255);
}

// The settings' value in the image: 0 when disabled or without a value (0x80000002).
uint32_t HistorySetting(uint8_t enabled, uint32_t value) {
    return (enabled && value != 0x80000002u) ? value : 0;
}

size_t WriteSettings(CompactImageBuilder& b) {
    std::string refused;
    const size_t countAt = PutHistorySettings(b.out, b.device, &refused);
    // Writing goes on after a refusal, so the offset of the count is still valid for the caller.
    if (!refused.empty()) b.Fail(refused);
    return countAt;
}

}  // namespace

size_t PutHistorySettings(ImageWriter& out, DeviceDef* device, std::string* refused) {
    const DeviceHistorySettings& s = *device->GetHistorySettings();
    const char* const names[] = {"first", "second", "third", "fourth"};
    // The fourth value goes with option5, not with an option4.
    const uint32_t values[] = {HistorySetting(s.option1, s.value1), HistorySetting(s.option2, s.value2),
                               HistorySetting(s.option3, s.value3), HistorySetting(s.option5, s.value4)};
    refused->clear();
    size_t countAt = 0;
    for (int i = 0; i < 4; ++i) {
        // Only the first value that is too large is reported; a later one leaves the message as it
        // is.
        if (values[i] > kWordFieldMax && refused->empty()) {
            *refused = FieldNumberError(
                std::string("The history settings of the device \"") + device->GetName() + "\"",
                std::string("its ") + names[i] + " setting", values[i], kWordFieldMax,
                "correct the device's history settings in the project and build again");
        }
        // Two bytes go out even for a refused value, which keeps the count and the entries at
        // their fixed offsets.
        out.Put16(values[i]);
        // The count byte follows the first setting, so it lies 2 bytes into the section; the 0
        // holds its place until the entries are written.
        if (i == 0) {
            countAt = out.Position();
            out.Put8(0);
        }
    }
    return countAt;
}

// An item with optionA and optionE gives 0x09 for a Fahrenheit block and 0x05 for another.
uint8_t HistoryItemFlags(const DeviceHistoryPoint& item, bool fahrenheit, bool withThirdFlag) {
    uint8_t flags = 0;
    if (item.optionA) flags |= 0x01;
    if (item.optionB) flags |= 0x02;
    if (withThirdFlag && item.optionD) flags |= 0x10;
    if (item.optionE) flags |= fahrenheit ? 0x08 : 0x04;
    return flags;
}

void WritePic18History(CompactImageBuilder& b) {
    const size_t section = b.out.Position();
    b.out.Set16(9, static_cast<uint32_t>(section));
    const size_t countAt = WriteSettings(b);
    b.out.Put8(b.device->GetHistorySettings()->option9);
    const bool v28 = b.version >= 28;
    // These models have a medium label and units width, 10 and 6, in the formats before 26 and
    // again in 28; formats 26 and 27 use 16 and 16 for every model.
    const bool mid = HwTypeIn(b.hwType, {kHwPic18Model22, kHwPic18Model24, kHwPic18Model25});
    size_t labelWidth = 16, unitsWidth = 16;
    if (b.hwType == kHwPic18Model19) {
        labelWidth = 8;
        unitsWidth = 4;
    } else if (mid) {
        labelWidth = 10;
        unitsWidth = 6;
    }
    if (v28) {
        b.out.Put8(static_cast<uint32_t>(labelWidth));
        b.out.Put8(static_cast<uint32_t>(unitsWidth));
    }
    // The first entry follows 9 bytes of settings and count and the option9 byte, which makes 10;
    // version 28 adds the two width bytes, which makes 12.
    b.out.Set16(11, static_cast<uint32_t>(section + (v28 ? 12 : 10)));
    size_t entry;
    if (v28)
        entry = labelWidth + unitsWidth + 11;
    else if (b.version >= 26)
        entry = 42;
    else
        entry = mid ? 26 : 22;
    // The size must equal what the callback below writes. Before version 28 that is index, label,
    // flags, units and two floats: 1+16+1+16+8 = 42, 1+10+1+6+8 = 26 or 1+8+1+4+8 = 22. Version 28
    // has 11 bytes besides its two texts.
    b.out.Set8(13, static_cast<uint32_t>(entry));

    const int32_t count =
        ForEachItem(b, [&](const DeviceHistoryPoint& item, uint8_t index, FncBlkDef& block) {
            // A limit at or below kNoInputValue counts as not set and is replaced by a wide
            // default.
            const float min = block.valueFormat.min <= kNoInputValue ? -9999.0f : block.valueFormat.min;
            const float max = block.valueFormat.max <= kNoInputValue ? 99999.0f : block.valueFormat.max;
            const uint8_t flags = HistoryItemFlags(item, IsFahrenheitUnits(block.valueFormat.units), true);
            const std::string units = TrimmedUnits(block);
            b.out.Put8(index);
            // Version 28 puts the flags and limits before the texts and ends the entry with a zero
            // byte; older formats put the limits last.
            if (v28) {
                b.out.Put8(flags);
                b.out.PutF32(min);
                b.out.PutF32(max);
                b.out.PutPadded(item.secondText, labelWidth, ' ');
                b.out.PutPadded(units.c_str(), unitsWidth, ' ');
                b.out.Put8(0);
                return;
            }
            const bool narrow = b.version < 26 && !mid;
            const size_t label = b.version >= 26 ? 16 : mid ? 10 : 8;
            const size_t unitWidth = b.version >= 26 ? 16 : mid ? 6 : 4;
            b.out.PutPadded(item.secondText, label, ' ');
            b.out.Put8(flags);
            // "F" becomes three spaces and "F"; units of four or more characters take the other
            // branch, which cuts them to the width.
            if (narrow && units.size() < unitWidth) {
                // Right-aligned in the four characters.
                for (size_t i = units.size(); i < unitWidth; ++i) b.out.Put8(' ');
                b.out.PutBytes(units.data(), units.size());
            } else {
                b.out.PutPadded(units.c_str(), unitWidth, ' ');
            }
            b.out.PutF32(min);
            b.out.PutF32(max);
        });
    b.out.Set8(countAt, static_cast<uint32_t>(count));
}

void WriteDravikHistory(CompactImageBuilder& b) {
    const size_t section = b.out.Position();
    b.out.Set16(9, static_cast<uint32_t>(section));
    const size_t countAt = WriteSettings(b);
    // An entry is index 1, label 8, flags 1, units 4 and two floats 8, together 22 bytes.
    b.out.Set8(13, 22);
    b.out.Set16(11, static_cast<uint32_t>(section + 9));
    const bool textLabels = HasTextLabels(b.hwType);
    const int32_t count =
        ForEachItem(b, [&](const DeviceHistoryPoint& item, uint8_t index, FncBlkDef& block) {
            // A limit the block does not have: 1 for a block without decimals, else 0.1.
            const float none = block.valueFormat.formatIndex == 0 ? 1.0f : 0.1f;
            const float min = block.valueFormat.min <= kNoInputValue ? none : block.valueFormat.min;
            const float max = block.valueFormat.max <= kNoInputValue ? none : block.valueFormat.max;
            b.out.Put8(index);
            if (textLabels) {
                b.out.PutPadded(item.secondText, 8, ' ');
            } else {
                // Three segment codes and five zeros fill the same 8 bytes as a text label, so the
                // entry size holds for both kinds of display; positions past the end of the text
                // get 0xFF.
                const size_t n = strnlen(item.secondText, 3);
                for (size_t i = 0; i < 3; ++i)
                    b.out.Put8(i < n ? SevenSegment(static_cast<unsigned char>(item.secondText[i])) : 0xFF);
                b.out.PutZeros(5);
            }
            b.out.Put8(HistoryItemFlags(item, IsFahrenheitUnits(block.valueFormat.units), false));
            const std::string units = TrimmedUnits(block);
            // Units of up to three characters get a leading space, so "psi" becomes " psi"; longer
            // ones need all four places and lose what does not fit.
            if (units.size() > 3)
                b.out.PutBytes(units.data(), 4);
            else
                b.out.PutPadded((" " + units).c_str(), 4, ' ');
            b.out.PutF32(min);
            b.out.PutF32(max);
        });
    b.out.Set8(countAt, static_cast<uint32_t>(count));
}
