// decodeFuzz - libFuzzer entry for the body decoders
//
// The first byte picks the decoder, whether a digest is taken and whether carriage
// returns are dropped; the rest is a multipart body with the boundary "b", every
// part of which is decoded, so parts end at delimiter lines and at the input's end.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "decode/bodyDecoders.h"
#include "reader/bodyReader.h"

// Decodes every part of data with the decoder that its first byte selects.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vexfold;
    if (size == 0)
        return 0;
    static std::FILE* sink = std::fopen("/dev/null", "w");
    std::FILE* input = std::tmpfile();
    if (input == nullptr)
        return 0;
    std::fwrite(data + 1, 1, size - 1, input);
    std::fflush(input);
    int descriptor = dup(fileno(input));
    std::fclose(input);
    lseek(descriptor, 0, SEEK_SET);
    BodyReader* reader = createBodyReader(openInputDescriptor(descriptor, true, 1 + data[0] % 64));
    pushBoundary(reader, "b");
    restartLine(reader);
    while (readChar(reader) >= 0) {
    }
    while (consumeBoundaryLine(reader) == 0) {
        char* digest = nullptr;
        char** digestOut = (data[0] & 4) != 0 ? &digest : nullptr;
        switch (data[0] % 3) {
        case 0:
            decodeBase64Body(reader, sink, digestOut, (data[0] & 8) != 0);
            break;
        case 1:
            decodeQuotedPrintableBody(reader, sink, digestOut);
            break;
        default:
            copyPlainBody(reader, sink, digestOut);
            break;
        }
        std::free(digest);
    }
    closeBodyReader(reader);
    return 0;
}
