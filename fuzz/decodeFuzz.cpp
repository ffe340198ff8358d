// decodeFuzz - libFuzzer entry for the body decoders and their MD5 digests
//
// The first byte picks the decoder (low 2 bits: base64, quoted-printable, plain, and
// base64 kept to its portable path; the first base64 takes the vector path where the
// processor has one),
// whether a digest is taken (bit 2), whether base64 drops carriage returns (bit 3)
// and the raw block size of the input layer (high bits); a second byte whose low 4
// bits are all set takes the rest 16 times over, so that outputs outgrow the
// decoders' staging buffers. The rest is a multipart body with the boundary "b";
// every part is decoded into memory and compared, with its digest, to the decoder
// model over the bytes the reader model says the part holds.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "decode/bodyDecoders.h"
#include "fuzzSupport.h"
#include "support/decodeModel.h"
#include "support/readerModel.h"

namespace {

using vexfold::fuzz::check;
using vexfold::model::DecodedModel;

constexpr std::array<std::size_t, 16> blockSizes{1,  2,   3,    4,    5,    7,    64,    72,
                                                 73, 100, 1023, 1024, 1025, 4096, 65535, 65536};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2)
        return 0;
    const int decoder = data[0] & 3;
    const bool withDigest = (data[0] & 4) != 0, dropCarriageReturns = (data[0] & 8) != 0;
    std::string body;
    for (int copies = (data[1] & 15) == 15 ? 16 : 1; copies > 0; --copies)
        body.append(reinterpret_cast<const char*>(data + 2), size - 2);
    vexfold::BodyReader* reader = vexfold::fuzz::readerOver(body.data(), body.size(), blockSizes[data[0] >> 4]);
    vexfold::model::ReaderModel model = vexfold::model::modelOver(body);
    vexfold::pushBoundary(reader, "b");
    vexfold::restartLine(reader);
    vexfold::model::modelPushBoundary(model, "b");
    vexfold::model::modelRestartLine(model);
    while (vexfold::readChar(reader) != -1) {
    }
    vexfold::model::modelReadPart(model);
    for (;;) {
        int closed = vexfold::consumeBoundaryLine(reader);
        check(closed == vexfold::model::modelConsumeBoundaryLine(model), "a decoder did not stop at the part's end");
        if (closed != 0)
            break;
        std::string part = vexfold::model::modelReadPart(model);
        // One memory stream serves every part of every input, rewound for each.
        static char* written = nullptr;
        static std::size_t length = 0;
        static std::FILE* out = open_memstream(&written, &length);
        std::fseek(out, 0, SEEK_SET);
        char* digest = nullptr;
        char** digestOut = withDigest ? &digest : nullptr;
        DecodedModel expected;
        if (decoder == 0 || decoder == 3) {
            vexfold::useVectorBase64(decoder == 0);
            vexfold::decodeBase64Body(reader, out, digestOut, dropCarriageReturns);
            expected = vexfold::model::modelBase64(part, dropCarriageReturns);
        } else if (decoder == 1) {
            vexfold::decodeQuotedPrintableBody(reader, out, digestOut);
            expected = vexfold::model::modelQuotedPrintable(part);
        } else {
            vexfold::copyPlainBody(reader, out, digestOut);
            expected = vexfold::model::modelPlain(part);
        }
        std::fflush(out);
        check(std::string_view(written, length) == expected.written, "decoded bytes differ from the decoder model");
        check(!withDigest || (digest != nullptr && vexfold::model::digestOf(expected.canonical) == digest),
              "digest differs from the decoder model");
        std::free(digest);
    }
    vexfold::closeBodyReader(reader);
    return 0;
}
