// signedData - the CMS signed-data reader: DER or BER bytes in; the signed content
// streamed out, the rest kept as a detached signature
//
// ContentInfo ::= SEQUENCE { contentType OID (signed data), [0] EXPLICIT SignedData }
// SignedData ::= SEQUENCE { version, digestAlgorithms SET, encapContentInfo,
//     [0] certificates OPTIONAL, [1] crls OPTIONAL, signerInfos SET }
// encapContentInfo ::= SEQUENCE { eContentType OID, [0] EXPLICIT OCTET STRING OPTIONAL }
// Every element is a header (tag, then a definite length or 0x80 for an indefinite
// one closed by the end-of-contents octets 00 00) and its contents. The elements on
// the way to the content are entered (frameEnd), the content is handed out piece by
// piece, and each element around it is copied whole into kept, entering only its
// indefinite parts to find where they end.
#include "decode/signedData.h"

#include <algorithm>
#include <cstring>

namespace vexfold {

namespace {

// Stored in frameEnd for an element of indefinite length; fitsInFrame puts no bound on it, and
// such an element ends only at end-of-contents octets.
constexpr std::uint64_t noEnd = ~std::uint64_t{0};
// 1.2.840.113549.1.7.2, the content type of signed data.
constexpr unsigned char signedDataOid[9] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02};
// 0x24 is a constructed OCTET STRING, whose contents are OCTET STRING segments; 0xA0 is the
// constructed context tag [0].
constexpr unsigned char tagInteger = 0x02, tagOctets = 0x04, tagConstructedOctets = 0x24, tagOid = 0x06,
                        tagSequence = 0x30, tagSet = 0x31, tagContext0 = 0xA0;

// more: the input is used up; done: the step finished, perhaps with an event; bad: the reader
// stops with a failure.
enum class Step : std::uint8_t { more, done, bad };
enum class HeaderState : std::uint8_t { incomplete, whole, bad };

// What the header bytes gathered so far say.
HeaderState parseHeader(SignedDataReader& d) {
    // The header is parsed again from its first byte after each new byte. Only the first tag byte
    // is stored in tag, so a multi-byte tag matches none of the expected tags. The indefinite form
    // is accepted only for constructed elements, and a long length has up to 8 bytes: 0x82 0x01
    // 0x00 gives 256.
    const unsigned char* h = d.header;
    unsigned n = d.headerHave;
    unsigned i = 1;
    if ((h[0] & 0x1F) == 0x1F) {  // a tag number in more bytes, the last without bit 8
        while (true) {
            if (i >= n)
                return HeaderState::incomplete;
            if (i > 5)
                return HeaderState::bad;
            if ((h[i++] & 0x80) == 0)
                break;
        }
    }
    if (i >= n)
        return HeaderState::incomplete;
    unsigned char first = h[i++];
    d.tag = h[0];
    d.indefinite = first == 0x80;
    d.length = 0;
    if (first < 0x80)
        d.length = first;
    else if (first == 0x80)
        return (h[0] & 0x20) != 0 ? HeaderState::whole : HeaderState::bad;  // constructed only
    else {
        unsigned count = first & 0x7Fu;
        if (count > 8)
            return HeaderState::bad;
        // A long length waits until all of its bytes are here.
        if (n < i + count)
            return HeaderState::incomplete;
        for (unsigned k = 0; k < count; ++k) {
            if (d.length >> 56 != 0)
                return HeaderState::bad;
            d.length = d.length << 8 | h[i + k];
        }
    }
    return HeaderState::whole;
}

// Reads an element header a byte at a time (headers are short).
Step readHeader(SignedDataReader& d) {
    // Each byte moves position, the absolute offset that frameEnd and fitsInFrame compare against.
    // A header still incomplete at maxBerHeaderSize bytes is bad; a complete one leaves its size
    // in headerSize for keepHeader and resets headerHave.
    while (d.inputLeft > 0) {
        d.header[d.headerHave++] = *d.input++;
        --d.inputLeft;
        ++d.position;
        HeaderState state = parseHeader(d);
        if (state == HeaderState::incomplete) {
            if (d.headerHave == maxBerHeaderSize)
                return Step::bad;
            continue;
        }
        d.headerSize = d.headerHave;
        d.headerHave = 0;
        return state == HeaderState::whole ? Step::done : Step::bad;
    }
    return Step::more;
}

// The octets 00 00 parse as tag 0 with a definite length of 0.
bool isEndOfContents(const SignedDataReader& d) { return d.tag == 0 && !d.indefinite && d.length == 0; }

// Whether an element of length bytes from here fits in the innermost element entered.
bool fitsInFrame(const SignedDataReader& d, std::uint64_t length) {
    // The test is a subtraction after checking position, so position + length cannot overflow:
    // with a frame ending at 100 and position 90, length 10 fits and 11 does not.
    if (d.depth == 0 || d.frameEnd[d.depth - 1] == noEnd)
        return true;
    return d.position <= d.frameEnd[d.depth - 1] && length <= d.frameEnd[d.depth - 1] - d.position;
}

// Enters the constructed element whose header was just read.
bool enter(SignedDataReader& d) {
    // Only constructed elements are entered; a definite one must fit in its parent, while an
    // indefinite one is checked against the parent only when it is left.
    if ((d.tag & 0x20) == 0 || d.depth == maxSignedDataDepth || (!d.indefinite && !fitsInFrame(d, d.length)))
        return false;
    d.frameEnd[d.depth++] = d.indefinite ? noEnd : d.position + d.length;
    return true;
}

// Leaves the innermost element, which ended here.
bool leave(SignedDataReader& d) {
    // After popping, a zero-length fit test at the current position catches a child that ran past
    // its parent's definite end.
    --d.depth;
    return fitsInFrame(d, 0);
}

// The innermost element has a definite length and ends here.
bool atDefiniteEnd(const SignedDataReader& d) { return d.frameEnd[d.depth - 1] == d.position; }

// A child of the innermost element, or its end: done with frameEnded telling which.
Step childOrEnd(SignedDataReader& d, bool& frameEnded) {
    // The definite end is checked before reading, so no header is read past it; for an indefinite
    // frame, whose frameEnd is noEnd, it stays false.
    frameEnded = atDefiniteEnd(d);
    if (frameEnded)
        return leave(d) ? Step::done : Step::bad;
    Step step = readHeader(d);
    if (step != Step::done)
        return step;
    if (!isEndOfContents(d))
        return Step::done;
    // End-of-contents octets inside a definite element are bad. They stay in header and
    // headerSize, where the digestAlgorithm stage copies them.
    if (d.frameEnd[d.depth - 1] != noEnd)
        return Step::bad;
    frameEnded = true;
    return leave(d) ? Step::done : Step::bad;
}

// The innermost element must end here.
Step closeFrame(SignedDataReader& d) {
    // Used for the wrappers after the content, where any further child is an error.
    bool frameEnded = false;
    Step step = childOrEnd(d, frameEnded);
    return step == Step::done && !frameEnded ? Step::bad : step;
}

bool keepBytes(SignedDataReader& d, const unsigned char* bytes, std::size_t count) {
    // Written so that the sum cannot overflow; keptOverflow makes nextSignedDataEvent report
    // tooLarge instead of the stage's failure.
    if (count > maxSignedDataKept - d.kept.size()) {
        d.keptOverflow = true;
        return false;
    }
    d.kept.insert(d.kept.end(), bytes, bytes + count);
    return true;
}

// The header just read and, for a definite length, what must be copied after it.
bool keepHeader(SignedDataReader& d) {
    // For a definite length the room for the whole contents is checked here, so the later copy in
    // keepElement cannot fail; an indefinite length instead opens a level in keptOpen, capped at
    // maxSignedDataDepth.
    if (!keepBytes(d, d.header, d.headerSize))
        return false;
    if (d.indefinite) {
        if (d.keptOpen == maxSignedDataDepth)
            return false;
        ++d.keptOpen;
        return true;
    }
    if (d.length > maxSignedDataKept - d.kept.size()) {
        d.keptOverflow = true;
        return false;
    }
    d.copyLeft = d.length;
    return true;
}

// Starts copying the element whose header was just read; then on at next.
bool startKeeping(SignedDataReader& d, SignedDataStage next) {
    if (!d.indefinite && !fitsInFrame(d, d.length))
        return false;
    // keptStart marks where this element begins in kept, which the digestAlgorithm event hands
    // out.
    d.keptStart = d.kept.size();
    d.keptOpen = 0;
    d.copyLeft = 0;
    d.keepReturn = next;
    d.stage = SignedDataStage::keepElement;
    return keepHeader(d);
}

SignedDataEvent finish(SignedDataReader& d, SignedDataEnd end) {
    // From then on every call returns finished.
    d.end = end;
    d.stage = SignedDataStage::done;
    return SignedDataEvent::finished;
}

// One step of the stage; Step::more when it needs input, or an event to hand out
// (returned through event, step done).
Step advance(SignedDataReader& d, SignedDataEvent& event, SignedDataEnd& failure) {
    bool frameEnded = false;
    Step step = Step::done;
    // failure starts as damaged; the first stages set notSignedData only once a header has parsed,
    // so a well-formed header that does not start signed data ends apart from a damaged one.
    failure = SignedDataEnd::damaged;
    switch (d.stage) {
    case SignedDataStage::contentInfo:
        if ((step = readHeader(d)) != Step::done)
            break;
        failure = SignedDataEnd::notSignedData;
        if (d.tag != tagSequence || !enter(d))
            return Step::bad;
        d.stage = SignedDataStage::contentType;
        break;
    case SignedDataStage::contentType:
        if ((step = readHeader(d)) != Step::done)
            break;
        failure = SignedDataEnd::notSignedData;
        // The OID must be definite with exactly nine value bytes; these may span calls, so
        // contentTypeValue gathers them in contentOid before comparing.
        if (d.tag != tagOid || d.length != sizeof signedDataOid || !fitsInFrame(d, d.length))
            return Step::bad;
        d.stage = SignedDataStage::contentTypeValue;
        break;
    case SignedDataStage::contentTypeValue: {
        if (d.inputLeft == 0)
            return Step::more;
        std::size_t n = std::min<std::size_t>(sizeof signedDataOid - d.contentOidHave, d.inputLeft);
        std::memcpy(d.contentOid + d.contentOidHave, d.input, n);
        d.input += n;
        d.inputLeft -= n;
        d.position += n;
        d.contentOidHave += static_cast<unsigned>(n);
        if (d.contentOidHave < sizeof signedDataOid)
            break;
        failure = SignedDataEnd::notSignedData;
        if (std::memcmp(d.contentOid, signedDataOid, sizeof signedDataOid) != 0)
            return Step::bad;
        d.stage = SignedDataStage::explicitContent;
        break;
    }
    case SignedDataStage::explicitContent:
        if ((step = readHeader(d)) != Step::done)
            break;
        // This is the [0] EXPLICIT around SignedData.
        if (d.tag != tagContext0 || !enter(d))
            return Step::bad;
        d.stage = SignedDataStage::signedData;
        break;
    case SignedDataStage::signedData:
        if ((step = readHeader(d)) != Step::done)
            break;
        if (d.tag != tagSequence || !enter(d))
            return Step::bad;
        d.stage = SignedDataStage::version;
        break;
    case SignedDataStage::version:
        if ((step = readHeader(d)) != Step::done)
            break;
        // The version INTEGER is copied whole into kept through keepElement, which then goes on to
        // digestAlgorithms.
        if (d.tag != tagInteger || d.indefinite || !startKeeping(d, SignedDataStage::digestAlgorithms))
            return Step::bad;
        break;
    case SignedDataStage::digestAlgorithms:
        if ((step = readHeader(d)) != Step::done)
            break;
        // The SET is entered to hand out each algorithm alone, and its header is copied too, so
        // kept holds the whole SET.
        if (d.tag != tagSet || !enter(d) || !keepBytes(d, d.header, d.headerSize))
            return Step::bad;
        d.stage = SignedDataStage::digestAlgorithm;
        break;
    case SignedDataStage::digestAlgorithm: {
        // Read before childOrEnd, whose leave pops this frame.
        bool indefiniteSet = d.frameEnd[d.depth - 1] == noEnd;
        if ((step = childOrEnd(d, frameEnded)) != Step::done)
            break;
        if (frameEnded) {
            // The set's own end-of-contents octets belong to the copy.
            if (indefiniteSet && !keepBytes(d, d.header, d.headerSize))
                return Step::bad;
            d.stage = SignedDataStage::encapsulated;
            break;
        }
        // Each AlgorithmIdentifier is copied; when its copy ends, keepElement hands it out as a
        // digestAlgorithm event.
        if (d.tag != tagSequence || !startKeeping(d, SignedDataStage::digestAlgorithm))
            return Step::bad;
        break;
    }
    case SignedDataStage::encapsulated:
        if ((step = readHeader(d)) != Step::done)
            break;
        if (d.tag != tagSequence || !enter(d))
            return Step::bad;
        d.stage = SignedDataStage::eContentType;
        break;
    case SignedDataStage::eContentType:
        if ((step = readHeader(d)) != Step::done)
            break;
        // Taken before the OID's header is kept: kept[typeStart, restStart) then holds only the
        // eContentType element, since neither the content nor its wrappers are kept.
        d.typeStart = d.kept.size();
        if (d.tag != tagOid || d.indefinite || !startKeeping(d, SignedDataStage::contentWrapper))
            return Step::bad;
        break;
    case SignedDataStage::contentWrapper:
        if ((step = childOrEnd(d, frameEnded)) != Step::done)
            break;
        if (frameEnded) {
            // An encapContentInfo without [0] content has no content to hand out.
            failure = SignedDataEnd::noContent;
            return Step::bad;
        }
        if (d.tag != tagContext0 || !enter(d))
            return Step::bad;
        // octetDepth counts the constructed OCTET STRINGs entered inside [0]. At depth 0 the
        // single child of [0] is read directly, and a primitive one goes from its end straight to
        // closeWrapper.
        d.octetDepth = 0;
        d.stage = SignedDataStage::octets;
        break;
    case SignedDataStage::octets:
        if (d.octetDepth == 0)
            step = readHeader(d);
        else
            step = childOrEnd(d, frameEnded);
        if (step != Step::done)
            break;
        if (frameEnded) {
            if (--d.octetDepth == 0)
                d.stage = SignedDataStage::closeWrapper;
            break;
        }
        // Primitive octets are streamed, never kept; a constructed one is entered and its segments
        // are read in turn.
        if (d.tag == tagOctets && fitsInFrame(d, d.length)) {
            d.octetsLeft = d.length;
            d.stage = SignedDataStage::octetBytes;
        } else if (d.tag == tagConstructedOctets && enter(d)) {
            ++d.octetDepth;
        } else {
            return Step::bad;
        }
        break;
    case SignedDataStage::octetBytes: {
        // A finished segment returns to octets for the next one or, when it was the whole content,
        // to closeWrapper.
        if (d.octetsLeft == 0) {
            d.stage = d.octetDepth == 0 ? SignedDataStage::closeWrapper : SignedDataStage::octets;
            break;
        }
        if (d.inputLeft == 0)
            return Step::more;
        // bytes points into the caller's fed buffer, so a contentBytes event stays valid only
        // while that buffer does; each piece is at most what is left of both the segment and the
        // input.
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(d.octetsLeft, d.inputLeft));
        d.bytes = d.input;
        d.size = n;
        d.input += n;
        d.inputLeft -= n;
        d.position += n;
        d.octetsLeft -= n;
        event = SignedDataEvent::contentBytes;
        break;
    }
    case SignedDataStage::closeWrapper:
        // [0] must end right after the content.
        if ((step = closeFrame(d)) == Step::done)
            d.stage = SignedDataStage::closeEncapsulated;
        break;
    case SignedDataStage::closeEncapsulated:
        if ((step = closeFrame(d)) == Step::done) {
            // What is kept from here on is certificates, crls and signerInfos.
            d.restStart = d.kept.size();
            d.stage = SignedDataStage::rest;
        }
        break;
    case SignedDataStage::rest:
        // Every remaining child of SignedData, whatever its tag, is copied whole until SignedData
        // ends.
        if ((step = childOrEnd(d, frameEnded)) != Step::done)
            break;
        if (frameEnded)
            d.stage = SignedDataStage::closeExplicit;
        else if (!startKeeping(d, SignedDataStage::rest))
            return Step::bad;
        break;
    case SignedDataStage::closeExplicit:
        if ((step = closeFrame(d)) == Step::done)
            d.stage = SignedDataStage::closeContentInfo;
        break;
    case SignedDataStage::closeContentInfo:
        if ((step = closeFrame(d)) == Step::done)
            event = finish(d, SignedDataEnd::complete);
        break;
    case SignedDataStage::keepElement:
        // Definite contents are copied in pieces as input arrives.
        if (d.copyLeft > 0) {
            if (d.inputLeft == 0)
                return Step::more;
            std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(d.copyLeft, d.inputLeft));
            keepBytes(d, d.input, n);  // room was made sure of at its header
            d.input += n;
            d.inputLeft -= n;
            d.position += n;
            d.copyLeft -= n;
            break;
        }
        if (d.keptOpen == 0) {
            // The element is complete; it must not have run past the frame around it.
            if (!fitsInFrame(d, 0))
                return Step::bad;
            d.stage = d.keepReturn;
            // Only digest algorithms are handed out; the other kept elements are used by
            // detachedSignedData.
            if (d.stage == SignedDataStage::digestAlgorithm) {
                d.bytes = d.kept.data() + d.keptStart;
                d.size = d.kept.size() - d.keptStart;
                event = SignedDataEvent::digestAlgorithm;
            }
            break;
        }
        // Inside an indefinite element each child header is kept: a definite child is then copied
        // through copyLeft, an indefinite one opens a level, and end-of-contents closes one. For
        // 30 80 02 01 05 00 00 the header opens a level, 02 01 copies 05, and 00 00 closes it.
        if ((step = readHeader(d)) != Step::done)
            break;
        if (isEndOfContents(d)) {
            --d.keptOpen;
            if (!keepBytes(d, d.header, d.headerSize))
                return Step::bad;
        } else if (!keepHeader(d)) {
            return Step::bad;
        }
        break;
    case SignedDataStage::done:
        d.inputLeft = 0;
        event = SignedDataEvent::finished;
        break;
    }
    return step;
}

