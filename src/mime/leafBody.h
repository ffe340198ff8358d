// leafBody - saving a leaf body as the pending description or as an output file
//
// saveDescription decodes a text part into the pending description (replacing the
// one pending), where it waits for the next output file; a yEnc file or BinHex text
// in an unencoded text part is decoded, the text before it its description.
// writeBodyToFile names the file from the Content-Disposition filename or the "name"
// parameter (fileName: RFC 2231 and encoded words decoded to UTF-8), creates it through
// createOutputFile, decodes the body into it and checks a Content-MD5 header
// ("%s was corrupted in transit"; the file is kept). Both read the part to its end.
#pragma once

#include <cstdio>

#include "mime/headerBlock.h"
#include "mime/parameters.h"

namespace vexfold {

struct BodyReader;

// Decodes the rest of the part into out by its transfer encoding (not uuencode);
// with optionalDigestOut, the base64 MD5 digest of the body is allocated there.
void decodeBody(BodyReader* reader, std::FILE* out, TransferEncoding encoding, char** optionalDigestOut,
                bool dropCarriageReturns);
// 0 when the description was written, 1 when "tempdesc.txt" could not be opened.
int saveDescription(BodyReader* reader, TransferEncoding encoding);
// 0 when the file was written (also after a digest mismatch), 1 when it could not be
// created. disposition and contentMd5 are header values or null.
int writeBodyToFile(BodyReader* reader, const char* contentType, ParameterList parameters, TransferEncoding encoding,
                    const char* disposition, const char* contentMd5);

// Decodes a uuencoded body from its "begin" line to its "end" line (or its zero-length
// line) into a file named by the part (Content-Disposition filename or "name"), else
// by the "begin" line, and checks a Content-MD5 value on the decoded bytes.
// declaredType is the part's Content-Type, or null when it declared none: then the
// type comes from the file name. A body without a "begin" line in its first 64 KiB is
// kept as it stands under the part's name, with a warning. 0 when a file was
// written, 1 when it could not be created. Reads the part to its end.
int writeUuencodedBody(BodyReader* reader, const char* declaredType, ParameterList parameters, const char* disposition,
                       const char* contentMd5);

}  // namespace vexfold
