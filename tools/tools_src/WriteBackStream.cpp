/*
 * Collects writes in a window whose first byte belongs at target position start_. The rule cursor_
 * <= filled_ <= window_ holds between calls. Nearby seeks only move cursor_, while reads, size
 * queries and distant seeks flush first, so the target stands at the logical position. A failed
 * transfer sets failed_, after which writes and seeks are refused.
 */
#include "tools/tools_src/WriteBackStream.h"

#include <algorithm>
#include <cstring>

WriteBackStream::WriteBackStream(bStream* target, size_t window)
    : target_(target),
      window_(std::max<size_t>(window, 1)),
      buffer_(new uint8_t[window_]),  // left uninitialised: only written bytes are ever handed over
      start_(target ? target->Tell() : 0) {}

WriteBackStream::~WriteBackStream() {
    Flush();
}

bool WriteBackStream::Flush() {
    if (failed_ || !target_) return false;
    // The target stands at start_ while bytes are buffered.
    size_t done = 0;
    while (done < filled_) {
        const auto n = static_cast<uint32_t>(std::min<size_t>(filled_ - done, uint32_t{1} << 30));
        if (target_->Write(buffer_.get() + done, n) != n) {
            failed_ = true;
            return false;
        }
        done += n;
    }
    // Writing left the target at start_ + filled_. With start_ 100, filled_ 50 and cursor_ 10 it
    // must go back to 110.
    if (cursor_ != filled_ && !target_->Seek(start_ + cursor_)) {
        failed_ = true;
        return false;
    }
    start_ += cursor_;
    cursor_ = 0;
    filled_ = 0;
    return true;
}

uint32_t WriteBackStream::Write(const void* src, uint32_t n) {
    if (failed_ || !target_ || n == 0) return 0;
    if (cursor_ + n > window_ && !Flush()) return 0;
    // The buffer is empty here, because the check above has flushed it.
    if (n > window_) {
        const uint32_t written = target_->Write(src, n);
        start_ += written;
        if (written != n) failed_ = true;
        return written;
    }
    std::memcpy(buffer_.get() + cursor_, src, n);
    cursor_ += n;
    // A patch inside the buffer must not shorten it.
    filled_ = std::max(filled_, cursor_);
    return n;
}

bool WriteBackStream::Seek(uint64_t pos) {
    if (failed_ || !target_) return false;
    // The end itself counts as inside, so seeking back after a patch costs no flush.
    if (pos >= start_ && pos - start_ <= filled_) {
        cursor_ = static_cast<size_t>(pos - start_);
        return true;
    }
    if (!Flush()) return false;
    if (!target_->Seek(pos)) {
        failed_ = true;  // where the target stands is no longer known
        return false;
    }
    start_ = pos;
    return true;
}

uint32_t WriteBackStream::Peek(void* dst, uint32_t n) {
    return Flush() ? target_->Peek(dst, n) : 0;
}

uint32_t WriteBackStream::Read(void* dst, uint32_t n) {
    if (!Flush()) return 0;
    const uint32_t got = target_->Read(dst, n);
    start_ += got;
    return got;
}

uint64_t WriteBackStream::Size() {
    return Flush() ? target_->Size() : 0;
}
