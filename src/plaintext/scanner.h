// scanner - plain-text bodies searched for uuencoded data, yEnc files, piece
// announcements, BinHex text and MIME parts that were never declared
//
// scanForEncodedText reads the body line by line and hands the rest of it over at
// most once: to storeUuPart for a uuencoded piece, to processMessage for undeclared
// MIME headers or a bare boundary, or to decodeBinHexBody at the BinHex marker. The first
// text of a first piece becomes the description of the split file in the store.
// Each yEnc file goes to decodeYencText, and each uuencoded file that no numbering
// claims to takeSingleUuFile; the scan goes on after such a file's end, and the
// text between two files describes the second.
// Returns 0 when the body ended before a hand-over (1 when a yEnc file in it could
// not be handled), else the receiver's result.
#pragma once

namespace vexfold {

struct BodyReader;

// subject is the message's Subject header value or null.
int scanForEncodedText(BodyReader* reader, const char* subject, bool extractText);
// True when line begins with "---" or "#!", or with "part=" or "begin" in any case.
bool endsDescription(const char* line);

}  // namespace vexfold
