// leafBody - saving a leaf body as the pending description or as an output file
#include "mime/leafBody.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "base/memory.h"
#include "base/report.h"
#include "base/text.h"
#include "decode/bodyDecoders.h"
#include "decode/uu.h"
#include "decode/yenc.h"
#include "files/outputFile.h"
#include "files/pendingDescription.h"
#include "mime/fileName.h"
#include "plaintext/binHexFile.h"
#include "plaintext/common.h"
#include "plaintext/uuFile.h"
#include "plaintext/yencText.h"
#include "reader/bodyReader.h"

namespace vexfold {

void decodeBody(BodyReader* reader, std::FILE* out, TransferEncoding encoding, char** optionalDigestOut,
                bool dropCarriageReturns) {
    switch (encoding) {
    case TransferEncoding::none:
        copyPlainBody(reader, out, optionalDigestOut);
        break;
    case TransferEncoding::quotedPrintable:
        decodeQuotedPrintableBody(reader, out, optionalDigestOut);
        break;
    case TransferEncoding::base64:
        decodeBase64Body(reader, out, optionalDigestOut, dropCarriageReturns);
        break;
    case TransferEncoding::uuencode:
        panic("uuencoded bodies are decoded by writeUuencodedBody");
    }
}

namespace {

// Copies a plain text part into the pending description line by line; each yEnc
// file in it is decoded, the text before it being its description, and text after
// it starts a new description. BinHex text after its marker line is decoded up to
// the end of the part, the text before it being its description.
int savePlainDescription(BodyReader* reader) {
    std::FILE* out = startDescription();
    if (out == nullptr) {
        reportFileError(pendingDescriptionName);
        skipToEnd(reader);
        return 1;
    }
    int result = 0;
    char line[textLineSize];
    bool atLineStart = true;
    while (std::int32_t length = readBodyBytes(line, textLineSize, reader)) {
        if (atLineStart && isYencBegin(line)) {
            if (out != nullptr)
                endDescription(out);
            out = nullptr;
            result = std::max(result, decodeYencText(reader, line, -1, 0, {}));
            continue;
        }
        if (atLineStart && isBinHexMarker(line)) {
            if (out != nullptr)
                endDescription(out);
            return std::max(result, decodeBinHexBody(reader));
        }
        if (out == nullptr && (out = startDescription()) == nullptr) {
            reportFileError(pendingDescriptionName);
            skipToEnd(reader);
            return 1;
        }
        std::fwrite(line, 1, static_cast<std::size_t>(length), out);
        atLineStart = line[length - 1] == '\n';
    }
    if (out != nullptr)
        endDescription(out);
    return result;
}

}  // namespace

int saveDescription(BodyReader* reader, TransferEncoding encoding) {
    if (encoding == TransferEncoding::none)
        return savePlainDescription(reader);
    std::FILE* out = startDescription();
    if (out == nullptr) {
        reportFileError(pendingDescriptionName);
        skipToEnd(reader);
        return 1;
    }
    decodeBody(reader, out, encoding, nullptr, true);
    endDescription(out);
    return 0;
}

int writeBodyToFile(BodyReader* reader, const char* contentType, ParameterList parameters, TransferEncoding encoding,
                    const char* disposition, const char* contentMd5) {
    bool text = compareNoCaseN(contentType, "text/", 5) == 0;
    int flags = !text && encoding == TransferEncoding::base64 ? binaryOutputFlag : 0;

    std::optional<std::string> name = partFileName(disposition, parameters);
    std::FILE* out = createOutputFile(name ? name->c_str() : nullptr, contentType, flags);
    if (out == nullptr) {
        skipToEnd(reader);
        return 1;
    }

    // The digest serves only the Content-MD5 check, so it is computed only for one.
    char* digest = nullptr;
    decodeBody(reader, out, encoding, contentMd5 != nullptr ? &digest : nullptr, text);
    bool checked = contentMd5 != nullptr;
    bool matched = checked && std::strncmp(contentMd5, digest, std::strlen(digest)) == 0;
    if (checked)
        reportFileCheck(FileCheck::md5, matched);
    // Closing first settles the final name (-u), which the warning names.
    closeOutputFile(out);
    if (checked && !matched)
        reportDigestMismatch(lastOutputName);
    std::free(digest);
    return 0;
}

int writeUuencodedBody(BodyReader* reader, const char* declaredType, ParameterList parameters,
                       const char* disposition) {
    // The data starts at its "begin" line; text before it has no place in the file.
    char line[textLineSize];
    bool begun = false;
    while (!begun && readBodyLine(line, textLineSize, reader) != nullptr)
        begun = beginsWith(line, "begin ");
    if (!begun) {
        reportNoUuencodedData();
        return 1;
    }
    std::optional<std::string> name = partFileName(disposition, parameters);
    if (!name) {
        if (std::string beginName = uuBeginName(line); !beginName.empty())
            name = std::move(beginName);
    }
    const char* type = declaredType;
    if (type == nullptr)
        type = name ? contentTypeFor(name->c_str()) : "application/octet-stream";
    std::FILE* out = createOutputFile(name ? name->c_str() : nullptr, type, binaryOutputFlag);
    if (out == nullptr) {
        skipToEnd(reader);
        return 1;
    }
    UuStream* stream = startUuStream(out);
    bool ended = false;
    while (!ended && readBodyLine(line, textLineSize, reader) != nullptr) {
        // The newline before the next delimiter line belongs to the delimiter.
        const char* fed = std::strcmp(line, "end") == 0 ? "end\n" : line;
        ended = feedUuStream(stream, fed, std::strlen(fed));
    }
    endUuStream(stream);
    closeOutputFile(out);
    skipToEnd(reader);  // what follows "end" belongs to no file
    return 0;
}

}  // namespace vexfold
