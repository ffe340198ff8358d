// pendingDescription - the description that waits for the next output file
//
// State: the text held in memory (held); beyond memoryBound, the text in a file of
// this run's own without a name (spill, a wholeFile); or a "tempdesc.txt" left by an
// earlier run that this run has taken (adopted: open and locked with flock, so that
// of several runs in one output directory exactly one takes it). Nothing is written
// to "tempdesc.txt" while the run lasts, so runs side by side never write into each
// other's descriptions: a description goes to a ".dsc" name whole, and one left at
// the end of the run is linked to "tempdesc.txt" without replacing what is there.
// A description is written through a stream whose writes land in memory until they
// pass memoryBound, then in the spill file; the one stream serves the whole run.
// Where the C library cannot make such a stream, descriptions go to the spill file
// from the start. A --list run counts the bytes of a description and keeps nothing;
// a "tempdesc.txt" it takes is only looked at.
#include "files/pendingDescription.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "base/report.h"
#include "base/settings.h"
#include "files/listing.h"
#include "files/regularFile.h"
#include "files/wholeFile.h"

namespace vexfold {

namespace {

constexpr std::size_t memoryBound = 64 * 1024;

std::string heldText;
bool held = false;
std::unique_ptr<WholeFile> spill;  // the pending text beyond memoryBound
int adopted = -1;                  // "tempdesc.txt" of an earlier run, locked
bool adoptionTried = false;
// --list: only the size of the description is kept, never its text.
long long listedBytes = 0;

// The description being written.
struct Writer {
    bool open = false;
    bool onDisk = false;  // to be named "tempdesc.txt" as soon as it ends
    bool failed = false;  // reported; the description is lost
};
Writer writer;

// Writes all of data to fd; false with errno set.
bool writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t done = ::write(fd, data, size);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return false;
        data += done;
        size -= static_cast<std::size_t>(done);
    }
    return true;
}

// Forgets the spill file, which goes with it unless it was named.
void dropSpill() {
    if (spill == nullptr)
        return;
    if (spill->fd >= 0)
        ::close(spill->fd);
    spill.reset();
}

// Takes "tempdesc.txt" if an earlier run left one and no other run holds it: once a
// run, before the pending description is first looked at.
void adoptLeftover() {
    if (adoptionTried)
        return;
    adoptionTried = true;
    int fd = openRegularFile(AT_FDCWD, pendingDescriptionName, O_RDONLY);
    if (fd < 0)
        return;
    struct stat opened, named;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &opened) == 0 &&
        ::lstat(pendingDescriptionName, &named) == 0 && opened.st_dev == named.st_dev &&
        opened.st_ino == named.st_ino) {
        adopted = fd;
        return;
    }
    ::close(fd);  // another run holds it, or it moved meanwhile
}

// Removes the adopted "tempdesc.txt" (a later description replaces it, or a
// multipart's end drops it); a --list run only lets go of it.
void dropAdopted() {
    if (adopted < 0)
        return;
    if (!listOnly)
        ::unlink(pendingDescriptionName);
    ::close(adopted);
    adopted = -1;
}

// Reports a failure to write the description once; it is lost.
void failWriter() {
    if (!writer.failed)
        reportFileError(pendingDescriptionName);
    writer.failed = true;
}

// Moves the text written so far to a spill file, where the rest follows it.
bool startSpill() {
    spill = std::make_unique<WholeFile>();
    bool written = createWholeFile(AT_FDCWD, *spill) && writeAll(spill->fd, heldText.data(), heldText.size());
    heldText.clear();
    if (!written) {
        failWriter();
        dropSpill();
    }
    return written;
}

// Copies the whole file at fd into a new file base in directory, named only when
// whole and never over a file (durable: synced with its directory entry); false
// with errno set (EEXIST: the name is taken).
bool copyWhole(int fd, int directory, const char* base, bool durable) {
    WholeFile copy;
    if (!createWholeFile(directory, copy))
        return false;
    bool copied = true;
    char block[64 * 1024];
    for (off_t offset = 0; copied;) {
        std::size_t got = readAt(fd, block, sizeof block, offset);
        copied = writeAll(copy.fd, block, got);
        offset += static_cast<off_t>(got);
        if (got < sizeof block)
            break;
    }
    copied = copied && nameWholeFile(copy, base, WholeNaming::exclusive, durable);
    int saved = errno;
    if (::close(copy.fd) != 0 && copied)
        return false;
    errno = saved;
    return copied;
}

