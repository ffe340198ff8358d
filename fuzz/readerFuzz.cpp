// readerFuzz - libFuzzer entry: the body reader walked like nested multiparts over any bytes
//
// A line "nest B" opens a multipart with boundary B; a line starting with '<' is put
// back without its first byte. Lines are read in buffers of 1024 or 3 bytes by level.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "reader/bodyReader.h"

namespace {

void readMultipart(vexfold::BodyReader* reader, const char* boundary, int level);

// Reads one part to its end, opening nested multiparts and putting text back as the lines ask.
void readPart(vexfold::BodyReader* reader, int level) {
    char line[1024];
    while (vexfold::readBodyLine(line, level % 3 == 2 ? 3 : 1024, reader) != nullptr) {
        line[std::strcspn(line, "\n")] = '\0';
        if (level < 12 && std::strncmp(line, "nest ", 5) == 0)
            readMultipart(reader, line + 5, level + 1);
        else if (line[0] == '<')
            vexfold::unreadText(line + 1, reader);
    }
}

// Reads a multipart body in the order the multipart handler uses.
void readMultipart(vexfold::BodyReader* reader, const char* boundary, int level) {
    vexfold::pushBoundary(reader, boundary);
    vexfold::restartLine(reader);
    readPart(reader, level);
    while (vexfold::consumeBoundaryLine(reader) == 0)
        readPart(reader, level);
    readPart(reader, level);
}

}  // namespace

// Feeds data through a temporary file and the real input layer.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::FILE* file = std::tmpfile();
    if (file == nullptr)
        return 0;
    std::fwrite(data, 1, size, file);
    std::fflush(file);
    int descriptor = ::dup(fileno(file));
    std::fclose(file);
    ::lseek(descriptor, 0, SEEK_SET);
    vexfold::BodyReader* reader = vexfold::createBodyReader(vexfold::openInputDescriptor(descriptor, true, 1 + size % 97));
    readPart(reader, 0);
    vexfold::closeBodyReader(reader);
    return 0;
}
