// headerFuzz - libFuzzer entry: header blocks of the parts of one input and the
// parsing of their Content-Type and Content-Disposition values
//
// The input is a multipart body with the boundary "="; a header block is read at
// the start of every part and after every body line, so lines handed back are read
// again. Checks: a block begins with its LF, every value lies in the block and
// starts after white space and comments, a compacted type holds no white space,
// comment or ';', and a parameter list ends where its entries do.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzzSupport.h"
#include "mime/headerBlock.h"
#include "mime/parameters.h"

namespace {

using vexfold::fuzz::check;

// A picked-out value: absent, or a position in block at a character that skipping stops at.
void checkValue(const char* block, const char* value) {
    if (value == nullptr)
        return;
    check(value > block && value < block + std::strlen(block), "a header value outside its block");
    check(!vexfold::isHeaderSpace(*value) && *value != '(', "a header value starts in white space or a comment");
}

// Reads one header block and parses what the dispatcher parses.
void readHeaders(vexfold::BodyReader* reader) {
    vexfold::MessageHeaders headers{};
    const char* block = vexfold::readHeaderBlock(reader, headers);
    check(block != nullptr && block[0] == '\n', "a header block without its leading LF");
    for (const char* value : {headers.subject, headers.contentType, headers.contentDisposition, headers.contentMd5})
        checkValue(block, value);
    const char* type = headers.contentType != nullptr ? headers.contentType : "text/plain";
    vexfold::ParameterList list = vexfold::parseContentType(type);
    check(std::strpbrk(type, " \t\n\v\f\r(;") == nullptr, "a compacted type keeps white space, '(' or ';'");
    for (vexfold::ParameterList entry = list; entry != nullptr && *entry != nullptr; ++entry)
        check(std::strchr(*entry, ';') == nullptr || std::strchr(*entry, '"') != nullptr,
              "an unquoted parameter entry runs over its ';'");
    vexfold::findParameter(list, "boundary");
    vexfold::findParameter(list, "name");
    vexfold::dispositionFileName(headers.contentDisposition);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vexfold::BodyReader* reader = vexfold::fuzz::readerOver(data, size, 1 + size % 61);
    vexfold::pushBoundary(reader, "=");
    char line[64];
    do {
        do
            readHeaders(reader);
        while (vexfold::readBodyLine(line, sizeof line, reader) != nullptr);
    } while (vexfold::consumeBoundaryLine(reader) == 0);
    vexfold::closeBodyReader(reader);
    return 0;
}
