// partialStore - the directories of the store for pieces that wait across runs
//
// partialDirectoryFor builds "<base>/parts/<prefix>.<digest>/" in one process-wide
// buffer (valid until the next call): base is TMP cut to 200 characters, or "/tmp";
// the prefix keeps at most 40 characters of the safe set without '.' (the kind's
// name when none is left), so a name never begins with '.' and never equals a name
// version 1.5 gave. "parts" and the key's directory are created with mode 0700 and
// must then be real directories owned by this user, because the base is usually
// the shared /tmp: "parts" refused is reported once a run as "store PATH REASON",
// a collection directory refused as "path: Operation not permitted", before
// anything is created through it.
//
// Holding a directory is an open-file-description lock (F_OFD_SETLKW) on its record,
// created when missing. A run that waited for it checks afterwards that the path
// still names that directory and the record is still linked: the holder may have
// emptied and removed it meanwhile, and then the key's directory is made afresh.
// Holds this process has are kept in a small table, so a nested hold of the same
// directory joins the outer one instead of waiting for itself. An empty record is
// new: a 1.5 directory of the key's filtered name is taken over, then the header
// is written (a header cut short by a killed run is written again). A directory is
// listed once per run (per directory made), at its first hold: that listing removes
// a killed run's temporary files and notes them, or a mark of a finish under way,
// as the evidence of a crash. A record of each listed directory stays until the
// directory is removed; the records are bounded, and a directory whose record was
// dropped is simply listed again.
//
// Store files are opened with O_NOFOLLOW: read through the text-mode InputStream,
// written as ".tmp-<name>" and renamed into place. Count files hold "%d\n".
//
// A --list run holds nothing and writes nothing: a hold names the directory, store
// files go to /dev/null, and what would be stored is noted in memory (listing),
// where the reads of the store look too.
#include "files/partialStore.h"

#include <dirent.h>
#include <fcntl.h>
// The plain SHA-256 functions link a few KiB of libcrypto; its one-shot and EVP
// forms bring in the provider machinery, megabytes of it.
#define OPENSSL_API_COMPAT 0x10101000L
#include <openssl/sha.h>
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
#include "base/settings.h"
#include "base/text.h"
#include "files/listing.h"
#include "files/outputFile.h"
#include "files/regularFile.h"
#include "files/safeName.h"
#include "files/storeNames.h"
#include "files/wholeFile.h"

