// tnef - the TNEF decoder (winmail.dat): bytes in; attributes and MAPI properties out
//
// The stream is the signature 0x223E9F78 and a 16-bit key, then attributes: a level
// byte, a 32-bit id, a 32-bit length, the data and a 16-bit checksum (the sum of the
// data bytes), all little-endian. attMsgProps and attAttachment hold a counted list
// of MAPI properties: a 32-bit tag (type, id), for a named property (id 0x8000 and
// up) a GUID and a number or a UTF-16 name, then the values; a property of variable
// size, or a multi-valued one, gives a value count, and each variable value its
// length, its bytes and padding to four. Fixed-size values take their size rounded
// up to four.
#include "decode/tnef.h"

#include <algorithm>
#include <cstring>

#include "base/report.h"

namespace vexfold {

namespace {

constexpr unsigned char tnefSignature[4] = {0x78, 0x9F, 0x3E, 0x22};
constexpr unsigned signatureSize = 6;  // the signature and the key
constexpr unsigned attributeHeaderSize = 9;

std::uint32_t littleEndian32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// The size a fixed-size value takes in the stream, 0 for a type of variable size or
// one whose size is not known.
unsigned fixedValueSize(std::uint16_t type) {
    switch (type & ~tnefMultiValued) {
    case 0x0002:  // 16-bit integer, padded
    case 0x0003:  // 32-bit integer
    case 0x0004:  // float
    case 0x000A:  // error code
    case 0x000B:  // boolean, padded
        return 4;
    case 0x0005:  // double
    case 0x0006:  // currency
    case 0x0007:  // application time
    case 0x0014:  // 64-bit integer
    case 0x0040:  // time
        return 8;
    case 0x0048:  // GUID
        return 16;
    default:
        return 0;
    }
}

bool isVariable(std::uint16_t type) {
    std::uint16_t base = type & ~tnefMultiValued;
    return base == tnefString8 || base == tnefUnicode || base == tnefBinary || base == tnefObject;
}

// Takes up to length bytes of input, which belong to the attribute's data.
std::size_t takeCounted(TnefDecoder& d, std::uint64_t length) {
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(length, d.inputLeft));
    d.bytes = d.input;
    d.size = n;
    for (std::size_t i = 0; i < n; ++i)
        d.sum = static_cast<std::uint16_t>(d.sum + d.input[i]);
    d.input += n;
    d.inputLeft -= n;
    d.attributeLeft -= n;
    return n;
}

// Gathers a field of want bytes; true when it is complete in d.field. Counted bytes
// belong to the attribute's data.
bool gather(TnefDecoder& d, unsigned want, bool counted) {
    std::size_t n = std::min<std::size_t>(want - d.fieldHave, d.inputLeft);
    std::memcpy(d.field + d.fieldHave, d.input, n);
    if (counted) {
        for (std::size_t i = 0; i < n; ++i)
            d.sum = static_cast<std::uint16_t>(d.sum + d.input[i]);
        d.attributeLeft -= n;
    }
    d.input += n;
    d.inputLeft -= n;
    d.fieldHave += static_cast<unsigned>(n);
    if (d.fieldHave < want)
        return false;
    d.fieldHave = 0;
    return true;
}

// Gives up on the property list: the rest of the attribute is skipped.
void damageProperties(TnefDecoder& d) {
    d.propertiesDamaged = true;
    d.stage = TnefStage::skipRest;
}

// A counted field of want bytes may begin only when the attribute still holds it.
bool fieldFits(TnefDecoder& d, unsigned want) {
    if (d.fieldHave > 0 || d.attributeLeft >= want)
        return true;
    damageProperties(d);
    return false;
}

// The next property of the list, or the checksum after the last.
void nextProperty(TnefDecoder& d) { d.stage = d.propertiesLeft > 0 ? TnefStage::propertyTag : TnefStage::skipRest; }

// The input is used up: wait for more, or end the stream.
TnefEvent outOfInput(TnefDecoder& d) {
    if (!d.inputEnded)
        return TnefEvent::needBytes;
    if (d.stage == TnefStage::signature)
        d.end = TnefEnd::notTnef;
    else if (d.stage == TnefStage::attributeHeader && d.fieldHave == 0)
        d.end = TnefEnd::complete;
    else
        d.end = TnefEnd::truncated;
    d.stage = TnefStage::done;
    return TnefEvent::finished;
}

}  // namespace

void startTnef(TnefDecoder& decoder) {
    std::memset(&decoder, 0, sizeof decoder);
    decoder.stage = TnefStage::signature;
}

void feedTnefBytes(TnefDecoder& decoder, const unsigned char* bytes, std::size_t length) {
    decoder.input = bytes;
    decoder.inputLeft = length;
}

void endTnefBytes(TnefDecoder& decoder) { decoder.inputEnded = true; }

