// storeHousekeeping - listing, expiring and merging the collections that wait in the store
//
// A collection's key and kind come from its record; a directory without one is
// from version 1.5, named after its filtered id or file name, and its kind is
// guessed from its files. Such a directory is held with flock, as 1.5 held it; a
// directory with a record by the lock on its record. A merge takes the other
// store's collection first, without waiting, then this store's, as storing does.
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
#include <map>
#include <string>
#include <string_view>
#include <vector>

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

// Sums up the collection in the open directory; record is its record, open, or -1.
// False after reporting a record that cannot be read.
bool summarize(int directory, int record, const std::string& path, CollectionSummary& summary) {
    summary.total = readTotal(directory);
    bool fragments = false;
    bool splitFile = false;
    DIR* listing = openListing(directory);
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
    DIR* listing = openListing(directory);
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

// Closes a descriptor at the end of its scope; -1 is none.
struct Closer {
    int descriptor;
    ~Closer() {
        if (descriptor >= 0)
            ::close(descriptor);
    }
};

// Under the lock: false when the collection was finished and removed meanwhile.
bool stillStored(int parts, const char* name, int directory, int record) {
    struct stat opened;
    struct stat now;
    struct stat recordInfo;
    return ::fstat(directory, &opened) == 0 && ::fstatat(parts, name, &now, AT_SYMLINK_NOFOLLOW) == 0 &&
           opened.st_ino == now.st_ino && opened.st_dev == now.st_dev &&
           (record < 0 || (::fstat(record, &recordInfo) == 0 && recordInfo.st_nlink > 0));
}

// Calls visit(parts, path, name, directory) for each collection directory of the
// store's "parts" directory path, open; reports what is not one. False when the
// store could not be listed.
template <typename Visit>
bool forEachCollection(const std::string& path, Visit visit) {
    int parts = openOwnDirectory(AT_FDCWD, path.c_str());
    if (parts < 0) {
        if (errno == ENOENT)
            return true;  // no store yet: nothing waits
        reportFileError(path.c_str());
        return false;
    }
    DIR* listing = openListing(parts);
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

// The whole file open as descriptor, from its start.
std::string readWhole(int descriptor) {
    std::string text;
    char block[4096];
    for (off_t offset = 0;;) {
        ssize_t got = ::pread(descriptor, block, sizeof block, offset);
        if (got <= 0)
            return text;
        text.append(block, static_cast<std::size_t>(got));
        offset += got;
    }
}

// What a record says of each piece's origin: the fields after the number on the
// piece's last line (a line cut short by a crash is passed over).
std::map<std::string, std::string> pieceOrigins(const std::string& record) {
    std::map<std::string, std::string> origins;
    std::size_t at = 0;
    for (int line = 0;; ++line) {
        std::size_t end = record.find('\n', at);
        if (end == std::string::npos)
            return origins;
        std::string_view text(record.data() + at, end - at);
        std::size_t space = text.find(' ');
        if (line >= 2 && space != std::string_view::npos && space > 0)
            origins[std::string(text.substr(0, space))] = text.substr(space + 1);
        at = end + 1;
    }
}

// True when the files open as a and b hold the same bytes.
bool sameBytes(int a, int b) {
    static char left[65536];
    static char right[65536];
    for (off_t offset = 0;;) {
        ssize_t got = ::pread(a, left, sizeof left, offset);
        if (got < 0 || ::pread(b, right, sizeof right, offset) != got)
            return false;
        if (got == 0)
            return true;
        if (std::memcmp(left, right, static_cast<std::size_t>(got)) != 0)
            return false;
        offset += got;
    }
}

// Copies the file open as source into out; false with errno set.
bool copyFile(int source, std::FILE* out) {
    static char block[65536];
    for (off_t offset = 0;;) {
        ssize_t got = ::pread(source, block, sizeof block, offset);
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        if (std::fwrite(block, 1, static_cast<std::size_t>(got), out) != static_cast<std::size_t>(got))
            return false;
        offset += got;
    }
}

// True when the open directory holds nothing but its record.
bool onlyRecordLeft(int directory) {
    DIR* listing = openListing(directory);
    if (listing == nullptr)
        return false;
    bool only = true;
    while (dirent* entry = ::readdir(listing)) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0 && std::strcmp(name, recordFileName) != 0)
            only = false;
    }
    ::closedir(listing);
    return only;
}

// The files of a collection of the other store, by what they are.
struct SourceFiles {
    std::vector<std::string> pieces;  // the numbered pieces and the description piece
    bool count = false;
    bool marked = false;  // a killed run was finishing it
};

