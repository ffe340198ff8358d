// spoolFile - unnamed scratch files for bodies that are read again once complete
#include "files/spoolFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace vexfold {

std::FILE* openSpool() {
    // An unnamed file in the current directory, readable only by this user; it vanishes when
    // closed.
    int fd = ::open(".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0)
        return std::tmpfile();
    std::FILE* spool = ::fdopen(fd, "w+b");
    if (spool == nullptr) {
        // Saved so that close cannot overwrite the error from fdopen that the caller reads.
        int error = errno;
        ::close(fd);
        errno = error;
    }
    return spool;
}

bool copySpool(std::FILE* spool, std::FILE* out) {
    // Pending writes must reach the file before reading restarts from its first byte.
    std::fflush(spool);
    std::rewind(spool);
    char buffer[64 * 1024];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, spool)) > 0)
        std::fwrite(buffer, 1, got, out);
    // Only read errors make this false.
    return std::ferror(spool) == 0;
}

}  // namespace vexfold