// Writes text to a new file base in directory, named only when whole and never over
// a file (durable: synced with its directory entry); false with errno set (EEXIST:
// the name is taken).
bool writeWhole(const std::string& text, int directory, const char* base, bool durable) {
    WholeFile file;
    if (!createWholeFile(directory, file))
        return false;
    bool written =
        writeAll(file.fd, text.data(), text.size()) && nameWholeFile(file, base, WholeNaming::exclusive, durable);
    int saved = errno;
    if (::close(file.fd) != 0 && written)
        return false;
    errno = saved;
    return written;
}

#if defined(__linux__)
// A failure returns 0, never -1: stdio takes any short count as an error, but glibc's
// fwrite counts a -1 as bytes written and reads on past the caller's text.
ssize_t writeToDescription(void*, const char* data, std::size_t size) {
    if (listOnly) {
        listedBytes += static_cast<long long>(size);
        return static_cast<ssize_t>(size);
    }
    if (writer.failed)
        return 0;
    if (spill == nullptr && heldText.size() + size <= memoryBound) {
        heldText.append(data, size);
        return static_cast<ssize_t>(size);
    }
    if (spill == nullptr && !startSpill())
        return 0;
    if (!writeAll(spill->fd, data, size)) {
        failWriter();
        return 0;
    }
    return static_cast<ssize_t>(size);
}

// One unbuffered stream serves every description of the run: each write goes
// straight to writeToDescription, and no stream is made and closed per text part.
std::FILE* descriptionStream = nullptr;

std::FILE* openWriterStream() {
    if (descriptionStream == nullptr) {
        cookie_io_functions_t functions{};
        functions.write = writeToDescription;
        descriptionStream = ::fopencookie(nullptr, "w", functions);
        if (descriptionStream != nullptr)
            std::setvbuf(descriptionStream, nullptr, _IONBF, 0);
    }
    if (descriptionStream != nullptr)
        std::clearerr(descriptionStream);
    return descriptionStream;
}

void closeWriterStream(std::FILE* text) { std::fflush(text); }
#else
// Without memory streams the description goes to the spill file at once.
std::FILE* openWriterStream() {
    if (spill == nullptr && !startSpill())
        return nullptr;
    int fd = ::dup(spill->fd);
    std::FILE* out = fd >= 0 ? ::fdopen(fd, "w") : nullptr;
    if (out == nullptr && fd >= 0)
        ::close(fd);
    return out;
}

void closeWriterStream(std::FILE* text) { std::fclose(text); }
#endif

// Starts a description, which replaces the pending one.
std::FILE* start(bool onDisk) {
    if (writer.open)
        panic("a second description started before the first ended");
    adoptLeftover();
    dropAdopted();
    dropSpill();
    heldText.clear();
    held = false;
    listedBytes = 0;
    writer = Writer{true, onDisk, false};
    std::FILE* out = openWriterStream();
    if (out == nullptr)
        writer = Writer{};
    return out;
}

// Names the spill file "tempdesc.txt", locked so that it stays this run's while
// the run lasts (a killed run leaves it there for the next); false with errno set
// (EEXIST: the name is taken), the spill file then kept.
bool spillToPendingName() {
    if (::flock(spill->fd, LOCK_EX | LOCK_NB) != 0 ||
        !nameWholeFile(*spill, pendingDescriptionName, WholeNaming::exclusive, syncOutputs))
        return false;
    adopted = spill->fd;
    spill->fd = -1;
    spill.reset();
    return true;
}

}  // namespace

std::FILE* startDescription() { return start(false); }

std::FILE* startDescriptionOnDisk() { return start(true); }

void endDescription(std::FILE* text) {
    closeWriterStream(text);
    if (!writer.failed && writer.onDisk && (spill != nullptr || startSpill()))
        spillToPendingName();
    if (writer.failed) {
        dropSpill();
        heldText.clear();
    }
    held = !writer.failed && spill == nullptr && adopted < 0;
    writer = Writer{};
}