namespace vexfold {

namespace {

constexpr std::size_t maxBaseLength = 200;
constexpr std::size_t maxLegacyIdLength = 200;
constexpr std::size_t maxPrefixLength = 40;
constexpr std::size_t digestBytes = 16;  // of SHA-256, shown as 32 hex digits
constexpr std::size_t countLineSize = 1024;
// A record header longer than this is damaged: keys come from header fields of at
// most 64 KiB, three times that once escaped.
constexpr std::size_t maxHeaderLength = 1 << 20;

// base (200) + "/parts/" + name (40 + 1 + 32) + '/' + NUL, or a 1.5 name (200).
char pathBuffer[512];

// Records of listed directories kept before those not held are dropped.
constexpr std::size_t maxDirectoryRecords = 1024;
// Attempts at holding a key's directory that other runs keep removing under us.
constexpr int maxHoldAttempts = 100;
// A nested hold polls this often, this many times, before it gives up (~10 s).
constexpr long nestedPollNanoseconds = 10'000'000;
constexpr int nestedPolls = 1000;

// A directory this process holds, and how many holds share it.
struct HeldDirectory {
    dev_t device;
    ino_t inode;
    int directory;  // the directory, open
    int record;     // its record, locked: closing it lets go of the lock
    int depth;
    bool filled;  // a file was committed in it since anything was cleared
};
std::vector<HeldDirectory> heldDirectories;

// By directory path (ending in '/'); nodes stay where they are while the map grows.
std::unordered_map<std::string, DirectoryRecord> directoryRecords;

// The store ("parts") refused in this run, reported then; empty while none was.
std::string refusedStore;
// This run committed a file to the store that is not yet synced.
bool storeChanged = false;

// The table entry for a directory, or null when this process does not hold it.
HeldDirectory* findHeld(dev_t device, ino_t inode) {
    for (HeldDirectory& entry : heldDirectories) {
        if (entry.device == device && entry.inode == inode)
            return &entry;
    }
    return nullptr;
}

// The held directory whose path directory (ending in '/') is, or null.
HeldDirectory* findHeldPath(const std::string& directory) {
    auto record = directoryRecords.find(directory);
    if (record == directoryRecords.end())
        return nullptr;
    return findHeld(record->second.device, record->second.inode);
}

// Reports the store itself as unusable, once a run; every later piece is refused
// silently, as it would be for the same reason.
void refuseStore(const char* path, const char* reason) {
    if (refusedStore != path)
        reportStoreProblem(path, reason);
    refusedStore = path;
}

// Reports the store refused with the text of errno.
void refuseStoreWithError(const char* path) {
    std::string reason = ": ";
    reason += std::strerror(errno);
    refuseStore(path, reason.c_str());
}

// One write lock over the whole record; F_OFD_SETLKW waits, F_OFD_SETLK does not.
int lockRecord(int record, int command) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    return ::fcntl(record, command, &lock);
}

// Takes the lock on an open record. Waits as long as needed when nothing else is
// held; while holding another directory, polls for a bounded time and fails with
// EDEADLK, since the run holding this one may be waiting for ours.
bool lockHeld(int record) {
    if (heldDirectories.empty()) {
        while (lockRecord(record, F_OFD_SETLKW) != 0) {
            if (errno != EINTR)
                return false;
        }
        return true;
    }
    for (int poll = 0; poll < nestedPolls; ++poll) {
        if (lockRecord(record, F_OFD_SETLK) == 0)
            return true;
        if (errno != EAGAIN && errno != EACCES && errno != EINTR)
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
    DIR* listing = openListing(descriptor);
    if (listing == nullptr)
        return false;
    bool removed = false;
    while (const struct dirent* entry = ::readdir(listing)) {
        if (std::strncmp(entry->d_name, temporaryPrefix, sizeof temporaryPrefix - 1) == 0) {
            ::unlinkat(descriptor, entry->d_name, 0);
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

// True when the directory open as descriptor holds nothing but its record.
bool holdsOnlyRecord(int descriptor) {
    DIR* listing = openListing(descriptor);
    if (listing == nullptr)
        return false;
    bool only = true;
    while (const struct dirent* entry = ::readdir(listing)) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0 && std::strcmp(name, recordFileName) != 0) {
            only = false;
            break;
        }
    }
    ::closedir(listing);
    return only;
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
            bool held = findHeld(it->second.device, it->second.inode) != nullptr;
            it = held || it == record ? std::next(it) : directoryRecords.erase(it);
        }
    }
    return &record->second;
}

// Appends text with '%', control bytes and DEL as %XX.
void appendEscaped(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || byte == '%') {
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 15];
        } else {
            out += c;
        }
    }
}

// Undoes appendEscaped; false for an escape that is not one.
bool unescape(std::string_view text, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size())
            return false;
        int high = hexDigitValue(text[i + 1]);
        int low = hexDigitValue(text[i + 2]);
        if (high < 0 || low < 0)
            return false;
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return true;
}

const char* kindName(StoreKind kind) { return kind == StoreKind::message ? "message" : "file"; }

// The 1.5 name of the key's directory: its safe characters without '.', at most
// 200; empty when none is left.
std::string legacyName(const StoreKey& key) {
    std::string name;
    for (char c : key.text) {
        if (name.size() == maxLegacyIdLength)
            break;
        if (c != '.' && safeNameTable[static_cast<unsigned char>(c)])
            name += c;
    }
    return name;
}

