// signedData - the CMS signed-data reader: DER or BER bytes in; the signed content
// streamed out, the rest kept as a detached signature
//
// feedSignedDataBytes hands the reader a ContentInfo in slices of any size,
// endSignedDataBytes says that no more come. nextSignedDataEvent hands out, one at a
// time and in stream order, what the bytes fed so far hold:
//   digestAlgorithm  an AlgorithmIdentifier of the digestAlgorithms set, whole (DER
//                    or BER as it came): bytes, size
//   contentBytes     bytes of the encapsulated content (eContent), also when it comes
//                    as a constructed OCTET STRING in pieces: bytes, size
//   finished         the structure is over: end tells how
//   needBytes        every byte fed so far is used up
// Content bytes point into the slice fed (valid until needBytes); a digest algorithm
// points into the reader (valid until the next call). The content is never held:
// only the small elements around it are kept (at most maxSignedDataKept bytes), and
// once the structure is complete detachedSignedData gives them back as the same
// signature in detached form (DER outside, the kept elements as they came), which
// libcrypto can parse and check against the digests of the content.
//
// QUIRKS: bytes after the ContentInfo are ignored; the content type of the
// encapsulated content is not looked at.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vexfold {

enum class SignedDataEvent : std::uint8_t { needBytes, digestAlgorithm, contentBytes, finished };
enum class SignedDataEnd : std::uint8_t {
    complete,       // read to the end of the ContentInfo
    notSignedData,  // not a ContentInfo of signed data (another CMS type, or no CMS)
    noContent,      // signed data without encapsulated content
    damaged,        // the encoding breaks, or the bytes end inside the structure
    tooLarge,       // what is kept besides the content passes maxSignedDataKept
};
enum class SignedDataStage : std::uint8_t {
    contentInfo,        // SEQUENCE
    contentType,        // OBJECT IDENTIFIER: its header
    contentTypeValue,   // its value: signed data
    explicitContent,    // [0]
    signedData,         // SEQUENCE
    version,            // INTEGER, kept
    digestAlgorithms,   // SET, kept
    digestAlgorithm,    // an element of the set (kept), or its end
    encapsulated,       // SEQUENCE (encapContentInfo)
    eContentType,       // OBJECT IDENTIFIER, kept
    contentWrapper,     // [0], or the end of encapContentInfo: no content
    octets,             // an OCTET STRING (a piece of a constructed one), or the end of one
    octetBytes,         // the bytes of a primitive OCTET STRING
    closeWrapper,       // the end of [0]
    closeEncapsulated,  // the end of encapContentInfo
    rest,               // certificates, CRLs and signerInfos (kept) up to the end of SignedData
    closeExplicit,      // the end of the explicit [0]
    closeContentInfo,   // the end of the ContentInfo
    keepElement,        // copying a kept element, then back to keepReturn
    done
};

inline constexpr std::size_t maxSignedDataKept = 16 * 1024 * 1024;
inline constexpr unsigned maxSignedDataDepth = 64;
inline constexpr unsigned maxBerHeaderSize = 16;

struct SignedDataReader {
    // Bytes fed and not yet used.
    const unsigned char* input;
    std::size_t inputLeft;
    bool inputEnded;
    SignedDataStage stage;
    std::uint64_t position;  // bytes used so far
    // The element header being read, and what it says once whole.
    unsigned char header[maxBerHeaderSize];
    unsigned headerHave;
    unsigned headerSize;  // of the last whole header
    unsigned char tag;    // its first byte
    bool indefinite;
    std::uint64_t length;
    // The elements entered and not yet left: where each ends (noEnd: at its
    // end-of-contents octets).
    std::uint64_t frameEnd[maxSignedDataDepth];
    unsigned depth;
    // A kept element being copied: its indefinite elements still open, the bytes of
    // a definite one still to copy, where it starts in kept.
    unsigned keptOpen;
    std::uint64_t copyLeft;
    std::size_t keptStart;
    SignedDataStage keepReturn;
    // The OID of the ContentInfo's content type as far as read.
    unsigned char contentOid[9];
    unsigned contentOidHave;
    // The constructed OCTET STRINGs of the content open, and the bytes of the
    // primitive one being read not yet handed out.
    unsigned octetDepth;
    std::uint64_t octetsLeft;
    // Kept: version and digestAlgorithms, then eContentType, then the rest.
    std::vector<unsigned char> kept;
    std::size_t typeStart, restStart;
    bool keptOverflow;  // an element did not fit in maxSignedDataKept
    // What the last event reports.
    const unsigned char* bytes;
    std::size_t size;
    SignedDataEnd end;
};

// Prepares reader for a new structure.
void startSignedData(SignedDataReader& reader);
// Hands over the next length bytes; they must stay valid until needBytes.
void feedSignedDataBytes(SignedDataReader& reader, const unsigned char* bytes, std::size_t length);
// No more bytes come.
void endSignedDataBytes(SignedDataReader& reader);
// The next event (see above).
SignedDataEvent nextSignedDataEvent(SignedDataReader& reader);
// After finished with complete: the ContentInfo again, without the content.
std::vector<unsigned char> detachedSignedData(const SignedDataReader& reader);

}  // namespace vexfold
