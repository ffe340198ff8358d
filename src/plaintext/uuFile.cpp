// uuFile - a uuencoded or xxencoded file decoded into its output as its lines arrive
#include "plaintext/uuFile.h"

#include <cstdio>

#include "base/provenance.h"
#include "decode/md5.h"
#include "decode/uu.h"

namespace vexfold {

// The decoding of one file; finished once "end" was met.
struct UuStream {
    UuDecoder decoder;
    std::FILE* output = nullptr;
    Md5Context* digest = nullptr;
    bool finished = false;
};

namespace {

void writeStage(UuStream* stream) {
    if (stream->digest != nullptr)
        MD5Update(stream->digest, stream->decoder.stage, stream->decoder.staged);
    std::fwrite(stream->decoder.stage, 1, stream->decoder.staged, stream->output);
    stream->decoder.staged = 0;
}

// Writes the stage out when another line's bytes might not fit.
void makeStageRoom(UuStream* stream) {
    if (uuStageFull(stream->decoder))
        writeStage(stream);
}

}  // namespace

UuStream* startUuStream(std::FILE* output, Md5Context* digest) {
    auto* stream = new UuStream;
    stream->output = output;
    stream->digest = digest;
    return stream;
}

bool feedUuStream(UuStream* stream, const char* line, std::size_t length) {
    if (!stream->finished) {
        makeStageRoom(stream);
        const bool alphabetKnown = stream->decoder.lineLength != 0;
        stream->finished = feedUuLine(stream->decoder, line, length);
        // The first data line tells uuencode from xxencode.
        if (provenanceWanted && !alphabetKnown && stream->decoder.lineLength != 0)
            currentPart.encoding = stream->decoder.alphabet == UuAlphabet::xx ? "xxencode" : "uuencode";
    }
    return stream->finished;
}

void interruptUuStream(UuStream* stream) { interruptUuData(stream->decoder); }

std::size_t uuFullLineLength(const UuStream* stream) {
    return stream->finished ? 0 : uuFullLineLength(stream->decoder);
}

std::size_t feedUuFullLines(UuStream* stream, const char* bytes, std::size_t length) {
    if (stream->finished)
        return 0;
    std::size_t taken = 0;
    for (;;) {
        makeStageRoom(stream);
        std::size_t lines = feedUuFullLines(stream->decoder, bytes + taken, length - taken);
        taken += lines;
        if (lines == 0 || !uuStageFull(stream->decoder))
            return taken;
    }
}

bool finishUuStream(UuStream* stream) {
    if (!stream->finished) {
        makeStageRoom(stream);
        stream->finished = endUuData(stream->decoder);
    }
    return stream->finished;
}

void endUuStream(UuStream* stream) {
    finishUuStream(stream);
    writeStage(stream);
    delete stream;
}

}  // namespace vexfold
