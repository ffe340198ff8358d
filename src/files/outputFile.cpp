// outputFile - safe naming, creation and announcement of output files
//
// A name from a message becomes a safe path (safeName): '\' and '/' both separate, the
// result always uses '/', never begins with one, never climbs out through ".." and
// has no component beginning with '.'. The file is opened without following a
// symbolic link and without replacing a file unless -f is given; then the pending
// description "tempdesc.txt" is moved beside it as "<name without extension>.dsc"
// (never over an existing file) and "name (type)" is printed. The output streams get
// a 64 KiB buffer of their own, released by closeOutputFile, which also reports a
// write that failed ("name: <system error text>"): the bytes before it stay.
//
// A final name that is "tempdesc.txt" itself is refused (EPERM): that file is the
// pending description, which later descriptions replace and the end of a multipart
// removes. QUIRKS: lastOutputName, the description move, the output line and
// foundSomething happen also when the open fails.
#include "files/outputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "base/memory.h"
#include "base/report.h"
#include "base/settings.h"
#include "files/safeName.h"

namespace vexfold {

char* lastOutputName = nullptr;
int unnamedFileCount = 0;

namespace {

constexpr std::size_t outputBufferSize = 64 * 1024;
constexpr std::size_t shortDescriptionName = 250;

// An output stream, the buffer setvbuf gave it (null when it kept its own), and the
// name its write errors are reported under; released together on close.
struct StreamBuffer {
    std::FILE* stream;
    char* buffer;
    std::string name;
};
std::vector<StreamBuffer> streamBuffers;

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

// Wraps fd, the file name, in a stream with a large buffer; null (fd closed, errno
// kept) on failure.
std::FILE* wrapOutputDescriptor(int fd, bool binary, const std::string& name) {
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
        buffer = nullptr;
    }
    streamBuffers.push_back({out, buffer, name});
    return out;
}

// The error a write to fd meets now, for a stream whose failed write left no error
// behind (stdio drops the bytes it could not write): one byte is tried at the end of
// the file and taken away again. EIO when the write goes through after all.
int writeErrorOf(int fd) {
    struct stat info;
    if (::fstat(fd, &info) != 0)
        return errno;
    if (::pwrite(fd, "", 1, info.st_size) < 0)
        return errno;
    if (::ftruncate(fd, info.st_size) != 0)
        return errno;
    return EIO;
}

// Closes out, then frees the buffer wrapOutputDescriptor gave it (fclose flushes
// from it). With reportErrors, a write that failed, earlier or in the close, is
// reported under the file's name: the file on disk is cut short.
int closeStream(std::FILE* out, bool reportErrors) {
    char* buffer = nullptr;
    std::string name;
    for (auto it = streamBuffers.begin(); it != streamBuffers.end(); ++it) {
        if (it->stream == out) {
            buffer = it->buffer;
            name = std::move(it->name);
            streamBuffers.erase(it);
            break;
        }
    }
    int error = 0;
    if (std::fflush(out) != 0)
        error = errno;
    else if (std::ferror(out) != 0)
        error = writeErrorOf(::fileno(out));
    int result = std::fclose(out);
    if (result != 0 && error == 0)
        error = errno;
    std::free(buffer);
    if (error != 0 && reportErrors) {
        errno = error;
        reportFileError(name.c_str());
    }
    return error != 0 ? EOF : result;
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

// -u: a body whose name is taken is written under the first free numbered form
// "stem-N.ext" and settled when it is closed: if the file of the name or an earlier
// numbered form holds the same bytes, the new file is removed and that one named.
// A family remembers the sizes of its members, so only files of the same size are
// read, and its next free number, so a message of many bodies of one name does not
// probe the taken names again.
struct NameFamily {
    bool started = false;
    int nextNumber = 1;
    std::multimap<off_t, int> sizes;  // member numbers by size; 0 is the name itself
};
std::map<std::string, NameFamily> nameFamilies;

// An open output file of -u whose name is settled when it is closed.
struct UnsettledName {
    std::FILE* stream;
    std::string name;  // the name that was taken
    int number;        // the numbered form being written
    std::string contentType;
};
std::vector<UnsettledName> unsettledNames;
// Files from openUnannouncedOutputFile not yet announced (number and type unused).
std::vector<UnsettledName> unannouncedNames;

// The member number of the family of name: name itself for 0, else "stem-N.ext".
std::string familyMember(const std::string& name, int number) {
    if (number == 0)
        return name;
    std::size_t slash = name.rfind('/');
    std::size_t dot = name.rfind('.');
    std::size_t stemEnd = dot != std::string::npos && (slash == std::string::npos || dot > slash) ? dot : name.size();
    return name.substr(0, stemEnd) + "-" + std::to_string(number) + name.substr(stemEnd);
}

// The size of the regular file at name (never through a link), or -1.
off_t regularFileSize(const char* name) {
    const char* base;
    int directory = openParentBeneath(name, false, base);
    if (directory == -1)
        return -1;
    struct stat info;
    int result = ::fstatat(directory, base, &info, AT_SYMLINK_NOFOLLOW);
    closeParent(directory);
    return result == 0 && S_ISREG(info.st_mode) ? info.st_size : -1;
}

// True when the regular file at name holds exactly the bytes of the file open at fd.
bool holdsSameBytes(int fd, const std::string& name) {
    const char* base;
    int directory = openParentBeneath(name.c_str(), false, base);
    if (directory == -1)
        return false;
    int other = openRegularFile(directory, base, O_RDONLY);
    closeParent(directory);
    if (other < 0)
        return false;
    bool same = sameBytes(fd, other);
    ::close(other);
    return same;
}

// Opens the first free numbered form of the taken name; -1 with errno set and
// failedNameOut set to the form that could not be opened.
int openNumberedForm(const std::string& name, int& numberOut, std::string& failedNameOut) {
    NameFamily& family = nameFamilies[name];
    if (!family.started) {
        family.started = true;
        if (off_t size = regularFileSize(name.c_str()); size >= 0)
            family.sizes.emplace(size, 0);
    }
    for (;; ++family.nextNumber) {
        failedNameOut = familyMember(name, family.nextNumber);
        int fd = openOutputDescriptor(failedNameOut.c_str());
        if (fd >= 0) {
            numberOut = family.nextNumber++;
            return fd;
        }
        if (errno != EEXIST || family.nextNumber == INT_MAX)
            return -1;
        if (off_t size = regularFileSize(failedNameOut.c_str()); size >= 0)
            family.sizes.emplace(size, family.nextNumber);
    }
}

// Settles the name of an unsettled output file before it is closed; the final name.
std::string settleName(const UnsettledName& file) {
    std::fflush(file.stream);
    int fd = ::fileno(file.stream);
    NameFamily& family = nameFamilies[file.name];
    std::string written = familyMember(file.name, file.number);
    struct stat info;
    if (::fstat(fd, &info) != 0)
        return written;
    int match = -1;
    auto [first, last] = family.sizes.equal_range(info.st_size);
    for (auto it = first; it != last; ++it) {
        if ((match == -1 || it->second < match) && holdsSameBytes(fd, familyMember(file.name, it->second)))
            match = it->second;
    }
    if (match == -1) {
        family.sizes.emplace(info.st_size, file.number);
        return written;
    }
    const char* base;
    int directory = openParentBeneath(written.c_str(), false, base);
    if (directory != -1 && ::unlinkat(directory, base, 0) == 0)
        family.nextNumber = std::min(family.nextNumber, file.number);
    closeParent(directory);
    return familyMember(file.name, match);
}

// Gives the pending description to descriptionName unless that name exists; true
// when it moved.
bool movePendingDescription(const char* descriptionName) {
    if (!descriptionMayBePending())
        return false;
    // Like the output file, never through a symbolic link on the way.
    const char* base;
    int directory = openParentBeneath(descriptionName, false, base);
    if (directory == -1)
        return false;
    bool moved = attachDescription(directory, base, descriptionName);
    closeParent(directory);
    return moved;
}

// -u: a pending description that the file's ".dsc" already holds is dropped, so
// that it does not wander to a later file when a message is unpacked again.
void dropRepeatedDescription(const char* descriptionName) {
    if (!descriptionMayBePending())
        return;
    const char* base;
    int directory = openParentBeneath(descriptionName, false, base);
    if (directory == -1)
        return;
    int fd = openRegularFile(directory, base, O_RDONLY);
    closeParent(directory);
    if (fd < 0)
        return;
    if (descriptionHeldBy(fd))
        dropDescription();
    ::close(fd);
}

// Records finalName as lastOutputName, prints the output line and moves the pending
// description beside the file; created is false when the file could not be opened.
void announceOutputFile(const char* finalName, const char* contentType, bool created) {
    std::free(lastOutputName);
    lastOutputName = copyString(finalName);

    std::size_t length = std::strlen(finalName);
    char shortName[shortDescriptionName + 6];
    char* descriptionName = length <= shortDescriptionName ? shortName : static_cast<char*>(allocOrDie(length + 6));
    buildDescriptionName(finalName, descriptionName);
    reportOutputFile(lastOutputName, contentType, created);
    if (movePendingDescription(descriptionName))
        reportDescriptionAttached(descriptionName);
    if (uniqueNames)
        dropRepeatedDescription(descriptionName);
    if (descriptionName != shortName)
        std::free(descriptionName);
}

}  // namespace

// The safe path for name, with the directories it names made.
std::string sanitizeFileName(const char* name, bool& numberedOut) {
    std::string safe = safeFileName(name != nullptr ? name : "", numberedOut);
    if (safe.find('/') != std::string::npos) {
        // Errors (a file or a link in the way among them) are left for the open to show.
        const char* base;
        closeParent(openParentBeneath(safe.c_str(), true, base));
    }
    return safe;
}

// Names, opens and announces one output file, taking the pending description.
std::FILE* createOutputFile(const char* name, const char* contentType, int flags) {
    bool numbered;
    std::string safe = sanitizeFileName(name, numbered);
    if (numbered) {
        ++unnamedFileCount;
        safe.insert(safe.rfind('/') + 1, "part" + std::to_string(unnamedFileCount));
    }
    std::string finalName = safe;

    std::FILE* out = nullptr;
    int fd = openOutputDescriptor(finalName.c_str());
    int number = 0;
    if (fd < 0 && errno == EEXIST && uniqueNames)
        fd = openNumberedForm(safe, number, finalName);
    if (fd >= 0)
        out = wrapOutputDescriptor(fd, (flags & binaryOutputFlag) != 0, finalName);
    if (out == nullptr)
        reportFileError(finalName.c_str());
    foundSomething = true;
    if (out != nullptr && number != 0) {
        // The name, the description and the output line wait for the close.
        unsettledNames.push_back({out, safe, number, contentType});
        std::free(lastOutputName);
        lastOutputName = copyString(finalName.c_str());
        return out;
    }
    announceOutputFile(finalName.c_str(), contentType, out != nullptr);
    return out;
}

std::FILE* openUnannouncedOutputFile(const char* name, int flags) {
    bool numbered;
    std::string safe = sanitizeFileName(name, numbered);
    if (numbered || namesPendingDescription(safe.c_str()))
        return nullptr;
    const char* base;
    int directory = openParentBeneath(safe.c_str(), false, base);
    if (directory == -1)
        return nullptr;
    int fd = ::openat(directory, base, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    closeParent(directory);
    std::FILE* out = fd >= 0 ? wrapOutputDescriptor(fd, (flags & binaryOutputFlag) != 0, safe) : nullptr;
    if (out != nullptr)
        unannouncedNames.push_back({out, safe, 0, {}});
    return out;
}

void announceOutputFile(std::FILE* out, const char* contentType) {
    auto it = std::find_if(unannouncedNames.begin(), unannouncedNames.end(),
                           [out](const UnsettledName& file) { return file.stream == out; });
    if (it == unannouncedNames.end())
        return;
    std::string name = std::move(it->name);
    unannouncedNames.erase(it);
    foundSomething = true;
    announceOutputFile(name.c_str(), contentType, true);
}

void dropOutputFile(std::FILE* out) {
    auto it = std::find_if(unannouncedNames.begin(), unannouncedNames.end(),
                           [out](const UnsettledName& file) { return file.stream == out; });
    std::string name = it != unannouncedNames.end() ? std::move(it->name) : std::string();
    if (it != unannouncedNames.end())
        unannouncedNames.erase(it);
    closeStream(out, false);
    const char* base;
    int directory = openParentBeneath(name.c_str(), false, base);
    if (directory != -1)
        ::unlinkat(directory, base, 0);
    closeParent(directory);
}

// Closes an output stream and releases the buffer it was given; settles and
// announces the name of a -u file.
int closeOutputFile(std::FILE* out) {
    std::string settled;
    std::string contentType;
    for (auto it = unsettledNames.begin(); it != unsettledNames.end(); ++it) {
        if (it->stream == out) {
            settled = settleName(*it);
            contentType = std::move(it->contentType);
            unsettledNames.erase(it);
            break;
        }
    }
    // Only the JSON report shows the size, and ftello costs a system call.
    long long bytes = jsonOutput ? ::ftello(out) : -1;
    int result = closeStream(out, true);
    if (!settled.empty())
        announceOutputFile(settled.c_str(), contentType.c_str(), true);
    reportOutputClosed(bytes);
    return result;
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

}  // namespace vexfold
