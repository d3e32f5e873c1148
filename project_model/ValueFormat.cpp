/*
 * Turns block values into text, either through a printf format or through named states, and
 * supplies the built-in scales. ParseStates builds the state list sorted by value and sets the
 * range from its ends; FormatValue relies on that range to clamp a value before it looks up a
 * name. Assign copies a complete scale into a block's own format. The built-in scales are
 * constants that callers share by pointer.
 */
#include "project_model/ValueFormat.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "project_model/TextFields.h"
#include "tools/tools_src/TextBasics.h"
#include "tools/tools_src/TokenLists.h"

namespace {

// Scales and defaults refer to these by position, so reordering them would change how existing
// values print. Positions 5 and 6 give the same format.
const char* const kFormats[16] = {"%4.0f", "%4.1f", "%4.2f", "%5.0f", "%5.1f", "%5.2f", "%5.2f", "%6.0f",
                                  "%6.1f", "%6.2f", "%6.3f", "%6.4f", "%7.2f", "%7.3f", "%7.4f", "%8.0f"};

// In number form, a value at or below this gives empty text, and so does NaN, for which the
// comparison fails.
constexpr float kNoValue = -1e36f;

}  // namespace

ValueFormat::ValueFormat(const char* u, int32_t index, float lo, float hi)
    : formatIndex(index), min(lo), max(hi) {
    CopyField(units, u);
}

const char* ValueFormatString(int32_t formatIndex) {
    if (formatIndex < 0 || formatIndex > 15) return kFormats[0];
    return kFormats[formatIndex];
}

void ValueFormat::Assign(const ValueFormat& scale) {
    // Without this test, clearing the states would also empty the source.
    if (&scale == this) return;
    states.clear();
    for (const StateEntry& s : scale.states) {
        StateEntry e;
        CopyField(e.name, s.name);
        e.value = s.value;
        states.push_back(e);
    }
    formatIndex = scale.formatIndex;
    min = scale.min;
    max = scale.max;
    CopyField(units, scale.units);
}

// With states, the value is first clamped to the range or moved to the nearest state, and then the
// name of that state is looked up. With 0 = Off, 1 = On and range 0 to 1, the value 0.4 gives Off
// and 3 gives On. A clamped value finds a name only if a state sits exactly at min or max, as
// ParseStates arranges.
char* ValueFormat::FormatValue(char out[64], bool useStates, float value) const {
    out[0] = 0;
    if (!useStates) {
        if (value > kNoValue) FormatText(out, 64, ValueFormatString(formatIndex), static_cast<double>(value));
        return out;
    }
    if (states.empty()) {
        CopyText(out, 64, "Empty");
        return out;
    }
    float target = value;
    if (value >= max) {
        target = max;
    } else if (value <= min) {
        target = min;
    } else {
        float best = 999999.0f;
        for (const StateEntry& s : states) {
            float d = std::fabs(s.value - value);
            // On a tie the earlier, lower state wins: 0.5 between 0 and 1 becomes 0.
            if (d < best) {
                best = d;
                target = s.value;
            }
        }
    }
    if (target < 0) return out;
    for (const StateEntry& s : states) {
        // Exact comparison works because the target was copied from a state or from a bound set
        // from one.
        if (s.value == target) {
            FormatText(out, 64, "%s", s.name);
            break;
        }
    }
    return out;
}

// Lines without two parts or without a leading number are skipped. "1,On", "0,Off", "1,On" on
// three lines become Off at 0 and On at 1, with range 0 to 1.
void ValueFormat::ParseStates(const char* text) {
    states.clear();
    sTokens lines(text ? text : "", "\r\n", 0);
    for (int32_t i = 0; i < lines.Count(); ++i) {
        sTokens tokens(lines.Token(i), ",", 1);
        if (tokens.Count() < 2) continue;
        const char* number = tokens.Token(0);
        char* end = nullptr;
        const float v = static_cast<float>(ParseDoubleC(number, &end));
        if (end == number) continue;
        StateEntry e;
        CopyField(e.name, tokens.Token(1));
        e.value = v;
        states.push_back(e);
    }
    // The stable sort keeps states of equal value in text order, and FormatValue shows the first
    // of them.
    std::stable_sort(states.begin(), states.end(),
                     [](const StateEntry& a, const StateEntry& b) { return a.value < b.value; });
    StateList unique;
    for (const StateEntry& s : states) {
        // Drops a state only when both value and name repeat the one before; two names for one
        // value both stay.
        if (!unique.empty() && unique.back().value == s.value && std::strcmp(unique.back().name, s.name) == 0)
            continue;
        unique.push_back(s);
    }
    states.swap(unique);
    // Text without a usable line leaves min and max as they were.
    if (!states.empty()) {
        min = states.front().value;
        max = states.back().value;
    }
}

// Arguments are units, format index, min and max. kScaleMemory, for instance, prints with "%4.2f"
// over 1 to 64000.
const PointScale kScaleGeneric("", 1, 0, 100);
const PointScale kScaleTemperature("oC", 1, 0, 100);
const PointScale kScaleCounts("cnts", 0, 0, 4095);
const PointScale kScaleCurrent10("Amps", 1, 0, 10);
const PointScale kScaleCurrent20("Amps", 1, 0, 20);
const PointScale kScaleCurrent50("Amps", 1, 0, 50);
const PointScale kScaleInputDelta("", 0, 0, 100);
const PointScale kScaleDeviceAddress("", 0, 1, 254);
const PointScale kScaleLoopTime("msec", 0, 0, 1000);
const PointScale kScaleLastComm("sec", 0, 0, 100);
const PointScale kScaleResets("Cnts", 0, 0, 100);
const PointScale kScaleCalibrationOffset("oC", 1, -50, 50);
const PointScale kScaleErrorCounts("Cnts", 0, 0, 1000);
const PointScale kScaleMemory("KB", 2, 1, 64000);
const PointScale kScaleUsagePercent("%", 2, 0, 100);
const PointScale kScaleTasks("", 0, 0, 30);
const PointScale kScaleFlags("", 0, 0, 30);
const PointScale kScaleConnections("", 0, 0, 10);
const PointScale kScaleSerial("", 0, 0, 10000);

// The table is indexed by type: 0 and 9 give temperature, 8 counts, 12 to 14 the current ranges,
// the others the generic scale. Callers must check for null and do not own the result.
const PointScale* AITypeScale(int32_t aiType) {
    static const PointScale* const table[kAITypeCount] = {
        &kScaleTemperature, &kScaleGeneric, &kScaleGeneric,   &kScaleGeneric,   &kScaleGeneric,
        &kScaleGeneric,     &kScaleGeneric, &kScaleGeneric,   &kScaleCounts,    &kScaleTemperature,
        &kScaleGeneric,     &kScaleGeneric, &kScaleCurrent10, &kScaleCurrent20, &kScaleCurrent50,
    };
    if (aiType < 0 || aiType >= kAITypeCount) return nullptr;
    return table[aiType];
}

const DiagPoint kDeviceAddressDiagPoint = {"Device Address", 0, &kScaleDeviceAddress};
