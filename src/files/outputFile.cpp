// outputFile - safe naming, creation and announcement of output files
//
// A name from a message becomes a safe path (safeName): '\' and '/' both separate, the
// result always uses '/', never begins with one, never climbs out through ".." and
// has no component beginning with '.'. The file is written without a name
// (wholeFile) and named when it is closed, so that it appears only whole: never over
// an existing file unless -f is given, and then it replaces the old file instead of
// writing through it. A taken name is refused at once, so that the body is not
// decoded in vain. "name (type)" is printed when the file is created; once it is
// named, the pending description goes beside it as "<name without extension>.dsc"
// (never over an existing file). The output streams get a 64 KiB buffer of their
// own, released by closeOutputFile, which reports a write that failed ("name:
// <system error text>"): the file is not named then.
//
// A final name that is "tempdesc.txt" itself is refused (EPERM): that file is the
// pending description, which later descriptions replace and the end of a multipart
// removes. A body that is not written drops the pending description, which was its
// own. QUIRKS: lastOutputName, the output line and foundSomething happen also when
// the file cannot be created.
//
// With --list every output goes to a sink that counts (and with --hash digests) its
// bytes: names are checked against the output directory as it is now and the files
// listed before, nothing is made, and the close reports the size.
#include "files/outputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/memory.h"
#include "base/report.h"
#include "base/settings.h"
#include "files/listing.h"
#include "files/outputDigest.h"
#include "files/safeName.h"
#include "files/wholeFile.h"

