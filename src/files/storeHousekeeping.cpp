// storeHousekeeping - listing and expiring the collections that wait in the store
#include "files/storeHousekeeping.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "base/report.h"
#include "files/storeNames.h"

namespace vexfold {

namespace {

// The base of the store: TMP (its first 200 characters) or "/tmp".
std::string partsDirectory() {
    std::string base = "/tmp";
    if (const char* tmp = std::getenv("TMP"); tmp != nullptr)
        base.assign(tmp, ::strnlen(tmp, 200));
    if (base.empty() || base.back() != '/')
        base += '/';
    return base + "parts";
}

// Opens path as a directory of this user, never through a symbolic link; -1 with
// errno set (EPERM for a foreign owner).
int openOwnDirectory(int parent, const char* path) {
    int descriptor = ::openat(parent, path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0) {
        if (errno == ELOOP || errno == ENOTDIR)
            errno = EPERM;
        return -1;
    }
    struct stat info;
    if (::fstat(descriptor, &info) != 0 || info.st_uid != ::geteuid()) {
        ::close(descriptor);
        errno = EPERM;
        return -1;
    }
    return descriptor;
}

bool isPieceNumber(const char* name) {
    if (*name == 0 || *name == '0')
        return false;
    for (; *name != 0; ++name) {
        if (*name < '0' || *name > '9')
            return false;
    }
    return true;
}

// Reads the total from the count file of the directory; 0 when none.
long readTotal(int directory) {
    int descriptor = ::openat(directory, countFileName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0)
        return 0;
    char text[32];
    ssize_t length = ::read(descriptor, text, sizeof text - 1);
    ::close(descriptor);
    if (length <= 0)
        return 0;
    text[length] = 0;
    long total = std::strtol(text, nullptr, 10);
    return total > 0 ? total : 0;
}

// A listing of the open directory from its start; the descriptor stays open.
DIR* listFromStart(int directory) {
    int listed = ::dup(directory);
    if (listed < 0)
        return nullptr;
    DIR* listing = ::fdopendir(listed);
    if (listing == nullptr) {
        ::close(listed);
        return nullptr;
    }
    // The duplicate shares the position of an earlier listing.
    ::rewinddir(listing);
    return listing;
}

// Sums up the collection in the open directory.
CollectionSummary summarize(int directory, const char* name, bool& fragments, bool& splitFile) {
    CollectionSummary summary;
    summary.name = name;
    summary.total = readTotal(directory);
    DIR* listing = listFromStart(directory);
    if (listing == nullptr)
        return summary;
    std::time_t newest = 0;
    while (dirent* entry = ::readdir(listing)) {
        struct stat info;
        if (entry->d_name[0] == '.' || ::fstatat(directory, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(info.st_mode))
            continue;
        summary.bytes += info.st_size;
        if (info.st_mtime > newest)
            newest = info.st_mtime;
        if (isPieceNumber(entry->d_name))
            ++summary.pieces;
        else if (std::strcmp(entry->d_name, joinedFileName) == 0)
            fragments = true;
        else if (std::strcmp(entry->d_name, descriptionPieceName) == 0 ||
                 std::strcmp(entry->d_name, decodingMarkName) == 0)
            splitFile = true;
    }
    ::closedir(listing);
    if (newest == 0) {
        struct stat info;
        if (::fstat(directory, &info) == 0)
            newest = info.st_mtime;
    }
    summary.ageSeconds = static_cast<long long>(std::time(nullptr) - newest);
    if (summary.ageSeconds < 0)
        summary.ageSeconds = 0;
    return summary;
}

// What the directory holds: the store keeps message fragments under the message id
// (which has an '@' almost always) and split files under the file name.
void settleKind(CollectionSummary& summary, bool fragments, bool splitFile) {
    if (fragments)
        summary.kind = "message";
    else if (splitFile)
        summary.kind = "file";
    else
        summary.kind = summary.name.find('@') != std::string::npos ? "message" : "file";
}

// Removes every file of the held directory, then the directory; false on failure
// (reported).
bool removeCollection(int parts, int directory, const std::string& parentPath, const char* name) {
    DIR* listing = listFromStart(directory);
    if (listing == nullptr) {
        reportFileError((parentPath + '/' + name).c_str());
        return false;
    }
    bool removed = true;
    while (dirent* entry = ::readdir(listing)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        if (::unlinkat(directory, entry->d_name, 0) != 0) {
            reportFileError((parentPath + '/' + name + '/' + entry->d_name).c_str());
            removed = false;
        }
    }
    ::closedir(listing);
    // Still locked: a run waiting for the directory sees it gone and makes it anew.
    if (removed && ::unlinkat(parts, name, AT_REMOVEDIR) != 0) {
        reportFileError((parentPath + '/' + name).c_str());
        removed = false;
    }
    return removed;
}

// Calls visit(parts, path, name, directory) for each collection directory, open;
// reports what is not one. False when the store could not be listed.
template <typename Visit>
bool forEachCollection(Visit visit) {
    std::string path = partsDirectory();
    int parts = openOwnDirectory(AT_FDCWD, path.c_str());
    if (parts < 0) {
        if (errno == ENOENT)
            return true;  // no store yet: nothing waits
        reportFileError(path.c_str());
        return false;
    }
    DIR* listing = listFromStart(parts);
    if (listing == nullptr) {
        reportFileError(path.c_str());
        ::close(parts);
        return false;
    }
    bool ok = true;
    while (dirent* entry = ::readdir(listing)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        int directory = openOwnDirectory(parts, entry->d_name);
        if (directory < 0) {
            reportFileError((path + '/' + entry->d_name).c_str());
            ok = false;
            continue;
        }
        if (!visit(parts, path, entry->d_name, directory))
            ok = false;
        ::close(directory);
    }
    ::closedir(listing);
    ::close(parts);
    return ok;
}

}  // namespace

bool listPendingCollections() {
    return forEachCollection([](int, const std::string&, const char* name, int directory) {
        bool fragments = false;
        bool splitFile = false;
        CollectionSummary summary = summarize(directory, name, fragments, splitFile);
        settleKind(summary, fragments, splitFile);
        reportPendingCollection(summary);
        return true;
    });
}

bool expireCollections(long days) {
    const long long limit = static_cast<long long>(days) * 86400;
    return forEachCollection([limit](int parts, const std::string& path, const char* name, int directory) {
        if (::flock(directory, LOCK_EX | LOCK_NB) != 0) {
            if (errno == EWOULDBLOCK) {
                reportCollectionInUse((path + '/' + name).c_str());
                return true;
            }
            reportFileError((path + '/' + name).c_str());
            return false;
        }
        // Under the lock: the collection may have been finished and removed meanwhile.
        struct stat opened;
        struct stat now;
        if (::fstat(directory, &opened) != 0 || ::fstatat(parts, name, &now, AT_SYMLINK_NOFOLLOW) != 0 ||
            opened.st_ino != now.st_ino || opened.st_dev != now.st_dev)
            return true;
        bool fragments = false;
        bool splitFile = false;
        CollectionSummary summary = summarize(directory, name, fragments, splitFile);
        settleKind(summary, fragments, splitFile);
        if (summary.ageSeconds <= limit)
            return true;
        if (!removeCollection(parts, directory, path, name))
            return false;
        reportExpiredCollection(summary);
        return true;
    });
}

}  // namespace vexfold
