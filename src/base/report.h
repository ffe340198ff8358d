// report - every text vexfold prints, formatted in one place
//
// Standard output carries the results: one line per file written ("name (type)"),
// one per stored piece ("Saving part N [of T ]NAME", not with -q) and one per input
// that yielded nothing. Standard error carries warnings ("vexfold: warning: ..."),
// file errors in the perror form ("path: system error"), the usage and the notice
// that standard input is read. --help and --version print on standard output. Before anything goes to standard error,
// standard output is flushed, so that lines keep their order where both streams meet.
//
// With --json (jsonOutput) each of these lines is one JSON object on standard
// output instead, with "event" (file, description, piece, nothing, warning, error),
// "input" and, within a mailbox, "message". A file's event is written when the file
// is closed, so that it carries the bytes written and the check; what is reported
// meanwhile follows it. The file events of a message of an input wait for its end,
// which gives their origin its length (up to 256 events wait; past that they go out
// as they are). The usage and the standard-input notice stay text.
//
// Text taken from a message (content types, ids, names of stored pieces) passes
// through showSafely, so a message cannot send control sequences to the terminal.
//
// With --list the lines say what a run would do: "would write NAME (TYPE) N bytes"
// for a file or a description (with --hash followed by the digest), "would store
// part N [of T ]NAME" and "would complete NAME" for a collection that the run would
// finish; a file that would not be written has only its error.
// panic is for states the program cannot reach: it aborts in every build.
//
// The status line of --progress lives on standard error, a terminal: it is drawn
// over itself with a carriage return and erased before any other line goes out,
// on either stream, so that lines never land in the middle of it.
//
// The report functions also keep the outcome of the run for --strict-exit: a file
// error or a failed check (a digest, a yEnc or BinHex CRC or size, yEnc framing
// that cannot be used, BinHex text cut short) makes it 3, a nothing-found line 2
// (3 wins).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vexfold {

// Writes the version and usage lines to standard error and exits with status 1.
[[noreturn]] void printUsage();
// "vexfold: -u and -f cannot be used together" on standard error.
void reportUniqueWithOverwrite();
// Writes the usage line and one line per option to standard output; exits with 0.
[[noreturn]] void printHelp();
// Writes "vexfold VERSION" to standard output; exits with 0.
[[noreturn]] void printVersion();
// Writes "vexfold: warning: <text>\n" to standard error.
void printWarning(const char* text);
// On a worker thread that runs while the main thread reports: from now on its
// warnings are added to held instead of printed (null: printed again), for the main
// thread to print afterwards.
void holdWarnings(std::vector<std::string>* held);
// Sets foundSomething; writes "<text>\n" to standard output unless quietMode.
void announce(const char* text);
// A copy of text with every control byte (below 0x20, and 0x7F) shown as '?'.
std::string showSafely(std::string_view text);
// A key of the store as shown: showSafely, bytes that are not UTF-8 as '?', and cut
// after 200 bytes (never inside a character) with "...".
std::string shownKey(std::string_view key);

