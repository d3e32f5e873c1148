// Real numbers that the images keep in single precision (input constants, times, scales, settings, a
// text list's thresholds): the largest single-precision number builds, and so does one that rounds to
// it; one that would come out infinite, an infinite one and NaN are refused with the block and the
// number named, in every family that keeps the field. A constant at or below -1e36 is the no-value mark,
// which an input keeps as such.

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "project_model/ControlBlocks.h"
#include "project_model/DataBlocks.h"
#include "project_model/IOBlocks.h"
#include "project_model/LogicBlocks.h"
#include "tests/image_builders/ImageTestSupport.h"

using namespace imagetest;

namespace {

struct RealField {
    BlockType type;
    const char* name;  // as the build's error names it
    std::function<void(FncBlkDef*, double)> set;
    double edge;               // the largest number that builds
    double past;               // one that comes out infinite
    double shownPer = 1.0;     // the error shows the number times this (a time's seconds per unit)
    bool noValueMark = false;  // an input: at or below -1e36 it holds no value, which builds
};

void SetConstant(FncBlkDef* b, double v) {
    dynamic_cast<LVDFncBlkDef&>(*b).input1 = BlockInputRef("", v, 0);
}
// A time in hours.
void SetHours(FncBlkDef* b, double v) {
    dynamic_cast<PWMFncBlkDef&>(*b).input2 = BlockInputRef("", v, 0, 0);
}
void SetFactorPerMinute(FncBlkDef* b, double v) {
    auto& p = dynamic_cast<PIDFncBlkDef&>(*b);
    p.factor = static_cast<float>(v);
    p.flag = 1;
}
// Two entries of that value, whose threshold is their midpoint (the model holds single precision).
void SetTextValues(FncBlkDef* b, double v) {
    auto& t = dynamic_cast<TXTFncBlkDef&>(*b);
    t.entries.assign(2, TextEntry{});
    for (TextEntry& e : t.entries) e.value = static_cast<float>(v);
}
template <typename T>
std::function<void(FncBlkDef*, double)> Setter(double T::*member) {
    return [member](FncBlkDef* b, double v) { dynamic_cast<T&>(*b).*member = v; };
}

// Single precision's largest number, and the least number beyond it that rounds to infinity.
constexpr double kLargest = FLT_MAX;
const double kFirstInfinite = FLT_MAX + std::ldexp(1.0, 103);

const std::vector<RealField>& Fields() {
    static const std::vector<RealField> fields{
        {kBlockLVD, "input constant", SetConstant, kLargest, kFirstInfinite, 1.0, true},
        {kBlockPWM, "time constant, in seconds,", SetHours, 9e34, 1e35, 3600.0, true},
        {kBlockAI, "scale low", Setter(&AIFncBlkDef::value1), kLargest, kFirstInfinite},
        {kBlockAI, "scale high", Setter(&AIFncBlkDef::value2), kLargest, kFirstInfinite},
        {kBlockAO, "first setting", Setter(&AOFncBlkDef::value1), kLargest, kFirstInfinite},
        {kBlockAO, "second setting", Setter(&AOFncBlkDef::value2), kLargest, kFirstInfinite},
        {kBlockPIR, "first setting", Setter(&PIRFncBlkDef::value1), kLargest, kFirstInfinite},
        {kBlockPIR, "second setting", Setter(&PIRFncBlkDef::value2), kLargest, kFirstInfinite},
        // Kept per minute: 5e36 × 60 = 3e38 builds, 6e36 × 60 = 3.6e38 does not.
        {kBlockPID, "factor", SetFactorPerMinute, 5e36, 6e36, 60.0},
        // Held in single precision, so one past the largest is the infinite one.
        {kBlockTXT, "text list value", SetTextValues, kLargest, std::numeric_limits<double>::infinity()},
    };
    return fields;
}

Built BuildWith(const RealField& f, int32_t hwType, double value) {
    DeviceHandle d = MakeDevice(hwType, "Dev", 1);
    BlockHandle block(CreateNewFncBlkDef(f.type, "B"));
    block->blockId = 1;
    f.set(block.Get(), value);
    d->AddBlock(block);
    return TryBuild(d.Get(), 0);
}

std::string Refusal(const RealField& f, double shown) {
    char number[32];
    std::snprintf(number, sizeof number, "%g", shown);
    return std::string("Block \"B\": its ") + f.name + " " + number +
           ", which the image keeps in single precision (a number from -3.4e38 to 3.4e38); correct the block "
           "in the project and build again";
}

TEST(RealFields, ANumberSinglePrecisionCannotKeepIsRefusedNamedInEveryFamilyThatKeepsIt) {
    constexpr double kInfinity = std::numeric_limits<double>::infinity();
    const double kNaN = std::nan("");
    int kept = 0;
    for (const int32_t hwType : {3, 20, 26}) {
        for (const RealField& f : Fields()) {
            SCOPED_TRACE("hardware type " + std::to_string(hwType) + ", block type " +
                         std::to_string(f.type) + ", " + f.name);
            const Built one = BuildWith(f, hwType, 1.0), two = BuildWith(f, hwType, 2.0);
            ASSERT_EQ(one.error, "");
            const bool keeps = one.bytes != two.bytes;
            kept += keeps;
            const Built edge = BuildWith(f, hwType, f.edge);
            EXPECT_EQ(edge.error, "");
            if (keeps) {
                // Written as the number itself, not as an infinite one.
                const float written = static_cast<float>(static_cast<float>(f.edge) * f.shownPer);
                uint8_t pattern[4];
                std::memcpy(pattern, &written, 4);
                EXPECT_NE(std::search(edge.bytes.begin(), edge.bytes.end(), pattern, pattern + 4),
                          edge.bytes.end());
            }
            if (f.edge == kLargest) {
                // Just below the first number that becomes infinite it rounds to the largest.
                const Built rounded = BuildWith(f, hwType, FLT_MAX + std::ldexp(1.0, 102));
                EXPECT_EQ(rounded.error, "");
                EXPECT_EQ(rounded.bytes, edge.bytes);
            }
            for (const double past : {f.past, f.past * 10, kInfinity, kNaN, -f.past, -kInfinity}) {
                const Built built = BuildWith(f, hwType, past);
                const bool refused = keeps && !(f.noValueMark && past <= -1e36);
                EXPECT_EQ(built.error, refused ? Refusal(f, past * f.shownPer) : "") << past;
            }
        }
    }
    // A table that finds nothing kept tests nothing.
    EXPECT_GE(kept, 25);
}

}  // namespace
