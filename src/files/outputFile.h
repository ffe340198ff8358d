// outputFile - safe naming, creation and announcement of output files
//
// createOutputFile turns a name from a message into a safe relative path (safeName:
// safe characters and Unicode letters, marks and digits only, never absolute, never
// a ".." directory, no component beginning with '.'; "part%d" where the name leaves
// nothing, or before a last component that would begin with '.'), creates the
// directories of the path, and opens the file O_CREAT|O_EXCL|O_NOFOLLOW with mode
// 0600 (O_TRUNC in place of O_EXCL with -f; then a name that is not a regular file is
// refused). The name "tempdesc.txt" belongs to the pending description and is always
// refused. On success and failure alike it records lastOutputName, gives the pending
// description (pendingDescription) to the file's ".dsc" name without ever replacing a
// file, prints "name (type)" on standard output and sets foundSomething.
#pragma once

#include <array>
#include <cstdio>
#include <string>

#include "files/pendingDescription.h"
#include "files/regularFile.h"

namespace vexfold {

// Bytes an output file name may keep: letters, digits, "-_^$~!#%&{}@`'()" and '.'.
// The store's id filter is the same set without '.'.
inline constexpr std::array<bool, 256> safeNameTable = [] {
    std::array<bool, 256> table{};
    for (int c = '0'; c <= '9'; ++c)
        table[c] = true;
    for (int c = 'A'; c <= 'Z'; ++c)
        table[c] = table[c - 'A' + 'a'] = true;
    for (const char* p = "-_^$~!#%&{}@`'()."; *p != 0; ++p)
        table[static_cast<unsigned char>(*p)] = true;
    return table;
}();
static_assert(safeNameTable['.'] && safeNameTable['`'] && !safeNameTable[' '] && !safeNameTable[':'] &&
              !safeNameTable['/'] && !safeNameTable['\\'] && !safeNameTable[0x7F] && !safeNameTable[0xE9]);

inline constexpr int binaryOutputFlag = 1;  // bytes stored unchanged

// Final name of the most recent createOutputFile call (owned here), or null.
extern char* lastOutputName;
// Numbers the files whose name is empty after sanitising: part1, part2, ...
extern int unnamedFileCount;

// name is the name from the message (UTF-8 or raw bytes) or null. Returns an open
// stream for writing, or null after reporting the failure.
std::FILE* createOutputFile(const char* name, const char* contentType, int flags);
// The safe path for name as createOutputFile makes it, less the "part%d" that goes
// before its last component when numberedOut is set; creates its directories.
std::string sanitizeFileName(const char* name, bool& numberedOut);
// Closes a stream from createOutputFile; returns the close result.
int closeOutputFile(std::FILE* out);
// Opens the output file for name as createOutputFile would, but always exclusively,
// and records, moves and prints nothing yet: the file is announced by
// announceOutputFile once its contents prove worth keeping, or removed unseen by
// dropOutputFile. Null, with nothing reported or changed, when the name needs a
// number or the file cannot be created this way.
std::FILE* openUnannouncedOutputFile(const char* name, int flags);
// Announces a file from openUnannouncedOutputFile as createOutputFile does.
void announceOutputFile(std::FILE* out, const char* contentType);
// Closes a file from openUnannouncedOutputFile that was never announced and removes it.
void dropOutputFile(std::FILE* out);
// Opens path for writing text (created or truncated), a regular file never reached
// through a symbolic link: the "w" of the store. Null with errno set on failure.
std::FILE* openTextForWriting(const char* path);

}  // namespace vexfold
