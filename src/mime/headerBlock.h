// headerBlock - reading one header block and picking out the headers vexfold acts on
//
// readHeaderBlock reads lines up to the empty line that ends the block (consumed)
// or up to the first line that is neither a header line nor a continuation line
// (handed back to the reader). The block text starts with an LF and holds every
// line as read; it lives in a grow-only buffer and, like every value pointing into
// it, stays valid only until the next readHeaderBlock.
//
// A header value is a position in the block at its first character after white
// space and comments; it runs to the first unfolded LF. skipCommentsAndSpace is the
// lenient skipping that all value parsing rests on (nested comments, backslash
// quoting inside them, folded lines).
//
// classifyTransferEncoding knows 7bit, 8bit, binary, base64, quoted-printable and the
// four names of uuencoded bodies, and warns "ignoring unknown content transfer encoding\n"
// (with its own newline, so an empty line follows) for a value it does not know.
#pragma once

#include <string>

namespace vexfold {

struct BodyReader;

// uuencode stands for x-uuencode, uuencode, x-uue and uue.
enum class TransferEncoding { none = 0, quotedPrintable = 1, base64 = 2, uuencode = 3 };

// White space of header values: blank, tab, LF, VT, FF and CR (CR from CR LF line
// ends left in the input counts too).
inline constexpr bool isHeaderSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
// True where a header value ends: at the block's zero or at an LF that is not
// followed by a blank or a tab (an unfolded LF).
inline bool atHeaderValueEnd(const char* text) {
    return text[0] == '\0' || (text[0] == '\n' && text[1] != ' ' && text[1] != '\t');
}

// The header values picked out of a block; null where absent. Message-ID, Date and
// From serve only the provenance of --json.
struct MessageHeaders {
    const char* subject;
    const char* contentType;
    TransferEncoding transferEncoding;
    const char* contentDisposition;
    const char* contentMd5;
    const char* messageId;
    const char* date;
    const char* from;
    const char* transferEncodingValue;  // as written, for the provenance of --json
};

// Reads the next header block from reader, fills headersOut and returns the block
// text (never null; a block without headers is a lone LF).
const char* readHeaderBlock(BodyReader* reader, MessageHeaders& headersOut);
// The first position at or after text that is neither white space nor inside a
// comment, or null when the header value ends first.
const char* skipCommentsAndSpace(const char* text);
// Classifies the value that starts right after the colon of the header.
TransferEncoding classifyTransferEncoding(const char* afterColon);
// The text of the header value at value, to its end, each folding LF (an LF before
// a blank or a tab) dropped.
std::string unfoldedValue(const char* value);

}  // namespace vexfold
