#pragma once
// Secrets kept in the settings file are protected for the user who stored them: encrypted with a
// key of that user's own (a random key in the user's configuration folder, readable by the user
// only), so that the file itself never holds a password in the clear.

#include <cstddef>
#include <string>

// The protected form of `plain`: "pw1:" and the base64 of nonce, tag and cipher text. False (and
// `out` empty, and `why` said when given) when the user's key cannot be read or made.
bool ProtectText(const char* plain, std::string* out, std::string* why = nullptr);
// The plain text of a protected form; a text that is not in that form is taken as it reads (a plain
// password from an older file). A protected form that this user's key cannot open (another user's, or
// damaged) is no password at all, with `unopened` set: taken as plain it would be protected again
// on the next save and come back as garbage for everyone.
std::string UnprotectText(const char* stored, bool* unopened = nullptr);
// True for the `size` bytes of a stored text (its terminator and what follows it included) that are the
// protected form with one byte of its "pw1:" mark changed, also into a terminator: the rest still reads
// as a sealed text. Such a text is a damaged password, not a plain one to be protected again.
bool IsDamagedProtectedText(const char* bytes, size_t size);
// The mark that begins the protected form.
inline constexpr char kProtectedTextMark[] = "pw1:";
// Why this user's key cannot be had (another user's key or folder, root's key left by a run with sudo,
// no folder for it), already told where the owner rule of the program's own files tells it; "" when it
// can (it is made when missing).
std::string UserKeyProblem();
// The folder that holds the user's key: $XDG_CONFIG_HOME/trelvo, else $HOME/.config/trelvo.
std::string UserKeyFolder();
