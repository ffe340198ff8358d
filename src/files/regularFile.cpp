// regularFile - opening a regular file and nothing else
#include "files/regularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || ::fcntl(fd, F_SETFL, 0) != 0) {
        ::close(fd);
        errno = EPERM;
        return -1;
    }
    return fd;
}

}  // namespace vexfold
