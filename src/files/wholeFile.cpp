// wholeFile - a new file that gets its name only once it is whole
#include "files/wholeFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "files/regularFile.h"

namespace vexfold {

namespace {

constexpr const char* hiddenPrefix = ".vexfold-";
// Hidden names taken by files of other runs before one is free (a pid seen again).
constexpr int hiddenNameTries = 1000;

unsigned long hiddenCount = 0;
bool hiddenNamesOnly = false;

// ".vexfold-<pid>-<n>": no name from a message begins with '.', so none meets it.
std::string nextHiddenName() { return hiddenPrefix + std::to_string(::getpid()) + '-' + std::to_string(++hiddenCount); }

// Locks fd as held by this run; false only when a sweep holds it already. Where the
// filesystem has no locks the file goes unlocked, and no sweep can remove it either.
bool lockHidden(int fd) { return ::flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK; }

// Keeps errno across a clean-up call.
void closeKeepingErrno(int fd) {
    int saved = errno;
    ::close(fd);
    errno = saved;
}

#ifdef O_TMPFILE
// An unnamed file can be named only through /proc (linkat with AT_EMPTY_PATH needs
// a privilege).
bool unnamedFilesUsable() {
    static const bool usable = ::access("/proc/self/fd", X_OK) == 0;
    return usable;
}

std::string procPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }
#endif

// Opens a new hidden file in directory, locked; -1 with errno set.
int createHidden(int directory, std::string& nameOut) {
    for (int tries = 0; tries < hiddenNameTries; ++tries) {
        nameOut = nextHiddenName();
        int fd = ::openat(directory, nameOut.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno == EEXIST)
            continue;
        if (fd < 0)
            return -1;
        if (lockHidden(fd))
            return fd;
        ::close(fd);  // a sweep took it for a stale one and removes it
    }
    errno = EEXIST;
    return -1;
}

// Gives an unnamed file a hidden name, locked first so that no sweep takes it.
bool linkHidden(WholeFile& file) {
#ifdef O_TMPFILE
    if (!lockHidden(file.fd))
        return false;
    std::string path = procPath(file.fd);
    for (int tries = 0; tries < hiddenNameTries; ++tries) {
        std::string name = nextHiddenName();
        if (::linkat(AT_FDCWD, path.c_str(), file.directory, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            file.hiddenName = std::move(name);
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    errno = EEXIST;
#else
    errno = EINVAL;
#endif
    return false;
}

// Refuses to replace anything but a regular file, with the error an open through
// it would give: ELOOP for a symbolic link, EISDIR for a directory, else EPERM.
bool replaceableAt(int directory, const char* name) {
    struct stat info;
    if (::fstatat(directory, name, &info, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    if (S_ISREG(info.st_mode))
        return true;
    errno = S_ISLNK(info.st_mode) ? ELOOP : S_ISDIR(info.st_mode) ? EISDIR : EPERM;
    return false;
}

// Moves the hidden name to name, never replacing a file; false with errno set.
bool moveHiddenExclusive(WholeFile& file, const char* name) {
#ifdef RENAME_NOREPLACE
    if (::renameat2(file.directory, file.hiddenName.c_str(), file.directory, name, RENAME_NOREPLACE) == 0)
        return true;
    if (errno != ENOSYS && errno != EINVAL)
        return false;
#endif
    if (::linkat(file.directory, file.hiddenName.c_str(), file.directory, name, 0) != 0)
        return false;
    ::unlinkat(file.directory, file.hiddenName.c_str(), 0);  // a leftover is swept later
    return true;
}

// Syncs the directory that holds the new name.
bool syncDirectory(int directory) {
    int fd = directory == AT_FDCWD ? ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : directory;
    if (fd < 0)
        return false;
    bool synced = ::fsync(fd) == 0;
    if (fd != directory)
        closeKeepingErrno(fd);
    return synced;
}

}  // namespace

WholeFile::~WholeFile() {
    if (!named && !hiddenName.empty())
        ::unlinkat(directory, hiddenName.c_str(), 0);
    if (directory >= 0)
        ::close(directory);
}

bool createWholeFile(int directory, WholeFile& fileOut) {
    int own = directory == AT_FDCWD ? AT_FDCWD : ::fcntl(directory, F_DUPFD_CLOEXEC, 0);
    if (own == -1)
        return false;
#ifdef O_TMPFILE
    if (!hiddenNamesOnly && unnamedFilesUsable()) {
        int fd = ::openat(own, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd >= 0) {
            fileOut.fd = fd;
            fileOut.directory = own;
            return true;
        }
        // Refused by the filesystem (or an old kernel): a hidden name instead.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
            if (own != AT_FDCWD)
                closeKeepingErrno(own);
            return false;
        }
    }
#endif
    int fd = createHidden(own, fileOut.hiddenName);
    if (fd < 0) {
        fileOut.hiddenName.clear();
        if (own != AT_FDCWD)
            closeKeepingErrno(own);
        return false;
    }
    fileOut.fd = fd;
    fileOut.directory = own;
    return true;
}

bool nameWholeFile(WholeFile& file, const char* name, WholeNaming naming, bool durable) {
    if (durable && ::fsync(file.fd) != 0)
        return false;
    bool done = false;
    if (naming == WholeNaming::replace) {
        if (!replaceableAt(file.directory, name))
            return false;
        if (file.hiddenName.empty() && !linkHidden(file))
            return false;
        done = ::renameat(file.directory, file.hiddenName.c_str(), file.directory, name) == 0;
    } else if (file.hiddenName.empty()) {
#ifdef O_TMPFILE
        done = ::linkat(AT_FDCWD, procPath(file.fd).c_str(), file.directory, name, AT_SYMLINK_FOLLOW) == 0;
#endif
    } else {
        done = moveHiddenExclusive(file, name);
    }
    if (!done)
        return false;
    file.named = true;
    file.hiddenName.clear();
    return !durable || syncDirectory(file.directory);
}

bool syncNamedFile(int directory, const char* name) {
    int fd = ::openat(directory, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool synced = ::fsync(fd) == 0;
    if (!synced)
        closeKeepingErrno(fd);
    else
        ::close(fd);
    return synced && syncDirectory(directory);
}

void sweepStaleTemporaries(int directory) {
    DIR* entries = openListing(directory);
    if (entries == nullptr)
        return;
    std::size_t prefixLength = std::strlen(hiddenPrefix);
    uid_t user = ::geteuid();
    while (const dirent* entry = ::readdir(entries)) {
        if (std::strncmp(entry->d_name, hiddenPrefix, prefixLength) != 0)
            continue;
        int fd = ::openat(directory, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        // Only a file of this user that nobody holds, still under the name it was found by.
        struct stat held, now;
        if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && held.st_uid == user &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            ::fstatat(directory, entry->d_name, &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == held.st_dev &&
            now.st_ino == held.st_ino)
            ::unlinkat(directory, entry->d_name, 0);
        ::close(fd);
    }
    ::closedir(entries);
}

void useHiddenNamesOnly(bool hiddenOnly) { hiddenNamesOnly = hiddenOnly; }

}  // namespace vexfold
