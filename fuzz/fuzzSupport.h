// fuzzSupport - what the fuzz targets share
//
//   check          aborts with a message when an invariant fails (a finding)
//   readerOver     a BodyReader over the bytes of one input, through a temporary
//                  file (under TMPDIR or /tmp) and the real input layer, reading
//                  raw blocks of blockSize, or of size / 32 + 1 bytes when that is
//                  more: block edges still fall anywhere, and no input costs more
//                  than about 32 reads
//   enterScratch   creates (once) and enters the scratch directory of a target that
//                  writes files: <root>/out is the working directory, TMP points at
//                  <root>/store, standard output goes to /dev/null; the root lies
//                  under TMPDIR (or /tmp) and is removed at exit
//   wipeScratch    empties out and store after an input, and aborts when anything
//                  appeared in the root beside them: a file written outside the
//                  output directory
#pragma once

#include <dirent.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "files/pendingDescription.h"
#include "reader/bodyReader.h"
#include "reader/inputStream.h"
#include "support/streamFixture.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace vexfold::fuzz {

// Reports a failed invariant and aborts, so that the fuzzer keeps the input.
inline void check(bool holds, const char* what) {
    if (holds)
        return;
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

// The directory for temporary files: TMPDIR, or /tmp.
inline std::string temporaryDirectory() {
    const char* base = std::getenv("TMPDIR");
    return base != nullptr && *base != '\0' ? base : "/tmp";
}

// A reader over size bytes (support/streamFixture.h).
inline BodyReader* readerOver(const void* bytes, std::size_t size, std::size_t blockSize = inputBlockSize) {
    BodyReader* reader = test::readerOver(std::string_view(static_cast<const char*>(bytes), size),
                                          blockSize > size / 32 ? blockSize : size / 32 + 1);
    check(reader != nullptr, "cannot write the temporary file");
    return reader;
}

// The three directories of a scratch area.
struct Scratch {
    std::string root;
    std::string output;
    std::string store;
};

// Removes one entry of a tree walked deepest first, keeping the tree's top.
inline int removeBelowTop(const char* path, const struct stat*, int, struct FTW* position) {
    if (position->level > 0)
        std::remove(path);
    return 0;
}

// Removes one entry of a tree walked deepest first, the top included.
inline int removeAll(const char* path, const struct stat*, int, struct FTW*) {
    std::remove(path);
    return 0;
}

// The scratch area of this process, created and entered at the first call.
inline const Scratch& enterScratch() {
    static const Scratch* scratch = [] {
        std::string root = temporaryDirectory() + "/vexfold-fuzz.XXXXXX";
        check(mkdtemp(root.data()) != nullptr, "cannot create the scratch directory");
        auto* made = new Scratch{root, root + "/out", root + "/store"};
        check(mkdir(made->output.c_str(), 0700) == 0 && mkdir(made->store.c_str(), 0700) == 0 &&
                  chdir(made->output.c_str()) == 0 && setenv("TMP", made->store.c_str(), 1) == 0,
              "cannot prepare the scratch directory");
        check(std::freopen("/dev/null", "w", stdout) != nullptr, "cannot silence standard output");
        std::atexit([] { nftw(enterScratch().root.c_str(), removeAll, 16, FTW_DEPTH | FTW_PHYS); });
        return made;
    }();
    return *scratch;
}

// Empties the output directory and the store; checks that nothing escaped them.
inline void wipeScratch() {
    const Scratch& scratch = enterScratch();
    nftw(scratch.output.c_str(), removeBelowTop, 16, FTW_DEPTH | FTW_PHYS);
    nftw(scratch.store.c_str(), removeBelowTop, 16, FTW_DEPTH | FTW_PHYS);
    resetPendingDescription();  // the next input starts as a run of its own
    DIR* root = opendir(scratch.root.c_str());
    check(root != nullptr, "cannot list the scratch directory");
    while (const dirent* entry = readdir(root)) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0 && std::strcmp(name, "out") != 0 &&
            std::strcmp(name, "store") != 0) {
            std::fprintf(stderr, "written outside the output directory: %s\n", name);
            check(false, "a file outside the output directory");
        }
    }
    closedir(root);
}

}  // namespace vexfold::fuzz
