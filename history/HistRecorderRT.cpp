#include "history/HistRecorderRT.h"

RefHolder<HistRecorderRT>& ProcessHistRecorder() {
    static RefHolder<HistRecorderRT> holder;
    return holder;
}
