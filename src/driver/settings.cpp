// settings - the process-wide settings of a run and the user-facing messages
#include "driver/settings.h"

#include <cstdio>
#include <cstdlib>

namespace vexfold {

bool overwriteFiles = false;
bool quietMode = false;
bool foundSomething = false;

void printUsage() {
    std::fprintf(stderr, "vexfold version %s\n", versionText);
    std::fputs("usage: vexfold [-f] [-q] [-t] [-C directory] [files...]\n", stderr);
    std::exit(1);
}

void printWarning(const char* text) {
    std::fflush(stdout);  // lines already printed come first where both streams meet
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

}  // namespace vexfold
