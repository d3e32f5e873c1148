/*
 * Turns dates and times into text. FormatDateTime interprets a picture string and refuses invalid
 * dates; DateTimeText and the FileTime functions pick pictures for it, the latter after converting
 * UTC to local time, while TimeOfDayText formats its fields directly. Results held in a function's
 * thread_local buffer last until the same thread calls that function again. NewUniqueTimeId stands
 * apart and derives ids from the clock's seconds.
 */
#include "tools/tools_src/DateTimeText.h"

#include <atomic>
#include <cstring>
#include <string>

#include "tools/tools_src/TextBasics.h"

namespace {

const char* const kDayNames[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                 "Thursday", "Friday", "Saturday"};
const char* const kMonthNames[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};

bool IsValid(const SYSTEMTIME& t) {
    uint64_t ignored;
    return SystemTimeToFileTime(&t, &ignored);
}

// The weekday of a valid date, whatever its wDayOfWeek says.
int DayOfWeek(const SYSTEMTIME& t) {
    // The round trip through file time works out the weekday from the date itself.
    uint64_t ft = 0;
    SystemTimeToFileTime(&t, &ft);
    SYSTEMTIME full;
    FileTimeToSystemTime(ft, &full);
    return full.wDayOfWeek;
}

// The width is a minimum filled with zeros: 7 at width 2 gives 07, and 12 at width 1 stays 12.
void AppendNumber(std::string* out, unsigned value, int width) {
    char digits[16];
    FormatText(digits, sizeof digits, "%0*u", width, value);
    *out += digits;
}

bool LocalSystemTime(uint64_t utc, SYSTEMTIME* out) {
    return FileTimeToSystemTime(UtcFileTimeToLocal(utc), out);
}

}  // namespace

bool FormatDateTime(char* out, size_t outSize, const char* picture, const SYSTEMTIME& t) {
    if (!out || outSize == 0) return false;
    // Cleared first, so a refused date or a null picture leaves an empty string.
    out[0] = 0;
    if (!IsValid(t) || !picture) return false;
    std::string text;
    for (const char* p = picture; *p;) {
        const char c = *p;
        // Quoted text is copied without its quotes and its letters are not read as fields. If the
        // closing quote is missing, the rest of the picture counts as quoted, and p stops on the
        // terminator instead of stepping past it.
        if (c == '\'') {
            const char* end = std::strchr(p + 1, '\'');
            if (!end) end = p + std::strlen(p);
            text.append(p + 1, end);
            p = *end ? end + 1 : end;
            continue;
        }
        // A run of one letter is one field, and its length selects the form: for 5 March 2024, d
        // gives 5, dd gives 05, ddd gives Tue and dddd gives Tuesday.
        int run = 1;
        while (p[run] == c) ++run;
        // Hours 0 and 12 both show as 12, and 13 shows as 1.
        const unsigned hour12 = t.wHour % 12 == 0 ? 12 : t.wHour % 12;
        switch (c) {
            case 'd':
                if (run >= 4) {
                    text += kDayNames[DayOfWeek(t)];
                } else if (run == 3) {
                    text.append(kDayNames[DayOfWeek(t)], 3);
                } else {
                    AppendNumber(&text, t.wDay, run);
                }
                break;
            case 'M':
                if (run >= 4) {
                    // The index stays within the table because IsValid has already refused months
                    // outside 1 to 12.
                    text += kMonthNames[t.wMonth - 1];
                } else if (run == 3) {
                    text.append(kMonthNames[t.wMonth - 1], 3);
                } else {
                    AppendNumber(&text, t.wMonth, run);
                }
                break;
            case 'y':
                // For 2005, y gives 5, yy gives 05, and three or more letters give 2005.
                if (run >= 3) {
                    AppendNumber(&text, t.wYear, 4);
                } else {
                    AppendNumber(&text, t.wYear % 100, run);
                }
                break;
            case 'h':
                AppendNumber(&text, hour12, run >= 2 ? 2 : 1);
                break;
            case 'H':
                AppendNumber(&text, t.wHour, run >= 2 ? 2 : 1);
                break;
            case 'm':
                AppendNumber(&text, t.wMinute, run >= 2 ? 2 : 1);
                break;
            case 's':
                AppendNumber(&text, t.wSecond, run >= 2 ? 2 : 1);
                break;
            case 't':
                // A single t appends only the first letter, A or P.
                text.append(t.wHour < 12 ? "AM" : "PM", run >= 2 ? 2 : 1);
                break;
            default:
                text.append(p, static_cast<size_t>(run));
                break;
        }
        p += run;
    }
    CopyText(out, outSize, text.c_str());
    return true;
}

