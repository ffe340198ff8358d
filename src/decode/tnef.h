// tnef - the TNEF decoder (winmail.dat): bytes in; attributes and MAPI properties out
//
// feedTnefBytes hands the decoder the stream in slices of any size, endTnefBytes says
// that no more come. nextTnefEvent hands out, one at a time and in stream order, what
// the bytes fed so far hold:
//   attributeStart  an attribute begins: level, attribute (its 32-bit id), length
//   attributeBytes  bytes of an attribute that holds no property list: bytes, size
//   propertyStart   a value of a MAPI property in attMsgProps or attAttachment
//                   begins: propertyType, propertyId, valueLength (a value of a
//                   multi-valued property is one start of its own)
//   propertyBytes   bytes of that value: bytes, size
//   propertyEnd     the value is complete
//   attributeEnd    the attribute and its checksum are complete: checksumMatches,
//                   propertiesDamaged when its property list could not be read to
//                   its end (the rest of the attribute was skipped)
//   finished        the stream is over: end tells how
//   needBytes       every byte fed so far is used up
// bytes point into the slice fed (valid until needBytes). Nothing is copied or kept
// beyond a few fixed fields, so memory stays the same whatever a length claims; a
// value never reaches past its attribute.
//
// QUIRKS: a property of a type whose size is unknown ends the reading of its list.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vexfold {

enum class TnefEvent : std::uint8_t {
    needBytes,
    attributeStart,
    attributeBytes,
    propertyStart,
    propertyBytes,
    propertyEnd,
    attributeEnd,
    finished
};
enum class TnefEnd : std::uint8_t {
    complete,   // the bytes ended between attributes
    notTnef,    // the stream does not begin with the TNEF signature
    truncated,  // the bytes ended inside an attribute
};
enum class TnefStage : std::uint8_t {
    signature,
    attributeHeader,
    attributeData,
    checksum,
    propertyCount,
    propertyTag,
    nameGuid,
    nameKind,
    nameId,
    nameLength,
    nameText,
    valueCount,
    valueStart,
    valueData,
    valuePadding,
    skipRest,
    done
};

// Attribute ids (the low 16 bits of the 32-bit id; the high ones give its type).
inline constexpr std::uint16_t tnefBody = 0x800C;
inline constexpr std::uint16_t tnefAttachData = 0x800F;
inline constexpr std::uint16_t tnefAttachTitle = 0x8010;
inline constexpr std::uint16_t tnefAttachRendData = 0x9002;
inline constexpr std::uint16_t tnefMessageProperties = 0x9003;
inline constexpr std::uint16_t tnefAttachment = 0x9005;
// Property types.
inline constexpr std::uint16_t tnefString8 = 0x001E;
inline constexpr std::uint16_t tnefUnicode = 0x001F;
inline constexpr std::uint16_t tnefBinary = 0x0102;
inline constexpr std::uint16_t tnefObject = 0x000D;
inline constexpr std::uint16_t tnefMultiValued = 0x1000;

struct TnefDecoder {
    // Bytes fed and not yet used.
    const unsigned char* input;
    std::size_t inputLeft;
    bool inputEnded;
    TnefStage stage;
    // A fixed-size field being gathered.
    unsigned char field[16];
    unsigned fieldHave;
    // The attribute being read.
    std::uint64_t attributeLeft;  // its data bytes not yet read
    std::uint16_t sum;            // of its data bytes so far
    // The property list being read.
    std::uint32_t propertiesLeft;
    std::uint32_t valuesLeft;
    std::uint64_t valueLeft;
    std::uint64_t skipLeft;  // a name's text and padding, or a value's padding
    // What the last event reports.
    std::uint8_t level;
    std::uint32_t attribute;
    std::uint32_t length;
    std::uint16_t propertyType;
    std::uint16_t propertyId;
    std::uint32_t valueLength;
    const unsigned char* bytes;
    std::size_t size;
    bool checksumMatches;
    bool propertiesDamaged;
    TnefEnd end;
};

// Prepares decoder for a new stream (from its signature).
void startTnef(TnefDecoder& decoder);
// Hands over the next length bytes; they must stay valid until needBytes.
void feedTnefBytes(TnefDecoder& decoder, const unsigned char* bytes, std::size_t length);
// No more bytes come.
void endTnefBytes(TnefDecoder& decoder);
// The next event (see above).
TnefEvent nextTnefEvent(TnefDecoder& decoder);

}  // namespace vexfold