// Lists the open collection directory; removes the temporary files a killed run left.
SourceFiles listSource(int directory) {
    SourceFiles files;
    DIR* listing = openListing(directory);
    if (listing == nullptr)
        return files;
    while (dirent* entry = ::readdir(listing)) {
        const char* name = entry->d_name;
        if (std::strncmp(name, temporaryPrefix, sizeof temporaryPrefix - 1) == 0)
            ::unlinkat(directory, name, 0);
        else if (isPieceNumber(name) || std::strcmp(name, descriptionPieceName) == 0)
            files.pieces.push_back(name);
        else if (std::strcmp(name, countFileName) == 0)
            files.count = true;
        else if (std::strcmp(name, joinedFileName) == 0 || std::strcmp(name, decodingMarkName) == 0)
            files.marked = true;
    }
    ::closedir(listing);
    return files;
}

// Copies the pieces of the collection into the held collection: a piece this store
// has keeps its bytes. False after reporting a failure.
bool copyPieces(const Collection& collection, int directory, const std::string& path, const SourceFiles& files,
                const std::map<std::string, std::string>& origins) {
    const std::string& into = collection.hold.directory;
    for (const std::string& piece : files.pieces) {
        std::string from = path + '/' + piece;
        Closer source{openRegularFile(directory, piece.c_str(), O_RDONLY)};
        if (source.descriptor < 0) {
            reportFileError(from.c_str());
            return false;
        }
        Closer present{openRegularFile(AT_FDCWD, (into + piece).c_str(), O_RDONLY)};
        if (present.descriptor >= 0) {
            if (!sameBytes(source.descriptor, present.descriptor)) {
                std::string text = from + " differs from piece " + piece + " of " + collection.key.text +
                                   " in this store, which is kept";
                printWarning(text.c_str());
            }
            continue;
        }
        StoreFile copy;
        int number = std::atoi(piece.c_str());
        if (!createPiece(collection, number, copy))
            return false;
        if (!copyFile(source.descriptor, copy.file)) {
            int error = errno;
            discardStoreFile(copy);
            errno = error;
            reportFileError(from.c_str());
            return false;
        }
        auto origin = origins.find(piece);
        if (!commitPiece(collection, number, copy, origin != origins.end() ? origin->second : std::string_view{}))
            return false;
        faultPoint("merge-copied");
    }
    return true;
}

// A collection of the other store whose files are all in this store now.
struct Copied {
    std::string name;  // its directory under the other store's "parts"
    StoreKey key;
    SourceFiles files;
};

// Locks the collection of the other store without waiting, checks its record and
// lists it; -1 when it is left (reported: in use, gone, damaged, or being finished).
int lockSource(int parts, const std::string& path, const char* name, int directory, StoreKey& keyOut,
               SourceFiles& filesOut, bool& failedOut) {
    Closer record{openRecord(directory)};
    failedOut = true;
    if (record.descriptor < 0) {
        reportFileError((path + '/' + recordFileName).c_str());
        return -1;
    }
    if (!lockCollection(directory, record.descriptor)) {
        if (errno != EWOULDBLOCK) {
            reportFileError(path.c_str());
            return -1;
        }
        reportCollectionInUse(path.c_str());
        failedOut = false;
        return -1;
    }
    if (!stillStored(parts, name, directory, record.descriptor)) {
        failedOut = false;
        return -1;
    }
    int version = 0;
    if (readRecordHeader(record.descriptor, keyOut, version) != RecordState::valid) {
        reportStoreProblem(path.c_str(), "has a damaged record");
        return -1;
    }
    filesOut = listSource(directory);
    if (filesOut.marked) {
        reportStoreProblem(path.c_str(),
                           "was being finished by a run that was killed: not merged (a run with "
                           "TMP set to that store finishes it)");
        return -1;
    }
    failedOut = false;
    int locked = record.descriptor;
    record.descriptor = -1;
    return locked;
}

// The first pass over one collection of the other store: its pieces and total are
// copied into this store's collection of the same key. False after reporting.
bool copyCollection(int parts, const std::string& partsPath, const char* name, int directory,
                    FinishCollection messageFinish, FinishCollection fileFinish, std::vector<Copied>& copiedOut) {
    std::string path = partsPath + '/' + name;
    Copied copied{name, {}, {}};
    bool failed = false;
    Closer record{lockSource(parts, path, name, directory, copied.key, copied.files, failed)};
    if (record.descriptor < 0)
        return !failed;
    Collection collection;
    if (!openCollection(copied.key, copied.key.kind == StoreKind::message ? messageFinish : fileFinish, collection))
        return false;
    int total = copied.files.count ? static_cast<int>(readTotal(directory)) : 0;
    int known = recordedTotal(collection);
    checkCrashLeftovers(collection, known != 0 ? known : total);
    if (!copyPieces(collection, directory, path, copied.files, pieceOrigins(readWhole(record.descriptor))))
        return false;
    if (total != 0 && known == 0 && !recordTotal(collection, total))
        return false;
    if (total != 0 && known != 0 && known != total) {
        std::string text = path + " counts " + std::to_string(total) + " pieces, this store " + std::to_string(known) +
                           ", which is kept";
        printWarning(text.c_str());
    }
    copiedOut.push_back(std::move(copied));
    return true;
}