const char* DateTimeText(int style, const SYSTEMTIME* t) {
    thread_local char buffer[256];
    SYSTEMTIME now;
    if (!t) {
        GetLocalTimeNow(&now);
        t = &now;
    }
    const char* datePicture = "d'-'MMM'-'yy";
    const char* timePicture = nullptr;
    // For 5 March 2024 at 15:04:05, style 1 gives "Tuesday, 5-March-2024", 2 gives "5Mar2024", 3
    // gives "5-Mar-24 03:04:05 PM", 4 joins the long date to that time, and 5 gives
    // "5Mar2024_030405". Other values keep the short date alone.
    switch (style) {
        case 1:
            datePicture = "dddd',' d'-'MMMM'-'yyyy";
            break;
        case 2:
            datePicture = "dMMMyyyy";
            break;
        case 3:
            timePicture = " hh':'mm':'ss tt";
            break;
        case 4:
            datePicture = "dddd',' d'-'MMMM'-'yyyy";
            timePicture = " hh':'mm':'ss tt";
            break;
        case 5:
            datePicture = "dMMMyyyy";
            timePicture = "'_'hhmmss";
            break;
        default:
            break;
    }
    char date[256];
    char time[256] = "";
    if (!FormatDateTime(date, sizeof date, datePicture, *t)) CopyText(date, "**Date Error**");
    if (timePicture && !FormatDateTime(time, sizeof time, timePicture, *t)) CopyText(time, "**time Error**");
    FormatText(buffer, sizeof buffer, "%s%s", date, time);
    return buffer;
}

const char* TimeOfDayText(const SYSTEMTIME& t) {
    thread_local char buffer[64];
    // Milliseconds become the fraction, so 5 s and 70 ms print as 05.070.
    const double seconds = t.wSecond + t.wMilliseconds / 1000.0;
    // Unlike the h pictures, this shows noon and midnight as hour 00, told apart by the leading AM
    // or PM.
    FormatText(buffer, sizeof buffer, "%s %02d:%02d:%06.3f", t.wHour < 12 ? "AM" : "PM", t.wHour % 12,
               t.wMinute, seconds);
    return buffer;
}

const char* TimeOfDayText() {
    SYSTEMTIME now;
    GetLocalTimeNow(&now);
    return TimeOfDayText(now);
}

const char* FileTimeText(const FILETIME* t, char* out, size_t outSize) {
    // A null pointer and a zero time both count as no time and give the dashes.
    const uint64_t value = t ? FileTimeToU64(*t) : 0;
    if (value == 0) {
        CopyText(out, outSize, " ---- ");
        return out;
    }
    SYSTEMTIME local;
    char date[128], time[64];
    // On failure the result is a literal, not out, so callers must use the returned pointer.
    if (!LocalSystemTime(value, &local) || !FormatDateTime(date, sizeof date, "dddd, MMMM d, yyyy", local))
        return " ** err ** ";
    // The result needs no check, since the same date has just passed validation.
    FormatDateTime(time, sizeof time, "h:mm:ss tt", local);
    FormatText(out, outSize, "%s, %s", date, time);
    return out;
}

const char* FileTimeText(uint64_t t) {
    thread_local char buffer[256];
    const FILETIME ft = FileTimeFromU64(t);
    return FileTimeText(&ft, buffer, sizeof buffer);
}

const char* FileTimeDateText(uint64_t t) {
    thread_local char buffer[256];
    SYSTEMTIME local;
    if (!LocalSystemTime(t, &local) || !FormatDateTime(buffer, sizeof buffer, "M/d/yyyy", local))
        return "time err";
    return buffer;
}

const char* FileTimeTimeText(uint64_t t) {
    thread_local char buffer[256];
    SYSTEMTIME local;
    if (!LocalSystemTime(t, &local) || !FormatDateTime(buffer, sizeof buffer, "h:mm:ss tt", local))
        return "time err";
    return buffer;
}

uint32_t NewUniqueTimeId() {
    static std::atomic<uint32_t> last{0};
    const auto now = static_cast<uint32_t>(NowFileTimeUtc() / kFileTimeUnitsPerSecond);
    uint32_t previous = last.load();
    uint32_t next;
    // A failed exchange reloads previous, so next is worked out afresh. Two calls in second 100
    // get 100 and 101, and a call in second 101 then gets 102; a clock set back also continues
    // from the last id.
    do {
        next = now > previous ? now : previous + 1;
    } while (!last.compare_exchange_weak(previous, next));
    return next;
}
