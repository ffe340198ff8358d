// main - the vexfold command line: options, the inputs, and the run over each
//
// vexfold [-f | -u] [-q] [-t] [-C directory] [files...]
// Options act as they are parsed (-C changes directory at once); parsing stops at
// the first argument that is not an option. Each file argument is expanded
// (fileArgs); "-" is standard input, read at its first mention only; a Maildir
// directory gives the message files of new/ and cur/. Without file arguments
// standard input is read. An input that is a mailbox runs message by message, each
// through processMessage over a fresh BodyReader as if it were an input of its own;
// an input none of whose messages yields anything gets the "Did not find anything
// to unpack" line. Messages and split files that a killed run left complete in the
// store are finished after the last input, once the inputs have brought all their
// pieces back. The exit status is 0 after the last input; usage errors, a failed -C
// and exhausted memory end the run with 1.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/memory.h"
#include "base/report.h"
#include "base/settings.h"
#include "driver/fileArgs.h"
#include "files/collection.h"
#include "files/outputFile.h"
#include "mime/dispatch.h"
#include "reader/bodyReader.h"
#include "reader/inputStream.h"
#include "reader/mailbox.h"

using namespace vexfold;

namespace {

// Runs every message of one open input through processMessage and closes the
// input; true when something was found in it.
bool runInput(InputStream* stream, bool extractText) {
    foundSomething = false;
    bool mailbox = startMailbox(stream);
    do {
        mailboxMessage = mailboxMessageIndex(stream);
        BodyReader* reader = createBodyReader(stream);
        processMessage(reader, "text/plain", false, extractText);
        releaseBodyReader(reader);
    } while (mailbox && nextMailboxMessage(stream));
    mailboxMessage = 0;
    closeInputStream(stream);
    return foundSomething;
}

// Reads standard input as one input.
void runStandardInput(bool extractText) {
    reportReadingStandardInput();
    if (!runInput(openInputDescriptor(STDIN_FILENO, false), extractText))
        reportNothingFound("standard input");
}

// Opens and runs the regular file path; nothing-found lines name shownName.
void runFile(const std::string& path, const char* shownName, bool extractText) {
    InputStream* stream = openInputFile(path.c_str());
    if (stream == nullptr) {
        reportFileError(path.c_str());
        return;
    }
    if (!runInput(stream, extractText))
        reportNothingFound(shownName);
}

// Runs each message file of new/ and then of cur/. Entries that are not regular
// files are reported and never opened, so a FIFO cannot hold the run up.
void runMaildir(const std::string& maildir, bool extractText) {
    std::string base = maildir.back() == '/' ? maildir.substr(0, maildir.size() - 1) : maildir;
    FileMatches entries;
    for (const char* folderName : {"/new", "/cur"}) {
        std::string folder = base + folderName;
        if (!listFolder(folder, &entries)) {
            reportFileError(folder.c_str());
            continue;
        }
        for (std::size_t i = 0; i < entries.offsets.size(); ++i) {
            std::string path = matchPath(entries, i);
            struct stat info {};
            if (stat(path.c_str(), &info) != 0) {
                reportFileError(path.c_str());
            } else if (S_ISDIR(info.st_mode)) {
                errno = EISDIR;
                reportFileError(path.c_str());
            } else if (!S_ISREG(info.st_mode)) {
                reportNotRegularFile(path.c_str());
            } else {
                runFile(path, path.c_str(), extractText);
            }
        }
    }
}


}  // namespace

int main(int argc, char** argv) {
    installMemoryPolicy();
    // getopt names the program in its diagnostics; keep them independent of the path.
    static char programName[] = "vexfold";
    argv[0] = programName;

    bool extractText = false;
    int option;
    // '+' stops glibc from permuting: options end at the first file argument.
    while ((option = getopt(argc, argv, "+qftuC:")) != -1) {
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
        default:
            printUsage();
        }
    }

    if (uniqueNames && overwriteFiles) {
        reportUniqueWithOverwrite();
        printUsage();
    }

    if (optind == argc) {
        if (isatty(STDIN_FILENO))
            printUsage();
        runStandardInput(extractText);
        finishHeldOverCollections(extractText);
        return 0;
    }

    bool standardInputRead = false;
    FileMatches matches;
    for (int i = optind; i < argc; ++i) {
        std::string argument = argv[i];
        if (argument == "-") {
            if (standardInputRead)
                reportStandardInputReadAlready();
            else
                runStandardInput(extractText);
            standardInputRead = true;
            continue;
        }
        if (isMaildir(argument)) {
            runMaildir(argument, extractText);
            continue;
        }
        if (!expandFileArgument(argument, &matches)) {
            reportFileError(argv[i]);
            continue;
        }
        for (std::size_t m = 0; m < matches.offsets.size(); ++m)
            runFile(matchPath(matches, m), argv[i], extractText);
    }
    finishHeldOverCollections(extractText);
    return 0;
}
