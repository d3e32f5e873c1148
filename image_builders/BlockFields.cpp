/*
 * Composes the texts of build errors for block numbers that do not fit their image fields. The
 * callers, mostly the templates in the header, test the value first and hand the finished text to
 * the builder's Fail, so nothing here decides whether a number fits. The general form takes the
 * owner and the remedy as text; the block form fills both in and passes the rest on.
 */
#include "image_builders/BlockFields.h"

#include <cstdio>

#include "project_model/ValueFormat.h"

namespace {

// "one byte", "16 bits", or the bits of a narrower field (such as the six of a Dravik filter).
std::string FieldWidth(int64_t highest) {
    // A highest value above one byte is reported as 16 bits without being looked at further.
    if (highest == kByteFieldMax) return "one byte";
    if (highest > kByteFieldMax) return "16 bits";
    // Counts the bits that hold `highest`: for 63 the loop stops at 1 << 6 = 64, giving "6 bits";
    // for 127 it gives "7 bits".
    int bits = 0;
    while ((int64_t{1} << bits) <= highest) ++bits;
    return std::to_string(bits) + " bits";
}

}  // namespace

std::string FieldNumberError(const std::string& who, const std::string& what, int64_t value, int64_t highest,
                             const std::string& mend) {
    return who + ": " + what + " " + std::to_string(value) + ", which the image keeps in " +
           FieldWidth(highest) + " (0 to " + std::to_string(highest) + "); " + mend;
}

std::string BlockNumberError(FncBlkDef* block, const std::string& what, int64_t value, int64_t highest) {
    return FieldNumberError(std::string("Block \"") + block->GetName() + "\"", what, value, highest,
                            "correct the block in the project and build again");
}

std::string BlockRealError(FncBlkDef* block, const std::string& what, double value) {
    char number[32];
    // %g keeps six significant digits and switches to an exponent for large values, so the text
    // stays short even for 1e300.
    std::snprintf(number, sizeof number, "%g", value);
    return std::string("Block \"") + block->GetName() + "\": its " + what + " " + number +
           ", which the image keeps in single precision (a number from -3.4e38 to 3.4e38); correct the "
           "block in the project and build again";
}

std::string FormatIndexError(FncBlkDef* block) {
    return std::string("Block \"") + block->GetName() + "\": its format index " +
           std::to_string(block->valueFormat.formatIndex) + " is none of the display formats (0 to " +
           std::to_string(kLastFormatIndex) +
           "); choose the block's display format in the project and build again";
}

// Expects a format index that has already passed the range check, since it also quotes the
// format's string.
std::string DigitalNibbleError(FncBlkDef* block) {
    const int32_t index = block->valueFormat.formatIndex;
    return std::string("Block \"") + block->GetName() + "\": its format index " + std::to_string(index) +
           " (\"" + ValueFormatString(index) +
           "\") would set its format byte's high nibble to 0xF, which marks a digital block in this image; "
           "choose another display format for the block in the project and build again";
}
