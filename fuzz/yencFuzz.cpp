// yencFuzz - libFuzzer entry for the yEnc data decoder and its kernels
//
// The first byte picks the raw block size of the input layer (low 4 bits), whether
// the output is cut at a third of the input (bit 4) and whether the rest is taken
// 64 times over (bit 5), so that outputs outgrow the decoder's stage. The rest is
// a multipart body with the boundary "b"; in every part the data decoder runs until
// it stops ("=yend", "=ybegin" or the part's end) and the part's rest is read as
// lines. Every kernel the processor has must give what the portable one gives:
// the bytes written, their count and CRC-32, how the data ended, the trailer's
// values and the text left; the bytes written are never more than the room and are
// the decoded ones cut at it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "decode/crc32.h"
#include "fuzzSupport.h"
#include "plaintext/common.h"
#include "plaintext/yencFile.h"

namespace {

using vexfold::fuzz::check;

constexpr std::size_t blockSizes[16] = {1, 2, 3, 5, 31, 32, 33, 63, 64, 65, 127, 128, 129, 1000, 4096, 65536};

// What one kernel made of the body: for each part, everything the decoder tells.
std::string transcript(const std::string& body, std::size_t blockSize, std::uint64_t room) {
    vexfold::BodyReader* reader = vexfold::fuzz::readerOver(body.data(), body.size(), blockSize);
    vexfold::pushBoundary(reader, "b");
    vexfold::restartLine(reader);
    while (vexfold::readChar(reader) != -1) {
    }
    std::string text;
    while (vexfold::consumeBoundaryLine(reader) == 0) {
        char* written = nullptr;
        std::size_t length = 0;
        std::FILE* out = open_memstream(&written, &length);
        vexfold::YencData data = vexfold::decodeYencData(reader, out, room);
        std::fclose(out);
        check(length == (data.decoded < room ? data.decoded : room),
              "written bytes not the decoded ones cut at the room");
        check(data.decoded > room ||
                  vexfold::updateCrc32(0, reinterpret_cast<const unsigned char*>(written), length) == data.crc,
              "CRC-32 not that of the written bytes");
        const vexfold::YencFields& t = data.trailer;
        text += std::string(written, length) + '\0' + std::to_string(data.decoded) + ' ' + std::to_string(data.crc) +
                ' ' + std::to_string(static_cast<int>(data.end)) + ' ' + std::to_string(t.size) + ' ' +
                std::to_string(t.part) + ' ' + std::to_string(t.pcrc32) + ' ' + std::to_string(t.crc32) + '\0';
        std::free(written);
        char line[vexfold::textLineSize];
        while (vexfold::readBodyLine(line, vexfold::textLineSize, reader) != nullptr)
            text += line;
        text += '\0';
    }
    vexfold::closeBodyReader(reader);
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    std::string body;
    for (int copies = (data[0] & 32) != 0 ? 64 : 1; copies > 0; --copies)
        body.append(reinterpret_cast<const char*>(data + 1), size - 1);
    std::uint64_t room = (data[0] & 16) != 0 ? body.size() / 3 : body.size();
    std::size_t blockSize = blockSizes[data[0] & 15];
    vexfold::useYencKernel(vexfold::YencKernel::portable);
    std::string expected = transcript(body, blockSize, room);
    for (vexfold::YencKernel kernel : {vexfold::YencKernel::avx2, vexfold::YencKernel::avx512}) {
        if (vexfold::useYencKernel(kernel))
            check(transcript(body, blockSize, room) == expected,
                  "a vector kernel decodes otherwise than the portable one");
    }
    return 0;
}
