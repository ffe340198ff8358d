// main - the vexfold command line: options, the inputs, and the run over each
//
// vexfold [-f | -u | --list] [-q] [-t] [-C directory] [--json] [--progress] [--strict-exit] [--sync] [files...]
// Options act as they are parsed (-C changes directory at once); parsing stops at
// the first argument that is not an option; long options (--help, --json, ...) may
// be mixed with the short ones. Each file argument is expanded
// (fileArgs); "-" is standard input, read at its first mention only; a Maildir
// directory gives the message files of new/ and cur/, Apple Mail's Messages/ folder
// its .emlx files, each without its length line and property list (reader/emlx).
// Without file arguments standard input is read. An input that is a mailbox runs message by message, each
// through processMessage over a fresh BodyReader as if it were an input of its own;
// an input none of whose messages yields anything gets the "Did not find anything
// to unpack" line. Messages and split files that a killed run left complete in the
// store are finished after the last input, once the inputs have brought all their
// pieces back. The exit status is 0 after the last input (with --strict-exit: 3
// when something failed, 2 when an input yielded nothing); usage errors, a failed
// -C and exhausted memory end the run with 1. A write past the file size limit is an
// error of its file, not the end of the run. With --progress and standard error
// on a terminal, the arguments are expanded once more before the run to learn the
// totals of the status line.
#include <dirent.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/memory.h"
#include "base/progress.h"
#include "base/provenance.h"
#include "base/report.h"
#include "base/settings.h"
#include "base/worker.h"
#include "driver/fileArgs.h"
#include "driver/fileList.h"
#include "files/collection.h"
#include "files/outputDigest.h"
#include "files/outputFile.h"
#include "files/pendingDescription.h"
#include "files/storeHousekeeping.h"
#include "mime/dispatch.h"
#include "mime/partial.h"
#include "mime/smimeBody.h"
#include "plaintext/splitFiles.h"
#include "reader/bodyReader.h"
#include "reader/emlx.h"
#include "reader/inputStream.h"
#include "reader/mailbox.h"

using namespace vexfold;

