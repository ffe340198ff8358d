// yencFuzz - libFuzzer entry for the yEnc data decoder and its kernels
//
// The first byte picks the raw block size of the input layer (low 4 bits), whether
// the output is cut at a third of the input (bit 4) and whether the rest is taken
// 64 times over (bit 5), so that outputs outgrow the decoder's stage. The rest is
// a multipart body with the boundary "b"; in every part the data decoder runs until
// it stops ("=yend", "=ybegin" or the part's end) and the part's rest is read. Every
// kernel the processor has must give what the model (tests/support/yencModel.h)
// gives over the part the reader model says it holds: the bytes written (the decoded
// ones cut at the room), their count and CRC-32, how the data ended, the trailer's
// values and the text left.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "decode/crc32.h"
#include "fuzzSupport.h"
#include "plaintext/common.h"
#include "plaintext/yencFile.h"
#include "support/readerModel.h"
#include "support/yencModel.h"

namespace {

using vexfold::fuzz::check;

constexpr std::size_t blockSizes[16] = {1, 2, 3, 5, 31, 32, 33, 63, 64, 65, 127, 128, 129, 1000, 4096, 65536};

// One part's outcome in one string: bytes written, count, CRC-32, ending, trailer, text left.
std::string outcome(const std::string& written, std::uint64_t decoded, std::uint32_t crc, vexfold::YencEnd end,
                    const vexfold::YencFields& t, const std::string& rest) {
    return written + '\0' + std::to_string(decoded) + ' ' + std::to_string(crc) + ' ' +
           std::to_string(static_cast<int>(end)) + ' ' + std::to_string(t.size) + ' ' + std::to_string(t.part) + ' ' +
           std::to_string(t.pcrc32) + ' ' + std::to_string(t.crc32) + '\0' + rest + '\0';
}

// What the decoder, on the kernel in use, made of the body.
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
        std::string rest;
        for (int c = vexfold::readChar(reader); c != -1; c = vexfold::readChar(reader))
            rest += static_cast<char>(c);
        text += outcome(std::string(written, length), data.decoded, data.crc, data.end, data.trailer, rest);
        std::free(written);
    }
    vexfold::closeBodyReader(reader);
    return text;
}

// The same from the reader model and the yEnc model.
std::string modelTranscript(const std::string& body, std::uint64_t room) {
    namespace model = vexfold::model;
    model::ReaderModel reader = model::modelOver(body);
    model::modelPushBoundary(reader, "b");
    model::modelRestartLine(reader);
    model::modelReadPart(reader);
    std::string text;
    while (model::modelConsumeBoundaryLine(reader) == 0) {
        model::YencModel part = model::yencModel(model::modelReadPart(reader));
        vexfold::YencFields trailer;
        if (part.end == vexfold::YencEnd::trailer)
            vexfold::parseYencLine(part.keywordLine.c_str(), trailer);
        text += outcome(part.bytes.substr(0, room), part.bytes.size(), model::crc32Of(part.bytes), part.end, trailer,
                        part.rest);
    }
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
    std::string expected = modelTranscript(body, room);
    for (vexfold::YencKernel kernel :
         {vexfold::YencKernel::portable, vexfold::YencKernel::avx2, vexfold::YencKernel::avx512}) {
        if (vexfold::useYencKernel(kernel))
            check(transcript(body, blockSize, room) == expected, "a kernel decodes otherwise than the model");
    }
    return 0;
}
