#pragma once
// How many bytes this process reads from files, pipes and devices (the kernel's count of what read()
// and its kin returned, threads that ended included): a reader that refuses a file unread adds nothing
// to it, whatever the machine's load.

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace filetest {

class BytesReadCounter {
public:
    // Counts from now on.
    BytesReadCounter() {
        ssize_t ownRead = 0;
        start_ = Shown(&ownRead);
        if (start_ >= 0) start_ += ownRead;
    }
    // The kernel keeps the count: without it, Since() says nothing.
    bool Counting() const { return start_ >= 0; }
    // The bytes read since the counter was made, its own reads of the count left out.
    int64_t Since() const {
        ssize_t ownRead = 0;
        return Shown(&ownRead) - start_;
    }

private:
    // The count as the kernel shows it, before the read that shows it; -1 when it is not kept.
    static int64_t Shown(ssize_t* ownRead) {
        const int fd = open("/proc/self/io", O_RDONLY | O_CLOEXEC);
        if (fd < 0) return -1;
        char text[512] = {};
        *ownRead = read(fd, text, sizeof text - 1);
        close(fd);
        const char* at = *ownRead > 0 ? std::strstr(text, "rchar: ") : nullptr;
        return at ? std::strtoll(at + 7, nullptr, 10) : -1;
    }

    int64_t start_ = -1;
};

}  // namespace filetest