namespace {

// Values getopt_long returns for the options that have no short form.
enum LongOption : int {
    optionHelp = 256,
    optionVersion,
    optionStrictExit,
    optionJson,
    optionPending,
    optionExpire,
    optionProgress,
    optionHash,
    optionFilesFrom,
    optionKeepWrappers,
    optionSmimeKey,
    optionSync,
    optionList,
    optionMergeStore
};

constexpr option longOptions[] = {
    {"help", no_argument, nullptr, optionHelp},
    {"version", no_argument, nullptr, optionVersion},
    {"strict-exit", no_argument, nullptr, optionStrictExit},
    {"json", no_argument, nullptr, optionJson},
    {"pending", no_argument, nullptr, optionPending},
    {"expire", required_argument, nullptr, optionExpire},
    {"progress", no_argument, nullptr, optionProgress},
    {"hash", required_argument, nullptr, optionHash},
    {"files-from", required_argument, nullptr, optionFilesFrom},
    {"keep-wrappers", no_argument, nullptr, optionKeepWrappers},
    {"smime-key", required_argument, nullptr, optionSmimeKey},
    {"sync", no_argument, nullptr, optionSync},
    {"list", no_argument, nullptr, optionList},
    {"merge-store", required_argument, nullptr, optionMergeStore},
    {nullptr, 0, nullptr, 0},
};

enum class Housekeeping { none, pending, expire };

// Days for --expire: a whole number from 0 to 36500; anything else is a usage error.
long parseDays(const char* text) {
    constexpr long maxDays = 36500;
    long days = 0;
    const char* p = text;
    for (; *p >= '0' && *p <= '9' && days <= maxDays; ++p)
        days = days * 10 + (*p - '0');
    if (p == text || *p != 0 || days > maxDays)
        printUsageError("--expire takes a whole number of days from 0 to 36500");
    return days;
}

// Runs every message of one open input through processMessage and closes the
// input; true when something was found in it. A compressed input is unpacked
// first. A read that failed ended the input early, as does damage to a compressed
// input: either is reported under name, after what the bytes before it gave. An
// Apple Mail file is its message alone.
bool runInput(InputStream* stream, const char* name, bool extractText, bool appleMail) {
    foundSomething = false;
    unpackWhenCompressed(stream);
    if (appleMail)
        startEmlx(stream);
    bool mailbox = startMailbox(stream);
    do {
        setReportMessage(mailboxMessageIndex(stream));
        beginReportedMessage(messageOffset(stream));
        BodyReader* reader = createBodyReader(stream);
        processMessage(reader, "text/plain", false, extractText, PartKind::message);
        releaseBodyReader(reader);
        endReportedMessage(messageLength(stream));
    } while (mailbox && nextMailboxMessage(stream));
    if (stream->readError != 0) {
        errno = stream->readError;
        reportFileError(name);
    }
    if (std::string damage = inputDamage(stream); !damage.empty())
        reportPathProblem(name, damage.c_str());
    closeInputStream(stream);
    return foundSomething;
}

// Reads standard input as one input.
void runStandardInput(bool extractText) {
    reportReadingStandardInput();
    setReportInput("-");
    if (!runInput(openInputDescriptor(STDIN_FILENO, false), "standard input", extractText, false))
        reportNothingFound("standard input");
    noteInputDone();
}

// The working directory, "." when it cannot be told.
std::string currentDirectory() {
    char* path = ::getcwd(nullptr, 0);
    std::string kept = path != nullptr ? path : ".";
    std::free(path);
    return kept;
}

bool endsWith(const std::string& text, std::string_view end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Opens and runs the regular file path (or, with streamToo, a FIFO or device);
// nothing-found lines name shownName. A name ending in .emlx is an Apple Mail file;
// .partial.emlx lacks its attachments.
void runFile(const std::string& path, const char* shownName, bool extractText, bool streamToo = false) {
    setReportInput(path.c_str());
    InputStream* stream = openInputFile(path.c_str(), streamToo);
    if (stream != nullptr && endsWith(path, ".partial.emlx"))
        printWarning((path + " is a partial message: Apple Mail keeps its attachments in separate files").c_str());
    if (stream == nullptr)
        reportFileError(path.c_str());
    else if (!runInput(stream, path.c_str(), extractText, endsWith(path, ".emlx")))
        reportNothingFound(shownName);
    noteInputDone();
}

// The absolute path path resolves to, every link followed; empty when it resolves
// to nothing.
std::string resolvedPath(const std::string& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr)
        return {};
    std::string result(resolved);
    std::free(resolved);
    return result;
}

// True when resolved (absolute, links followed) lies beneath the directory within.
bool liesWithin(const std::string& resolved, const std::string& within) {
    return !within.empty() && resolved.size() > within.size() && resolved.compare(0, within.size(), within) == 0 &&
           (within.back() == '/' || resolved[within.size()] == '/');
}

// Runs each entry of the message folders of the Maildir (or Messages folder) root in
// turn. Entries that are not regular files are reported and never opened, so a FIFO
// cannot hold the run up. A delivery never writes a symbolic link into a folder, so
// an entry that is one is read only when it resolves into the Maildir (or into its
// folder, which may itself be a link to the user's own layout elsewhere).
void runMessageFolders(const std::string& root, const std::vector<std::string>& folders, bool extractText) {
    std::string realRoot = resolvedPath(root);
    FileMatches entries;
    for (const std::string& folder : folders) {
        if (!listFolder(folder, entries)) {
            reportFileError(folder.c_str());
            noteInputDone();
            continue;
        }
        std::string realFolder = resolvedPath(folder);
        for (std::size_t i = 0; i < entries.offsets.size(); ++i) {
            std::string path = matchPath(entries, i);
            // A regular file by the listing is opened straight away: the open refuses
            // anything else put in its place since.
            if (matchType(entries, i) == DT_REG) {
                runFile(path, path.c_str(), extractText);
                continue;
            }
            struct stat info {};
            if (lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
                std::string target = resolvedPath(path);
                if (!target.empty() && !liesWithin(target, realRoot) && !liesWithin(target, realFolder)) {
                    reportLinkOutOfMaildir(path.c_str());
                    noteInputDone();
                    continue;
                }
            }
            if (stat(path.c_str(), &info) != 0) {
                reportFileError(path.c_str());
            } else if (S_ISDIR(info.st_mode)) {
                errno = EISDIR;
                reportFileError(path.c_str());
            } else if (!S_ISREG(info.st_mode)) {
                reportNotRegularFile(path.c_str());
            } else {
                runFile(path, path.c_str(), extractText);
                continue;
            }
            noteInputDone();
        }
    }
}

// Adds the size of the regular file path to *bytes; -1 stays -1.
void addFileSize(const char* path, long long* bytes) {
    struct stat info {};
    if (*bytes >= 0 && stat(path, &info) == 0 && S_ISREG(info.st_mode))
        *bytes += info.st_size;
}

// Turns the status line on with the totals of the inputs that the file arguments
// argv[first..argc) name, counted as the run will meet them: every match, every
// Maildir entry, and one for each argument that names nothing. Standard input
// alone is no count; a pipe, a FIFO or a device has no size, and then the bytes
// have no total.
void startProgressLine(int first, int argc, char** argv) {
    long inputs = 0;
    long long bytes = 0;
    struct stat info {};
    FileMatches matches;
    for (int i = first; i < argc; ++i) {
        std::string argument = argv[i];
        if (argument == "-") {
            ++inputs;
            if (fstat(STDIN_FILENO, &info) != 0 || !S_ISREG(info.st_mode))
                bytes = -1;
            else if (bytes >= 0)
                bytes += info.st_size;
            continue;
        }
        if (std::vector<std::string> folders = messageFolders(argument); !folders.empty()) {
            for (const std::string& folder : folders) {
                if (!listFolder(folder, matches)) {
                    ++inputs;
                    continue;
                }
                inputs += static_cast<long>(matches.offsets.size());
                for (std::size_t m = 0; m < matches.offsets.size(); ++m)
                    addFileSize(matchPath(matches, m).c_str(), &bytes);
            }
            continue;
        }
        long long matchedBytes = 0;
        if (!expandFileArgument(argument, matches, &matchedBytes)) {
            ++inputs;
            continue;
        }
        inputs += static_cast<long>(matches.offsets.size());
        bytes = matchedBytes < 0 ? -1 : bytes >= 0 ? bytes + matchedBytes : bytes;
    }
    if (first == argc)
        bytes = fstat(STDIN_FILENO, &info) == 0 && S_ISREG(info.st_mode) ? info.st_size : -1;
    startProgress(inputs, bytes);
}

// Ends the run: the stores to merge, the held-over store work, the sync of the
// store, a description no file took, the count of bodies whose names were taken,
// then the exit status.
int finishRun(const std::vector<std::string>& mergeStores, bool extractText, bool strictExit) {
    setReportInput(nullptr);
    for (const std::string& base : mergeStores)
        mergeStore(base, finishMessage, decodeStoredFile, extractText);
    finishHeldOverCollections(extractText);
    // Every piece reported saved is durable before the run ends.
    syncStore();
    storeDescription();
    reportNamesTaken();
    stopWorker();
    endProgress();
    finishReports();
    return strictExit ? strictExitStatus() : 0;
}

// Runs one file argument: "-" is standard input (once), a Maildir or Messages folder
// its messages, anything else the files it matches; a path from a list is never a
// pattern.
void runArgument(const char* argument, bool pattern, bool extractText, bool& standardInputRead) {
    setReportInput(argument);
    if (argument[0] == '-' && argument[1] == '\0') {
        if (standardInputRead) {
            reportStandardInputReadAlready();
            noteInputDone();
        } else {
            runStandardInput(extractText);
        }
        standardInputRead = true;
        return;
    }
    if (std::vector<std::string> folders = messageFolders(argument); !folders.empty()) {
        runMessageFolders(argument, folders, extractText);
        return;
    }
    if (!pattern) {
        runFile(argument, argument, extractText, true);
        return;
    }
    FileMatches matches;
    if (!expandFileArgument(argument, matches)) {
        reportFileError(argument);
        noteInputDone();
        return;
    }
    for (std::size_t m = 0; m < matches.offsets.size(); ++m)
        runFile(matchPath(matches, m), argument, extractText, matches.stream);
}

}  // namespace

