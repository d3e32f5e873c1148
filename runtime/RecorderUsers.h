#pragma once
// The history recorder is one for the process; every local controller that wants it running is one
// of its users. The recorder is switched off only when its last user lets go, so stopping or
// reconfiguring one controller never stops the recording of another.

#include <cstdint>

// Starts (or restarts with the period) the process recorder for `user`. False when there is no
// recorder or it did not start; the user is then not counted.
bool RecorderStartFor(const void* user, uint32_t periodSeconds, uint8_t flag);
// Drops `user`; the recorder stops when no user is left.
void RecorderStopFor(const void* user);
// Whether the process recorder records now (it may have stopped on its own).
bool RecorderRunning();
// Users counted now (tests).
int32_t RecorderUserCount();
