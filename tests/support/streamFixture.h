// streamFixture - input streams and body readers over test bytes, through a real file
//
// Shared by the unit tests and the fuzz targets, so it uses no test framework: a
// failure gives null, which the caller checks.
//
//   streamOver   an InputStream over bytes held in an unlinked temporary file (under
//                TMPDIR, or /tmp), reading raw blocks of capacity bytes, as the
//                program reads its inputs
//   readerOver   a BodyReader over such a stream
//   ReaderPtr    owns a BodyReader and closes it
//   writeInDribs writes bytes to a pipe a few at a time with pauses, so that the
//                reads at its other end come back short
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "reader/bodyReader.h"
#include "reader/inputStream.h"

namespace vexfold::test {

inline InputStream* streamOver(std::string_view bytes, std::size_t capacity = inputBlockSize) {
    const char* base = std::getenv("TMPDIR");
    std::string path = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/vexfold-stream.XXXXXX";
    int descriptor = ::mkstemp(path.data());
    if (descriptor < 0)
        return nullptr;
    ::unlink(path.c_str());
    for (std::size_t done = 0; done < bytes.size();) {
        ssize_t written = ::write(descriptor, bytes.data() + done, bytes.size() - done);
        if (written <= 0) {
            ::close(descriptor);
            return nullptr;
        }
        done += static_cast<std::size_t>(written);
    }
    if (::lseek(descriptor, 0, SEEK_SET) != 0) {
        ::close(descriptor);
        return nullptr;
    }
    return openInputDescriptor(descriptor, true, capacity);
}

inline BodyReader* readerOver(std::string_view bytes, std::size_t capacity = inputBlockSize) {
    InputStream* in = streamOver(bytes, capacity);
    return in != nullptr ? createBodyReader(in) : nullptr;
}

struct ReaderCloser {
    void operator()(BodyReader* reader) const { closeBodyReader(reader); }
};
using ReaderPtr = std::unique_ptr<BodyReader, ReaderCloser>;

// Writes bytes to out a few at a time, pausing now and then, and closes it.
inline void writeInDribs(const std::string& bytes, int out) {
    const std::size_t chunks[] = {1, 2, 5, 3, 7, 80, 4};
    std::size_t written = 0;
    for (int i = 0; written < bytes.size(); ++i) {
        std::size_t count = std::min(chunks[i % 7], bytes.size() - written);
        if (::write(out, bytes.data() + written, count) != static_cast<ssize_t>(count))
            break;
        written += count;
        if (i % 16 == 0)
            std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    ::close(out);
}

}  // namespace vexfold::test
