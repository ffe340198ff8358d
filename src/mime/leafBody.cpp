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
#include "decode/md5.h"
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

// Ends the text before a file of a text part as the pending description; a part
// that begins with the file leaves none.
void endTextBefore(std::FILE* out, bool textWritten) {
    if (out == nullptr)
        return;
    endDescription(out);
    if (!textWritten)
        dropDescription();
}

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
    bool textWritten = false;
    while (std::int32_t length = readBodyBytes(line, textLineSize, reader)) {
        if (atLineStart && isYencBegin(line)) {
            endTextBefore(out, textWritten);
            out = nullptr;
            result = std::max(result, decodeYencText(reader, line, -1, 0, {}));
            continue;
        }
        if (atLineStart && isBinHexMarker(line)) {
            endTextBefore(out, textWritten);
            return std::max(result, decodeBinHexBody(reader));
        }
        if (out == nullptr && (out = startDescription()) == nullptr) {
            reportFileError(pendingDescriptionName);
            skipToEnd(reader);
            return 1;
        }
        std::fwrite(line, 1, static_cast<std::size_t>(length), out);
        textWritten = true;
        atLineStart = line[length - 1] == '\n';
    }
    if (out != nullptr)
        endDescription(out);
    return result;
}

// Checks digest (allocated, released here) against the Content-MD5 value contentMd5
// when there is one, and closes out.
void finishWithDigest(std::FILE* out, const char* contentMd5, char* digest) {
    bool checked = contentMd5 != nullptr;
    bool matched = checked && std::strncmp(contentMd5, digest, std::strlen(digest)) == 0;
    if (checked)
        reportFileCheck(FileCheck::md5, matched);
    // Closing first settles the final name (-u), which the warning names.
    closeOutputFile(out);
    if (checked && !matched)
        reportDigestMismatch(lastOutputName);
    std::free(digest);
}

// The most text held while a "begin" line is looked for in a part marked uuencoded.
constexpr std::size_t maxTextBeforeBegin = 64 * 1024;

// A part marked uuencoded without a "begin" line (in its first maxTextBeforeBegin
// bytes): its body is kept as it stands, before (the text read) and the rest, under
// the part's name, with a warning.
int keepBodyAsItStands(BodyReader* reader, const std::string& before, const std::optional<std::string>& name,
                       const char* declaredType) {
    reportNoUuencodedData();
    const char* type = declaredType != nullptr ? declaredType : name ? contentTypeFor(name->c_str()) : "text/plain";
    std::FILE* out = createOutputFile(name ? name->c_str() : nullptr, type, 0);
    if (out == nullptr) {
        skipToEnd(reader);
        return 1;
    }
    std::fwrite(before.data(), 1, before.size(), out);
    copyPlainBody(reader, out, nullptr);
    closeOutputFile(out);
    return 0;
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
    finishWithDigest(out, contentMd5, digest);
    return 0;
}

int writeUuencodedBody(BodyReader* reader, const char* declaredType, ParameterList parameters, const char* disposition,
                       const char* contentMd5) {
    // The data starts at its "begin" line; text before it has no place in the file.
    // The text is held while it is looked for: a body without one is kept as it stands.
    char line[textLineSize];
    std::string before;
    bool begun = false;
    while (!begun && before.size() <= maxTextBeforeBegin && readBodyLine(line, textLineSize, reader) != nullptr) {
        begun = beginsWith(line, "begin ");
        if (!begun)
            before += line;
    }
    std::optional<std::string> name = partFileName(disposition, parameters);
    if (!begun)
        return keepBodyAsItStands(reader, before, name, declaredType);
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
    Md5Context digest;
    MD5Init(&digest);
    UuStream* stream = startUuStream(out, contentMd5 != nullptr ? &digest : nullptr);
    bool ended = false;
    while (!ended && readBodyLine(line, textLineSize, reader) != nullptr) {
        // The newline before the next delimiter line belongs to the delimiter.
        const char* fed = std::strcmp(line, "end") == 0 ? "end\n" : line;
        ended = feedUuStream(stream, fed, std::strlen(fed));
    }
    endUuStream(stream);
    skipToEnd(reader);  // what follows the data belongs to no file
    finishWithDigest(out, contentMd5, contentMd5 != nullptr ? digestToBase64(&digest) : nullptr);
    return 0;
}

}  // namespace vexfold
