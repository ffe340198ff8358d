// dispatch - one message or body part: read its header, settle its type, act on it
#include "mime/dispatch.h"

#include "base/memory.h"
#include "base/report.h"
#include "mime/fileName.h"
#include "mime/headerBlock.h"
#include "mime/leafBody.h"
#include "mime/multipart.h"
#include "mime/parameters.h"
#include "mime/partial.h"
#include "reader/bodyReader.h"
#include "uu/scanner.h"

namespace vexfold {

namespace {

// processMessage calls in progress: the nesting of the input being read.
int nestingDepth = 0;

// True when the header value holds a '/' before the end of its header.
bool valueHasSlash(const char* value) {
    for (const char* p = value; *p != '\0'; ++p) {
        if (*p == '/')
            return true;
        if (*p == '\n' && p[1] != ' ' && p[1] != '\t')
            return false;
    }
    return false;
}

// True when the part names a file: a Content-Disposition filename or a "name", plain
// or in RFC 2231 sections.
bool hasFileName(const MessageHeaders& headers, ParameterList parameters) {
    return partFileName(headers.contentDisposition, parameters).has_value();
}

// Reads the header block and hands the rest of the part to the action for its type.
int dispatchPart(BodyReader* reader, const char* defaultType, bool inAppleDouble, bool extractText) {
    MessageHeaders headers;
    const char* headerBlock = readHeaderBlock(reader, headers);
    const char* type = headers.contentType;
    bool declared = type != nullptr && valueHasSlash(type);
    if (!declared)
        type = defaultType;
    ParameterList parameters = parseContentType(type);
    bool encoded = headers.transferEncoding != TransferEncoding::none;

    if (compareNoCase(type, "message/rfc822") == 0) {
        if (encoded)
            printWarning("ignoring invalid content encoding on message/rfc822");
        return processMessage(reader, "text/plain", false, extractText);
    }
    if (compareNoCase(type, "message/partial") == 0) {
        if (encoded)
            printWarning("ignoring invalid content encoding on message/partial");
        return processPartial(reader, headerBlock, parameters, extractText);
    }
    if (compareNoCaseN(type, "message/", 8) == 0)
        return skipToEnd(reader);
    if (compareNoCaseN(type, "multipart/", 10) == 0) {
        if (encoded)
            printWarning("ignoring invalid content encoding on multipart");
        return processMultipart(reader, type, parameters, extractText);
    }
    if (headers.transferEncoding == TransferEncoding::uuencode)
        return writeUuencodedBody(reader, declared ? type : nullptr, parameters, headers.contentDisposition);
    if (compareNoCaseN(type, "text/", 5) == 0) {
        // The conditions are tested in order and stop at the first that fails.
        if (boundaryDepth(reader) == 0 && !encoded && !hasFileName(headers, parameters))
            return scanForEncodedText(reader, headers.subject, extractText);
        if (!extractText && !inAppleDouble && !hasFileName(headers, parameters))
            return saveDescription(reader, headers.transferEncoding);
    }
    return writeBodyToFile(reader, type, parameters, headers.transferEncoding, headers.contentDisposition,
                           headers.contentMd5);
}

}  // namespace

int processMessage(BodyReader* reader, const char* defaultType, bool inAppleDouble, bool extractText) {
    // The top-level message plus maxNestingDepth levels inside it.
    if (nestingDepth > maxNestingDepth) {
        printWarning("ignoring part nested too deeply");
        skipToEnd(reader);
        return 1;
    }
    ++nestingDepth;
    int result = dispatchPart(reader, defaultType, inAppleDouble, extractText);
    --nestingDepth;
    return result;
}

int skipToEnd(BodyReader* reader) {
    // Whole runs up to the next newline at once; the newline goes through readChar.
    do
        takePlainRun(reader, plainRunLength(reader));
    while (readChar(reader) != -1);
    return 0;
}

}  // namespace vexfold
