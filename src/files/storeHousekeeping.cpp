// storeHousekeeping - listing and expiring the collections that wait in the store
//
// A collection's key and kind come from its record; a directory without one is
// from version 1.5, named after its filtered id or file name, and its kind is
// guessed from its files. Such a directory is held with flock, as 1.5 held it; a
// directory with a record by the lock on its record.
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
#include "files/partialStore.h"
#include "files/regularFile.h"
#include "files/storeNames.h"

namespace vexfold {

namespace {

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

// Sums up the collection in the open directory; record is its record, open, or -1.
// False after reporting a record that cannot be read.
bool summarize(int directory, int record, const std::string& path, CollectionSummary& summary) {
    summary.total = readTotal(directory);
    bool fragments = false;
    bool splitFile = false;
    DIR* listing = listFromStart(directory);
    if (listing == nullptr)
        return true;
    std::time_t newest = 0;
    while (dirent* entry = ::readdir(listing)) {
        struct stat info;
        if (entry->d_name[0] == '.' || std::strcmp(entry->d_name, recordFileName) == 0 ||
            ::fstatat(directory, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode))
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
    if (record < 0) {
        // A 1.5 directory: message fragments went under the message id (which has an
        // '@' almost always), split files under the file name.
        if (fragments)
            summary.kind = "message";
        else if (splitFile)
            summary.kind = "file";
        else
            summary.kind = summary.name.find('@') != std::string::npos ? "message" : "file";
        return true;
    }
    StoreKey key;
    int version = 0;
    switch (readRecordHeader(record, key, version)) {
    case RecordState::valid:
        summary.kind = key.kind == StoreKind::message ? "message" : "file";
        summary.name = key.text;
        summary.size = key.size;
        return true;
    case RecordState::otherVersion: {
        std::string reason = "has a record of store format version " + std::to_string(version) + ", not " +
                             std::to_string(storeFormatVersion);
        reportStoreProblem(path.c_str(), reason.c_str());
        return false;
    }
    case RecordState::empty:
    case RecordState::damaged:
        break;
    }
    reportStoreProblem(path.c_str(), "has a damaged record");
    return false;
}

// Opens the record of the collection directory: -1 with errno ENOENT for a 1.5
// directory, or with errno set.
int openRecord(int directory) { return openRegularFile(directory, recordFileName, O_RDWR); }

// Takes the lock of a collection without waiting: on its record, or for a 1.5
// directory with flock. False with errno EWOULDBLOCK when another run holds it.
bool lockCollection(int directory, int record) {
    if (record < 0)
        return ::flock(directory, LOCK_EX | LOCK_NB) == 0;
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (::fcntl(record, F_OFD_SETLK, &lock) == 0)
        return true;
    if (errno == EAGAIN || errno == EACCES)
        errno = EWOULDBLOCK;
    return false;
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
    std::string path = storePartsPath();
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
    return forEachCollection([](int, const std::string& path, const char* name, int directory) {
        int record = openRecord(directory);
        if (record < 0 && errno != ENOENT) {
            reportFileError((path + '/' + name + '/' + recordFileName).c_str());
            return false;
        }
        CollectionSummary summary;
        summary.name = name;
        bool summed = summarize(directory, record, path + '/' + name, summary);
        if (record >= 0)
            ::close(record);
        if (summed)
            reportPendingCollection(summary);
        return summed;
    });
}

bool expireCollections(long days) {
    const long long limit = static_cast<long long>(days) * 86400;
    return forEachCollection([limit](int parts, const std::string& path, const char* name, int directory) {
        std::string collectionPath = path + '/' + name;
        int record = openRecord(directory);
        if (record < 0 && errno != ENOENT) {
            reportFileError((collectionPath + '/' + recordFileName).c_str());
            return false;
        }
        // Closing the record at the end lets go of its lock.
        struct RecordCloser {
            int descriptor;
            ~RecordCloser() {
                if (descriptor >= 0)
                    ::close(descriptor);
            }
        } closer{record};
        if (!lockCollection(directory, record)) {
            if (errno == EWOULDBLOCK) {
                reportCollectionInUse(collectionPath.c_str());
                return true;
            }
            reportFileError(collectionPath.c_str());
            return false;
        }
        // Under the lock: the collection may have been finished and removed meanwhile.
        struct stat opened;
        struct stat now;
        struct stat recordInfo;
        if (::fstat(directory, &opened) != 0 || ::fstatat(parts, name, &now, AT_SYMLINK_NOFOLLOW) != 0 ||
            opened.st_ino != now.st_ino || opened.st_dev != now.st_dev ||
            (record >= 0 && (::fstat(record, &recordInfo) != 0 || recordInfo.st_nlink == 0)))
            return true;
        CollectionSummary summary;
        summary.name = name;
        if (!summarize(directory, record, collectionPath, summary))
            return false;
        if (summary.ageSeconds <= limit)
            return true;
        if (!removeCollection(parts, directory, path, name))
            return false;
        reportExpiredCollection(summary);
        return true;
    });
}

}  // namespace vexfold
