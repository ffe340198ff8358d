// report - every text vexfold prints, formatted in one place
#include "base/report.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "base/settings.h"

namespace vexfold {

namespace {

// Lines already printed come first where both streams meet.
void flushResults() { std::fflush(stdout); }

}  // namespace

void printUsage() {
    std::fprintf(stderr, "vexfold version %s\n", versionText);
    std::fputs("usage: vexfold [-f] [-q] [-t] [-C directory] [files...]\n", stderr);
    std::exit(1);
}

void reportUniqueWithOverwrite() { std::fputs("vexfold: -u and -f cannot be used together\n", stderr); }

void printWarning(const char* text) {
    flushResults();
    std::fprintf(stderr, "vexfold: warning: %s\n", text);
}

void announce(const char* text) {
    foundSomething = true;
    if (!quietMode)
        std::printf("%s\n", text);
}

std::string showSafely(std::string_view text) {
    std::string shown(text);
    for (char& c : shown) {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F)
            c = '?';
    }
    return shown;
}

void reportOutputFile(const char* name, const char* contentType) {
    std::printf("%s (%s)\n", name, showSafely(contentType).c_str());
}

void reportStoredPiece(int number, int total, const char* name) {
    std::string text = "Saving part " + std::to_string(number) + ' ';
    if (total != 0)
        text += "of " + std::to_string(total) + ' ';
    text += showSafely(name);
    announce(text.c_str());
}

void reportNothingFound(const char* inputName) {
    std::printf("Did not find anything to unpack from %s\n", inputName);
}

void reportReadingStandardInput() { std::fputs("vexfold: reading from standard input\n", stderr); }

void reportDigestMismatch(const char* name) {
    std::string text = name;
    text += " was corrupted in transit";
    printWarning(text.c_str());
}

void reportFileError(const char* path) {
    int error = errno;
    flushResults();
    errno = error;
    std::perror(path);
}

void reportNotRegularFile(const char* path) {
    flushResults();
    std::fprintf(stderr, "%s: not a regular file, skipped\n", path);
}

void reportStandardInputReadAlready() { printWarning("standard input was read already; skipping the repeated -"); }

void panic(const char* what) {
    flushResults();
    std::fprintf(stderr, "vexfold: internal error: %s\n", what);
    std::abort();
}

}  // namespace vexfold
