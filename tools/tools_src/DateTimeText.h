#pragma once
// Date and time texts. The texts use English day and month names and the US pictures (long date
// "dddd, MMMM d, yyyy", short date "M/d/yyyy", time "h:mm:ss tt"). Functions that return a text
// without taking a buffer return a buffer of the calling thread, valid until its next call of the
// same function; copy the text to keep it.

#include <cstddef>
#include <cstdint>

#include "tools/tools_src/FileTime.h"

// Formats `t` with a picture: d dd ddd dddd (day, weekday names), M MM MMM MMMM (month), y yy yyyy,
// h hh (12-hour), H HH, m mm, s ss, t tt (A/AM or P/PM), text in single quotes as it stands, any
// other character as it stands. False when `t` is not a valid date and time.
bool FormatDateTime(char* out, size_t outSize, const char* picture, const SYSTEMTIME& t);

// The date and time in one of the styles 1..5 (others: "d'-'MMM'-'yy"); `t` null means the local
// time now. "**Date Error**" or "**time Error**" stand in for a part that cannot be formatted.
const char* DateTimeText(int style, const SYSTEMTIME* t);

// "AM 09:05:03.250" / "PM 00:30:05.250": the hour modulo 12, seconds with milliseconds.
const char* TimeOfDayText();
const char* TimeOfDayText(const SYSTEMTIME& localTime);

// " ---- " for a zero time; otherwise the local long date, ", " and the local time of a UTC
// FILETIME; " ** err ** " (out untouched) when it cannot be formatted.
const char* FileTimeText(const FILETIME* t, char* out, size_t outSize);
const char* FileTimeText(uint64_t t);

// The local short date, respectively time, of a UTC FILETIME; "time err" when it cannot be formatted.
const char* FileTimeDateText(uint64_t t);
const char* FileTimeTimeText(uint64_t t);

// UTC seconds since 1601 (low 32 bits), raised above the last id this process handed out, so ids
// always increase. Safe from any thread.
uint32_t NewUniqueTimeId();
