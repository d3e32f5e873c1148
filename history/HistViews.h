#pragma once
// The views that answer a history request without copying records: which decimation level is
// read, which points are shown, which part of the time axis, and how many records make one. Each
// factory returns a new history the caller owns, or a new EmptyHistData when the source has no data.
// `holder` keeps the source alive when it is not empty.

#include <cstdint>
#include <vector>

#include "history/HistDataAccessor.h"

// Per segment the highest level whose interval is at most twice `intervalSeconds`, else level 0.
HistData* MakeHistDataLevel(LeveledHistData* source, int32_t intervalSeconds, RefHolder<HistData> holder);
// The source points at `indexes`, in that order. An index outside the source, or one that names a
// point already shown, is left out, so that names and values stay aligned.
HistData* MakeHistDataPoints(HistData* source, const std::vector<int32_t>& indexes,
                             RefHolder<HistData> holder);
// The records inside `window` (both ends included).
HistData* MakeHistDataTime(HistData* source, const HistTimeSpan& window, RefHolder<HistData> holder);
// Per segment, ceil(intervalSeconds / segment interval) records averaged into one.
HistData* MakeHistDataDT(HistData* source, int32_t intervalSeconds, RefHolder<HistData> holder);
