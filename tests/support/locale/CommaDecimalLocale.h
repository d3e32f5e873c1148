#pragma once
// Switches LC_NUMERIC to a locale that writes "1,5" (as Qt does for a German user) for the span of a
// test, and back afterwards. scripts/install-deps.sh generates de_DE.UTF-8.

#include <clocale>
#include <string>

class CommaDecimalLocale {
public:
    CommaDecimalLocale() {
        const char* current = std::setlocale(LC_NUMERIC, nullptr);
        previous_ = current ? current : "C";
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE", "fr_FR.UTF-8", "fr_FR.utf8"}) {
            if (std::setlocale(LC_NUMERIC, name) && *std::localeconv()->decimal_point == ',') {
                active_ = true;
                return;
            }
        }
        std::setlocale(LC_NUMERIC, previous_.c_str());
    }
    ~CommaDecimalLocale() { std::setlocale(LC_NUMERIC, previous_.c_str()); }
    CommaDecimalLocale(const CommaDecimalLocale&) = delete;
    CommaDecimalLocale& operator=(const CommaDecimalLocale&) = delete;

    // False when no comma-decimal locale is installed here.
    bool Active() const { return active_; }

private:
    std::string previous_;
    bool active_ = false;
};

// Fails the test when the machine has no comma-decimal locale: a missing locale must not pass as a
// skipped test.
#define REQUIRE_COMMA_DECIMAL_LOCALE(guard)                                                           \
    if (!(guard).Active())                                                                            \
    GTEST_FAIL() << "no comma-decimal locale is installed: run scripts/install-deps.sh (as root) to " \
                    "generate de_DE.UTF-8"