TnefEvent nextTnefEvent(TnefDecoder& d) {
    for (;;) {
        if (d.stage == TnefStage::done)
            return TnefEvent::finished;
        // Every stage but those that end a list or an attribute by count needs input.
        bool needsInput =
            !(d.stage == TnefStage::valueStart || (d.stage == TnefStage::attributeData && d.attributeLeft == 0) ||
              (d.stage == TnefStage::valueData && d.valueLeft == 0) ||
              (d.stage == TnefStage::valuePadding && d.skipLeft == 0) ||
              (d.stage == TnefStage::nameText && d.skipLeft == 0) ||
              (d.stage == TnefStage::skipRest && d.attributeLeft == 0) ||
              (d.stage == TnefStage::propertyTag && d.propertiesLeft == 0));
        if (needsInput && d.inputLeft == 0)
            return outOfInput(d);
        switch (d.stage) {
        case TnefStage::signature:
            if (!gather(d, signatureSize, false))
                break;
            if (std::memcmp(d.field, tnefSignature, sizeof tnefSignature) != 0) {
                d.end = TnefEnd::notTnef;
                d.stage = TnefStage::done;
                return TnefEvent::finished;
            }
            d.stage = TnefStage::attributeHeader;
            break;
        case TnefStage::attributeHeader:
            if (!gather(d, attributeHeaderSize, false))
                break;
            d.level = d.field[0];
            d.attribute = littleEndian32(d.field + 1);
            d.length = littleEndian32(d.field + 5);
            d.attributeLeft = d.length;
            d.sum = 0;
            d.propertiesDamaged = false;
            if ((d.attribute & 0xFFFF) == tnefMessageProperties || (d.attribute & 0xFFFF) == tnefAttachment)
                d.stage = TnefStage::propertyCount;
            else
                d.stage = TnefStage::attributeData;
            return TnefEvent::attributeStart;
        case TnefStage::attributeData:
            if (d.attributeLeft == 0) {
                d.stage = TnefStage::checksum;
                break;
            }
            takeCounted(d, d.attributeLeft);
            return TnefEvent::attributeBytes;
        case TnefStage::checksum:
            if (!gather(d, 2, false))
                break;
            d.checksumMatches = (d.field[0] | d.field[1] << 8) == d.sum;
            d.stage = TnefStage::attributeHeader;
            return TnefEvent::attributeEnd;
        case TnefStage::propertyCount:
            if (!fieldFits(d, 4) || !gather(d, 4, true))
                break;
            d.propertiesLeft = littleEndian32(d.field);
            nextProperty(d);
            break;
        case TnefStage::propertyTag:
            if (d.propertiesLeft == 0) {
                d.stage = TnefStage::skipRest;
                break;
            }
            if (!fieldFits(d, 4) || !gather(d, 4, true))
                break;
            --d.propertiesLeft;
            d.propertyType = static_cast<std::uint16_t>(d.field[0] | d.field[1] << 8);
            d.propertyId = static_cast<std::uint16_t>(d.field[2] | d.field[3] << 8);
            if (!isVariable(d.propertyType) && fixedValueSize(d.propertyType) == 0) {
                damageProperties(d);
                break;
            }
            d.stage = d.propertyId >= 0x8000 ? TnefStage::nameGuid : TnefStage::valueCount;
            break;
        case TnefStage::nameGuid:
            if (fieldFits(d, 16) && gather(d, 16, true))
                d.stage = TnefStage::nameKind;
            break;
        case TnefStage::nameKind:
            if (!fieldFits(d, 4) || !gather(d, 4, true))
                break;
            if (littleEndian32(d.field) == 0)
                d.stage = TnefStage::nameId;
            else if (littleEndian32(d.field) == 1)
                d.stage = TnefStage::nameLength;
            else
                damageProperties(d);
            break;
        case TnefStage::nameId:
            if (fieldFits(d, 4) && gather(d, 4, true))
                d.stage = TnefStage::valueCount;
            break;
        case TnefStage::nameLength: {
            if (!fieldFits(d, 4) || !gather(d, 4, true))
                break;
            std::uint64_t length = littleEndian32(d.field);
            d.skipLeft = length + (4 - length % 4) % 4;
            if (d.skipLeft > d.attributeLeft)
                damageProperties(d);
            else
                d.stage = TnefStage::nameText;
            break;
        }
        case TnefStage::nameText:
            if (d.skipLeft == 0) {
                d.stage = TnefStage::valueCount;
                break;
            }
            d.skipLeft -= takeCounted(d, d.skipLeft);
            break;
        case TnefStage::valueCount:
            if (!isVariable(d.propertyType) && (d.propertyType & tnefMultiValued) == 0) {
                d.valuesLeft = 1;
                d.stage = TnefStage::valueStart;
                break;
            }
            if (!fieldFits(d, 4) || !gather(d, 4, true))
                break;
            d.valuesLeft = littleEndian32(d.field);
            d.stage = TnefStage::valueStart;
            break;
        case TnefStage::valueStart:
            if (d.valuesLeft == 0) {
                nextProperty(d);
                break;
            }
            if (isVariable(d.propertyType)) {
                if (!fieldFits(d, 4))
                    break;
                if (d.inputLeft == 0)
                    return outOfInput(d);
                if (!gather(d, 4, true))
                    break;
                d.valueLength = littleEndian32(d.field);
                d.skipLeft = (4 - d.valueLength % 4) % 4;
            } else {
                d.valueLength = fixedValueSize(d.propertyType);
                d.skipLeft = 0;
            }
            if (d.valueLength + d.skipLeft > d.attributeLeft) {
                damageProperties(d);
                break;
            }
            --d.valuesLeft;
            d.valueLeft = d.valueLength;
            d.stage = TnefStage::valueData;
            return TnefEvent::propertyStart;
        case TnefStage::valueData:
            if (d.valueLeft == 0) {
                d.stage = TnefStage::valuePadding;
                break;
            }
            d.valueLeft -= takeCounted(d, d.valueLeft);
            return TnefEvent::propertyBytes;
        case TnefStage::valuePadding:
            if (d.skipLeft > 0) {
                d.skipLeft -= takeCounted(d, d.skipLeft);
                break;
            }
            d.stage = TnefStage::valueStart;
            return TnefEvent::propertyEnd;
        case TnefStage::skipRest:
            // Bytes after the last property, or after a list that cannot be read.
            if (d.attributeLeft == 0) {
                d.stage = TnefStage::checksum;
                break;
            }
            takeCounted(d, d.attributeLeft);
            d.propertiesDamaged = true;
            break;
        default:
            panic("unknown TNEF stage");
        }
    }
}

}  // namespace vexfold
