#pragma once
// What the program mended or refused among the files and folders it keeps for itself (its
// settings, the user's key, the registry store, caches, the daily log) and what it does instead.
// Every such notice passes here, once in the process, and reaches each place a user looks: the
// program's messages (its daily log, and standard error) as a warning, or standard error while no
// message manager is installed, in the same form ("PROGRAM: warning: Files: TEXT"); and it is kept for the
// window, which takes it into its log pane, so that a notice is not lost where the daily log cannot be
// written.

#include <string>
#include <vector>

// Tells `text` (one line) once in the process. `toDailyLog` is false for what the daily log says of
// itself: it goes to standard error and to the window only.
void TellOwnFileNotice(const std::string& text, bool toDailyLog = true);
// The notices told and not yet taken, oldest first; a window shows them in its log pane.
std::vector<std::string> TakeOwnFileNotices();
