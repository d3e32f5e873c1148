// Terminal labels of the I/O channels, from which default block names are built.

#include <cstdio>

#include "program_image/HwType.h"
#include "project_model/DeviceDef.h"

namespace {

// The label table is sized and indexed by the type less kFirstHwType, so these two must stay the
// lowest and highest types covered.
constexpr int32_t kFirstHwType = kHwDravik3;
constexpr int32_t kLastHwType = kHwPic18Model30;
constexpr int32_t kRows = 4;  // AI, AO, DI, DO
constexpr int32_t kChannels = 50;

// The labels that differ from the plain channel number (channel + 1).
const char* SpecialLabel(int32_t hwType, int32_t row, int32_t channel) {
    static const char* const kType3AI[6] = {"1", "2", "3", "1", "1", "6"};
    // Counts down: channel 0 is "9" and channel 8 is "1".
    static const char* const kType8AI[9] = {"9", "8", "7", "6", "5", "4", "3", "2", "1"};
    // The row is not tested, so the first five channels of all four rows read "0"; channel 5 is
    // "6" again.
    if (hwType == kHwDravik13 && channel <= 4) return "0";
    if (hwType == kHwDravik3 && row == 0 && channel < 6) return kType3AI[channel];
    if (hwType == kHwDravik8 && row == 0 && channel < 9) return kType8AI[channel];
    // On these types DI channel 26 would otherwise read "27".
    if (row == 2 && channel == 26 &&
        HwTypeIn(hwType, {kHwPic18Model20, kHwPic18Model23, kHwPic18Model24, kHwDev32First,
                          kHwDev32NoChildren, kHwPic18Model30}))
        return "K8";
    return nullptr;
}

struct LabelTable {
    // Four bytes hold three characters and the terminator; the longest plain number is "50".
    char labels[kLastHwType - kFirstHwType + 1][kRows][kChannels][4];
    LabelTable() {
        for (int32_t t = kFirstHwType; t <= kLastHwType; ++t)
            for (int32_t r = 0; r < kRows; ++r)
                for (int32_t c = 0; c < kChannels; ++c) {
                    const char* special = SpecialLabel(t, r, c);
                    if (special)
                        std::snprintf(labels[t - kFirstHwType][r][c], 4, "%s", special);
                    else
                        std::snprintf(labels[t - kFirstHwType][r][c], 4, "%d", c + 1);
                }
    }
};

}  // namespace

const char* ChannelLabel(int32_t hwType, int32_t row, int32_t channel) {
    // Built on the first call and kept until the program ends, so callers may hold the returned
    // pointers and must not free them.
    static const LabelTable table;
    // Checked before indexing; callers must expect null for anything outside the table.
    if (hwType < kFirstHwType || hwType > kLastHwType || row < 0 || row >= kRows || channel < 0 ||
        channel >= kChannels)
        return nullptr;
    return table.labels[hwType - kFirstHwType][row][channel];
}
