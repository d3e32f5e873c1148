#pragma once
// Joining the cloud's long history of a device with the controller's own recent history: the cloud
// history up to where the controller's begins, then the controller's.

#include "history/HistData.h"
#include "tools/tools_src/Blob.h"

enum class HistJoin {
    kJoined,        // both histories in one blob
    kOneSide,       // one side was missing or empty: the other is returned unchanged
    kCloudLeftOut,  // the two could not be joined: the controller's history alone
    kNothing,       // neither side had a blob: the empty history blob
    // One side's blob does not read as a history: the other side alone when it has data, else the
    // damaged blob itself, so that whoever reads it is told of the damage too.
    kCloudDamaged,
    kControllerDamaged,
};

// What a join gave, in words for the person who asked.
const char* HistJoinText(HistJoin join);

// Takes over both blobs (either may be null) and returns one history blob, never null: one of the
// two unchanged, or a new one; every blob not returned is deleted. Histories that cannot be joined
// (another device, or a controller history that reaches no further) give the controller's blob
// unchanged rather than nothing; a damaged blob is never taken for an empty one. `join` (may be null)
// tells which of these happened.
Blob* CombineHistDataBlobs(Blob* cloudHist, Blob* controllerHist, HistJoin* join = nullptr);

// The two histories joined as views, or null when they cannot be joined. The caller owns the
// result and keeps both arguments alive while it uses it.
HistData* CombineHistData(HistData* older, HistData* newer);
