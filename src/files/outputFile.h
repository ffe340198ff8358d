// outputFile - safe naming, creation and announcement of output files
//
// createOutputFile turns a name from a message into a safe relative path (safeName:
// safe characters and Unicode letters, marks and digits only, never absolute, never
// a ".." directory, no component beginning with '.'; "part%d" where the name leaves
// nothing, or before a last component that would begin with '.'), creates the
// directories of the path, and starts the file without a name (wholeFile, mode
// 0600); a taken name is refused at once unless -f or -u is given, a symbolic link
// never followed. The name "tempdesc.txt" belongs to the pending description and is
// always refused. On success and failure alike it records lastOutputName, prints
// "name (type)" on standard output and sets foundSomething. closeOutputFile names
// the complete file: exclusively, or with -f replacing the old file whole (only a
// regular file), with -u under the first free numbered form unless a member of the
// name's family holds the same bytes. Only then does the pending description
// (pendingDescription) go to the file's ".dsc" name, never replacing a file; a body
// that is not written drops it.
#pragma once

#include <cstdio>
#include <string>

#include "files/pendingDescription.h"
#include "files/regularFile.h"

namespace vexfold {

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
// Names and closes a stream from createOutputFile (or an announced one from
// openUnannouncedOutputFile). 0 when the file is whole under its name; EOF after
// reporting a failure (a write that failed, a name taken meanwhile): nothing is
// named then.
int closeOutputFile(std::FILE* out);
// Closes a stream from createOutputFile after a failure of the caller's (error, an
// errno value): reported under the file's name as a failed write is, and the file
// never gets a name.
void failOutputFile(std::FILE* out, int error);
// Warns once, at the end of the run, how many bodies were not written because their
// names were taken.
void reportNamesTaken();
// While one is in scope, every output file and its description are durable when
// named (their data and directory entries synced): the files made from the pieces
// of the store, which may be removed once these are written.
struct DurableOutputs {
    DurableOutputs();
    ~DurableOutputs();
    DurableOutputs(const DurableOutputs&) = delete;
    DurableOutputs& operator=(const DurableOutputs&) = delete;
    bool previous;
};
// How many bodies the run has not written so far, those refused because their name
// was taken counted or not. Whoever must keep the source of what it writes (the
// pieces in the store) compares the count before and after.
long bodiesNotWritten(bool takenNamesToo);
// Opens the output file for name as createOutputFile would, but always exclusively,
// and records, moves and prints nothing yet: the file is announced by
// announceOutputFile once its contents prove worth keeping, or removed unseen by
// dropOutputFile. Null, with nothing reported or changed, when the name needs a
// number or the file cannot be created this way.
std::FILE* openUnannouncedOutputFile(const char* name, int flags);
// Announces a file from openUnannouncedOutputFile as createOutputFile does.
void announceOutputFile(std::FILE* out, const char* contentType);
// Closes an output file without naming it: one from openUnannouncedOutputFile that
// was never announced, or an announced one whose contents cannot be completed, which
// then counts as not written.
void dropOutputFile(std::FILE* out);
// Opens path for writing text (created or truncated), a regular file never reached
// through a symbolic link: the "w" of the store. Null with errno set on failure.
std::FILE* openTextForWriting(const char* path);

}  // namespace vexfold
