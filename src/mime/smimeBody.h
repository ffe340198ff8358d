// smimeBody - an S/MIME part (smime.p7m) opened and its message unpacked
//
// A part of type application/pkcs7-mime or application/x-pkcs7-mime (smime-type
// signed-data, enveloped-data or none), or one named *.p7m, is decoded into an
// unnamed spool and read as CMS with OpenSSL's libcrypto. Signed data is opened
// without any key: the MIME entity inside is unpacked as a message, and with --json
// a "signature" event says whether the signature verified against the system's
// certificate store (SSL_CERT_FILE and SSL_CERT_DIR choose another). Enveloped data
// is opened with the key and certificate of --smime-key (loadSmimeKey) and its
// content unpacked the same way. Once unpacked the part itself is not written unless
// keepWrappers; otherwise (encrypted without a key or for another key, not CMS,
// signed data without its content) it is written as it came, named smime.p7m when
// it has no name, with a warning ("<name> is encrypted; saved as it is").
//
// QUIRKS: the CMS structure is read into memory whole, as libcrypto parses it.
#pragma once

#include <optional>
#include <string>

#include "mime/headerBlock.h"
#include "mime/parameters.h"

namespace vexfold {

struct BodyReader;

// True for a part of an S/MIME type (see above) or named *.p7m.
bool isSmimePart(const char* contentType, ParameterList parameters, const std::optional<std::string>& name);
// Opens the rest of reader's part as S/MIME and unpacks what it holds (see above).
// 0 when the part was unpacked or written, 1 when nothing could be written.
int writeSmimeBody(BodyReader* reader, const char* contentType, ParameterList parameters, TransferEncoding encoding,
                   const char* disposition, const char* contentMd5, bool extractText);
// Reads the PEM private key and certificate in path for enveloped data; false after
// reporting why not ("path: <system error>", or a warning when it holds no usable
// key and certificate). The key is never printed.
bool loadSmimeKey(const char* path);

}  // namespace vexfold
