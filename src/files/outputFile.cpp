// outputFile - safe naming, creation and announcement of output files
//
// A name from a message is sanitised in place: '\' and '/' both separate, the result
// always uses '/', never begins with one and never climbs out through "..". The file
// is opened without following a symbolic link and without replacing a file unless
// -f is given; then the pending description "tempdesc.txt" is moved beside it as
// "<name without extension>.dsc" (never over an existing file) and "name (type)" is
// printed. The output streams get a 64 KiB buffer of their own, released by
// closeOutputFile.
//
// A final name that is "tempdesc.txt" itself is refused (EPERM): that file is the
// pending description, which later descriptions truncate and the end of a multipart
// removes. QUIRKS: lastOutputName, the description move, the output line and
// foundSomething happen also when the open fails.
#include "files/outputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/memory.h"
#include "base/report.h"
#include "base/settings.h"

namespace vexfold {

char* lastOutputName = nullptr;
int unnamedFileCount = 0;

namespace {

constexpr std::size_t maxKeptCharacters = 200;
constexpr std::size_t outputBufferSize = 64 * 1024;
constexpr std::size_t shortDescriptionName = 250;

// An output stream and the buffer setvbuf gave it, released together on close.
struct StreamBuffer {
    std::FILE* stream;
    char* buffer;
};
std::vector<StreamBuffer> streamBuffers;

// True for both separators a name from a message may use.
bool isSeparator(char c) { return c == '/' || c == '\\'; }

// True when name, less leading "." and empty components, is the pending description.
bool namesPendingDescription(const char* name) {
    for (;;) {
        if (name[0] == '/')
            ++name;
        else if (name[0] == '.' && name[1] == '/')
            name += 2;
        else
            break;
    }
    return std::strcmp(name, pendingDescriptionName) == 0;
}

// Opens the directory that holds the last component of path (a sanitised name),
// walking down from the current directory without following a symbolic link on the
// way, so that nothing is ever reached outside it; makes missing directories when
// asked. Sets base to the last component ("." when it is empty). Returns AT_FDCWD
// for a name without directories, else a descriptor to close; -1 with errno set
// (ELOOP for a symbolic link on the path).
int openParentBeneath(const char* path, bool make, const char*& base) {
    const char* slash = std::strrchr(path, '/');
    if (slash == nullptr) {
        base = path;
        return AT_FDCWD;
    }
    base = slash[1] != 0 ? slash + 1 : ".";
    int directory = AT_FDCWD;
    std::string component;
    for (const char* p = path; p < slash;) {
        const char* end = static_cast<const char*>(std::memchr(p, '/', static_cast<std::size_t>(slash - p) + 1));
        if (end > p) {
            component.assign(p, end);
            if (make)
                ::mkdirat(directory, component.c_str(), 0777);  // failures show in the open
            int next = ::openat(directory, component.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            int error = errno;
            struct stat info;
            if (next < 0 && error == ENOTDIR &&
                ::fstatat(directory, component.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode))
                error = ELOOP;
            if (directory != AT_FDCWD)
                ::close(directory);
            if (next < 0) {
                errno = error;
                return -1;
            }
            directory = next;
        }
        p = end + 1;
    }
    return directory;
}

// Closes a descriptor from openParentBeneath, keeping errno.
void closeParent(int directory) {
    if (directory == AT_FDCWD)
        return;
    int saved = errno;
    ::close(directory);
    errno = saved;
}

// Opens name for writing: created exclusively (truncated with -f), never through a
// link, never a FIFO or device; -1 with errno set.
int openOutputDescriptor(const char* name) {
    if (namesPendingDescription(name)) {
        errno = EPERM;
        return -1;
    }
    const char* base;
    int directory = openParentBeneath(name, false, base);
    if (directory == -1)
        return -1;
    // Without -f the file is new, so it is a regular one; with -f the name may
    // already be a FIFO or a device.
    int fd = overwriteFiles ? openRegularFile(directory, base, O_RDWR | O_CREAT | O_TRUNC)
                            : ::openat(directory, base, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    closeParent(directory);
    return fd;
}

// Wraps fd in a stream with a large buffer; null (fd closed, errno kept) on failure.
std::FILE* wrapOutputDescriptor(int fd, bool binary) {
    std::FILE* out = ::fdopen(fd, binary ? "wb" : "w");
    if (out == nullptr) {
        int saved = errno;
        ::close(fd);
        errno = saved;
        return nullptr;
    }
    auto* buffer = static_cast<char*>(allocOrDie(outputBufferSize));
    if (std::setvbuf(out, buffer, _IOFBF, outputBufferSize) != 0) {
        std::free(buffer);
        return out;
    }
    streamBuffers.push_back({out, buffer});
    return out;
}

// Writes "<name less its extension>.dsc" into dest (room for strlen(name) + 5).
void buildDescriptionName(const char* name, char* dest) {
    std::size_t length = std::strlen(name);
    const char* slash = std::strrchr(name, '/');
    const char* dot = std::strrchr(slash != nullptr ? slash : name, '.');
    std::size_t kept = dot != nullptr ? static_cast<std::size_t>(dot - name) : length;
    std::memcpy(dest, name, kept);
    std::memcpy(dest + kept, ".dsc", 5);
}

}  // namespace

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

// Rewrites name in place into a safe relative path, making its directories.
bool sanitizeFileName(char* name) {
    if (name == nullptr)
        return false;
    const char* read = name;
    if (read[0] != 0 && read[1] == ':')  // a drive prefix, whatever the letter
        read += 2;
    // An absolute name keeps its last component only.
    if (isSeparator(read[0])) {
        const char* last = read;
        for (const char* p = read; *p != 0; ++p) {
            if (isSeparator(*p))
                last = p;
        }
        read = last + 1;
    }
    char* write = name;
    char* component = name;
    std::size_t kept = 0;
    // Separators are never counted and never cut by the limit.
    for (; *read != 0; ++read) {
        char c = *read;
        if (isSeparator(c)) {
            if (write == name)
                continue;
            if (write - component == 2 && component[0] == '.' && component[1] == '.')
                component[0] = component[1] = 'X';
            *write++ = '/';
            component = write;
        } else if (kept < maxKeptCharacters && safeNameTable[static_cast<unsigned char>(c)]) {
            *write++ = c;
            ++kept;
        }
    }
    *write = 0;
    if (component != name) {
        // Errors (a file or a link in the way among them) are left for the open to show.
        const char* base;
        closeParent(openParentBeneath(name, true, base));
    }
    return write != name;
}

// Names, opens and announces one output file, taking the pending description.
std::FILE* createOutputFile(char* name, const char* contentType, int flags) {
    char numbered[32];
    const char* finalName = name;
    if (!sanitizeFileName(name)) {
        ++unnamedFileCount;
        std::snprintf(numbered, sizeof numbered, "part%d", unnamedFileCount);
        finalName = numbered;
    }

    std::FILE* out = nullptr;
    int fd = openOutputDescriptor(finalName);
    if (fd >= 0)
        out = wrapOutputDescriptor(fd, (flags & binaryOutputFlag) != 0);
    if (out == nullptr)
        reportFileError(finalName);

    std::free(lastOutputName);
    lastOutputName = copyString(finalName);

    std::size_t length = std::strlen(finalName);
    char shortName[shortDescriptionName + 6];
    char* descriptionName =
        length <= shortDescriptionName ? shortName : static_cast<char*>(allocOrDie(length + 6));
    buildDescriptionName(finalName, descriptionName);
    movePendingDescription(descriptionName);
    if (descriptionName != shortName)
        std::free(descriptionName);

    reportOutputFile(lastOutputName, contentType);
    foundSomething = true;
    return out;
}

// Closes an output stream and releases the buffer it was given.
int closeOutputFile(std::FILE* out) {
    int result = std::fclose(out);
    for (auto it = streamBuffers.begin(); it != streamBuffers.end(); ++it) {
        if (it->stream == out) {
            std::free(it->buffer);
            streamBuffers.erase(it);
            break;
        }
    }
    return result;
}

// Renames "tempdesc.txt" to newName unless newName exists.
void movePendingDescription(const char* newName) {
    // Only a description vexfold wrote: a link planted at the name stays where it is.
    struct stat pending;
    if (::lstat(pendingDescriptionName, &pending) != 0 || !S_ISREG(pending.st_mode))
        return;
    // Like the output file, never through a symbolic link on the way.
    const char* base;
    int directory = openParentBeneath(newName, false, base);
    if (directory == -1)
        return;
#ifdef RENAME_NOREPLACE
    if (::renameat2(AT_FDCWD, pendingDescriptionName, directory, base, RENAME_NOREPLACE) == 0 ||
        (errno != ENOSYS && errno != EINVAL)) {
        closeParent(directory);
        return;
    }
#endif
    // Without an atomic no-replace rename: link fails on an existing name.
    if (::linkat(AT_FDCWD, pendingDescriptionName, directory, base, 0) == 0)
        ::unlink(pendingDescriptionName);
    closeParent(directory);
}

namespace {

// A "w" stream over fd, or null with errno set and fd closed.
std::FILE* writingStream(int fd) {
    std::FILE* out = ::fdopen(fd, "w");
    if (out == nullptr) {
        int saved = errno;
        ::close(fd);
        errno = saved;
    }
    return out;
}

}  // namespace

// Creates or truncates path for text output: a regular file, never through a link.
std::FILE* openTextForWriting(const char* path) {
    int fd = openRegularFile(AT_FDCWD, path, O_WRONLY | O_CREAT | O_TRUNC);
    return fd < 0 ? nullptr : writingStream(fd);
}

// Truncating a file that holds data makes some file systems (ext4) write it out at
// close; a new file does not. So a regular file with data at path is removed and
// created anew, and an empty one, which costs nothing to truncate, is taken as it is.
std::FILE* recreateTextFile(const char* path) {
    int fd = openRegularFile(AT_FDCWD, path, O_WRONLY | O_CREAT);
    if (fd < 0)
        return nullptr;
    struct stat info;
    if (::fstat(fd, &info) == 0 && info.st_size > 0) {
        ::close(fd);
        ::unlink(path);
        fd = openRegularFile(AT_FDCWD, path, O_WRONLY | O_CREAT | O_TRUNC);
        if (fd < 0)
            return nullptr;
    }
    return writingStream(fd);
}

}  // namespace vexfold
