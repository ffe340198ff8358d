// bodyDecoders - base64, quoted-printable and unencoded bodies into an output stream
//
// Each decoder reads the current part to the end the reader reports and writes the
// decoded bytes to out. When optionalDigestOut is not null it also computes the MD5
// digest of the body's canonical form (line feeds counted as CR LF for the text forms;
// every decoded byte for base64, dropped carriage returns included) and stores the
// 24-character base64 form there, allocated; the caller releases it with std::free.
//
// Base64 ignores line structure and everything after the first pad group; a body
// that ends inside a group warns "Premature EOF" and drops the partial group.
// Quoted-printable never writes a carriage return an escape produces, and decodes
// invalid escapes by formula without complaint. Write errors are not detected.
//
// The hot loops take whole runs of the reader's buffer up to the next newline and
// fall back to the byte path at every unusual byte.
#pragma once

#include <cstdio>

namespace vexfold {

struct BodyReader;

void decodeBase64Body(BodyReader* reader, std::FILE* out, char** optionalDigestOut, bool dropCarriageReturns);
void decodeQuotedPrintableBody(BodyReader* reader, std::FILE* out, char** optionalDigestOut);
void copyPlainBody(BodyReader* reader, std::FILE* out, char** optionalDigestOut);

// Lets base64 bodies use the processor's AVX2 instructions (the default where it has
// them) or keeps them to the portable path; both decode alike. Returns whether the
// vector path is in use now.
bool useVectorBase64(bool enabled);

}  // namespace vexfold
