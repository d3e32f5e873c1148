// Stored and exchanged numbers keep their decimal point when the user's locale writes a comma.

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "tests/support/locale/CommaDecimalLocale.h"
#include "tools/tools_src/DateTimeText.h"
#include "tools/tools_src/LogNameMgr.h"
#include "tools/tools_src/TextBasics.h"

namespace {

// Keeps a comma-decimal locale in force for the whole test while numbers go through formatting,
// parsing, the settings store and the time text.
TEST(NumbersUnderACommaLocale, FormattingParsingAndTheSettingsStoreUseThePoint) {
    CommaDecimalLocale comma;
    REQUIRE_COMMA_DECIMAL_LOCALE(comma);
    char probe[16];
    // Plain snprintf follows the locale, so the comma proves that the checks below can fail.
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    ASSERT_STREQ(probe, "1,5") << "the locale is not in effect";

    char text[64];
    // 4 + 1 + 4 + 1 + 6 characters, without the terminator; -2.000 just fills its width of 6.
    EXPECT_EQ(FormatText(text, sizeof text, "%.2f|%g|%6.3f", 1.5, 0.25, -2.0), 16);
    EXPECT_STREQ(text, "1.50|0.25|-2.000");
    char* end = nullptr;
    // A parser that followed the locale would stop at the point and give 2.
    EXPECT_EQ(ParseDoubleC("2.75,1", &end), 2.75);
    EXPECT_STREQ(end, ",1");

    std::unique_ptr<LogNameMgr> store(CreateLogNameMgr("gain=2.5\n"));
    float gain = 0;
    ASSERT_TRUE(store->GetFloat("gain", &gain, 0));
    EXPECT_EQ(gain, 2.5f);
    store->AddFloat("offset", 0.5f);
    EXPECT_STREQ(store->GetValue("offset", 0), "0.500000");

    SYSTEMTIME t{};
    t.wYear = 2024, t.wMonth = 1, t.wDay = 1, t.wHour = 12, t.wMinute = 30, t.wSecond = 5,
    t.wMilliseconds = 250;
    // Hour 12 reads as PM 00, not PM 12.
    EXPECT_STREQ(TimeOfDayText(t), "PM 00:30:05.250");
}

}  // namespace
