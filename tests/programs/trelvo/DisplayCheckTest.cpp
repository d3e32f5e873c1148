// trelvo refuses to start only where no display server can be reached by the platform Qt would take:
// the offscreen platform the tests use, and a Wayland session, still start.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "programs/trelvo/DisplayCheck.h"

namespace {

// Sets (or, for null, removes) an environment variable for the scope, and puts it back after.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        const char* before = std::getenv(name);
        had_ = before != nullptr;
        if (had_) before_ = before;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv() {
        if (had_)
            setenv(name_, before_.c_str(), 1);
        else
            unsetenv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    bool had_ = false;
    std::string before_;
};

TEST(DisplayCheck, RefusesOnlyWhereThePlatformHasNoDisplayToReach) {
    struct Case {
        const char* platform;  // QT_QPA_PLATFORM; null: not set
        const char* display;
        const char* wayland;
        const char* refusal;  // a part of the reason; null: a display to try
    } const cases[] = {
        {nullptr, nullptr, nullptr, "neither DISPLAY nor WAYLAND_DISPLAY is set"},
        {nullptr, "", "", "neither DISPLAY nor WAYLAND_DISPLAY is set"},
        {"xcb", nullptr, nullptr, "QT_QPA_PLATFORM=xcb needs an X display"},
        {"xcb", nullptr, "wayland-0", "QT_QPA_PLATFORM=xcb needs an X display"},
        {"xcb:someoption", nullptr, nullptr, "QT_QPA_PLATFORM=xcb needs an X display"},
        {nullptr, ":0", nullptr, nullptr},
        {"xcb", "localhost:10.0", nullptr, nullptr},
        {nullptr, nullptr, "wayland-0", nullptr},
        {"", nullptr, "wayland-0", nullptr},
        {"offscreen", nullptr, nullptr, nullptr},
        {"wayland", nullptr, nullptr, nullptr},
        {"vnc", nullptr, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("QT_QPA_PLATFORM=") + (c.platform ? c.platform : "(unset)") +
                     " DISPLAY=" + (c.display ? c.display : "(unset)") +
                     " WAYLAND_DISPLAY=" + (c.wayland ? c.wayland : "(unset)"));
        ScopedEnv platform("QT_QPA_PLATFORM", c.platform);
        ScopedEnv display("DISPLAY", c.display);
        ScopedEnv wayland("WAYLAND_DISPLAY", c.wayland);
        const std::string missing = MissingDisplay();
        if (c.refusal) {
            EXPECT_NE(missing.find(c.refusal), std::string::npos) << missing;
            EXPECT_EQ(missing.find('\n'), std::string::npos) << "one line";
        } else {
            EXPECT_EQ(missing, "");
        }
    }
}

}  // namespace