// Moves the files of the 1.5 directory of the key, if there is one of this user,
// into the held directory (bare is its path, without the '/'), then removes the old
// directory. A file of the same name already in the new directory stays, and so
// does the old one then.
void takeOverLegacyDirectory(const StoreKey& key, const std::string& bare, int directory) {
    std::string name = legacyName(key);
    if (name.empty())
        return;
    int parts = ::open(bare.substr(0, bare.rfind('/')).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    int old = parts >= 0 ? ::openat(parts, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) : -1;
    if (old < 0) {
        if (parts >= 0)
            ::close(parts);
        return;
    }
    struct stat info;
    // A directory with a record is not from 1.5: a key whose name has no '.'.
    if (::fstat(old, &info) != 0 || info.st_uid != ::geteuid() || holdsRegularFile(old, recordFileName)) {
        ::close(old);
        ::close(parts);
        return;
    }
    // Version 1.5 held its directories with flock: wait for a run of it to finish.
    while (::flock(old, LOCK_EX) != 0 && errno == EINTR) {
    }
    DIR* listing = openListing(old);
    if (listing == nullptr) {
        ::close(old);
        ::close(parts);
        return;
    }
    while (const struct dirent* entry = ::readdir(listing)) {
        const char* file = entry->d_name;
        if (std::strcmp(file, ".") != 0 && std::strcmp(file, "..") != 0)
            ::renameat2(old, file, directory, file, RENAME_NOREPLACE);
    }
    ::closedir(listing);
    ::unlinkat(parts, name.c_str(), AT_REMOVEDIR);
    storeChanged = true;
    ::close(old);
    ::close(parts);
}

// Reads the record header: up to the newline that ends its second line.
std::string readHeaderText(int descriptor, bool& completeOut) {
    std::string text;
    char block[4096];
    off_t offset = 0;
    int newlines = 0;
    completeOut = false;
    while (text.size() <= maxHeaderLength) {
        // One read a block: a short one is the end of the record.
        ssize_t got;
        do {
            got = ::pread(descriptor, block, sizeof block, offset);
        } while (got < 0 && errno == EINTR);
        if (got <= 0)
            return text;
        auto count = static_cast<std::size_t>(got);
        for (std::size_t i = 0; i < count; ++i) {
            if (block[i] == '\n' && ++newlines == 2) {
                text.append(block, i + 1);
                completeOut = true;
                return text;
            }
        }
        text.append(block, count);
        offset += static_cast<off_t>(count);
    }
    return text;
}

// Checks the record of a freshly held directory against the key, or writes its
// header when the record is new (taking over a 1.5 directory first) or holds the
// start of the header alone, as a run killed while writing it left it. False after
// reporting the directory (path without its '/').
bool settleRecord(const StoreKey& key, const std::string& bare, int directory, int record) {
    std::string header = recordHeader(key);
    bool complete = false;
    std::string found = readHeaderText(record, complete);
    if (found == header)
        return true;
    if (found.size() < header.size() && header.compare(0, found.size(), found) == 0) {
        if (found.empty())
            takeOverLegacyDirectory(key, bare, directory);
        if (::ftruncate(record, 0) != 0 ||
            ::write(record, header.data(), header.size()) != static_cast<ssize_t>(header.size())) {
            reportFileError((bare + '/' + recordFileName).c_str());
            return false;
        }
        storeChanged = true;
        return true;
    }
    StoreKey other;
    int version = 0;
    switch (readRecordHeader(record, other, version)) {
    case RecordState::otherVersion: {
        std::string reason = "has a record of store format version " + std::to_string(version) + ", not " +
                             std::to_string(storeFormatVersion);
        reportStoreProblem(bare.c_str(), reason.c_str());
        return false;
    }
    case RecordState::valid:
        reportStoreProblem(bare.c_str(), "has a record of another key");
        return false;
    case RecordState::empty:
    case RecordState::damaged:
        break;
    }
    reportStoreProblem(bare.c_str(), "has a damaged record");
    return false;
}

// Opens, locks and checks the directory at path (ending in '/'). 1 when held, 0
// when the path no longer names the locked directory (try again), -1 after
// reporting a failure.
int tryHold(const StoreKey& key, const std::string& path, StoreHold& holdOut) {
    std::string bare(path, 0, path.size() - 1);
    int descriptor = ::open(bare.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0) {
        if (errno == ENOENT)
            return 0;
        reportFileError(bare.c_str());
        return -1;
    }
    struct stat opened;
    if (::fstat(descriptor, &opened) != 0) {
        reportFileError(bare.c_str());
        ::close(descriptor);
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
    int record = openRegularFile(descriptor, recordFileName, O_RDWR | O_CREAT | O_APPEND);
    if (record < 0) {
        int saved = errno;
        ::close(descriptor);
        if (saved == ENOENT)
            return 0;  // the directory was removed meanwhile
        errno = saved;
        reportFileError((bare + '/' + recordFileName).c_str());
        return -1;
    }
    if (!lockHeld(record)) {
        if (errno == ENOLCK) {
            // The filesystem has no locks: nothing is stored unlocked.
            std::string parts(bare, 0, bare.rfind('/'));
            refuseStoreWithError(parts.c_str());
        } else {
            reportFileError(bare.c_str());
        }
        ::close(record);
        ::close(descriptor);
        return -1;
    }
    struct stat now;
    struct stat recordInfo;
    if (::lstat(bare.c_str(), &now) != 0 || now.st_dev != opened.st_dev || now.st_ino != opened.st_ino ||
        ::fstat(record, &recordInfo) != 0 || recordInfo.st_nlink == 0) {
        ::close(record);
        ::close(descriptor);
        return 0;
    }
    if (recordInfo.st_uid != ::geteuid()) {
        errno = EPERM;
        reportFileError((bare + '/' + recordFileName).c_str());
        ::close(record);
        ::close(descriptor);
        return -1;
    }
    if (!settleRecord(key, bare, descriptor, record)) {
        ::close(record);
        ::close(descriptor);
        return -1;
    }
    heldDirectories.push_back({opened.st_dev, opened.st_ino, descriptor, record, 1, false});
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

// Why the store directory "parts" at path cannot be used, or null when it can; a
// missing one leaves errno ENOENT.
const char* partsRefusal(const char* path) {
    struct stat info;
    if (::lstat(path, &info) != 0)
        return "";
    if (S_ISLNK(info.st_mode))
        return "is a symbolic link";
    if (!S_ISDIR(info.st_mode))
        return "is not a directory";
    if (info.st_uid != ::geteuid())
        return "belongs to another user";
    // Others could remove or replace a collection there; the sticky bit stops that.
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (info.st_mode & S_ISVTX) == 0)
        return "is writable by other users";
    return nullptr;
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

// The run's time and what the records say of the input, as one line's fields.
std::string originFields(int number) {
    static const long long runTime = static_cast<long long>(std::time(nullptr));
    std::string line = std::to_string(number);
    line += ' ';
    line += std::to_string(runTime);
    line += ' ';
    line += std::to_string(reportMessageOffset());
    line += ' ';
    // A relative input is taken after -C: the working directory makes it whole.
    static const std::string workingDirectory = [] {
        char* path = ::getcwd(nullptr, 0);
        std::string kept = path != nullptr ? path : ".";
        std::free(path);
        return kept;
    }();
    const char* input = reportInputPath();
    if (input == nullptr || std::strcmp(input, "-") == 0) {
        line += '-';
    } else {
        if (input[0] != '/')
            appendEscaped(line, workingDirectory + '/');
        appendEscaped(line, input);
    }
    line += '\n';
    return line;
}

}  // namespace

std::string storeDirectoryName(const StoreKey& key) {
    std::string name;
    for (char c : key.text) {
        if (name.size() == maxPrefixLength)
            break;
        if (c != '.' && safeNameTable[static_cast<unsigned char>(c)])
            name += c;
    }
    if (name.empty())
        name = kindName(key.kind);
    // The digest covers the header as written, which holds the whole key.
    std::string header = recordHeader(key);
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256_CTX context;
    ::SHA256_Init(&context);
    ::SHA256_Update(&context, header.data(), header.size());
    ::SHA256_Final(digest, &context);
    static constexpr char hex[] = "0123456789abcdef";
    name += '.';
    for (std::size_t i = 0; i < digestBytes; ++i) {
        name += hex[digest[i] >> 4];
        name += hex[digest[i] & 15];
    }
    return name;
}

std::string recordHeader(const StoreKey& key) {
    std::string header = "vexfold store " + std::to_string(storeFormatVersion) + "\n";
    header += kindName(key.kind);
    header += ' ';
    header += key.size >= 0 ? std::to_string(key.size) : "-";
    header += ' ';
    appendEscaped(header, key.text);
    header += '\n';
    return header;
}

RecordState readRecordHeader(int descriptor, StoreKey& keyOut, int& versionOut) {
    bool complete = false;
    std::string text = readHeaderText(descriptor, complete);
    if (text.empty())
        return RecordState::empty;
    static constexpr std::string_view magic = "vexfold store ";
    if (text.compare(0, magic.size(), magic) != 0)
        return RecordState::damaged;
    char* end = nullptr;
    long version = std::strtol(text.c_str() + magic.size(), &end, 10);
    if (end == text.c_str() + magic.size() || *end != '\n')
        return RecordState::damaged;
    if (version != storeFormatVersion) {
        versionOut = static_cast<int>(version);
        return RecordState::otherVersion;
    }
    if (!complete)
        return RecordState::damaged;
    std::string_view line(end + 1, text.size() - static_cast<std::size_t>(end + 1 - text.c_str()) - 1);
    std::size_t space = line.find(' ');
    std::size_t second = space == std::string_view::npos ? space : line.find(' ', space + 1);
    if (second == std::string_view::npos)
        return RecordState::damaged;
    std::string_view kind = line.substr(0, space);
    std::string_view size = line.substr(space + 1, second - space - 1);
    if (kind == "message")
        keyOut.kind = StoreKind::message;
    else if (kind == "file")
        keyOut.kind = StoreKind::file;
    else
        return RecordState::damaged;
    keyOut.size = -1;
    if (size != "-") {
        std::string digits(size);
        char* sizeEnd = nullptr;
        long long value = std::strtoll(digits.c_str(), &sizeEnd, 10);
        if (digits.empty() || *sizeEnd != 0 || value < 0)
            return RecordState::damaged;
        keyOut.size = value;
    }
    return unescape(line.substr(second + 1), keyOut.text) ? RecordState::valid : RecordState::damaged;
}

std::string storePartsPath() {
    std::string path = "/tmp";
    if (const char* tmp = std::getenv("TMP"); tmp != nullptr)
        path.assign(tmp, ::strnlen(tmp, maxBaseLength));
    else
        ::mkdir("/tmp", 0700);  // only the user's own store lives here if vexfold makes it
    if (path.empty() || path.back() != '/')
        path += '/';
    return path + "parts";
}

// Builds and creates "<base>/parts/<name>/" after checking who owns it.
char* partialDirectoryFor(const StoreKey& key) {
    std::string parts = storePartsPath();
    if (parts == refusedStore)
        return nullptr;
    std::size_t length = parts.size();
    std::memcpy(pathBuffer, parts.c_str(), length + 1);
    if (::mkdir(pathBuffer, 0700) != 0 && errno != EEXIST) {
        refuseStoreWithError(pathBuffer);
        return nullptr;
    }
    if (const char* refusal = partsRefusal(pathBuffer); refusal != nullptr) {
        if (*refusal == 0)
            refuseStoreWithError(pathBuffer);
        else
            refuseStore(pathBuffer, refusal);
        return nullptr;
    }

    pathBuffer[length++] = '/';
    std::string name = storeDirectoryName(key);
    std::memcpy(pathBuffer + length, name.c_str(), name.size() + 1);
    length += name.size();
    if ((::mkdir(pathBuffer, 0700) != 0 && errno != EEXIST) || !isOwnDirectory(pathBuffer)) {
        reportFileError(pathBuffer);
        return nullptr;
    }
    pathBuffer[length++] = '/';
    pathBuffer[length] = 0;
    return pathBuffer;
}

StoreHold::~StoreHold() { releaseStoreDirectory(*this); }

bool holdStoreDirectory(const StoreKey& key, StoreHold& holdOut) {
    if (listOnly) {
        // Nothing is made, locked, taken over or cleared: the hold only names the directory.
        holdOut.directory = storePartsPath() + '/' + storeDirectoryName(key) + '/';
        holdOut.record = &directoryRecords[holdOut.directory];
        return true;
    }
    for (int attempt = 0; attempt < maxHoldAttempts; ++attempt) {
        const char* path = partialDirectoryFor(key);
        if (path == nullptr)
            return false;
        std::string directory(path);
        int result = tryHold(key, directory, holdOut);
        if (result == 1)
            return true;
        if (result < 0)
            return false;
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
    // Still locked: a run waiting for it sees the record unlinked and starts anew.
    if (!entry->filled && holdsOnlyRecord(entry->directory)) {
        std::string bare(hold.directory, 0, hold.directory.size() - 1);
        if (::unlinkat(entry->directory, recordFileName, 0) == 0 && ::rmdir(bare.c_str()) == 0)
            directoryRecords.erase(hold.directory);
    }
    ::close(entry->record);
    ::close(entry->directory);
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
    if (HeldDirectory* entry = findHeldPath(directory); entry != nullptr)
        entry->filled = false;
}

void recordPieceOrigin(const StoreHold& hold, int number, std::string_view origin) {
    HeldDirectory* entry = findHeld(hold.device, hold.inode);
    if (entry == nullptr)
        return;
    std::string line =
        origin.empty() ? originFields(number) : std::to_string(number) + ' ' + std::string(origin) + '\n';
    // A line cut short by a crash is the last one, and readers pass over it.
    if (::write(entry->record, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
        reportFileError((hold.directory + recordFileName).c_str());
}

bool syncStore(bool always) {
    if (!storeChanged && !always)
        return true;
    storeChanged = false;
    std::string path = storePartsPath();
    int descriptor = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0 || ::syncfs(descriptor) != 0) {
        refuseStoreWithError(path.c_str());
        if (descriptor >= 0)
            ::close(descriptor);
        return false;
    }
    ::close(descriptor);
    return true;
}

bool syncBeforeClearing(const std::string& directory, const char* name) {
    int descriptor = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    bool synced = descriptor >= 0 && syncNamedFile(descriptor, name);
    if (!synced)
        reportFileError((directory + name).c_str());
    if (descriptor >= 0)
        ::close(descriptor);
    return synced;
}

bool createStoreFile(const std::string& directory, const std::string& name, StoreFile& storeOut) {
    storeOut.path = directory + name;
    storeOut.temporaryPath = directory + temporaryPrefix + name;
    storeOut.file = listOnly ? std::fopen("/dev/null", "we") : openTextForWriting(storeOut.temporaryPath.c_str());
    return storeOut.file != nullptr;
}

bool commitStoreFile(StoreFile& store) {
    if (listOnly) {
        std::fclose(store.file);
        store.file = nullptr;
        noteListedFile(store.path);
        return true;
    }
    bool written = std::fflush(store.file) == 0 && std::ferror(store.file) == 0;
    int error = written ? 0 : errno;
    faultPoint("store-written");
    if (std::fclose(store.file) != 0 && written) {
        written = false;
        error = errno;
    }
    store.file = nullptr;
    if (written) {
        if (std::rename(store.temporaryPath.c_str(), store.path.c_str()) == 0) {
            storeChanged = true;
            std::string directory(store.path, 0, store.path.rfind('/') + 1);
            if (HeldDirectory* entry = findHeldPath(directory); entry != nullptr)
                entry->filled = true;
            return true;
        }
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
    if (!listOnly)
        std::remove(store.temporaryPath.c_str());
}

void faultPoint(const char* point) {
    FaultSetting& setting = faultSetting();
    if (setting.point.empty() || setting.point != point)
        return;
    if (++setting.reached == setting.count)
        std::raise(SIGKILL);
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
    if (listOnly && isListedFile(path))
        return true;
    int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

// The total on record in a count file; 0 when none.
int readCountFile(const char* path) {
    if (int listed = listOnly ? listedCount(path) : 0; listed != 0)
        return listed;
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
    if (listOnly) {
        noteListedCount(directory + countFileName, total);
        return true;
    }
    StoreFile count;
    if (!createStoreFile(directory, countFileName, count))
        return false;
    std::fprintf(count.file, "%d\n", total);
    return commitStoreFile(count);
}

}  // namespace vexfold