bool descriptionMayBePending() {
    adoptLeftover();
    return held || spill != nullptr || adopted >= 0;
}

bool attachDescription(int directory, const char* base, const char* descriptionName, bool durable) {
    adoptLeftover();
    if (held || spill != nullptr) {
        struct stat existing;
        if (::fstatat(directory, base, &existing, AT_SYMLINK_NOFOLLOW) == 0)
            return false;
        bool written =
            held ? writeWhole(heldText, directory, base, durable) : copyWhole(spill->fd, directory, base, durable);
        if (!written && errno == EEXIST)
            return false;  // made meanwhile: the description stays pending
        held = false;
        heldText.clear();
        dropSpill();
        if (!written)
            reportFileError(descriptionName);
        return written;
    }
    if (adopted < 0)
        return false;
    bool moved = false;
#ifdef RENAME_NOREPLACE
    moved = ::renameat2(AT_FDCWD, pendingDescriptionName, directory, base, RENAME_NOREPLACE) == 0;
    if (!moved && errno != ENOSYS && errno != EINVAL)
        return false;
#endif
    // Without an atomic no-replace rename: link fails on an existing name.
    if (!moved && ::linkat(AT_FDCWD, pendingDescriptionName, directory, base, 0) != 0)
        return false;
    if (moved) {
        ::close(adopted);
        adopted = -1;
    } else {
        dropAdopted();
    }
    if (durable && !syncNamedFile(directory, base))
        reportFileError(descriptionName);
    return true;
}

bool attachListedDescription(const char* descriptionName, const char* fileName) {
    adoptLeftover();
    long long bytes = listedBytes;
    struct stat info;
    if (!held && (adopted < 0 || ::fstat(adopted, &info) != 0))
        return false;
    if (!held)
        bytes = info.st_size;
    if (isListedFile(descriptionName) || ::lstat(descriptionName, &info) == 0)
        return false;
    held = false;
    dropAdopted();
    noteListedFile(descriptionName);
    reportListedDescription(descriptionName, bytes, fileName);
    return true;
}

bool descriptionHeldBy(int fd) {
    adoptLeftover();
    if (held) {
        std::string bytes(heldText.size() + 1, '\0');
        return readAt(fd, bytes.data(), bytes.size(), 0) == heldText.size() &&
               std::memcmp(bytes.data(), heldText.data(), heldText.size()) == 0;
    }
    if (spill != nullptr)
        return sameBytes(fd, spill->fd);
    return adopted >= 0 && sameBytes(fd, adopted);
}

void dropDescription() {
    adoptLeftover();
    held = false;
    heldText.clear();
    dropSpill();
    dropAdopted();
}

void storeDescription() {
    if (listOnly) {
        if (held)
            reportListedDescription(pendingDescriptionName, listedBytes, nullptr);
        held = false;
        return;
    }
    if (held) {
        held = false;
        if (!startSpill())
            return;
    }
    if (spill == nullptr || spillToPendingName())
        return;
    struct stat existing;
    bool written = false;
    if (errno == EEXIST && ::lstat(pendingDescriptionName, &existing) == 0 && S_ISREG(existing.st_mode)) {
        // Another run's description no file took is there: this one is kept beside it.
        std::string name;
        for (int number = 1; !written && number < 1000; ++number) {
            name = "tempdesc-";
            name += std::to_string(number) + ".txt";
            written = nameWholeFile(*spill, name.c_str(), WholeNaming::exclusive, syncOutputs);
            if (!written && errno != EEXIST)
                break;
        }
        if (written)
            reportDescriptionKeptAside(name.c_str());
    } else if (errno == EEXIST) {
        // Something other than a file is at the name: it is never written through.
        errno = ::lstat(pendingDescriptionName, &existing) == 0 && S_ISLNK(existing.st_mode) ? ELOOP : EPERM;
    }
    if (!written)
        reportFileError(pendingDescriptionName);
    dropSpill();
}

void resetPendingDescription() {
    held = false;
    heldText.clear();
    dropSpill();
    if (adopted >= 0)
        ::close(adopted);
    adopted = -1;
    adoptionTried = false;
}

}  // namespace vexfold
