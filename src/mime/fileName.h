// fileName - the file name of a MIME part, decoded to UTF-8
//
// The name is the Content-Disposition "filename", else the Content-Type "name". Of
// each, an RFC 2231 form wins over the plain one: "filename*=charset'lang'text" with
// %XX escapes, or sections "filename*0", "filename*1*", ... joined in numeric order
// ("*0*" and the other starred sections percent-decoded, the others as written), in
// the charset that section 0 names; the first missing section ends the name, and a
// section that occurs twice counts once. A plain value (quoted or not) may hold RFC
// 2047 encoded words "=?charset?B?...?=" or "=?charset?Q?...?=" anywhere; white
// space between two encoded words is dropped, and the bytes of adjacent words in one
// charset are joined before they are converted, so a character split over two words
// survives. Text outside encoded words is taken as UTF-8 when it is valid UTF-8, else
// it keeps only its bytes below 128. Conversion is by charsets (iconv); the result is
// valid UTF-8 without NUL bytes, to be sanitised by createOutputFile. The work is
// linear in the length of the header values.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "mime/parameters.h"

namespace vexfold {

// The name of a part from its Content-Disposition value (or null) and its
// Content-Type parameters (or null); none when neither gives a name.
std::optional<std::string> partFileName(const char* disposition, ParameterList parameters);
// A plain parameter value with its encoded words decoded, as UTF-8.
std::string decodeEncodedWords(std::string_view value);

}  // namespace vexfold
