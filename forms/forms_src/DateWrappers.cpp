// Date and time pickers and month calendars: values travel as 64-bit FILETIMEs of the local time.

#include "forms/forms_src/FileTimeConvert.h"
#include "forms/forms_src/Form.h"
#include "forms/forms_src/Wrappers.h"
#include "forms/window/WinDefs.h"

namespace {

bool SameDate(const win::SystemTime& a, const win::SystemTime& b) {
    return a.year == b.year && a.month == b.month && a.day == b.day;
}

// Milliseconds are left out, so a stored time that carries them still equals the same second shown
// by the picker.
bool SameDateTime(const win::SystemTime& a, const win::SystemTime& b) {
    return SameDate(a, b) && a.hour == b.hour && a.minute == b.minute && a.second == b.second;
}

}  // namespace

FrmDateTimeType::FrmDateTimeType(Formintl* form, win::ControlWindow* window, uint32_t id, const ItemDef* def)
    : FrmItemType(form, window, id, def), time_(LocalTimeNow()) {}

intptr_t FrmDateTimeType::OnNotify(int32_t code) {
    if (code != win::DTN_DATETIMECHANGE) return 0;
    win::SystemTime shown = window_->GetDateTime();
    // Stops repeated notifications for one value; Windows pickers can send more than one for a
    // single change. It also stops an echo of a time that SetInt64 has just stored.
    if (SameDateTime(shown, time_)) return 0;
    // Stored before the conversion, so a time that can't be converted is remembered but not
    // reported to the form.
    time_ = shown;
    int64_t fileTime = 0;
    if (!PickerTimeToFileTime(time_, &fileTime)) return 0;
    Int64Value value(fileTime);
    OwnerForm()->ItemChange(id_, value, 0);
    return 0;
}

void FrmDateTimeType::SetText(const char* format, int32_t) {
    // A null or empty format leaves the current one in place.
    if (format && *format) window_->SetFormat(format);
}

void FrmDateTimeType::SetInt64(int64_t fileTime, int32_t) {
    // A value out of range changes neither time_ nor the window, since the conversion writes its
    // result only on success.
    if (!FileTimeToPickerTime(fileTime, &time_)) return;
    window_->SetDateTime(time_);
}

FrmCalType::FrmCalType(Formintl* form, win::ControlWindow* window, uint32_t id, const ItemDef* def)
    : FrmItemType(form, window, id, def), time_(LocalTimeNow()) {}

intptr_t FrmCalType::OnNotify(int32_t code) {
    if (code != win::MCN_SELECT) return 0;
    win::SystemTime picked = window_->GetDateTime();
    if (SameDate(picked, time_)) return 0;  // the same date picked again
    time_ = picked;
    // The form gets midnight of the picked day, whatever time the calendar returned.
    time_.hour = time_.minute = time_.second = time_.milliseconds = 0;
    int64_t fileTime = 0;
    if (!PickerTimeToFileTime(time_, &fileTime)) return 0;
    Int64Value value(fileTime);
    OwnerForm()->ItemChange(id_, value, 0);
    return 0;
}

void FrmCalType::SetInt64(int64_t fileTime, int32_t) {
    // time_ keeps the time of day given here, but OnNotify compares dates only, so picking this
    // same day again reports nothing.
    if (!FileTimeToPickerTime(fileTime, &time_)) return;
    window_->SetDateTime(time_);
}
