// pendingDescription - the description that waits for the next output file
//
// State: the text held in memory (held), and whether "tempdesc.txt" may exist in the
// output directory (mayBeOnDisk, true at the start: an earlier run may have left
// one). A description in memory means the name is clear, so text parts, file
// creations and multipart ends that meet no description touch the disk not at all.
// A description is written through a stream whose writes land in memory until they
// pass memoryBound; then the text goes to "tempdesc.txt" and the rest follows it
// there; the one stream serves the whole run. Where the C library cannot make such
// a stream, descriptions are written to "tempdesc.txt" from the start.
#include "files/pendingDescription.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/report.h"
#include "files/regularFile.h"
#include "files/wholeFile.h"

namespace vexfold {

namespace {

constexpr std::size_t memoryBound = 64 * 1024;

std::string heldText;
bool held = false;
bool mayBeOnDisk = true;

// The description being written: fd is "tempdesc.txt" once the text went there.
struct Writer {
    bool open = false;
    int fd = -1;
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

// Writes the held text to fd (-1: a failed open) and closes it; false with errno set.
bool writeHeldText(int fd) {
    if (fd < 0)
        return false;
    bool written = writeAll(fd, heldText.data(), heldText.size());
    int saved = errno;
    if (::close(fd) != 0)
        return false;
    errno = saved;
    return written;
}

// Creates or truncates "tempdesc.txt" for writing; -1 with errno set.
int openOnDisk() {
    mayBeOnDisk = true;
    return openRegularFile(AT_FDCWD, pendingDescriptionName, O_WRONLY | O_CREAT | O_TRUNC);
}

// Reports a failure to write the description once; it is lost.
void failWriter() {
    if (!writer.failed)
        reportFileError(pendingDescriptionName);
    writer.failed = true;
}

// Moves the text written so far to "tempdesc.txt", where the rest follows it.
bool spill() {
    writer.fd = openOnDisk();
    bool written = writer.fd >= 0 && writeAll(writer.fd, heldText.data(), heldText.size());
    heldText.clear();
    if (!written)
        failWriter();
    return written;
}

// Ends a description that could not start; null with errno kept.
std::FILE* abandonWriter() {
    int saved = errno;
    if (writer.fd >= 0)
        ::close(writer.fd);
    writer = Writer{};
    errno = saved;
    return nullptr;
}

#if defined(__linux__)
// A failure returns 0, never -1: stdio takes any short count as an error, but glibc's
// fwrite counts a -1 as bytes written and reads on past the caller's text.
ssize_t writeToDescription(void*, const char* data, std::size_t size) {
    if (writer.failed)
        return 0;
    if (writer.fd < 0 && heldText.size() + size <= memoryBound) {
        heldText.append(data, size);
        return static_cast<ssize_t>(size);
    }
    if (writer.fd < 0 && !spill())
        return 0;
    if (!writeAll(writer.fd, data, size)) {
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
// Without memory streams the description goes to "tempdesc.txt" at once.
std::FILE* openWriterStream() {
    if (writer.fd < 0 && !spill())
        return nullptr;
    int fd = ::dup(writer.fd);
    std::FILE* out = fd >= 0 ? ::fdopen(fd, "w") : nullptr;
    if (out == nullptr && fd >= 0)
        ::close(fd);
    return out;
}

void closeWriterStream(std::FILE* text) { std::fclose(text); }
#endif

// Starts a description, in memory unless onDisk is set.
std::FILE* start(bool onDisk) {
    if (writer.open)
        panic("a second description started before the first ended");
    writer = Writer{true, -1, false};
    if (mayBeOnDisk && !held) {
        // An old description there goes now. Anything but a regular file is
        // refused by the open, which then tells what is in the way; a file that
        // cannot be removed is written over in place.
        struct stat info;
        bool found = ::lstat(pendingDescriptionName, &info) == 0;
        if (!found && errno == ENOENT)
            mayBeOnDisk = false;
        else if (found && S_ISREG(info.st_mode) && ::unlink(pendingDescriptionName) == 0)
            mayBeOnDisk = false;
        else if (writer.fd = openOnDisk(); writer.fd < 0)
            return abandonWriter();
    }
    heldText.clear();
    held = false;
    if (onDisk && writer.fd < 0 && (writer.fd = openOnDisk()) < 0)
        return abandonWriter();
    std::FILE* out = openWriterStream();
    return out != nullptr ? out : abandonWriter();
}

}  // namespace

std::FILE* startDescription() { return start(false); }

std::FILE* startDescriptionOnDisk() { return start(true); }

void endDescription(std::FILE* text) {
    closeWriterStream(text);
    if (writer.fd >= 0 && ::close(writer.fd) != 0)
        failWriter();
    // A cut description must not pass for a whole one.
    if (writer.failed && writer.fd >= 0 && ::unlink(pendingDescriptionName) == 0)
        mayBeOnDisk = false;
    held = !writer.failed && writer.fd < 0;
    if (!held)
        heldText.clear();
    writer = Writer{};
}

bool descriptionMayBePending() { return held || mayBeOnDisk; }

bool attachDescription(int directory, const char* base, const char* descriptionName, bool durable) {
    if (held) {
        // Whole or not at all, as every output file.
        struct stat existing;
        if (::fstatat(directory, base, &existing, AT_SYMLINK_NOFOLLOW) == 0)
            return false;
        WholeFile file;
        if (!createWholeFile(directory, file))
            return false;
        bool written = writeAll(file.fd, heldText.data(), heldText.size());
        if (written && !nameWholeFile(file, base, WholeNaming::exclusive, durable)) {
            bool taken = errno == EEXIST;
            ::close(file.fd);
            if (taken)
                return false;  // made meanwhile: the description stays pending
            written = false;
        } else {
            if (::close(file.fd) != 0 && written)
                written = false;
        }
        held = false;
        heldText.clear();
        if (!written)
            reportFileError(descriptionName);
        return written;
    }
    if (!mayBeOnDisk)
        return false;
    // Only a description vexfold wrote: a link planted at the name stays where it is.
    struct stat pending;
    if (::lstat(pendingDescriptionName, &pending) != 0) {
        mayBeOnDisk = errno != ENOENT;
        return false;
    }
    if (!S_ISREG(pending.st_mode))
        return false;
    bool moved = false;
#ifdef RENAME_NOREPLACE
    moved = ::renameat2(AT_FDCWD, pendingDescriptionName, directory, base, RENAME_NOREPLACE) == 0;
    if (!moved && errno != ENOSYS && errno != EINVAL)
        return false;
#endif
    // Without an atomic no-replace rename: link fails on an existing name.
    if (!moved) {
        if (::linkat(AT_FDCWD, pendingDescriptionName, directory, base, 0) != 0)
            return false;
        ::unlink(pendingDescriptionName);
    }
    mayBeOnDisk = false;
    if (durable && !syncNamedFile(directory, base))
        reportFileError(descriptionName);
    return true;
}

bool descriptionHeldBy(int fd) {
    if (held) {
        std::string bytes(heldText.size() + 1, '\0');
        return readAt(fd, bytes.data(), bytes.size(), 0) == heldText.size() &&
               std::memcmp(bytes.data(), heldText.data(), heldText.size()) == 0;
    }
    if (!mayBeOnDisk)
        return false;
    int pending = openRegularFile(AT_FDCWD, pendingDescriptionName, O_RDONLY);
    if (pending < 0)
        return false;
    bool same = sameBytes(fd, pending);
    ::close(pending);
    return same;
}

void dropDescription() {
    held = false;
    heldText.clear();
    // Whatever is at the name goes, as a description there would.
    if (mayBeOnDisk && (std::remove(pendingDescriptionName) == 0 || errno == ENOENT))
        mayBeOnDisk = false;
}

void storeDescription() {
    if (!held)
        return;
    held = false;
    if (!writeHeldText(openOnDisk()))
        reportFileError(pendingDescriptionName);
    heldText.clear();
}

void resetPendingDescription() {
    held = false;
    heldText.clear();
    mayBeOnDisk = true;
}

}  // namespace vexfold
