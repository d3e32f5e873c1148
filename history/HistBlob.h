#pragma once
// The history blob: one self-contained block of bytes that carries the history of one device.
// Version 102 is written and read, version 100 only read. Every count and offset of a blob from
// elsewhere is checked in 64-bit arithmetic before use; a blob that leaves its bounds anywhere is
// refused whole and reads as an EmptyHistData.

#include <cstdint>

#include "history/HistData.h"
#include "tools/tools_src/Blob.h"

inline constexpr uint32_t kHistBlobMagic1 = 0xE3C2FA93u;
inline constexpr uint32_t kHistBlobMagic2 = 0x1CE92682u;
inline constexpr uint32_t kHistBlobVersion = 102;
inline constexpr uint32_t kHistBlobVersion100 = 100;
inline constexpr uint32_t kHistBlobHeaderSize = 172;
inline constexpr uint32_t kEmptyHistBlobSize = 176;

// A new blob of the history (the caller owns it): the empty blob (176 bytes, flag 0) when the
// history has no points, no segments or no record in segment 0, or when it would not fit in a blob.
Blob* WriteHistDataBlob(HistData* history);
// The size WriteHistDataBlob gives a history that has data.
uint64_t HistDataBlobSize(HistData* history);
// Writes the history into `target`, which must hold HistDataBlobSize bytes; false when it does not.
bool FillHistDataBlob(BlobImpl* target, HistData* history);

// True for a whole version-102 or version-100 blob with data whose every offset stays inside it.
bool CheckHistDataBlob(const Blob* blob);
// True for the empty blob as the writer makes it (176 bytes, flag 0, no points, segments or point
// definitions): a history without records, which the check above does not pass but which is sound.
bool IsEmptyHistDataBlob(const Blob* blob);
// True for a blob that holds bytes but is neither a whole history nor the empty blob: it is damaged,
// not empty, though ReadHistDataBlob reads it as an EmptyHistData. Every reader says so.
bool IsDamagedHistDataBlob(const Blob* blob);
// A new history (the caller owns it) that reads the blob in place, or an EmptyHistData when the blob
// is missing, empty or fails the check. The caller keeps the blob alive while it uses the history.
HistData* ReadHistDataBlob(const Blob* blob);
