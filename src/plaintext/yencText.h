// yencText - a yEnc file met in a plain-text body
//
// decodeYencText takes over at a "=ybegin" line of a body: a single file is decoded
// into its output file at once, a piece of a multi-part file goes to the store with
// storeUuPart (stored as text up to its "=yend" line), and the joiner of stored
// pieces later hands each stored piece to joinYencPiece.
#pragma once

#include <string>

namespace vexfold {

struct BodyReader;

// At a "=ybegin" line just read from reader: decodes a single file, or stores a
// piece of a multi-part one. subjectPart/subjectTotal are the Subject's numbering
// (-1 and 0 when none). description, when not empty, is the text before the file.
// Returns 0 when the file or piece was handled, 1 when it was not.
int decodeYencText(BodyReader* reader, const char* beginLine, int subjectPart, int subjectTotal,
                   const std::string& description);

}  // namespace vexfold
