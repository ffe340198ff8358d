// regularFile - opening a regular file and nothing else
#include "files/regularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace vexfold {

// Opens without waiting (for a FIFO's other end), then refuses anything but a
// regular file and makes the descriptor blocking again.
int openRegularFile(int directory, const char* name, int flags) {
    int fd = ::openat(directory, name, flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno == ENXIO)  // a FIFO that nobody reads
            errno = EPERM;
        return -1;
    }
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || ::fcntl(fd, F_SETFL, flags & O_APPEND) != 0) {
        ::close(fd);
        errno = EPERM;
        return -1;
    }
    return fd;
}

std::size_t readAt(int fd, char* buffer, std::size_t size, off_t offset) {
    std::size_t done = 0;
    while (done < size) {
        ssize_t got = ::pread(fd, buffer + done, size - done, offset + static_cast<off_t>(done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

// Both files a block at a time, from their first byte.
bool sameBytes(int fd, int other) {
    constexpr std::size_t block = 64 * 1024;
    std::vector<char> ours(block), theirs(block);
    for (off_t offset = 0;; offset += static_cast<off_t>(block)) {
        std::size_t got = readAt(fd, ours.data(), block, offset);
        if (readAt(other, theirs.data(), block, offset) != got || std::memcmp(ours.data(), theirs.data(), got) != 0)
            return false;
        if (got < block)
            return true;
    }
}

DIR* openListing(int directory) {
    int own = ::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (own < 0)
        return nullptr;
    DIR* listing = ::fdopendir(own);
    if (listing == nullptr) {
        int error = errno;
        ::close(own);
        errno = error;
    }
    return listing;
}

}  // namespace vexfold
