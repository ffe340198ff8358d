// partialStore - the directories of the store for pieces that wait across runs
//
// partialDirectoryFor builds "<base>/parts/<filtered id>/" in one process-wide
// buffer (valid until the next call): base is TMP cut to 200 characters, or "/tmp";
// the id keeps at most 200 characters of the safe set without '.'. "parts" and the
// id directory are created with mode 0700 and must then be real directories owned
// by this user, because the base is usually the shared /tmp: a symbolic link or a
// foreign owner is refused with "path: Operation not permitted", before anything is
// created through it. An id that keeps no character is refused the same way.
//
// Store files are opened with O_NOFOLLOW: read through the text-mode InputStream,
// written through openTextForWriting. Count files hold "%d\n".
#include "files/partialStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "driver/memory.h"
#include "files/outputFile.h"

namespace vexfold {

namespace {

constexpr std::size_t maxBaseLength = 200;
constexpr std::size_t maxIdLength = 200;
constexpr std::size_t countLineSize = 1024;

// base (200) + "/parts/" + id (200) + '/' + NUL fits with room to spare.
char pathBuffer[512];

// True when path is a directory itself (not a link to one) owned by this user;
// otherwise errno tells why (EPERM for a link or a foreign owner).
bool isOwnDirectory(const char* path) {
    struct stat info;
    if (::lstat(path, &info) != 0)
        return false;
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
        errno = EPERM;
        return false;
    }
    return true;
}

}  // namespace

// Builds and creates "<base>/parts/<id>/" after checking who owns it.
char* partialDirectoryFor(const char* id) {
    std::size_t length;
    if (const char* tmp = std::getenv("TMP"); tmp != nullptr) {
        length = ::strnlen(tmp, maxBaseLength);
        std::memcpy(pathBuffer, tmp, length);
    } else {
        // Only the user's own store lives here if vexfold has to make it.
        std::memcpy(pathBuffer, "/tmp", 4);
        length = 4;
        pathBuffer[length] = 0;
        ::mkdir(pathBuffer, 0700);
    }
    if (length == 0 || pathBuffer[length - 1] != '/')
        pathBuffer[length++] = '/';
    std::memcpy(pathBuffer + length, "parts", 6);
    length += 5;
    ::mkdir(pathBuffer, 0700);
    // A missing base is reported below, when the id directory cannot be made.
    if (!isOwnDirectory(pathBuffer) && errno == EPERM) {
        reportFileError(pathBuffer);
        return nullptr;
    }

    pathBuffer[length++] = '/';
    std::size_t idStart = length;
    for (auto* p = reinterpret_cast<const unsigned char*>(id); *p != 0 && length - idStart < maxIdLength; ++p) {
        if (*p != '.' && safeNameTable[*p])
            pathBuffer[length++] = static_cast<char>(*p);
    }
    pathBuffer[length] = 0;
    if (length == idStart) {
        errno = EPERM;
        reportFileError(pathBuffer);
        return nullptr;
    }
    if ((::mkdir(pathBuffer, 0700) != 0 && errno != EEXIST) || !isOwnDirectory(pathBuffer)) {
        reportFileError(pathBuffer);
        return nullptr;
    }
    pathBuffer[length++] = '/';
    pathBuffer[length] = 0;
    return pathBuffer;
}

// Drops the trailing separator and removes the (empty) directory.
int removePartialDirectory(char* path) {
    std::size_t length = std::strlen(path);
    if (length == 0)
        return -1;
    path[length - 1] = 0;
    return ::rmdir(path);
}

// Opens a store file as a text input, refusing a symbolic link.
InputStream* openStoreInput(const char* path) {
    int fd = ::open(path, O_RDONLY | O_NOFOLLOW);
    if (fd < 0)
        return nullptr;
    return openInputDescriptor(fd, true);
}

// True when a store file can be opened for reading.
bool storeFileExists(const char* path) {
    int fd = ::open(path, O_RDONLY | O_NOFOLLOW);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

// Tries the pieces from the last one down, as the store's completeness test does.
bool allPiecesStored(const std::string& directory, int total) {
    for (int n = total; n >= 1; --n) {
        if (!storeFileExists((directory + std::to_string(n)).c_str()))
            return false;
    }
    return true;
}

// The total on record in a count file; 0 when none.
int readCountFile(const char* path) {
    InputStream* in = openStoreInput(path);
    if (in == nullptr)
        return 0;
    char line[countLineSize];
    int total = readInputLine(in, line, sizeof line) != nullptr ? decimalValue(line) : 0;
    closeInputStream(in);
    return total < 0 ? 0 : total;
}

// Writes "<total>\n" to a count file, keeping the errno of a failure.
bool writeCountFile(const char* path, int total) {
    std::FILE* out = openTextForWriting(path);
    if (out == nullptr)
        return false;
    bool written = std::fprintf(out, "%d\n", total) > 0;
    int saved = errno;
    if (std::fclose(out) != 0)
        return false;
    errno = saved;
    return written;
}

}  // namespace vexfold