int main(int argc, char** argv) {
    installMemoryPolicy();
    // A write past the file size limit (ulimit -f) fails with EFBIG, reported under the
    // file's name, instead of killing the run.
    std::signal(SIGXFSZ, SIG_IGN);
    // getopt names the program in its diagnostics; keep them independent of the path.
    static char programName[] = "vexfold";
    argv[0] = programName;

    bool extractText = false;
    bool strictExit = false;
    bool progress = false;
    Housekeeping housekeeping = Housekeeping::none;
    long expireDays = 0;
    FileList fileList;
    const char* fileListName = nullptr;
    std::vector<std::string> mergeStores;
    bool nulSeparated = false;
    int option;
    // '+' stops glibc from permuting: options end at the first file argument.
    while ((option = getopt_long(argc, argv, "+qftuh0C:", longOptions, nullptr)) != -1) {
        switch (option) {
        case 'q':
            quietMode = true;
            break;
        case 'f':
            overwriteFiles = true;
            break;
        case 'u':
            uniqueNames = true;
            break;
        case 't':
            extractText = true;
            break;
        case 'C':
            if (chdir(optarg) != 0) {
                reportFileError(optarg);
                return 1;
            }
            break;
        case optionPending:
            housekeeping = Housekeeping::pending;
            break;
        case optionExpire:
            housekeeping = Housekeeping::expire;
            expireDays = parseDays(optarg);
            break;
        case optionJson:
            jsonOutput = true;
            provenanceWanted = true;
            break;
        case optionStrictExit:
            strictExit = true;
            break;
        case optionProgress:
            progress = true;
            break;
        case optionSync:
            syncOutputs = true;
            break;
        case optionHash:
            if (!parseHashAlgorithm(optarg, hashAlgorithm))
                printUsageError("--hash takes sha256, sha1 or md5");
            reportDigestsAs(hashAlgorithmName(hashAlgorithm));
            break;
        case optionFilesFrom:
            // Opened now, so that a relative list named before -C is found where it was named.
            if (fileListName != nullptr)
                printUsageError("--files-from may be given once");
            fileListName = optarg;
            if (!openFileList(optarg, fileList)) {
                reportFileError(optarg);
                return 1;
            }
            break;
        case '0':
            nulSeparated = true;
            break;
        case optionMergeStore:
            // Taken as given before any -C that follows, as --files-from is.
            mergeStores.push_back(optarg[0] == '/' ? std::string(optarg) : currentDirectory() + '/' + optarg);
            break;
        case optionKeepWrappers:
            keepWrappers = true;
            break;
        case optionList:
            listOnly = true;
            break;
        case optionSmimeKey:
            if (!loadSmimeKey(optarg))
                return 1;
            break;
        case 'h':
        case optionHelp:
            printHelp();
        case optionVersion:
            printVersion();
        default:
            printUsage();
        }
    }

    if (uniqueNames && overwriteFiles) {
        reportUniqueWithOverwrite();
        printUsage();
    }
    // A listing cannot tell which taken names -f would replace or -u would find
    // holding the same bytes without writing.
    if (listOnly && (overwriteFiles || uniqueNames))
        printUsageError("--list cannot be used with -f or -u");
    if (listOnly && housekeeping == Housekeeping::expire)
        printUsageError("--list and --expire cannot be used together");
    if (listOnly && !mergeStores.empty())
        printUsageError("--list and --merge-store cannot be used together");
    if (nulSeparated && fileListName == nullptr)
        printUsageError("-0 goes with --files-from");
    fileList.separator = nulSeparated ? '\0' : '\n';
    if (housekeeping != Housekeeping::none) {
        if (optind != argc || fileListName != nullptr || !mergeStores.empty())
            printUsageError("--pending and --expire read no input files and merge no store");
        if (housekeeping == Housekeeping::pending)
            listPendingCollections();
        else
            expireCollections(expireDays);
        finishReports();
        return strictExit ? strictExitStatus() : 0;
    }

    bool listGiven = fileListName != nullptr;
    // Merging alone reads no standard input.
    bool noInputs = optind == argc && !listGiven;
    if (noInputs && !mergeStores.empty())
        return finishRun(mergeStores, extractText, strictExit);
    if (noInputs && isatty(STDIN_FILENO))
        printUsage();
    // Logs stay clean: the status line is for a person watching a terminal. The
    // inputs of a list are not known before they are read.
    if (progress && isatty(STDERR_FILENO)) {
        if (listGiven)
            startProgress(0, -1);
        else
            startProgressLine(optind, argc, argv);
    }
    if (optind == argc && !listGiven) {
        runStandardInput(extractText);
        return finishRun(mergeStores, extractText, strictExit);
    }

    // A list read from standard input has used it up.
    bool standardInputRead = listGiven && fileList.stream == stdin;
    for (int i = optind; i < argc; ++i)
        runArgument(argv[i], true, extractText, standardInputRead);
    std::string listed;
    while (listGiven && nextListedPath(fileList, listed))
        runArgument(listed.c_str(), false, extractText, standardInputRead);
    if (fileList.failed) {
        setReportInput(fileListName);
        errno = fileList.error;
        reportFileError(fileListName);
    }
    return finishRun(mergeStores, extractText, strictExit);
}
