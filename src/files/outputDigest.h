// outputDigest - the --hash digest of every output file, with OpenSSL's libcrypto
//
// Every byte written to an output file is fed here in the order written. The first
// inlineDigestBytes of a file are hashed at once (a small file never waits on a
// thread); from there on the bytes go to the run's worker (base/worker), which hashes
// them while the decoder goes on, so a large file costs the time of the slower of
// the two. When the worker is not available, everything is hashed at once.
//
// A file written out of order (a yEnc file whose pieces land at their offsets) is
// marked broken and hashed again from its bytes on disk when it is finished.
//
//   startFileDigest   a digest for a new output file
//   feedFileDigest    the next bytes written to it
//   breakFileDigest   it was written out of order
//   finishFileDigest  the digest in lower-case hex, once every byte is hashed
#pragma once

#include <cstddef>
#include <string>

namespace vexfold {

enum class HashAlgorithm { none, sha256, sha1, md5 };
// --hash: none unless asked for.
extern HashAlgorithm hashAlgorithm;

inline constexpr std::size_t inlineDigestBytes = 256 * 1024;

struct FileDigest;

// "sha256", "sha1" or "md5" for algorithm (none: "").
const char* hashAlgorithmName(HashAlgorithm algorithm);
// The algorithm of name ("sha256", "sha1", "md5"); false for any other.
bool parseHashAlgorithm(const char* name, HashAlgorithm& algorithmOut);
// A digest of hashAlgorithm over what is fed to it; finished and released by finishFileDigest.
FileDigest* startFileDigest();
void feedFileDigest(FileDigest* digest, const char* bytes, std::size_t length);
void breakFileDigest(FileDigest* digest);
// Waits until every byte fed is hashed (for a broken digest: hashes the file open
// at fd from its start instead), releases digest and returns the hex digest.
std::string finishFileDigest(FileDigest* digest, int fd);

}  // namespace vexfold
