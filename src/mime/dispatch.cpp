// dispatch - one message or body part: read its header, settle its type, act on it
#include "mime/dispatch.h"

#include <utility>

#include "base/memory.h"
#include "base/provenance.h"
#include "base/report.h"
#include "mime/fileName.h"
#include "mime/headerBlock.h"
#include "mime/leafBody.h"
#include "mime/multipart.h"
#include "mime/parameters.h"
#include "mime/partial.h"
#include "mime/smimeBody.h"
#include "mime/tnefBody.h"
#include "plaintext/scanner.h"
#include "reader/bodyReader.h"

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

// A header value unfolded, trimmed and cut for the provenance; encoded words
// decoded when asked.
std::optional<std::string> headerFact(const char* value, bool decode) {
    if (value == nullptr)
        return std::nullopt;
    std::string text = unfoldedValue(value);
    while (!text.empty() && isHeaderSpace(text.back()))
        text.pop_back();
    if (decode)
        text = decodeEncodedWords(text);
    return factText(text.data(), text.size());
}

// The first token of a header value, in lower case ("base64", "image/gif").
std::optional<std::string> headerToken(const char* value) {
    if (value == nullptr)
        return std::nullopt;
    std::string token;
    for (const char* p = value; *p != '\0' && !isHeaderSpace(*p) && *p != ';' && *p != '(' && token.size() < 256; ++p)
        token += static_cast<char>(*p >= 'A' && *p <= 'Z' ? *p - 'A' + 'a' : *p);
    return token;
}

// The headers of a message entered, while it is read.
struct EnteredMessage {
    bool entered;
    explicit EnteredMessage(const MessageHeaders& headers, bool wanted) : entered(wanted) {
        if (!entered)
            return;
        openMessages.push_back({headerFact(headers.messageId, false), headerFact(headers.date, false),
                                headerFact(headers.from, true), headerFact(headers.subject, true), partPathText()});
    }
    ~EnteredMessage() {
        if (entered)
            openMessages.pop_back();
    }
    EnteredMessage(const EnteredMessage&) = delete;
    EnteredMessage& operator=(const EnteredMessage&) = delete;
};

// The part number of the body of a message that is not multipart: 1 below the
// message's own number.
struct NumberedBody {
    bool numbered;
    explicit NumberedBody(bool wanted) : numbered(wanted) {
        if (numbered)
            partPath.push_back(1);
    }
    ~NumberedBody() {
        if (numbered)
            partPath.pop_back();
    }
    NumberedBody(const NumberedBody&) = delete;
    NumberedBody& operator=(const NumberedBody&) = delete;
};

// Reads the header block and hands the rest of the part to the action for its type.
int dispatchPart(BodyReader* reader, const char* defaultType, bool inAppleDouble, bool extractText, PartKind kind) {
    MessageHeaders headers;
    const char* headerBlock = readHeaderBlock(reader, headers);
    const char* type = headers.contentType;
    bool declared = type != nullptr && valueHasSlash(type);
    if (!declared)
        type = defaultType;
    bool message = kind == PartKind::message || kind == PartKind::joined;
    EnteredMessage entered(headers, message && provenanceWanted);
    ParameterList parameters = parseContentType(type);
    if (provenanceWanted) {
        currentPart.declaredType = declared ? std::optional<std::string>(type) : std::nullopt;
        currentPart.declaredName = partFileName(headers.contentDisposition, parameters);
        currentPart.encoding = headerToken(headers.transferEncodingValue);
    }
    bool encoded = headers.transferEncoding != TransferEncoding::none;
    // The parts of a multipart are numbered below the message's own number.
    NumberedBody body(message && compareNoCaseN(type, "multipart/", 10) != 0);

    if (compareNoCase(type, "message/rfc822") == 0) {
        if (encoded)
            printWarning("ignoring invalid content encoding on message/rfc822");
        return processMessage(reader, "text/plain", false, extractText, PartKind::message);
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
        return writeUuencodedBody(reader, declared ? type : nullptr, parameters, headers.contentDisposition,
                                  headers.contentMd5);
    std::optional<std::string> name = partFileName(headers.contentDisposition, parameters);
    if (isTnefPart(type, name))
        return writeTnefBody(reader, type, parameters, headers.transferEncoding, headers.contentDisposition,
                             headers.contentMd5, extractText);
    if (isSmimePart(type, parameters, name))
        return writeSmimeBody(reader, type, parameters, headers.transferEncoding, headers.contentDisposition,
                              headers.contentMd5, extractText);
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

int processMessage(BodyReader* reader, const char* defaultType, bool inAppleDouble, bool extractText, PartKind kind) {
    // The top-level message plus maxNestingDepth levels inside it.
    if (nestingDepth > maxNestingDepth) {
        printWarning("ignoring part nested too deeply");
        skipToEnd(reader);
        return 1;
    }
    ++nestingDepth;
    // A joined message is numbered from its top, whatever completed it.
    std::vector<int> outerPath;
    if (kind == PartKind::joined)
        outerPath = std::exchange(partPath, {});
    int result = dispatchPart(reader, defaultType, inAppleDouble, extractText, kind);
    if (kind == PartKind::joined)
        partPath = std::move(outerPath);
    --nestingDepth;
    return result;
}

}  // namespace vexfold
