// report - every text vexfold prints, formatted in one place
//
// Standard output carries the results: one line per file written ("name (type)"),
// one per stored piece ("Saving part N [of T ]NAME", not with -q) and one per input
// that yielded nothing. Standard error carries warnings ("vexfold: warning: ..."),
// file errors in the perror form ("path: system error"), the usage and the notice
// that standard input is read. Before anything goes to standard error, standard
// output is flushed, so that lines keep their order where both streams meet.
//
// Text taken from a message (content types, ids, names of stored pieces) passes
// through showSafely, so a message cannot send control sequences to the terminal.
// panic is for states the program cannot reach: it aborts in every build.
#pragma once

#include <string>
#include <string_view>

namespace vexfold {

// Writes the version and usage lines to standard error and exits with status 1.
[[noreturn]] void printUsage();
// "vexfold: -u and -f cannot be used together" on standard error.
void reportUniqueWithOverwrite();
// Writes "vexfold: warning: <text>\n" to standard error.
void printWarning(const char* text);
// Sets foundSomething; writes "<text>\n" to standard output unless quietMode.
void announce(const char* text);
// A copy of text with every control byte (below 0x20, and 0x7F) shown as '?'.
std::string showSafely(std::string_view text);

// "name (type)": a file was created (or its creation was attempted) under name.
void reportOutputFile(const char* name, const char* contentType);
// "Saving part N [of T ]NAME" through announce; total 0 when unknown.
void reportStoredPiece(int number, int total, const char* name);
// "Did not find anything to unpack from NAME" on standard output.
void reportNothingFound(const char* inputName);
// "vexfold: reading from standard input" on standard error.
void reportReadingStandardInput();
// Warns "<name> was corrupted in transit": a file does not match its digest.
void reportDigestMismatch(const char* name);
// Writes "path: <system error text>\n" to standard error for the current errno.
void reportFileError(const char* path);
// "path: not a regular file, skipped" on standard error (a FIFO or device in a Maildir).
void reportNotRegularFile(const char* path);
// Warns that a second "-" is skipped: standard input is read once.
void reportStandardInputReadAlready();
// "vexfold: internal error: <what>" on standard error, then abort().
[[noreturn]] void panic(const char* what);

}  // namespace vexfold