namespace vexfold {

char* lastOutputName = nullptr;
int unnamedFileCount = 0;

namespace {

constexpr std::size_t outputBufferSize = 64 * 1024;
constexpr std::size_t shortDescriptionName = 250;

// An output file being written: the stream over its unnamed file, the buffer
// setvbuf gave the stream, and the name the file gets when it is closed.
struct OpenOutput {
    std::FILE* stream = nullptr;
    char* buffer = nullptr;   // null when the stream kept its own
    std::string name;         // the safe name; with -u the name that was taken
    int number = 0;           // -u: the numbered form it is meant for, settled on close
    std::string contentType;  // -u: the line waits for the close
    bool announced = true;    // false from openUnannouncedOutputFile until announced
    WholeFile file;
};
std::vector<std::unique_ptr<OpenOutput>> openOutputs;

// Set while the files made from a collection of the store are written.
bool durableOutputs = false;

// Bodies not written: because their name was taken (no -f, no -u), and for any
// other reason (a write, a close or the naming failed).
long namesTakenCount = 0;
long failedBodiesCount = 0;

// Takes the record of an open output out of the list; null for another stream.
std::unique_ptr<OpenOutput> takeOutput(std::FILE* stream) {
    auto it = std::find_if(openOutputs.begin(), openOutputs.end(),
                           [stream](const std::unique_ptr<OpenOutput>& output) { return output->stream == stream; });
    if (it == openOutputs.end())
        return nullptr;
    std::unique_ptr<OpenOutput> output = std::move(*it);
    openOutputs.erase(it);
    return output;
}

// With --hash an output stream writes through these functions, which feed every byte
// to the file's digest in the order of the file; a write anywhere but at the end
// (a yEnc piece at its offset) has the digest taken from the file when it closes.
// With --list they are the sink: no descriptor (fd -1), the bytes counted and
// digested only, and no digest for a file written out of order.
struct DigestingFile {
    int fd;
    FileDigest* digest;  // null without --hash
    off_t position;
    off_t end;
    bool inOrder;
};
// The digest of the output file closed last, in hex.
std::string closedFileDigest;

ssize_t digestingWrite(void* cookie, const char* bytes, std::size_t length) {
    auto* file = static_cast<DigestingFile*>(cookie);
    std::size_t done = file->fd < 0 ? length : 0;
    while (done < length) {
        ssize_t written = ::write(file->fd, bytes + done, length - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            break;
        done += static_cast<std::size_t>(written);
    }
    if (file->position != file->end && file->digest != nullptr)
        breakFileDigest(file->digest);
    file->inOrder = file->inOrder && file->position == file->end;
    if (file->digest != nullptr)
        feedFileDigest(file->digest, bytes, done);
    file->position += static_cast<off_t>(done);
    file->end = std::max(file->end, file->position);
    // stdio takes a short count without errno for a failure.
    return done > 0 || length == 0 ? static_cast<ssize_t>(done) : -1;
}

int digestingSeek(void* cookie, off64_t* offset, int whence) {
    auto* file = static_cast<DigestingFile*>(cookie);
    off_t position;
    if (file->fd >= 0) {
        position = ::lseek(file->fd, *offset, whence);
    } else {
        position = (whence == SEEK_SET ? 0 : whence == SEEK_CUR ? file->position : file->end) + *offset;
        if (position < 0)
            errno = EINVAL;
    }
    if (position < 0)
        return -1;
    file->position = position;
    *offset = position;
    return 0;
}

int digestingClose(void* cookie) {
    auto* file = static_cast<DigestingFile*>(cookie);
    if (file->digest != nullptr)
        closedFileDigest = finishFileDigest(file->digest, file->fd);
    if (file->fd < 0 && !file->inOrder)
        closedFileDigest.clear();
    int result = file->fd < 0 ? 0 : ::close(file->fd);
    delete file;
    return result;
}

// A stream over fd (-1: the sink of --list) that digests what it writes with
// --hash; null (errno kept) on failure.
std::FILE* digestingStream(int fd) {
    FileDigest* digest = hashAlgorithm != HashAlgorithm::none ? startFileDigest() : nullptr;
    auto* file = new DigestingFile{fd, digest, 0, 0, true};
    cookie_io_functions_t functions{nullptr, digestingWrite, digestingSeek, digestingClose};
    std::FILE* out = ::fopencookie(file, "w", functions);
    if (out == nullptr) {
        if (digest != nullptr)
            finishFileDigest(digest, fd);
        delete file;
    }
    return out;
}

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

// The last component of a path.
const char* lastComponent(const std::string& path) {
    std::size_t slash = path.rfind('/');
    return path.c_str() + (slash == std::string::npos ? 0 : slash + 1);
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

// Sweeps each directory that gets a file once a run, for what a killed run left.
void sweepOnce(int directory) {
    static bool currentSwept = false;
    static std::set<std::pair<dev_t, ino_t>> swept;
    if (directory == AT_FDCWD) {
        if (!std::exchange(currentSwept, true))
            sweepStaleTemporaries(directory);
        return;
    }
    struct stat info;
    if (::fstat(directory, &info) == 0 && swept.emplace(info.st_dev, info.st_ino).second)
        sweepStaleTemporaries(directory);
}

// -u: a body whose name is taken is written under the first free numbered form
// "stem-N.ext" and settled when it is closed: if the file of the name or an earlier
// numbered form holds the same bytes, the new file is dropped and that one named.
// A family keeps an index of its members for the run: their sizes, so that only
// files of the same size are read, and the BLAKE2b digests of those read, so that
// each member is read at most once however many bodies of its size follow; and its
// next free number, so that the taken names are probed once.
using Digest = std::array<unsigned char, 64>;  // BLAKE2b-512
struct NameFamily {
    bool started = false;
    int nextNumber = 1;
    std::set<off_t> sizes;                             // of every member known
    std::multimap<off_t, int> unread;                  // member numbers by size; 0 is the name itself
    std::map<std::pair<off_t, Digest>, int> digested;  // the lowest member number by size and digest
};
std::map<std::string, NameFamily> nameFamilies;

// Moves a cut position back to the start of the UTF-8 character it falls in.
std::size_t characterStart(const std::string& text, std::size_t position, std::size_t floor) {
    while (position > floor && (static_cast<unsigned char>(text[position]) & 0xC0) == 0x80)
        --position;
    return position;
}

// The member number of the family of name: name itself for 0, else "stem-N.ext",
// within the same limit of name bytes as any name: the stem is cut for the number
// (and a very long extension after it), never in the middle of a character.
std::string familyMember(const std::string& name, int number) {
    if (number == 0)
        return name;
    std::size_t slash = name.rfind('/');
    std::size_t stemStart = slash == std::string::npos ? 0 : slash + 1;
    std::size_t dot = name.rfind('.');
    std::size_t stemEnd = dot != std::string::npos && dot >= stemStart ? dot : name.size();
    std::string suffix(1, '-');
    suffix += std::to_string(number);
    std::size_t kept = name.size() - static_cast<std::size_t>(std::count(name.begin(), name.end(), '/'));
    std::size_t over = kept + suffix.size() > maxFileNameBytes ? kept + suffix.size() - maxFileNameBytes : 0;
    std::size_t cut = characterStart(name, stemEnd - std::min(over, stemEnd - stemStart), stemStart);
    over -= std::min(over, stemEnd - cut);
    std::string extension = name.substr(stemEnd);
    if (over > 0)
        extension.resize(characterStart(extension, extension.size() - std::min(over, extension.size()), 0));
    return name.substr(0, cut) + suffix + extension;
}

// The size of the regular file base in directory (never through a link), or -1.
off_t regularFileSize(int directory, const char* base) {
    struct stat info;
    return ::fstatat(directory, base, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode) ? info.st_size : -1;
}

// The first numbered form of the taken name that is free in directory (its parent),
// recording the sizes of the members met.
int firstFreeNumber(int directory, const std::string& name) {
    NameFamily& family = nameFamilies[name];
    if (!family.started) {
        family.started = true;
        if (off_t size = regularFileSize(directory, lastComponent(name)); size >= 0) {
            family.sizes.insert(size);
            family.unread.emplace(size, 0);
        }
    }
    for (;; ++family.nextNumber) {
        std::string member = familyMember(name, family.nextNumber);
        struct stat info;
        if (::fstatat(directory, lastComponent(member), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            family.nextNumber == INT_MAX)
            return family.nextNumber;
        if (S_ISREG(info.st_mode)) {
            family.sizes.insert(info.st_size);
            family.unread.emplace(info.st_size, family.nextNumber);
        }
    }
}

// Checks whether the output may take base in directory: a taken name is refused
// (EEXIST), or with -u the output is meant for the first free numbered form, or with
// -f replaced if it is a regular file. False with errno set.
bool nameAvailable(int directory, const char* base, OpenOutput& output) {
    struct stat info;
    if (::fstatat(directory, base, &info, AT_SYMLINK_NOFOLLOW) != 0)
        return true;  // what else keeps the name from being used shows when it is named
    if (overwriteFiles) {
        if (S_ISREG(info.st_mode))
            return true;
        errno = S_ISLNK(info.st_mode) ? ELOOP : S_ISDIR(info.st_mode) ? EISDIR : EPERM;
        return false;
    }
    if (!uniqueNames) {
        errno = EEXIST;
        return false;
    }
    output.number = firstFreeNumber(directory, output.name);
    return true;
}

// True when name (a safe path) is taken in the output directory as it is now or by
// a file listed in this --list run; false with errno 0 when it is free, or with the
// error that keeps it from being used.
bool listedNameTaken(const std::string& name) {
    errno = 0;
    if (isListedFile(name))
        return true;
    const char* base;
    int directory = openParentBeneath(name.c_str(), false, base);
    if (directory == -1) {
        if (errno == ENOENT)
            errno = 0;  // the directories would be made
        return false;
    }
    struct stat info;
    bool taken = ::fstatat(directory, base, &info, AT_SYMLINK_NOFOLLOW) == 0;
    closeParent(directory);
    errno = 0;
    return taken;
}

// --list (never with -f or -u): checks the output's name as startOutput does,
// against the directory as it is now and the files listed before it. False with
// errno set.
bool startListedOutput(OpenOutput& output) {
    if (!listedNameTaken(output.name))
        return errno == 0;
    errno = EEXIST;
    return false;
}

// Checks the output's name and starts the unnamed file that will get it (with
// --list, the sink); false with errno set.
bool startOutput(OpenOutput& output) {
    if (namesPendingDescription(output.name.c_str())) {
        errno = EPERM;
        return false;
    }
    if (listOnly)
        return startListedOutput(output);
    const char* base;
    int directory = openParentBeneath(output.name.c_str(), false, base);
    if (directory == -1)
        return false;
    bool started = nameAvailable(directory, base, output);
    if (started) {
        sweepOnce(directory);
        started = createWholeFile(directory, output.file);
    }
    closeParent(directory);
    return started;
}

// Wraps the output's file in a stream with a large buffer and lists it; null (the
// file dropped, errno kept) on failure.
std::FILE* wrapOutput(std::unique_ptr<OpenOutput> output, bool binary) {
    std::FILE* out = hashAlgorithm != HashAlgorithm::none || listOnly ? digestingStream(output->file.fd)
                                                                      : ::fdopen(output->file.fd, binary ? "wb" : "w");
    if (out == nullptr) {
        int saved = errno;
        if (output->file.fd >= 0)
            ::close(output->file.fd);
        errno = saved;
        return nullptr;
    }
    output->stream = out;
    output->buffer = static_cast<char*>(allocOrDie(outputBufferSize));
    if (std::setvbuf(out, output->buffer, _IOFBF, outputBufferSize) != 0) {
        std::free(output->buffer);
        output->buffer = nullptr;
    }
    openOutputs.push_back(std::move(output));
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

// Writes out what the stream holds; 0, or the error of a write that failed, earlier
// or now.
int flushOutput(OpenOutput& output) {
    if (std::fflush(output.stream) != 0)
        return errno;
    if (std::ferror(output.stream) != 0)
        return writeErrorOf(output.file.fd);
    return 0;
}

// Closes the output's stream and frees its buffer (fclose flushes from it); 0 or
// the error of the close.
int closeStream(OpenOutput& output) {
    int error = std::fclose(output.stream) != 0 ? errno : 0;
    output.stream = nullptr;
    output.file.fd = -1;
    std::free(output.buffer);
    output.buffer = nullptr;
    return error;
}

// Names the complete output file name (its final path); false with errno set.
bool nameOutput(OpenOutput& output, const std::string& name) {
    WholeNaming naming = overwriteFiles ? WholeNaming::replace : WholeNaming::exclusive;
    return nameWholeFile(output.file, lastComponent(name), naming, durableOutputs || syncOutputs);
}

// The BLAKE2b digest of the file open at fd, read from its first byte; false when
// it cannot be read.
bool digestOf(int fd, Digest& digestOut) {
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> state(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (state == nullptr || EVP_DigestInit_ex(state.get(), EVP_blake2b512(), nullptr) != 1)
        return false;
    // One block for every call: allocated each time, it would move the heap's end
    // up and down twice a file.
    static std::vector<char> block(outputBufferSize);
    for (off_t offset = 0;;) {
        ssize_t got = ::pread(fd, block.data(), block.size(), offset);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            break;
        if (EVP_DigestUpdate(state.get(), block.data(), static_cast<std::size_t>(got)) != 1)
            return false;
        offset += got;
    }
    unsigned int length = 0;
    return EVP_DigestFinal_ex(state.get(), digestOut.data(), &length) == 1 && length == digestOut.size();
}

// Reads the members of the family of name that have size bytes and are not read
// yet, once each, into its digest index.
void digestMembers(NameFamily& family, const std::string& name, off_t size) {
    auto [first, last] = family.unread.equal_range(size);
    for (auto it = first; it != last; ++it) {
        std::string member = familyMember(name, it->second);
        const char* base;
        int directory = openParentBeneath(member.c_str(), false, base);
        if (directory == -1)
            continue;
        int fd = openRegularFile(directory, base, O_RDONLY);
        closeParent(directory);
        if (fd < 0)
            continue;
        Digest digest;
        if (digestOf(fd, digest))
            family.digested.emplace(std::make_pair(size, digest), it->second);  // the lower number stays
        ::close(fd);
    }
    family.unread.erase(first, last);
}

// -u: names a complete output whose name was taken. A member of its family that
// holds the same bytes is named instead and nothing is written (writtenOut false);
// otherwise the file takes the first free numbered form. The final name; errno set
// and failedOut set when it could not be named.
std::string settleUniqueName(OpenOutput& output, bool& writtenOut, bool& failedOut) {
    writtenOut = false;
    failedOut = false;
    NameFamily& family = nameFamilies[output.name];
    struct stat info;
    if (::fstat(output.file.fd, &info) != 0) {
        failedOut = true;
        return familyMember(output.name, output.number);
    }
    Digest digest;
    bool digestKnown = false;
    if (family.sizes.count(info.st_size) != 0 && digestOf(output.file.fd, digest)) {
        digestKnown = true;
        digestMembers(family, output.name, info.st_size);
        if (auto match = family.digested.find({info.st_size, digest}); match != family.digested.end())
            return familyMember(output.name, match->second);
    }
    for (int number = std::max(output.number, family.nextNumber);; ++number) {
        std::string member = familyMember(output.name, number);
        if (nameOutput(output, member)) {
            family.sizes.insert(info.st_size);
            if (digestKnown)
                family.digested.emplace(std::make_pair(info.st_size, digest), number);
            else
                family.unread.emplace(info.st_size, number);
            family.nextNumber = std::max(family.nextNumber, number + 1);
            writtenOut = true;
            return member;
        }
        if (errno != EEXIST || number == INT_MAX) {
            failedOut = true;
            return member;
        }
    }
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
    bool moved = attachDescription(directory, base, descriptionName, durableOutputs || syncOutputs);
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

// Writes "<name less its extension>.dsc" into dest (room for strlen(name) + 5).
void buildDescriptionName(const char* name, char* dest) {
    std::size_t length = std::strlen(name);
    const char* slash = std::strrchr(name, '/');
    const char* dot = std::strrchr(slash != nullptr ? slash : name, '.');
    std::size_t kept = dot != nullptr ? static_cast<std::size_t>(dot - name) : length;
    std::memcpy(dest, name, kept);
    std::memcpy(dest + kept, ".dsc", 5);
}

// Gives the pending description to the file just named finalName (with --list,
// tells where it would go).
void describeOutputFile(const char* finalName) {
    std::size_t length = std::strlen(finalName);
    char shortName[shortDescriptionName + 6];
    char* descriptionName = length <= shortDescriptionName ? shortName : static_cast<char*>(allocOrDie(length + 6));
    buildDescriptionName(finalName, descriptionName);
    if (listOnly)
        attachListedDescription(descriptionName, finalName);
    else if (movePendingDescription(descriptionName))
        reportDescriptionAttached(descriptionName);
    if (uniqueNames && !listOnly)
        dropRepeatedDescription(descriptionName);
    if (descriptionName != shortName)
        std::free(descriptionName);
}

// Records finalName as lastOutputName and prints the output line; created is false
// when the file could not be created.
void announceOutputFile(const char* finalName, const char* contentType, bool created) {
    std::free(lastOutputName);
    lastOutputName = copyString(finalName);
    reportOutputFile(lastOutputName, contentType, created);
}

// A body was not written: its description goes with it, and it is counted, a name
// that was taken apart from the other reasons.
void bodyNotWritten(int error) {
    if (error == EEXIST)
        ++namesTakenCount;
    else
        ++failedBodiesCount;
    dropDescription();
}

}  // namespace

// The safe path for name, with the directories it names made.
std::string sanitizeFileName(const char* name, bool& numberedOut) {
    std::string safe = safeFileName(name != nullptr ? name : "", numberedOut);
    if (safe.find('/') != std::string::npos && !listOnly) {
        // Errors (a file or a link in the way among them) are left for the open to show.
        const char* base;
        closeParent(openParentBeneath(safe.c_str(), true, base));
    }
    return safe;
}

// Names, opens and announces one output file.
std::FILE* createOutputFile(const char* name, const char* contentType, int flags) {
    bool numbered;
    std::string safe = sanitizeFileName(name, numbered);
    if (numbered) {
        ++unnamedFileCount;
        safe.insert(safe.rfind('/') + 1, "part" + std::to_string(unnamedFileCount));
    }
    auto output = std::make_unique<OpenOutput>();
    output->name = safe;
    std::FILE* out = nullptr;
    if (startOutput(*output)) {
        OpenOutput& started = *output;
        out = wrapOutput(std::move(output), (flags & binaryOutputFlag) != 0);
        if (out != nullptr && started.number != 0) {
            // The name and the output line wait for the close.
            started.contentType = contentType;
            std::free(lastOutputName);
            lastOutputName = copyString(familyMember(safe, started.number).c_str());
            foundSomething = true;
            return out;
        }
    }
    if (out == nullptr) {
        int error = errno;
        reportFileError(safe.c_str());
        bodyNotWritten(error);
    }
    foundSomething = true;
    announceOutputFile(safe.c_str(), contentType, out != nullptr);
    return out;
}

std::FILE* openUnannouncedOutputFile(const char* name, int flags) {
    bool numbered;
    std::string safe = sanitizeFileName(name, numbered);
    if (numbered || namesPendingDescription(safe.c_str()))
        return nullptr;
    auto output = std::make_unique<OpenOutput>();
    output->name = safe;
    output->announced = false;
    if (listOnly)
        return !listedNameTaken(safe) && errno == 0 ? wrapOutput(std::move(output), (flags & binaryOutputFlag) != 0)
                                                    : nullptr;
    const char* base;
    int directory = openParentBeneath(safe.c_str(), false, base);
    if (directory == -1)
        return nullptr;
    struct stat info;
    bool started = ::fstatat(directory, base, &info, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
    if (started) {
        sweepOnce(directory);
        started = createWholeFile(directory, output->file);
    }
    closeParent(directory);
    return started ? wrapOutput(std::move(output), (flags & binaryOutputFlag) != 0) : nullptr;
}

void announceOutputFile(std::FILE* out, const char* contentType) {
    auto it = std::find_if(openOutputs.begin(), openOutputs.end(),
                           [out](const std::unique_ptr<OpenOutput>& output) { return output->stream == out; });
    if (it == openOutputs.end() || (*it)->announced)
        return;
    (*it)->announced = true;
    foundSomething = true;
    announceOutputFile((*it)->name.c_str(), contentType, true);
}

void dropOutputFile(std::FILE* out) {
    std::unique_ptr<OpenOutput> output = takeOutput(out);
    if (output == nullptr) {
        std::fclose(out);
        return;
    }
    closeStream(*output);  // never named: the file goes with its descriptor
    if (output->announced) {
        reportOutputClosed(-1, false, "");
        bodyNotWritten(0);
    }
}

namespace {

// Writes out the file, names it (settling the name of a -u file, which is announced
// now) and closes it; the description goes beside a file that was named. A failure
// the caller met (failure, an errno value) keeps it from being named, as a failed
// write does.
int settleOutputFile(std::FILE* out, int failure) {
    std::unique_ptr<OpenOutput> output = takeOutput(out);
    if (output == nullptr)
        return std::fclose(out);
    int error = flushOutput(*output);
    if (failure != 0)
        error = failure;
    // Only the JSON report and the listing show the size, and ftello costs a system call.
    long long bytes = jsonOutput || listOnly ? ::ftello(out) : -1;
    std::string finalName = output->name;
    bool written = false;
    if (listOnly) {
        written = error == 0;
        if (written)
            noteListedFile(finalName);
    } else if (output->number != 0) {
        bool failed = error != 0;
        if (!failed)
            finalName = settleUniqueName(*output, written, failed);
        if (failed && error == 0)
            error = errno;
        if (!failed)
            written = true;  // named now, or found under the name of a member
    } else if (error == 0) {
        written = nameOutput(*output, finalName);
        if (!written)
            error = errno;
    }
    closedFileDigest.clear();
    int closeError = closeStream(*output);
    if (error == 0)
        error = closeError;
    if (output->number != 0)
        announceOutputFile(finalName.c_str(), output->contentType.c_str(), true);
    if (written) {
        describeOutputFile(finalName.c_str());
    } else {
        errno = error;
        reportFileError(finalName.c_str());
        bodyNotWritten(error);
    }
    reportOutputClosed(bytes, written, closedFileDigest);
    return error != 0 ? EOF : 0;
}

}  // namespace

int closeOutputFile(std::FILE* out) { return settleOutputFile(out, 0); }

void failOutputFile(std::FILE* out, int error) { settleOutputFile(out, error); }

DurableOutputs::DurableOutputs() : previous(durableOutputs) { durableOutputs = true; }
DurableOutputs::~DurableOutputs() { durableOutputs = previous; }

long bodiesNotWritten(bool takenNamesToo) { return failedBodiesCount + (takenNamesToo ? namesTakenCount : 0); }

void reportNamesTaken() {
    if (namesTakenCount > 0)
        reportBodiesNotWritten(namesTakenCount);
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
