// tnefBody - a TNEF part (winmail.dat) unpacked into the files it carries
//
// One TnefLevel reads one stream: the part's, or an embedded message's, whose bytes
// its parent feeds it as they arrive. Each level handles its decoder's events at
// once: an attribute or property value that matters goes to a target (a name being
// collected, the attachment's spool, the body, a nested level) until its end.
#include "mime/tnefBody.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/memory.h"
#include "base/report.h"
#include "base/settings.h"
#include "decode/compressedRtf.h"
#include "decode/tnef.h"
#include "files/outputFile.h"
#include "files/pendingDescription.h"
#include "files/spoolFile.h"
#include "mime/dispatch.h"
#include "mime/fileName.h"
#include "mime/leafBody.h"
#include "plaintext/common.h"
#include "reader/bodyReader.h"

namespace vexfold {

namespace {

// Property ids.
constexpr std::uint16_t propertyBody = 0x1000;
constexpr std::uint16_t propertyRtfCompressed = 0x1009;
constexpr std::uint16_t propertyAttachData = 0x3701;
constexpr std::uint16_t propertyAttachFilename = 0x3704;
constexpr std::uint16_t propertyAttachLongFilename = 0x3707;
constexpr std::uint16_t propertyAttachMimeTag = 0x370E;

// IID_IMessage {00020307-0000-0000-C000-000000000046} as a GUID is stored.
constexpr unsigned char messageInterface[16] = {0x07, 0x03, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
// Bytes of a name or type kept; a longer one is cut (names keep 200 bytes anyway).
constexpr std::size_t maxTextKept = 1024;
constexpr std::size_t spoolBlockSize = 64 * 1024;

enum class Target : std::uint8_t {
    none,
    text,         // a name or type, to level.collecting
    data,         // its bytes, to the spool
    body,         // the message body as text
    unicodeBody,  // the message body in UTF-16
    rtfBody,      // the message body in compressed RTF
    embedded,     // an embedded message, to a nested level
};

// A UTF-16LE text turned into UTF-8 piece by piece; unpaired surrogates become U+FFFD.
struct Utf16Text {
    int heldByte = -1;
    unsigned highSurrogate = 0;
};

void appendUtf8(std::string& out, unsigned code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | code >> 6);
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | code >> 12);
        out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | code >> 18);
        out += static_cast<char>(0x80 | (code >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

void convertUtf16(Utf16Text& text, const unsigned char* bytes, std::size_t size, std::string& out) {
    for (std::size_t i = 0; i < size; ++i) {
        if (text.heldByte < 0) {
            text.heldByte = bytes[i];
            continue;
        }
        unsigned unit = static_cast<unsigned>(text.heldByte) | static_cast<unsigned>(bytes[i]) << 8;
        text.heldByte = -1;
        if (text.highSurrogate != 0) {
            unsigned high = text.highSurrogate;
            text.highSurrogate = 0;
            if (unit >= 0xDC00 && unit < 0xE000) {
                appendUtf8(out, 0x10000 + ((high - 0xD800) << 10) + (unit - 0xDC00));
                continue;
            }
            appendUtf8(out, 0xFFFD);
        }
        if (unit >= 0xD800 && unit < 0xDC00)
            text.highSurrogate = unit;
        else
            appendUtf8(out, unit >= 0xDC00 && unit < 0xE000 ? 0xFFFD : unit);
    }
}

// Text collected for a name or type: the bytes as they came, cut at maxTextKept.
struct CollectedText {
    std::string bytes;
    bool unicode = false;
};

// The name or type as UTF-8, up to its first NUL.
std::string textOf(const CollectedText& text) {
    std::string result;
    if (text.unicode) {
        Utf16Text state;
        convertUtf16(state, reinterpret_cast<const unsigned char*>(text.bytes.data()), text.bytes.size(), result);
    } else {
        result = text.bytes;
    }
    result.resize(std::strlen(result.c_str()));
    return result;
}

struct TnefAttachment {
    std::FILE* spool = nullptr;
    bool hasData = false;
    bool damaged = false;  // its data failed a checksum
    CollectedText title;
    CollectedText longName;
    CollectedText mimeTag;
};

struct TnefLevel {
    TnefDecoder decoder;
    int depth = 0;
    bool extractText = false;
    bool ended = false;
    bool damaged = false;           // unpacked, but not whole
    const char* problem = nullptr;  // why not, for the warning
    std::uint16_t attribute = 0;    // the id of the attribute being read
    Target target = Target::none;
    CollectedText* collecting = nullptr;
    TnefAttachment attachment;
    // The message body: the first one found goes out, to body.
    bool bodyTaken = false;
    std::FILE* body = nullptr;
    bool bodyIsFile = false;
    std::size_t heldZeros = 0;  // NULs held back: a string's terminator is dropped
    Utf16Text bodyText;
    std::unique_ptr<CompressedRtf> rtf;
    // An embedded message: its interface id first, then its stream.
    unsigned char interfaceId[16];
    unsigned interfaceHave = 0;
    std::unique_ptr<TnefLevel> embedded;
};

void feedLevel(TnefLevel& level, const unsigned char* bytes, std::size_t size);
void endLevel(TnefLevel& level);

// Notes why the stream was not unpacked whole (the first reason counts).
void markDamaged(TnefLevel& level, const char* problem) {
    if (!level.damaged)
        level.problem = problem;
    level.damaged = true;
}

// Writes body text, holding back NULs until something follows them.
void writeBodyText(TnefLevel& level, const unsigned char* bytes, std::size_t size) {
    std::size_t last = size;
    while (last > 0 && bytes[last - 1] == 0)
        --last;
    if (last == 0) {
        level.heldZeros += size;
        return;
    }
    for (; level.heldZeros > 0; --level.heldZeros)
        std::fputc(0, level.body);
    std::fwrite(bytes, 1, last, level.body);
    level.heldZeros = size - last;
}

// Starts the message body unless one went out already; false when it did.
bool startBody(TnefLevel& level, Target target) {
    if (level.bodyTaken)
        return false;
    level.bodyTaken = true;
    if (level.extractText) {
        level.body = createOutputFile(nullptr, target == Target::rtfBody ? "text/rtf" : "text/plain", 0);
        level.bodyIsFile = true;
    } else {
        level.body = startDescription();
        if (level.body == nullptr)
            reportFileError(pendingDescriptionName);
    }
    if (level.body == nullptr)
        return false;
    level.heldZeros = 0;
    level.bodyText = Utf16Text{};
    if (target == Target::rtfBody) {
        level.rtf = std::make_unique<CompressedRtf>();
        startCompressedRtf(*level.rtf);
    }
    return true;
}

void bodyBytes(TnefLevel& level, const unsigned char* bytes, std::size_t size) {
    switch (level.target) {
    case Target::body:
        writeBodyText(level, bytes, size);
        break;
    case Target::unicodeBody: {
        std::string text;
        convertUtf16(level.bodyText, bytes, size, text);
        writeBodyText(level, reinterpret_cast<const unsigned char*>(text.data()), text.size());
        break;
    }
    case Target::rtfBody: {
        unsigned char out[4096];
        while (size > 0 && !level.rtf->done) {
            std::size_t written = 0;
            std::size_t used = inflateCompressedRtf(*level.rtf, bytes, size, out, sizeof out, written);
            std::fwrite(out, 1, written, level.body);
            bytes += used;
            size -= used;
        }
        break;
    }
    default:
        panic("not a TNEF body target");
    }
}

void endBody(TnefLevel& level) {
    if (level.bodyIsFile)
        closeOutputFile(level.body);
    else
        endDescription(level.body);
    level.body = nullptr;
    level.rtf.reset();
}

// Writes the attachment read so far, if it holds data, and starts afresh.
void finishAttachment(TnefLevel& level) {
    TnefAttachment& a = level.attachment;
    if (a.hasData && a.spool != nullptr) {
        std::string name = textOf(a.longName);
        if (name.empty())
            name = textOf(a.title);
        std::string type = textOf(a.mimeTag);
        if (type.find('/') == std::string::npos)
            type = name.empty() ? "application/octet-stream" : contentTypeFor(name.c_str());
        std::FILE* out = createOutputFile(name.empty() ? nullptr : name.c_str(), type.c_str(), binaryOutputFlag);
        if (out != nullptr) {
            if (!copySpool(a.spool, out))
                reportFileError(lastOutputName);
            closeOutputFile(out);
            if (a.damaged)
                reportTnefChecksumMismatch(lastOutputName);
        }
    }
    if (a.spool != nullptr)
        std::fclose(a.spool);
    level.attachment = TnefAttachment{};
}

// The attachment's data begins, unless it came already (attAttachData and
// PidTagAttachDataBinary may both hold it).
Target startData(TnefLevel& level) {
    TnefAttachment& a = level.attachment;
    if (a.hasData)
        return Target::none;
    a.hasData = true;
    a.spool = openSpool();
    if (a.spool == nullptr) {
        reportFileError("TNEF attachment spool");
        return Target::none;
    }
    return Target::data;
}

// Collects the value into text.
Target collect(TnefLevel& level, CollectedText& text, bool unicode) {
    text = CollectedText{};
    text.unicode = unicode;
    level.collecting = &text;
    return Target::text;
}

// The target of an attribute that holds no property list.
Target attributeTarget(TnefLevel& level, std::uint16_t attribute) {
    switch (attribute) {
    case tnefAttachRendData:
        finishAttachment(level);
        return Target::none;
    case tnefAttachTitle:
        return collect(level, level.attachment.title, false);
    case tnefAttachData:
        return startData(level);
    case tnefBody:
        return startBody(level, Target::body) ? Target::body : Target::none;
    default:
        return Target::none;
    }
}

// The target of a property value.
Target propertyTarget(TnefLevel& level) {
    const TnefDecoder& d = level.decoder;
    std::uint16_t type = d.propertyType;
    bool text = type == tnefString8 || type == tnefUnicode;
    if (level.attribute == tnefMessageProperties) {
        Target textBody = type == tnefUnicode ? Target::unicodeBody : Target::body;
        if (d.propertyId == propertyBody && text)
            return startBody(level, textBody) ? textBody : Target::none;
        if (d.propertyId == propertyRtfCompressed && type == tnefBinary)
            return startBody(level, Target::rtfBody) ? Target::rtfBody : Target::none;
        return Target::none;
    }
    TnefAttachment& a = level.attachment;
    switch (d.propertyId) {
    case propertyAttachLongFilename:
        return text ? collect(level, a.longName, type == tnefUnicode) : Target::none;
    case propertyAttachFilename:
        return text && a.title.bytes.empty() ? collect(level, a.title, type == tnefUnicode) : Target::none;
    case propertyAttachMimeTag:
        return text ? collect(level, a.mimeTag, type == tnefUnicode) : Target::none;
    case propertyAttachData:
        if (type == tnefBinary)
            return startData(level);
        if (type == tnefObject) {
            level.interfaceHave = 0;
            return Target::embedded;
        }
        return Target::none;
    default:
        return Target::none;
    }
}

// Bytes of an embedded message: its interface id, then its stream.
void embeddedBytes(TnefLevel& level, const unsigned char* bytes, std::size_t size) {
    while (level.interfaceHave < sizeof level.interfaceId && size > 0) {
        level.interfaceId[level.interfaceHave++] = *bytes++;
        --size;
        if (level.interfaceHave < sizeof level.interfaceId)
            continue;
        if (std::memcmp(level.interfaceId, messageInterface, sizeof messageInterface) != 0) {
            level.target = Target::none;  // an OLE object, not a message
            return;
        }
        if (level.depth >= maxNestingDepth) {
            markDamaged(level, "holds embedded messages nested too deeply");
            level.target = Target::none;
            return;
        }
        level.embedded = std::make_unique<TnefLevel>();
        startTnef(level.embedded->decoder);
        level.embedded->depth = level.depth + 1;
        level.embedded->extractText = level.extractText;
    }
    if (level.embedded != nullptr && size > 0)
        feedLevel(*level.embedded, bytes, size);
}

// The value or attribute being read is complete.
void endTarget(TnefLevel& level) {
    switch (level.target) {
    case Target::body:
    case Target::unicodeBody:
    case Target::rtfBody:
        endBody(level);
        break;
    case Target::embedded:
        if (level.embedded != nullptr) {
            endLevel(*level.embedded);
            if (level.embedded->damaged)
                markDamaged(level, level.embedded->problem);
            level.embedded.reset();
        }
        break;
    default:
        break;
    }
    level.target = Target::none;
    level.collecting = nullptr;
}

void targetBytes(TnefLevel& level, const unsigned char* bytes, std::size_t size) {
    switch (level.target) {
    case Target::none:
        break;
    case Target::text: {
        std::string& kept = level.collecting->bytes;
        kept.append(reinterpret_cast<const char*>(bytes), std::min(size, maxTextKept - kept.size()));
        break;
    }
    case Target::data:
        std::fwrite(bytes, 1, size, level.attachment.spool);
        break;
    case Target::body:
    case Target::unicodeBody:
    case Target::rtfBody:
        bodyBytes(level, bytes, size);
        break;
    case Target::embedded:
        embeddedBytes(level, bytes, size);
        break;
    default:
        panic("unknown TNEF target");
    }
}

// Handles every event the bytes fed so far hold.
void drainLevel(TnefLevel& level) {
    TnefDecoder& d = level.decoder;
    while (!level.ended) {
        switch (nextTnefEvent(d)) {
        case TnefEvent::needBytes:
            return;
        case TnefEvent::attributeStart:
            level.attribute = static_cast<std::uint16_t>(d.attribute & 0xFFFF);
            level.target = attributeTarget(level, level.attribute);
            break;
        case TnefEvent::attributeBytes:
        case TnefEvent::propertyBytes:
            targetBytes(level, d.bytes, d.size);
            break;
        case TnefEvent::propertyStart:
            level.target = propertyTarget(level);
            break;
        case TnefEvent::propertyEnd:
            endTarget(level);
            break;
        case TnefEvent::attributeEnd:
            if (!d.checksumMatches) {
                if (level.target == Target::data)
                    level.attachment.damaged = true;
                else
                    markDamaged(level, "was corrupted in transit (TNEF checksum)");
            }
            if (d.propertiesDamaged)
                markDamaged(level, "holds a TNEF property list that cannot be read");
            endTarget(level);
            break;
        case TnefEvent::finished:
            endTarget(level);
            finishAttachment(level);
            if (d.end == TnefEnd::notTnef)
                markDamaged(level, "is not a TNEF stream");
            else if (d.end == TnefEnd::truncated)
                markDamaged(level, "is incomplete: its TNEF stream ends inside an attribute");
            level.ended = true;
            return;
        default:
            panic("unknown TNEF event");
        }
    }
}

void feedLevel(TnefLevel& level, const unsigned char* bytes, std::size_t size) {
    feedTnefBytes(level.decoder, bytes, size);
    drainLevel(level);
}

void endLevel(TnefLevel& level) {
    feedTnefBytes(level.decoder, nullptr, 0);
    endTnefBytes(level.decoder);
    drainLevel(level);
}

// True when name's last component is winmail.dat.
bool namedWinmail(const std::string& name) {
    std::size_t slash = name.find_last_of("/\\");
    std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    return compareNoCase(base.c_str(), "winmail.dat") == 0;
}

}  // namespace

bool isTnefPart(const char* contentType, const std::optional<std::string>& name) {
    return compareNoCase(contentType, "application/ms-tnef") == 0 ||
           compareNoCase(contentType, "application/vnd.ms-tnef") == 0 || (name && namedWinmail(*name));
}

bool unpackTnef(std::FILE* stream, const char* name, bool extractText) {
    auto level = std::make_unique<TnefLevel>();
    startTnef(level->decoder);
    level->extractText = extractText;
    auto block = std::make_unique<unsigned char[]>(spoolBlockSize);
    std::size_t got;
    while (!level->ended && (got = std::fread(block.get(), 1, spoolBlockSize, stream)) > 0)
        feedLevel(*level, block.get(), got);
    endLevel(*level);
    if (level->damaged)
        reportWrapperKept(name, level->problem, true);
    return !level->damaged;
}

int writeTnefBody(BodyReader* reader, const char* contentType, ParameterList parameters, TransferEncoding encoding,
                  const char* disposition, const char* contentMd5, bool extractText) {
    std::optional<std::string> name = partFileName(disposition, parameters);
    std::FILE* spool = openSpool();
    if (spool == nullptr) {
        reportFileError("TNEF spool");
        return writeBodyToFile(reader, contentType, parameters, encoding, disposition, contentMd5);
    }
    char* digest = nullptr;
    decodeBody(reader, spool, encoding, contentMd5 != nullptr ? &digest : nullptr, false);
    std::fflush(spool);
    std::rewind(spool);
    const char* shownName = name ? name->c_str() : "winmail.dat";
    bool unpacked = unpackTnef(spool, shownName, extractText);
    int result = 0;
    if (!unpacked || keepWrappers) {
        std::FILE* out = createOutputFile(name ? name->c_str() : nullptr, contentType, binaryOutputFlag);
        if (out == nullptr) {
            result = 1;
        } else {
            if (!copySpool(spool, out))
                reportFileError(lastOutputName);
            closeOutputFile(out);
        }
    }
    if (contentMd5 != nullptr && std::strncmp(contentMd5, digest, std::strlen(digest)) != 0)
        reportDigestMismatch(shownName);
    std::free(digest);
    std::fclose(spool);
    return result;
}

}  // namespace vexfold