// The second pass, once the copies are durable: the pieces leave the other store, its
// directory goes when nothing else is left, and this store's collection is finished
// if it is complete.
void clearCollection(int parts, const std::string& partsPath, const Copied& copied, FinishCollection messageFinish,
                     FinishCollection fileFinish, bool extractText) {
    std::string path = partsPath + '/' + copied.name;
    Closer directory{::openat(parts, copied.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
    Closer record{directory.descriptor >= 0 ? openRecord(directory.descriptor) : -1};
    bool locked = record.descriptor >= 0 && lockCollection(directory.descriptor, record.descriptor);
    if (!locked && record.descriptor >= 0 && errno == EWOULDBLOCK)
        reportCollectionInUse(path.c_str());
    if (locked && stillStored(parts, copied.name.c_str(), directory.descriptor, record.descriptor)) {
        for (const std::string& piece : copied.files.pieces) {
            ::unlinkat(directory.descriptor, piece.c_str(), 0);
            faultPoint("merge-clearing");
        }
        if (copied.files.count)
            ::unlinkat(directory.descriptor, countFileName, 0);
        // Still locked: a run waiting for the directory sees its record gone.
        if (onlyRecordLeft(directory.descriptor) && ::unlinkat(directory.descriptor, recordFileName, 0) == 0)
            ::unlinkat(parts, copied.name.c_str(), AT_REMOVEDIR);
    }
    Collection collection;
    if (openCollection(copied.key, copied.key.kind == StoreKind::message ? messageFinish : fileFinish, collection))
        finishIfComplete(collection, recordedTotal(collection), extractText);
}

}  // namespace

bool listPendingCollections() {
    return forEachCollection(storePartsPath(), [](int, const std::string& path, const char* name, int directory) {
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
    return forEachCollection(storePartsPath(),
                             [limit](int parts, const std::string& path, const char* name, int directory) {
                                 std::string collectionPath = path + '/' + name;
                                 int record = openRecord(directory);
                                 if (record < 0 && errno != ENOENT) {
                                     reportFileError((collectionPath + '/' + recordFileName).c_str());
                                     return false;
                                 }
                                 // Closing the record at the end lets go of its lock.
                                 Closer closer{record};
                                 if (!lockCollection(directory, record)) {
                                     if (errno == EWOULDBLOCK) {
                                         reportCollectionInUse(collectionPath.c_str());
                                         return true;
                                     }
                                     reportFileError(collectionPath.c_str());
                                     return false;
                                 }
                                 if (!stillStored(parts, name, directory, record))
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

bool mergeStore(const std::string& base, FinishCollection messageFinish, FinishCollection fileFinish,
                bool extractText) {
    std::string from = base.empty() || base.back() == '/' ? base + "parts" : base + "/parts";
    struct stat source;
    struct stat own;
    if (::stat(from.c_str(), &source) == 0 && ::stat(storePartsPath().c_str(), &own) == 0 &&
        source.st_dev == own.st_dev && source.st_ino == own.st_ino) {
        reportStoreProblem(from.c_str(), "is this run's own store: not merged");
        return false;
    }
    // A store of another version is refused whole, before anything is taken from it.
    std::string otherVersion;
    bool listed = forEachCollection(from, [&otherVersion](int, const std::string&, const char*, int directory) {
        Closer record{openRecord(directory)};
        StoreKey key;
        int version = 0;
        if (record.descriptor < 0 && errno == ENOENT)
            otherVersion = "1.5";
        else if (record.descriptor >= 0 &&
                 readRecordHeader(record.descriptor, key, version) == RecordState::otherVersion)
            otherVersion = std::to_string(version);
        return true;
    });
    if (!listed)
        return false;
    if (!otherVersion.empty()) {
        std::string reason = "is of store format version " + otherVersion + ", not " +
                             std::to_string(storeFormatVersion) + ": not merged";
        reportStoreProblem(from.c_str(), reason.c_str());
        return false;
    }
    std::vector<Copied> copied;
    bool merged = forEachCollection(from, [&](int parts, const std::string& path, const char* name, int directory) {
        return copyCollection(parts, path, name, directory, messageFinish, fileFinish, copied);
    });
    // Only what is durable here leaves the other store: one sync for all of it, also
    // of what a merge killed before its sync copied.
    if (copied.empty())
        return merged;
    if (!syncStore(true))
        return false;
    Closer parts{::open(from.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
    for (const Copied& collection : copied)
        clearCollection(parts.descriptor, from, collection, messageFinish, fileFinish, extractText);
    return merged;
}

}  // namespace vexfold
