// headerBlock - reading one header block and picking out the headers vexfold acts on
//
// The block is read line piece by line piece straight into a grow-only buffer that
// grows by half its size, so a header of any length up to 128 MiB is kept whole in
// linear time. Lines beyond that are read and dropped: endless headers cannot
// exhaust memory. A line that belongs to the body is handed back to the reader. The five headers vexfold acts on are then found after the LFs of the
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
// of a long line; it stops growing at maxHeaderBlockSize.
constexpr std::int32_t headerGrowth = 1000;
constexpr std::int32_t headerMinimumRoom = 100;
constexpr std::int32_t maxHeaderBlockSize = 128 * 1024 * 1024;

// Where the pieces of lines beyond the kept block are read, after one byte that
// holds the last byte read before them (whether a line starts is told from it).
char droppedPiece[1 + headerMinimumRoom];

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
};
constexpr std::string_view transferEncodingName = "Content-Transfer-Encoding:";

// True when text starts with name, in any case.
bool startsWithName(const char* text, std::string_view name) {
    return compareNoCaseN(text, name.data(), name.size()) == 0;
}

// Finds the five headers after the LFs of block and stores their values.
void pickOutHeaders(const char* block, MessageHeaders* headersOut) {
    *headersOut = MessageHeaders{nullptr, nullptr, TransferEncoding::none, nullptr, nullptr};
    for (const char* line = std::strchr(block, '\n'); line != nullptr; line = std::strchr(line + 1, '\n')) {
        const char* name = line + 1;
        if (startsWithName(name, transferEncodingName)) {
            // The last header counts, also when it is empty.
            headersOut->transferEncoding = classifyTransferEncoding(name + transferEncodingName.size());
            continue;
        }
        for (const PickedHeader& header : pickedHeaders) {
            if (!startsWithName(name, header.name))
                continue;
            // An empty header keeps what an earlier one of the same name gave.
            if (const char* value = skipCommentsAndSpace(name + header.name.size()); value != nullptr)
                headersOut->*header.field = value;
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

}  // namespace

// Reads lines up to the empty line or the first body line, then picks out the headers.
const char* readHeaderBlock(BodyReader* reader, MessageHeaders* headersOut) {
    if (headerBuffer == nullptr) {
        headerBufferSize = headerGrowth;
        headerBuffer = static_cast<char*>(allocOrDie(static_cast<std::size_t>(headerBufferSize)));
    }
    headerBuffer[0] = '\n';
    std::int32_t written = 1;
    std::int32_t room = headerBufferSize - 2;
    bool dropping = false;
    for (;;) {
        char* piece = dropping ? droppedPiece + 1 : headerBuffer + written;
        std::int32_t length = readBodyBytes(piece, dropping ? headerMinimumRoom : room, reader);
        if (length == 0)
            break;
        bool startsLine = piece[-1] == '\n';
        if (startsLine && length == 1 && piece[0] == '\n')
            break;  // the empty line that ends the block is consumed and left out
        if (startsLine && !isHeaderLine(piece) && (written == 1 || (piece[0] != ' ' && piece[0] != '\t'))) {
            // A body line, read again by whoever reads the body, NUL bytes and all.
            unreadBytes(piece, static_cast<std::size_t>(length), reader);
            break;
        }
        if (dropping) {
            droppedPiece[0] = piece[length - 1];
            continue;
        }
        std::replace(piece, piece + length, '\0', ' ');  // the block stays one text
        written += length;
        room -= length;
        if (room >= headerMinimumRoom)
            continue;
        if (headerBufferSize >= maxHeaderBlockSize) {
            dropping = true;
            droppedPiece[0] = headerBuffer[written - 1];
            continue;
        }
        std::int32_t growth = std::min(std::max(headerGrowth, headerBufferSize / 2), maxHeaderBlockSize - headerBufferSize);
        headerBufferSize += growth;
        headerBuffer = static_cast<char*>(reallocOrDie(headerBuffer, static_cast<std::size_t>(headerBufferSize)));
        room += growth;
    }
    headerBuffer[written] = '\0';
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

// Tells base64 and quoted-printable from the encodings that need no decoding.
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
    default:
        break;
    }
    printWarning("ignoring unknown content transfer encoding\n");
    return TransferEncoding::none;
}

}  // namespace vexfold
