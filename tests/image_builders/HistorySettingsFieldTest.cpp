// A device's history settings, which every family keeps in 16 bits: 65535 builds and is written whole,
// 65536 is refused with the device and the setting named; a setting that is off, or has no value, is
// written 0 whatever it holds.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "project_model/DeviceHistorySettings.h"
#include "tests/image_builders/ImageTestSupport.h"

using namespace imagetest;

namespace {

// Sets one history setting of a device at a time and compares the built images with one another,
// so the checks need no offset of any family's layout. Each row ties a setting's switch to its
// value through pointers to members, and one loop covers them all. BuildWithSetting writes both
// into a new device, so no setting carries over from one build to the next. The comparisons rely
// on equal devices giving equal bytes.
struct HistorySetting {
    const char* name;
    uint8_t DeviceHistorySettings::*enabled;
    uint32_t DeviceHistorySettings::*value;
};

// The fourth switch is option5 while its value is value4, so the two numbers do not run in step.
// The names are part of the expected error text.
constexpr HistorySetting kSettings[] = {
    {"first", &DeviceHistorySettings::option1, &DeviceHistorySettings::value1},
    {"second", &DeviceHistorySettings::option2, &DeviceHistorySettings::value2},
    {"third", &DeviceHistorySettings::option3, &DeviceHistorySettings::value3},
    {"fourth", &DeviceHistorySettings::option5, &DeviceHistorySettings::value4},
};

Built BuildWithSetting(int32_t hwType, const HistorySetting& s, uint8_t enabled, uint32_t value) {
    DeviceHandle d = MakeDevice(hwType, "Boiler", 1);
    d->GetHistorySettings()->*s.enabled = enabled;
    d->GetHistorySettings()->*s.value = value;
    return TryBuild(d.Get(), 0);
}

TEST(HistorySettingsField, ASettingPast16BitsIsRefusedNamedInEveryFamily) {
    // Far above 65535, yet it must build as 0, so the builder has to recognise it before it checks
    // the range.
    constexpr uint32_t kNoValue = 0x80000002u;
    for (const int32_t hwType : {3, 20, 26}) {
        for (const HistorySetting& s : kSettings) {
            SCOPED_TRACE("hardware type " + std::to_string(hwType) + ", " + s.name + " setting");
            const Built edge = BuildWithSetting(hwType, s, 1, 65535),
                        below = BuildWithSetting(hwType, s, 1, 65534);
            EXPECT_EQ(edge.error, "");
            // 65534 and 65535 must give different images; a builder that capped the value lower
            // would write the same bytes for both.
            EXPECT_NE(edge.bytes, below.bytes);
            // Cut to 16 bits these would read 0, 1, 65535 and 65535, all plausible settings, so
            // only a refusal shows that nothing was cut.
            for (const uint32_t past : {65536u, 65537u, 131071u, 0xFFFFFFFFu}) {
                EXPECT_EQ(BuildWithSetting(hwType, s, 1, past).error,
                          std::string("The history settings of the device \"Boiler\": its ") + s.name +
                              " setting " + std::to_string(past) +
                              ", which the image keeps in 16 bits (0 to 65535); correct the device's history "
                              "settings in the project and build again");
                // Off, the setting is not written.
                const Built off = BuildWithSetting(hwType, s, 0, past);
                EXPECT_EQ(off.error, "");
                EXPECT_EQ(off.bytes, BuildWithSetting(hwType, s, 0, 0).bytes);
            }
            const Built none = BuildWithSetting(hwType, s, 1, kNoValue);
            EXPECT_EQ(none.error, "");
            EXPECT_EQ(none.bytes, BuildWithSetting(hwType, s, 1, 0).bytes);
        }
    }
}

}  // namespace
