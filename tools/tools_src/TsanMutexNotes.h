#pragma once
// Notes that tell ThreadSanitizer about a lock it cannot see, one built from a mutex and a condition
// of its own (such as the multi-reader lock): what happens between the notes of a take is hidden from
// it, and the lock counts as taken where the take ends. Other builds compile them to nothing.

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

// A lock that may be taken again by its holder, for reading and for writing.
inline void TsanMutexCreate(void* lock) {
#if defined(__SANITIZE_THREAD__)
    __tsan_mutex_create(lock,
                        __tsan_mutex_write_reentrant | __tsan_mutex_read_reentrant | __tsan_mutex_not_static);
#else
    (void)lock;
#endif
}

inline void TsanMutexDestroy(void* lock) {
#if defined(__SANITIZE_THREAD__)
    __tsan_mutex_destroy(lock, __tsan_mutex_not_static);
#else
    (void)lock;
#endif
}

// Brackets one take: the note that it begins now, and when the object ends, that it ended; a take
// that `Counts(false)` was given ends as a failed attempt (a read that is part of the thread's own
// write). Declare it before the guard of the internal mutex, so that it ends after that guard.
class TsanTakeNote {
public:
    TsanTakeNote(void* lock, bool read) : lock_(lock), flags_(0) {
#if defined(__SANITIZE_THREAD__)
        flags_ = read ? (__tsan_mutex_read_lock | __tsan_mutex_try_lock) : 0u;
        __tsan_mutex_pre_lock(lock_, flags_);
#else
        (void)read;
#endif
    }
    ~TsanTakeNote() {
#if defined(__SANITIZE_THREAD__)
        __tsan_mutex_post_lock(lock_, counts_ ? flags_ : (flags_ | __tsan_mutex_try_lock_failed), 0);
#endif
    }
    TsanTakeNote(const TsanTakeNote&) = delete;
    TsanTakeNote& operator=(const TsanTakeNote&) = delete;

    void Counts(bool counts) {
        counts_ = counts;
    }

private:
    // Read only under ThreadSanitizer.
    [[maybe_unused]] void* lock_;
    [[maybe_unused]] unsigned flags_;
    [[maybe_unused]] bool counts_ = true;
};

// Brackets one release of a take that counted (`told`): the note that it begins comes before the
// lock is free to others, the note that it ended when the object ends.
class TsanReleaseNote {
public:
    TsanReleaseNote(void* lock, bool read, bool told) : lock_(lock), flags_(0), told_(told) {
#if defined(__SANITIZE_THREAD__)
        flags_ = read ? __tsan_mutex_read_lock : 0u;
        if (told_) __tsan_mutex_pre_unlock(lock_, flags_);
#else
        (void)read;
#endif
    }
    ~TsanReleaseNote() {
#if defined(__SANITIZE_THREAD__)
        if (told_) __tsan_mutex_post_unlock(lock_, flags_);
#endif
    }
    TsanReleaseNote(const TsanReleaseNote&) = delete;
    TsanReleaseNote& operator=(const TsanReleaseNote&) = delete;

private:
    // Read only under ThreadSanitizer.
    [[maybe_unused]] void* lock_;
    [[maybe_unused]] unsigned flags_;
    [[maybe_unused]] bool told_;
};