// A definite length, in as few bytes as it takes.
void appendLength(std::vector<unsigned char>& out, std::uint64_t length) {
    // Short form below 0x80; otherwise 0x80 plus the count of big-endian length bytes: 300 gives
    // 82 01 2C.
    if (length < 0x80) {
        out.push_back(static_cast<unsigned char>(length));
        return;
    }
    unsigned count = 0;
    for (std::uint64_t rest = length; rest != 0; rest >>= 8)
        ++count;
    out.push_back(static_cast<unsigned char>(0x80 | count));
    for (unsigned k = count; k-- > 0;)
        out.push_back(static_cast<unsigned char>(length >> (8 * k)));
}

// The size of a header of one tag byte for length.
std::size_t headerLength(std::uint64_t length) {
    // Matches appendLength after a one-byte tag: 100 needs 2 bytes, 300 needs 4.
    std::size_t size = 2;
    if (length >= 0x80) {
        for (std::uint64_t rest = length; rest != 0; rest >>= 8)
            ++size;
    }
    return size;
}

}  // namespace

void startSignedData(SignedDataReader& reader) {
    // Value-initialising clears kept, the counters and the frames.
    reader = SignedDataReader{};
    reader.stage = SignedDataStage::contentInfo;
}

void feedSignedDataBytes(SignedDataReader& reader, const unsigned char* bytes, std::size_t length) {
    // This replaces any unused input, but needBytes is returned only after every fed byte is used,
    // so feeding then loses nothing.
    reader.input = bytes;
    reader.inputLeft = length;
}

