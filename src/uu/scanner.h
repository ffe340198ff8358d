// scanner - plain-text bodies searched for uuencoded data, piece announcements,
// BinHex text and MIME parts that were never declared
//
// scanForEncodedText reads the body line by line and hands the rest of it over at
// most once: to storeUuPart for a uuencoded piece, to processMessage for undeclared
// MIME headers or a bare boundary, or to binHexHook at the BinHex marker. The first
// text of a first piece becomes the description of the split file in the store.
// Returns 0 when the body ended before a hand-over, else the receiver's result.
#pragma once

#include <cstdio>

namespace vexfold {

struct BodyReader;

// subject is the message's Subject header value or null.
int scanForEncodedText(BodyReader* reader, const char* subject, bool extractText);
// True when line begins with "---" or "#!", or with "part=" or "begin" in any case.
bool endsDescription(const char* line);
// The description piece "0" of fileName's store directory, created for writing; null
// when the directory fails, when a description is stored already, or after
// reporting a file that cannot be created.
std::FILE* openUuDescription(const char* fileName);

}  // namespace vexfold
