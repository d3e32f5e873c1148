#pragma once
// The older page record of project files 5002 to 5505, converted into a page of the current kinds,
// and the history level table from which a converted graph takes its time span.

#include <cstdint>

class PageDef;
class PageDefParent;
class pStreamR;

struct HistoryLevel {
    int32_t count;
    int32_t step;
    int32_t unit;  // 0 second, 1 minute, 2 hour, 3 day
};
constexpr int32_t kHistoryLevelCount = 28;
extern const HistoryLevel kHistoryLevels[kHistoryLevelCount];
// count x step x unit seconds; levels outside the table give the span of level 14.
double HistoryLevelSpan(int32_t level);
// The level for graphs whose curve list carries none.
int32_t PickHistoryLevel();

// Reads one older page record at the cursor into a new page (the caller owns it).
PageDef* ReadLegacyPage(PageDefParent* parent, pStreamR* cursor);
