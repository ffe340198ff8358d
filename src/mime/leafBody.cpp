// leafBody - saving a leaf body as the pending description or as an output file
#include "mime/leafBody.h"

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "base/memory.h"
#include "base/report.h"
#include "decode/bodyDecoders.h"
#include "files/outputFile.h"
#include "mime/dispatch.h"
#include "mime/fileName.h"

namespace vexfold {

namespace {

// Decodes the rest of the part into out by its transfer encoding.
void decodeBody(BodyReader* reader, std::FILE* out, TransferEncoding encoding, char** digestOut,
                bool dropCarriageReturns) {
    switch (encoding) {
    case TransferEncoding::none:
        copyPlainBody(reader, out, digestOut);
        break;
    case TransferEncoding::quotedPrintable:
        decodeQuotedPrintableBody(reader, out, digestOut);
        break;
    case TransferEncoding::base64:
        decodeBase64Body(reader, out, digestOut, dropCarriageReturns);
        break;
    }
}

}  // namespace

int saveDescription(BodyReader* reader, TransferEncoding encoding) {
    std::FILE* out = recreateTextFile(pendingDescriptionName);
    if (out == nullptr) {
        reportFileError(pendingDescriptionName);
        skipToEnd(reader);
        return 1;
    }
    decodeBody(reader, out, encoding, nullptr, true);
    std::fclose(out);
    return 0;
}

int writeBodyToFile(BodyReader* reader, const char* contentType, ParameterList parameters,
                    TransferEncoding encoding, const char* disposition, const char* contentMd5) {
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

}  // namespace vexfold