// "name (type)": a file was created (or its creation was attempted) under name. With
// --json the event also says where the file comes from (base/provenance).
void reportOutputFile(const char* name, const char* contentType, bool created);
// The pending description of the file just reported went to descriptionName: with
// --json a "description" event (no text line).
void reportDescriptionAttached(const char* descriptionName);
// --list: the pending description would go to descriptionName (bytes long) beside
// fileName; null fileName for the "tempdesc.txt" no file took. "would write NAME
// (description) N bytes", or a "description" event with its bytes.
void reportListedDescription(const char* descriptionName, long long bytes, const char* fileName);
enum class FileCheck { none, md5, crc32 };
// The check done on the data of the file being written, and whether it matched.
void reportFileCheck(FileCheck check, bool matched);
// The file being written was closed after bytes bytes; written is false when it could
// not be named (a write failed, or its name was taken meanwhile); digest is its --hash
// digest in hex, empty without --hash.
void reportOutputClosed(long long bytes, bool written, const std::string& digest);
// Warns "N bodies were not written because their names were taken (-u keeps such
// bodies under numbered names)": once, at the end of a run that skipped some.
void reportBodiesNotWritten(long count);
// --hash: the name of the digest (sha256, sha1, md5) that the file events and lines
// carry. A file's text line then waits for its close: "name (type) ALGORITHM:HEX".
void reportDigestsAs(const char* algorithm);
// "Saving part N [of T ]NAME" through announce; total 0 when unknown.
void reportStoredPiece(int number, int total, const char* name);
// --list: the pieces stored so far would complete the collection name: "would
// complete NAME" through announce, or a "complete" event.
void reportListedCompletion(const char* name);
// "Did not find anything to unpack from NAME" on standard output.
void reportNothingFound(const char* inputName);
// "vexfold: reading from standard input" on standard error.
void reportReadingStandardInput();
// Warns "<name> was corrupted in transit": a file does not match its digest.
void reportDigestMismatch(const char* name);
// Warns "<name>[ part N] was corrupted in transit (<decoded> bytes, expected
// <declared>)": a yEnc file (part 0) or piece holds another size than declared.
void reportYencSizeMismatch(const char* name, int part, unsigned long long decoded, unsigned long long declared);
// Warns "<name>[ part N] was corrupted in transit (CRC-32 <computed>, expected
// <declared>)", both as eight lowercase hex digits.
void reportYencCrcMismatch(const char* name, int part, unsigned long computed, unsigned long declared);
// Warns "<name>[ part N]: <problem>" about damaged yEnc framing.
void reportYencProblem(const char* name, int part, const char* problem);
// Warns "<name> was corrupted in transit (BinHex <part> CRC)"; part names what
// failed its check: "header", "data fork" or "resource fork".
void reportBinHexCrcMismatch(const char* name, const char* part);
// Warns "<name> is incomplete: its BinHex text ends after <written> of <declared> bytes".
void reportBinHexIncomplete(const char* name, std::uint64_t written, std::uint64_t declared);
// Warns "<name> was corrupted in transit (TNEF checksum)": an attribute of a TNEF
// stream, the data of the file name or the stream itself, fails its checksum.
void reportTnefChecksumMismatch(const char* name);
// Warns "<name> <problem>; saved as it is": a wrapper (a TNEF or S/MIME part) that
// cannot be unpacked whole is written as the file it came as; failed counts it as
// a failure for --strict-exit.
void reportWrapperKept(const char* name, const char* problem, bool failed);
// With --json, a "signature" event: the signed S/MIME part name verified, or not,
// against the system's certificate store. No text line.
void reportSignature(const char* name, bool verified);
// Warns "BinHex text ends before the header of its file".
void reportBinHexWithoutHeader();
// Warns that a header block was cut to its first 1 MiB or a header to its first 64 KiB.
void reportHeaderCut();
// Warns "no uuencoded data (no begin line) in a part marked uuencoded" (--strict-exit 3:
// the part is kept undecoded).
void reportNoUuencodedData();
// Writes "path: <system error text>\n" to standard error for the current errno.
void reportFileError(const char* path);
// Writes "path: problem\n" to standard error (an input found damaged part way), or
// the problem alone for an empty path, as reportFileError does.
void reportPathProblem(const char* path, const char* problem);
// "store PATH REASON" on standard error, a failure for --strict-exit (with --json an
// error event whose error is REASON without a leading ": "): the store, or a
// collection in it, cannot be used. REASON reads "is ..." / "has ..." or ": <error>".
void reportStoreProblem(const char* path, const char* reason);
// "path: not a regular file, skipped" on standard error (a FIFO or device in a Maildir).
void reportNotRegularFile(const char* path);
// Warns "path is a symbolic link out of the Maildir, skipped" (an entry of cur/ or new/).
void reportLinkOutOfMaildir(const char* path);
// Warns "tempdesc.txt holds another run's description: this run's is kept as
// <name>": the description no file took could not have the usual name.
void reportDescriptionKeptAside(const char* name);
// Warns that a second "-" is skipped: standard input is read once.
void reportStandardInputReadAlready();
// A collection waiting in the store, as --pending and --expire show it.
struct CollectionSummary {
    const char* kind = "file";  // "message" (fragments) or "file" (split file)
    std::string name;           // the key (id or file name), or a 1.5 directory's name
    long long size = -1;        // a yEnc file's declared size; -1 when none
    long pieces = 0;            // numbered pieces present
    long total = 0;             // 0 when not yet known
    long long bytes = 0;        // of all its files
    long long ageSeconds = 0;   // since the newest file was written
};
// "KIND NAME[ (size S)]: P of T pieces, B bytes, newest D days old" (T "?" when
// unknown); NAME as shownKey gives it.
void reportPendingCollection(const CollectionSummary& summary);
// "Expired " and the same text: the collection was removed.
void reportExpiredCollection(const CollectionSummary& summary);
// Warns "<path> is in use, kept": another process holds the collection.
void reportCollectionInUse(const char* path);
// What the status line of --progress shows.
struct ProgressFigures {
    long inputsDone = 0;
    long inputsTotal = 0;  // 0 when the only input is standard input
    long long bytesRead = 0;
    long long bytesTotal = -1;  // -1 when an input has no size (a pipe)
    long filesWritten = 0;
    double seconds = 0;  // since the run began
};
// "vexfold: D of N inputs, B of T, F files, R/s" over the status line on standard
// error, cut to the terminal's width; the inputs without a count, "of T" without a total.
void reportProgress(const ProgressFigures& figures);
// Erases the status line.
void clearProgress();
// The files announced as created so far.
long createdFileCount();
// "vexfold: <text>" on standard error, then the usage (status 1).
[[noreturn]] void printUsageError(const char* text);

// The input the next events come from: its path, "-" for standard input, null for
// the work on the store after the last input. The message index goes back to none.
void setReportInput(const char* path);
// The index (from 1) of the message within a mailbox input; 0 for none.
void setReportMessage(long index);
// A message of the current input begins at byte offset of the input as read: with
// --json the file events from it carry where it lies, and wait for its end.
void beginReportedMessage(std::uint64_t offset);
// The message ended after length bytes: its file events get the length and go out.
void endReportedMessage(std::uint64_t length);
// The byte offset of the current message in its input, as beginReportedMessage
// gave it (0 for an input that is one message).
std::uint64_t reportMessageOffset();
// The input the events now come from, or null for the work after the last input.
const char* reportInputPath();
// Writes out what waits; called once before the run ends.
void finishReports();
// The --strict-exit status of the run so far: 3 after a file error or a failed
// check, else 2 after an input that yielded nothing, else 0.
int strictExitStatus();
// "vexfold: internal error: <what>" on standard error, then abort().
[[noreturn]] void panic(const char* what);

}  // namespace vexfold
