// streamFixture - input streams over test bytes, through a real descriptor
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string_view>
#include <unistd.h>

#include "reader/inputStream.h"

namespace vexfold::test {

// A stream reading bytes from an unlinked temporary file, capacity raw bytes at a time.
inline InputStream* streamOver(std::string_view bytes, std::size_t capacity = inputBlockSize) {
    std::FILE* file = std::tmpfile();
    if (file == nullptr) {
        ADD_FAILURE() << "tmpfile failed";
        return nullptr;
    }
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size())
        ADD_FAILURE() << "cannot write the test bytes";
    std::fflush(file);
    int descriptor = ::dup(fileno(file));
    std::fclose(file);
    ::lseek(descriptor, 0, SEEK_SET);
    return openInputDescriptor(descriptor, true, capacity);
}

}  // namespace vexfold::test
