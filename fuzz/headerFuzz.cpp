// headerFuzz - libFuzzer entry: header blocks of the parts of one input and the
// parsing of their Content-Type and Content-Disposition values
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include <unistd.h>

#include "mime/headerBlock.h"
#include "mime/parameters.h"
#include "reader/bodyReader.h"
#include "reader/inputStream.h"

// Reads a header block after every body line of every part delimited by "--=".
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static std::FILE* scratch = std::tmpfile();
    int descriptor = fileno(scratch);
    if (ftruncate(descriptor, 0) != 0 || pwrite(descriptor, data, size, 0) != static_cast<ssize_t>(size))
        return 0;
    lseek(descriptor, 0, SEEK_SET);
    vexfold::BodyReader* reader = vexfold::createBodyReader(vexfold::openInputDescriptor(dup(descriptor), true, 5));
    vexfold::pushBoundary(reader, "=");
    char line[64];
    do {
        do {
            vexfold::MessageHeaders headers{};
            vexfold::readHeaderBlock(reader, &headers);
            const char* type = headers.contentType != nullptr ? headers.contentType : "text/plain";
            vexfold::ParameterList list = vexfold::parseContentType(type);
            vexfold::findParameter(list, "boundary");
            vexfold::findParameter(list, "name");
            vexfold::dispositionFileName(headers.contentDisposition);
        } while (vexfold::readBodyLine(line, sizeof line, reader) != nullptr);
    } while (vexfold::consumeBoundaryLine(reader) == 0);
    vexfold::closeBodyReader(reader);
    return 0;
}
