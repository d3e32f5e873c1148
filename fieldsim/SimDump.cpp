#include "fieldsim/SimDump.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tools/tools_src/FileUtils.h"

namespace fieldsim {

std::string ReceivedImageFileName(const ReceivedImage& image) {
    char name[32];
    std::snprintf(name, sizeof name, "%s-%03d.bin", image.kind == ReceivedImage::kFlash ? "flash" : "program",
                  image.address);
    return name;
}

bool WriteReceivedImage(const std::string& folder, const ReceivedImage& image, std::string* error) {
    const std::string path = folder + "/" + ReceivedImageFileName(image);
    // A folder of another user (or one below it, or their link on the way) holds what they choose.
    if (const char* refused = WriteRefusal(path.c_str(), nullptr)) {
        *error = "not writing '" + path + "': it " + refused + "; give --dump-programs a folder of your own";
        return false;
    }
    // A fresh name that nobody else can have made: the folder may be one that other users can write,
    // where a fixed name could be a link that chooses where the bytes go. The rename replaces a link
    // under the final name, never the file it points at.
    std::string temporary = path + ".partXXXXXX";
    const int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        *error = "cannot write in '" + folder + "': " + std::strerror(errno);
        return false;
    }
    size_t done = 0;
    while (done < image.bytes.size()) {
        const ssize_t n = write(fd, image.bytes.data() + done, image.bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    const int writeErrno = errno;
    if (close(fd) != 0 || done != image.bytes.size()) {
        *error = "cannot write '" + temporary +
                 "': " + std::strerror(done != image.bytes.size() ? writeErrno : errno);
        unlink(temporary.c_str());
        return false;
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        *error = "cannot replace '" + path + "': " + std::strerror(errno);
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace fieldsim
