// wholeFile - a new file that gets its name only once it is whole
//
// Every file vexfold makes for the user is written without a name and named when
// complete, so that a run killed at any moment, or a write that fails (a full disk,
// a quota), never leaves a short file under a real name:
//
//   WholeFile file;
//   if (!createWholeFile(directory, file)) ...            // errno says why
//   write to file.fd (or a stream over it) ...
//   if (!nameWholeFile(file, "x.bin", WholeNaming::exclusive, durable)) ...
//   close file.fd (or the stream)
//
// The file is an unnamed O_TMPFILE file in the directory, named by linkat through
// /proc/self/fd/N, which fails with EEXIST on a taken name. Where O_TMPFILE is
// refused it is a hidden ".vexfold-<pid>-<n>" file instead, and to replace a name
// (-f) the unnamed file gets such a name first and is renamed over the old one: an
// existing file is replaced whole, never truncated or written through. A hidden
// file is locked (flock) while its run holds it; sweepStaleTemporaries removes only
// those whose lock is free, so one run never removes what another is writing.
#pragma once

#include <string>

namespace vexfold {

// How nameWholeFile treats a name that is taken.
enum class WholeNaming {
    exclusive,  // fails with EEXIST: nothing is replaced
    replace,    // a regular file there is replaced; anything else is refused (EPERM)
};

// A file being written that has no (real) name yet.
struct WholeFile {
    int fd = -1;             // open for reading and writing; the caller closes it
    int directory = -1;      // where the name goes; closed with the record
    std::string hiddenName;  // the hidden temporary name, empty while unnamed
    bool named = false;      // nameWholeFile succeeded
    WholeFile() = default;
    WholeFile(const WholeFile&) = delete;
    WholeFile& operator=(const WholeFile&) = delete;
    ~WholeFile();  // removes the hidden name of a file never named
};

// Starts a file (mode 0600) in directory (a descriptor, or AT_FDCWD; not kept). False
// with errno set; the record is then empty.
bool createWholeFile(int directory, WholeFile& fileOut);
// Gives the complete file name (one component, in its directory). With durable, the
// data is synced before and the directory after. False with errno set (EEXIST for a
// taken name with exclusive); the file then stays unnamed and can be named again.
// The caller writes out any stream buffer first and closes fd afterwards.
bool nameWholeFile(WholeFile& file, const char* name, WholeNaming naming, bool durable);
// Makes the file name in directory (a descriptor, or AT_FDCWD) durable with the
// directory entry that names it: the file's data synced, then the directory. False
// with errno set.
bool syncNamedFile(int directory, const char* name);
// Removes what a run killed while writing left in directory: hidden temporary files
// whose lock is free.
void sweepStaleTemporaries(int directory);
// For tests: hidden temporary names even where unnamed files work.
void useHiddenNamesOnly(bool hiddenOnly);

}  // namespace vexfold
