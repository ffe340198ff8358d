// pipelineFuzz - libFuzzer entry: one whole input through processMessage
//
// Runs in a private scratch directory (output files and the store under TMP) that
// is emptied after every input, so hostile names and pieces cannot pile up.
#include <ftw.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "driver/settings.h"
#include "mime/dispatch.h"
#include "reader/bodyReader.h"
#include "reader/inputStream.h"

namespace {

// Creates the scratch directory once, enters it, points TMP at a store inside and
// silences standard output.
const std::string& scratchDirectory() {
    static const std::string directory = [] {
        char templ[] = "/tmp/vexfold-fuzz.XXXXXX";
        if (mkdtemp(templ) == nullptr || chdir(templ) != 0)
            std::abort();
        setenv("TMP", (std::string(templ) + "/store").c_str(), 1);
        if (std::freopen("/dev/null", "w", stdout) == nullptr)  // one line per file written
            std::abort();
        return std::string(templ);
    }();
    return directory;
}

// Removes one entry of the scratch tree (called deepest first), keeping its root.
int removeEntry(const char* path, const struct stat*, int, struct FTW* position) {
    if (position->level > 0)
        std::remove(path);
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string& directory = scratchDirectory();
    vexfold::quietMode = true;
    std::FILE* input = std::tmpfile();
    if (input == nullptr || std::fwrite(data, 1, size, input) != size || std::fflush(input) != 0)
        std::abort();
    std::rewind(input);
    vexfold::BodyReader* reader =
        vexfold::createBodyReader(vexfold::openInputDescriptor(dup(fileno(input)), true));
    vexfold::processMessage(reader, "text/plain", false, size % 2 == 1);
    vexfold::closeBodyReader(reader);
    std::fclose(input);
    nftw(directory.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
    return 0;
}
