// headerBlock - reading one header block and picking out the headers vexfold acts on
//
// The block is read line piece by line piece straight into a grow-only buffer that
// grows by half its size, in linear time. Memory stays flat on any input: a header
// (with its continuation lines) keeps its first 64 KiB and the block its first
// 1 MiB; the rest is read and dropped, a cut header ends with an LF of its own, and
// one warning per block says so. A line that belongs to the body is handed back to
// the reader. The five headers vexfold acts on are then found after the LFs of the
// block, and their values are left in place as positions in the block.
//
// QUIRKS: a value is taken by skipping white space and comments; an empty later
// header keeps the earlier value, except Content-Transfer-Encoding, where the last
// header always counts.
#include "mime/headerBlock.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "base/memory.h"
#include "base/report.h"
#include "reader/bodyReader.h"

namespace vexfold {

namespace {

// The block grows by half its size, at least by headerGrowth, whenever less than
// headerMinimumRoom bytes are left, so the reader can always deliver a useful piece
// of a long line; it never grows beyond maxHeaderBlockSize. A piece is read into
// the block at most maxPieceSize bytes at a time, so a body line handed back to the
// reader stays small too.
constexpr std::int32_t headerGrowth = 1000;
constexpr std::int32_t headerMinimumRoom = 100;
constexpr std::int32_t maxPieceSize = 64 * 1024;
constexpr std::int32_t maxHeaderLength = 64 * 1024;
constexpr std::int32_t maxHeaderBlockSize = 1024 * 1024;

// Where the pieces that are not kept are read (the rest of a cut header, or every
// piece once the block is full).
char droppedPiece[1024];

char* headerBuffer = nullptr;
std::int32_t headerBufferSize = 0;

// True for a piece that starts with a header name directly followed by its colon.
bool isHeaderLine(const char* line) {
    std::size_t count = 0;
    for (auto c = static_cast<unsigned char>(line[count]); c >= 0x21 && c <= 0x7E && c != ':';
         c = static_cast<unsigned char>(line[count]))
        ++count;
    return count >= 1 && line[count] == ':';
}

// The headers whose values are kept as they stand; Content-Transfer-Encoding is
// classified instead.
struct PickedHeader {
    std::string_view name;  // colon included
    const char* MessageHeaders::*field;
};
constexpr PickedHeader pickedHeaders[] = {
    {"Subject:", &MessageHeaders::subject},
    {"Content-Type:", &MessageHeaders::contentType},
    {"Content-Disposition:", &MessageHeaders::contentDisposition},
    {"Content-MD5:", &MessageHeaders::contentMd5},
    {"Message-ID:", &MessageHeaders::messageId},
    {"Date:", &MessageHeaders::date},
    {"From:", &MessageHeaders::from},
};
constexpr std::string_view transferEncodingName = "Content-Transfer-Encoding:";

// True when text starts with name, in any case. The first letter is looked at alone
// first: most header lines are ruled out by it.
bool startsWithName(const char* text, std::string_view name) {
    return (text[0] | 0x20) == (name[0] | 0x20) && compareNoCaseN(text, name.data(), name.size()) == 0;
}

// Finds the picked headers after the LFs of block and stores their values.
void pickOutHeaders(const char* block, MessageHeaders& headersOut) {
    headersOut =
        MessageHeaders{nullptr, nullptr, TransferEncoding::none, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    for (const char* line = std::strchr(block, '\n'); line != nullptr; line = std::strchr(line + 1, '\n')) {
        const char* name = line + 1;
        if (startsWithName(name, transferEncodingName)) {
            // The last header counts, also when it is empty.
            headersOut.transferEncoding = classifyTransferEncoding(name + transferEncodingName.size());
            headersOut.transferEncodingValue = skipCommentsAndSpace(name + transferEncodingName.size());
            continue;
        }
        for (const PickedHeader& header : pickedHeaders) {
            if (!startsWithName(name, header.name))
                continue;
            // An empty header keeps what an earlier one of the same name gave.
            if (const char* value = skipCommentsAndSpace(name + header.name.size()); value != nullptr)
                headersOut.*header.field = value;
            break;
        }
    }
}

// True when the text after the first character of value is rest, in any case, and
// the token ends right after it with white space or a comment.
bool tokenIs(const char* value, const char* rest) {
    std::size_t length = std::strlen(rest);
    if (compareNoCaseN(value + 1, rest, length) != 0)
        return false;
    char after = value[1 + length];
    return isHeaderSpace(after) || after == '(';
}

// Grows the block so that at least need bytes fit from written on, as far as the
// limit allows; returns the room there.
std::int32_t reserveHeaderRoom(std::int32_t written, std::int32_t need) {
    while (headerBufferSize - written < need && headerBufferSize < maxHeaderBlockSize) {
        std::int32_t growth =
            std::min(std::max(headerGrowth, headerBufferSize / 2), maxHeaderBlockSize - headerBufferSize);
        headerBufferSize += growth;
        headerBuffer = static_cast<char*>(reallocOrDie(headerBuffer, static_cast<std::size_t>(headerBufferSize)));
    }
    return headerBufferSize - written;
}

// Where one header block is being put together.
struct BlockBuilder {
    std::int32_t written;      // bytes of the block so far
    std::int32_t headerStart;  // where the header being read begins
    bool headerCut;            // the rest of that header is dropped
    bool anyCut;               // something of this block was dropped
};

// Takes a piece of the current header into the block, up to the first 64 KiB of the
// header and 1 MiB of the block. A header that is cut ends with an LF of its own,
// and the rest of it, its continuation lines included, is dropped.
void keepPiece(BlockBuilder& block, const char* piece, std::int32_t length) {
    // One byte stays free for the LF of a cut header, one for the closing zero.
    std::int32_t limit = std::min(block.headerStart + maxHeaderLength, maxHeaderBlockSize - 1) - 1;
    std::int32_t keep = std::clamp(limit - block.written, 0, length);
    if (keep == length - 1 && piece[keep] == '\n')
        keep = length;  // the header's own LF takes the byte kept free for it
    char* at = headerBuffer + block.written;
    if (piece != at) {
        reserveHeaderRoom(block.written, keep + 2);
        at = headerBuffer + block.written;
        std::memmove(at, piece, static_cast<std::size_t>(keep));
    }
    std::replace(at, at + keep, '\0', ' ');  // the block stays one text
    block.written += keep;
    if (keep < length) {
        block.headerCut = true;
        block.anyCut = true;
        if (headerBuffer[block.written - 1] != '\n')
            headerBuffer[block.written++] = '\n';
    }
}

}  // namespace

// Reads lines up to the empty line or the first body line, then picks out the headers.
const char* readHeaderBlock(BodyReader* reader, MessageHeaders& headersOut) {
    if (headerBuffer == nullptr) {
        headerBufferSize = headerGrowth;
        headerBuffer = static_cast<char*>(allocOrDie(static_cast<std::size_t>(headerBufferSize)));
    }
    headerBuffer[0] = '\n';
    BlockBuilder block{1, 1, false, false};
    char lastByte = '\n';  // the last byte read, kept or not: whether a line starts
    for (;;) {
        // Kept pieces are read straight into the block; the others aside.
        char* piece = droppedPiece;
        std::int32_t size = sizeof droppedPiece;
        if (!block.headerCut) {
            std::int32_t room = reserveHeaderRoom(block.written, headerMinimumRoom + 1) - 1;
            if (room >= headerMinimumRoom) {
                piece = headerBuffer + block.written;
                size = std::min(room, maxPieceSize);
            }
        }
        std::int32_t length = readBodyBytes(piece, size, reader);
        if (length == 0)
            break;
        bool startsLine = lastByte == '\n';
        if (startsLine && length == 1 && piece[0] == '\n')
            break;  // the empty line that ends the block is consumed and left out
        bool headerLine = startsLine && isHeaderLine(piece);
        if (startsLine && !headerLine && (block.written == 1 || (piece[0] != ' ' && piece[0] != '\t'))) {
            // A body line, read again by whoever reads the body, NUL bytes and all.
            unreadBytes(piece, static_cast<std::size_t>(length), reader);
            break;
        }
        lastByte = piece[length - 1];
        if (headerLine) {
            block.headerStart = block.written;
            block.headerCut = false;
        }
        if (!block.headerCut)
            keepPiece(block, piece, length);
    }
    headerBuffer[block.written] = '\0';
    if (block.anyCut)
        reportHeaderCut();
    pickOutHeaders(headerBuffer, headersOut);
    return headerBuffer;
}

// Skips white space, folded LFs and nested comments within one header value.
const char* skipCommentsAndSpace(const char* text) {
    for (;;) {
        if (atHeaderValueEnd(text))
            return nullptr;
        if (isHeaderSpace(*text)) {
            ++text;  // a folded LF is skipped like any other white space
            continue;
        }
        if (*text != '(')
            return text;
        int level = 0;
        do {
            // The comment may not run past the end of its header value: an escaped
            // unfolded LF ends it too.
            if (atHeaderValueEnd(text))
                return nullptr;
            if (*text == '\\') {
                ++text;
                if (atHeaderValueEnd(text))
                    return nullptr;
            } else if (*text == '(') {
                ++level;
            } else if (*text == ')') {
                --level;
            }
            ++text;
        } while (level > 0);
    }
}

// Tells base64, quoted-printable and uuencode from the encodings that need no decoding.
TransferEncoding classifyTransferEncoding(const char* afterColon) {
    const char* value = skipCommentsAndSpace(afterColon);
    if (value == nullptr)
        return TransferEncoding::none;
    switch (*value) {
    case '7':
    case '8':
        if (tokenIs(value, "bit"))
            return TransferEncoding::none;
        break;
    case 'B':
    case 'b':
        if (tokenIs(value, "ase64"))
            return TransferEncoding::base64;
        if (tokenIs(value, "inary"))
            return TransferEncoding::none;
        break;
    case 'Q':
    case 'q':
        if (tokenIs(value, "uoted-printable"))
            return TransferEncoding::quotedPrintable;
        break;
    case 'U':
    case 'u':
        if (tokenIs(value, "uencode") || tokenIs(value, "ue"))
            return TransferEncoding::uuencode;
        break;
    case 'X':
    case 'x':
        if (tokenIs(value, "-uuencode") || tokenIs(value, "-uue"))
            return TransferEncoding::uuencode;
        break;
    default:
        break;
    }
    printWarning("ignoring unknown content transfer encoding\n");
    return TransferEncoding::none;
}

std::string unfoldedValue(const char* value) {
    std::string text;
    for (const char* p = value; !atHeaderValueEnd(p); ++p) {
        if (*p != '\n')
            text += *p;
    }
    return text;
}

}  // namespace vexfold
