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
// Holding a directory is an flock on a descriptor of the directory itself. A run
// that waited for it checks afterwards that the path still names that directory:
// the holder may have emptied and removed it meanwhile, and then the id's directory
// is made afresh. Holds this process has are kept in a small table, so a nested
// hold of the same directory joins the outer one instead of waiting for itself.
// A directory is listed once per run (per directory made), at its first hold: that
// listing removes a killed run's temporary files and notes them, or a mark of a
// finish under way, as the evidence of a crash. A record of each listed directory
// stays until the directory is removed; the records are bounded, and a directory
// whose record was dropped is simply listed again.
//
// Store files are opened with O_NOFOLLOW: read through the text-mode InputStream,
// written as ".tmp-<name>" and renamed into place. Count files hold "%d\n".
#include "files/partialStore.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <unordered_map>
#include <vector>

#include "base/memory.h"
#include "base/report.h"
#include "files/outputFile.h"
#include "files/safeName.h"
#include "files/storeNames.h"

namespace vexfold {

namespace {

constexpr std::size_t maxBaseLength = 200;
constexpr std::size_t maxIdLength = 200;
constexpr std::size_t countLineSize = 1024;

// base (200) + "/parts/" + id (200) + '/' + NUL fits with room to spare.
char pathBuffer[512];

// Records of listed directories kept before those not held are dropped.
constexpr std::size_t maxDirectoryRecords = 1024;
// Attempts at holding an id's directory that other runs keep removing under us.
constexpr int maxHoldAttempts = 100;
// A nested hold polls this often, this many times, before it gives up (~10 s).
constexpr long nestedPollNanoseconds = 10'000'000;
constexpr int nestedPolls = 1000;

// A directory this process holds, and how many holds share it.
struct HeldDirectory {
    dev_t device;
    ino_t inode;
    int descriptor;  // the locked descriptor: closing it lets go of the lock
    int depth;
};
std::vector<HeldDirectory> heldDirectories;

// By directory path (ending in '/'); nodes stay where they are while the map grows.
std::unordered_map<std::string, DirectoryRecord> directoryRecords;

// The table entry for a directory, or null when this process does not hold it.
HeldDirectory* findHeld(dev_t device, ino_t inode) {
    for (HeldDirectory& entry : heldDirectories) {
        if (entry.device == device && entry.inode == inode)
            return &entry;
    }
    return nullptr;
}

// Takes the exclusive lock on an open directory. Waits as long as needed when
// nothing else is held; while holding another directory, polls for a bounded time
// and fails with EDEADLK, since the run holding this one may be waiting for ours.
bool lockDirectory(int descriptor) {
    if (heldDirectories.empty()) {
        while (::flock(descriptor, LOCK_EX) != 0) {
            if (errno != EINTR)
                return false;
        }
        return true;
    }
    for (int poll = 0; poll < nestedPolls; ++poll) {
        if (::flock(descriptor, LOCK_EX | LOCK_NB) == 0)
            return true;
        if (errno != EWOULDBLOCK && errno != EINTR)
            return false;
        struct timespec pause = {0, nestedPollNanoseconds};
        ::nanosleep(&pause, nullptr);
    }
    errno = EDEADLK;
    return false;
}

// Removes the temporary files a killed run left in a directory that is now ours;
// true when there were any. The listing reads through its own descriptor.
bool removeLeftovers(int descriptor) {
    int own = ::openat(descriptor, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* listing = own >= 0 ? ::fdopendir(own) : nullptr;
    if (listing == nullptr) {
        if (own >= 0)
            ::close(own);
        return false;
    }
    bool removed = false;
    while (const struct dirent* entry = ::readdir(listing)) {
        if (std::strncmp(entry->d_name, temporaryPrefix, sizeof temporaryPrefix - 1) == 0) {
            ::unlinkat(own, entry->d_name, 0);
            removed = true;
        }
    }
    ::closedir(listing);
    return removed;
}

// True when the regular file name is in the directory open as descriptor.
bool holdsRegularFile(int descriptor, const char* name) {
    struct stat info;
    return ::fstatat(descriptor, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode);
}

// The first hold of a directory in this run (or of a new directory under the same
// path) lists it: leftovers of a killed run are removed and, like the marks of a
// finish under way, kept as the evidence of a crash.
DirectoryRecord* recordDirectory(const std::string& path, int descriptor, const struct stat& opened) {
    auto [record, added] = directoryRecords.try_emplace(path);
    if (!added && record->second.device == opened.st_dev && record->second.inode == opened.st_ino)
        return &record->second;
    bool evidence = removeLeftovers(descriptor);
    evidence =
        holdsRegularFile(descriptor, joinedFileName) || holdsRegularFile(descriptor, decodingMarkName) || evidence;
    record->second = {opened.st_dev, opened.st_ino, evidence, 0};
    if (directoryRecords.size() > maxDirectoryRecords) {
        // Forget the directories not held now; they are listed again if met again.
        for (auto it = directoryRecords.begin(); it != directoryRecords.end();) {
            bool held = false;
            for (const HeldDirectory& entry : heldDirectories)
                held = held || (entry.device == it->second.device && entry.inode == it->second.inode);
            it = held || it == record ? std::next(it) : directoryRecords.erase(it);
        }
    }
    return &record->second;
}

// Opens, locks and checks the directory at path (ending in '/'). 1 when held, 0
// when the path no longer names the locked directory (try again), -1 on failure
// with errno set.
int tryHold(const std::string& path, StoreHold& holdOut) {
    std::string bare(path, 0, path.size() - 1);
    int descriptor = ::open(bare.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0)
        return errno == ENOENT ? 0 : -1;
    struct stat opened;
    if (::fstat(descriptor, &opened) != 0) {
        int saved = errno;
        ::close(descriptor);
        errno = saved;
        return -1;
    }
    holdOut.directory = path;
    holdOut.device = opened.st_dev;
    holdOut.inode = opened.st_ino;
    if (HeldDirectory* entry = findHeld(opened.st_dev, opened.st_ino); entry != nullptr) {
        ::close(descriptor);
        // The outer hold made the record, and a held directory's record stays.
        holdOut.record = &directoryRecords[path];
        ++entry->depth;
        holdOut.outermost = false;
        holdOut.held = true;
        return 1;
    }
    if (!lockDirectory(descriptor)) {
        int saved = errno;
        ::close(descriptor);
        errno = saved;
        return -1;
    }
    struct stat now;
    if (::lstat(bare.c_str(), &now) != 0 || now.st_dev != opened.st_dev || now.st_ino != opened.st_ino) {
        ::close(descriptor);
        return 0;
    }
    heldDirectories.push_back({opened.st_dev, opened.st_ino, descriptor, 1});
    holdOut.record = recordDirectory(path, descriptor, opened);
    holdOut.outermost = true;
    holdOut.held = true;
    return 1;
}

// The number of times a fault point was reached, and the point and count asked for.
struct FaultSetting {
    std::string point;
    long count = 1;
    long reached = 0;
};

// Reads VEXFOLD_FAULT_POINT once.
FaultSetting& faultSetting() {
    static FaultSetting setting = [] {
        FaultSetting read;
        if (const char* value = std::getenv("VEXFOLD_FAULT_POINT"); value != nullptr) {
            read.point = value;
            if (std::size_t colon = read.point.find(':'); colon != std::string::npos) {
                read.count = std::strtol(read.point.c_str() + colon + 1, nullptr, 10);
                read.point.resize(colon);
            }
        }
        return read;
    }();
    return setting;
}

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

StoreHold::~StoreHold() { releaseStoreDirectory(*this); }

bool holdStoreDirectory(const char* id, StoreHold& holdOut) {
    for (int attempt = 0; attempt < maxHoldAttempts; ++attempt) {
        const char* path = partialDirectoryFor(id);
        if (path == nullptr)
            return false;
        std::string directory(path);
        int result = tryHold(directory, holdOut);
        if (result == 1)
            return true;
        if (result < 0) {
            directory.pop_back();
            reportFileError(directory.c_str());
            return false;
        }
    }
    errno = EAGAIN;
    reportFileError(holdOut.directory.c_str());
    return false;
}

void releaseStoreDirectory(StoreHold& hold) {
    if (!hold.held)
        return;
    hold.held = false;
    HeldDirectory* entry = findHeld(hold.device, hold.inode);
    hold.record = nullptr;
    if (entry == nullptr || --entry->depth > 0)
        return;
    // Still locked: a run waiting for it sees the directory gone and makes it anew.
    std::string path = hold.directory;
    if (removePartialDirectory(path.data()) == 0)
        directoryRecords.erase(hold.directory);
    ::close(entry->descriptor);
    *entry = heldDirectories.back();
    heldDirectories.pop_back();
}

bool takeCrashEvidence(const StoreHold& hold) {
    if (hold.record == nullptr || !hold.record->crashEvidence)
        return false;
    hold.record->crashEvidence = false;
    return true;
}

void forgetStoredPieces(const std::string& directory) {
    if (auto record = directoryRecords.find(directory); record != directoryRecords.end())
        record->second.piecesInOrder = 0;
}

bool createStoreFile(const std::string& directory, const std::string& name, StoreFile& storeOut) {
    storeOut.path = directory + name;
    storeOut.temporaryPath = directory + temporaryPrefix + name;
    storeOut.file = openTextForWriting(storeOut.temporaryPath.c_str());
    return storeOut.file != nullptr;
}

bool commitStoreFile(StoreFile& store) {
    bool written = std::fflush(store.file) == 0 && std::ferror(store.file) == 0;
    int error = written ? 0 : errno;
    faultPoint("store-written");
    if (std::fclose(store.file) != 0 && written) {
        written = false;
        error = errno;
    }
    store.file = nullptr;
    if (written) {
        if (std::rename(store.temporaryPath.c_str(), store.path.c_str()) == 0)
            return true;
        error = errno;
    }
    std::remove(store.temporaryPath.c_str());
    errno = error != 0 ? error : EIO;
    return false;
}

void discardStoreFile(StoreFile& store) {
    if (store.file == nullptr)
        return;
    std::fclose(store.file);
    store.file = nullptr;
    std::remove(store.temporaryPath.c_str());
}

void faultPoint(const char* point) {
    FaultSetting& setting = faultSetting();
    if (setting.point.empty() || setting.point != point)
        return;
    if (++setting.reached == setting.count)
        std::raise(SIGKILL);
}

// Drops the trailing separator and removes the (empty) directory.
int removePartialDirectory(char* path) {
    std::size_t length = std::strlen(path);
    if (length == 0)
        return -1;
    path[length - 1] = 0;
    return ::rmdir(path);
}

// Opens a store file as a text input, refusing a symbolic link and anything but a
// regular file (EPERM), which could stall the run.
InputStream* openStoreInput(const char* path) {
    int fd = openRegularFile(AT_FDCWD, path, O_RDONLY);
    if (fd < 0)
        return nullptr;
    return openInputDescriptor(fd, true);
}

// True when a store file can be opened for reading.
bool storeFileExists(const char* path) {
    int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    ::close(fd);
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

// Writes "<total>\n" to the count file through a temporary file.
bool writeCountFile(const std::string& directory, int total) {
    StoreFile count;
    if (!createStoreFile(directory, countFileName, count))
        return false;
    std::fprintf(count.file, "%d\n", total);
    return commitStoreFile(count);
}

}  // namespace vexfold
