// main - the vexfold command line: options, the inputs, and the run over each
//
// vexfold [-f] [-q] [-t] [-C directory] [files...]
// Options act as they are parsed (-C changes directory at once); parsing stops at
// the first argument that is not an option. Each file argument is expanded
// (fileArgs) and every match runs through processMessage over a fresh BodyReader;
// without file arguments standard input is read. An input that yields nothing gets
// the "Did not find anything to unpack" line. Messages and split files that a killed
// run left complete in the store are finished after the last input, once the inputs
// have brought all their pieces back. The exit status is 0 after the last input;
// usage errors, a failed -C and exhausted memory end the run with 1.
#include <unistd.h>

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

using namespace vexfold;

namespace {

// Runs one open input through processMessage; the reader closes the stream.
void runInput(InputStream* stream, bool extractText) {
    foundSomething = false;
    BodyReader* reader = createBodyReader(stream);
    processMessage(reader, "text/plain", false, extractText);
    closeBodyReader(reader);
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
    while ((option = getopt(argc, argv, "+qftC:")) != -1) {
        switch (option) {
        case 'q':
            quietMode = true;
            break;
        case 'f':
            overwriteFiles = true;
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

    if (optind == argc) {
        if (isatty(STDIN_FILENO))
            printUsage();
        reportReadingStandardInput();
        runInput(openInputDescriptor(STDIN_FILENO, false), extractText);
        if (!foundSomething)
            reportNothingFound("standard input");
        finishHeldOverCollections(extractText);
        return 0;
    }

    FileMatches matches;
    for (int i = optind; i < argc; ++i) {
        if (!expandFileArgument(argv[i], &matches)) {
            reportFileError(argv[i]);
            continue;
        }
        for (std::size_t m = 0; m < matches.offsets.size(); ++m) {
            std::string path = matchPath(matches, m);
            InputStream* stream = openInputFile(path.c_str());
            if (stream == nullptr) {
                reportFileError(path.c_str());
                continue;
            }
            runInput(stream, extractText);
            if (!foundSomething)
                reportNothingFound(argv[i]);
        }
    }
    finishHeldOverCollections(extractText);
    return 0;
}
