#include "network_controller/esp32/Dev32RequestTimes.h"

#include <algorithm>

uint64_t RequestTimes::Next(uint64_t nowFileTime) {
    if (current_ != 0) {
        earlier_[next_] = current_;
        next_ = (next_ + 1) % earlier_.size();
    }
    current_ = std::max(nowFileTime, current_ + 1);
    return current_;
}

bool RequestTimes::MayAnswer(uint64_t time) {
    if (current_ != 0 && time == current_) {
        echoes_ = true;
        return true;
    }
    // A word of an earlier request shows that the peer echoes, and that this reply is old.
    if (IsEarlier(time)) echoes_ = true;
    return !echoes_;
}

bool RequestTimes::IsEarlier(uint64_t time) const {
    if (time == 0 || time == current_) return false;
    return std::find(earlier_.begin(), earlier_.end(), time) != earlier_.end();
}
