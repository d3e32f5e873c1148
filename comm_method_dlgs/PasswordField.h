#pragma once
// The password edits of the child dialogs. The settings file keeps a password in its protected form
// in a 255-character field; the protected form grows with the password, so a longer password could
// only be cut or dropped there: it is refused when the user enters it.

#include <cstddef>
#include <cstdint>

class Form;

// The longest password whose protected form fits the settings file's field.
inline constexpr size_t kMaxStoredPasswordLength = 158;

// True when `entered` can be kept. Otherwise the user is told why in an error dialog over `form`, the
// edit `id` shows `kept` again, and the result is false.
bool AcceptPassword(Form* form, uint32_t id, const char* entered, const char* kept);
