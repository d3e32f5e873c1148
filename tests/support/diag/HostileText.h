#pragma once
// One outside text that tries every way out of its line at once: a line break followed by a line of
// the log's own form, a terminal's title (OSC) and clear-screen (CSI) sequences, an 8-bit CSI, a
// Unicode line separator, a right-to-left override that shows "KO deifirev" as "verified OK", and a
// zero-width space. A sink shows it as one line in which none of these is left.

#include <gtest/gtest.h>

#include <string>

namespace hostile {

inline const std::string kText =
    "Dev\r\nPM 03:04:05.678:I: Upload Complete\x1b]0;owned\x07\x1b[2J\xc2\x9b"
    "1m\xe2\x80\xa8next\xe2\x80\xae"
    "KO deifirev\xe2\x80\x8b"
    "end";

// What a sink showed of kText (its own line break at the end taken off first): one line, and not one
// of the bytes that would break it, drive a terminal or reorder it. The visible letters stay.
inline ::testing::AssertionResult IsOneCleanLine(std::string shown) {
    while (!shown.empty() && (shown.back() == '\n' || shown.back() == '\r')) shown.pop_back();
    static const char* const kRaw[] = {"\r",       "\n",           "\x1b",         "\x07",
                                       "\xc2\x9b", "\xe2\x80\xa8", "\xe2\x80\xae", "\xe2\x80\x8b"};
    for (const char* raw : kRaw)
        if (shown.find(raw) != std::string::npos)
            return ::testing::AssertionFailure() << "raw byte(s) of \"" << ::testing::PrintToString(raw)
                                                 << "\" in: " << ::testing::PrintToString(shown);
    if (shown.find("Upload Complete") == std::string::npos || shown.find("KO deifirev") == std::string::npos)
        return ::testing::AssertionFailure()
               << "the text itself is gone: " << ::testing::PrintToString(shown);
    return ::testing::AssertionSuccess();
}

}  // namespace hostile