// After this, a need for more input finishes the reader instead of returning needBytes.
void endSignedDataBytes(SignedDataReader& reader) { reader.inputEnded = true; }

SignedDataEvent nextSignedDataEvent(SignedDataReader& d) {
    while (true) {
        if (d.stage == SignedDataStage::done) {
            d.inputLeft = 0;
            return SignedDataEvent::finished;
        }
        SignedDataEvent event = SignedDataEvent::needBytes;
        SignedDataEnd failure = SignedDataEnd::damaged;
        // A step that is done without an event has made progress internally, so the loop goes on.
        switch (advance(d, event, failure)) {
        case Step::more:
            if (!d.inputEnded)
                return SignedDataEvent::needBytes;
            // No bytes at all means the input was not signed data; a body cut off later is
            // damaged.
            return finish(d, d.position == 0 ? SignedDataEnd::notSignedData : SignedDataEnd::damaged);
        case Step::bad:
            return finish(d, d.keptOverflow ? SignedDataEnd::tooLarge : failure);
        case Step::done:
            if (event != SignedDataEvent::needBytes)
                return event;
            break;
        }
    }
}

std::vector<unsigned char> detachedSignedData(const SignedDataReader& d) {
    // Sizes are worked from the inside out: the eContentType element gets a new encapContentInfo
    // SEQUENCE without the content, then SignedData, [0] and ContentInfo go around it. With an
    // 11-byte eContentType, encapsulated is 13.
    std::size_t typeSize = d.restStart - d.typeStart;
    std::size_t encapsulated = headerLength(typeSize) + typeSize;
    std::size_t signedBody = d.typeStart + encapsulated + (d.kept.size() - d.restStart);
    std::size_t signedWhole = headerLength(signedBody) + signedBody;
    std::size_t explicitWhole = headerLength(signedWhole) + signedWhole;
    // The OID element: its tag, its length byte and nine value bytes.
    std::size_t infoBody = 2 + sizeof signedDataOid + explicitWhole;
    std::vector<unsigned char> out;
    // The exact total, so the vector never grows.
    out.reserve(headerLength(infoBody) + infoBody);
    out.push_back(tagSequence);
    appendLength(out, infoBody);
    out.push_back(tagOid);
    out.push_back(sizeof signedDataOid);
    out.insert(out.end(), signedDataOid, signedDataOid + sizeof signedDataOid);
    out.push_back(tagContext0);
    appendLength(out, signedWhole);
    out.push_back(tagSequence);
    appendLength(out, signedBody);
    // kept up to typeStart holds the version and the digestAlgorithms SET.
    out.insert(out.end(), d.kept.begin(), d.kept.begin() + static_cast<std::ptrdiff_t>(d.typeStart));
    out.push_back(tagSequence);
    appendLength(out, typeSize);
    out.insert(out.end(), d.kept.begin() + static_cast<std::ptrdiff_t>(d.typeStart),
               d.kept.begin() + static_cast<std::ptrdiff_t>(d.restStart));
    // The new headers use definite lengths, while the kept elements keep their own encoding,
    // indefinite parts included.
    out.insert(out.end(), d.kept.begin() + static_cast<std::ptrdiff_t>(d.restStart), d.kept.end());
    return out;
}

}  // namespace vexfold
