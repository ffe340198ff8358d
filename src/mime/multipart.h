// multipart - multipart bodies, digests and AppleDouble pairs
//
// processMultipart stacks the "boundary" parameter (the empty text, with the
// warning "multipart message has no boundary parameter", when it is missing),
// drops the preamble, runs processMessage on every part, drops the epilogue and
// the pending description that no file of the multipart took. Parts of a
// multipart/digest default to message/rfc822; the immediate parts of a
// multipart/appledouble are processed with inAppleDouble set. Always returns 0.
#pragma once

#include "mime/parameters.h"

namespace vexfold {

struct BodyReader;

// contentType is the compacted type/subtype; parameters may be null.
int processMultipart(BodyReader* reader, const char* contentType, ParameterList parameters, bool extractText);

}  // namespace vexfold
