// tnefModel - a whole-buffer reading of a TNEF stream, and the decoder's events in
// the same form, for the unit tests and the fuzz target
//
// Both give one line a happening: "A level id length" an attribute begins, "P type
// id length" a property value begins, "B n:bytes" the bytes of the attribute or
// value (the decoder's slices joined), "E" the value ends, "Z sum damaged" the
// attribute ends (checksum matched 1/0, property list damaged 1/0), and last
// "F complete", "F notTnef" or "F truncated".
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "decode/tnef.h"

namespace vexfold::test {

namespace tnefModelDetail {

// Little-endian 32-bit value of the four bytes from at; the caller must already know they lie
// within s.
inline std::uint32_t u32(const std::string& s, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(s[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 3])) << 24;
}

// Writes at most 63 characters; the "Z" lines use two conversions, so their third argument is
// ignored.
inline std::string line(const char* format, unsigned a, unsigned b, unsigned c) {
    char text[64];
    std::snprintf(text, sizeof text, format, a, b, c);
    return text;
}

// The count before the colon shows where the raw bytes end, since they may contain newlines
// themselves.
inline std::string bytesLine(const std::string& bytes) {
    return "B " + std::to_string(bytes.size()) + ":" + bytes + "\n";
}

// The fixed size of a property type in the stream; 0 when variable or unknown.
inline unsigned fixedSize(unsigned type) {
    // Masking to the low 12 bits drops the 0x1000 bit, which properties reads as announcing a
    // value count, so such a type keeps the per-value size of its plain form.
    switch (type & 0x0FFF) {
    case 0x02:
    case 0x03:
    case 0x04:
    case 0x0A:
    case 0x0B:
        return 4;
    case 0x05:
    case 0x06:
    case 0x07:
    case 0x14:
    case 0x40:
        return 8;
    case 0x48:
        return 16;
    default:
        return 0;
    }
}

// A type in this group has a 4-byte length before each value, and the value is padded to a
// multiple of four.
inline bool variable(unsigned type) {
    unsigned base = type & 0x0FFF;
    return base == 0x1E || base == 0x1F || base == 0x102 || base == 0x0D;
}

enum class Outcome { done, damaged, truncated };

// Reads the property list in s[p..end); end may lie past the buffer.
inline Outcome properties(const std::string& s, std::uint64_t& p, std::uint64_t end, std::string& log) {
    // The attribute bound is tested first, so running past end counts as damaged even when the
    // buffer is also short. p only advances after such a check, so end - p and s.size() - p never
    // wrap.
    auto need = [&](std::uint64_t n) {
        if (end - p < n)
            return Outcome::damaged;
        return s.size() - p < n ? Outcome::truncated : Outcome::done;
    };
    Outcome o;
    if ((o = need(4)) != Outcome::done)
        return o;
    std::uint32_t count = u32(s, p);
    p += 4;
    for (std::uint32_t i = 0; i < count; ++i) {
        if ((o = need(4)) != Outcome::done)
            return o;
        // The tag word holds the type in its low 16 bits and the id in its high 16.
        unsigned type = u32(s, p) & 0xFFFF;
        unsigned id = u32(s, p) >> 16;
        p += 4;
        if (!variable(type) && fixedSize(type) == 0)
            return Outcome::damaged;
        if (id >= 0x8000) {
            // The 16-byte test comes first, so a buffer ending inside those 16 bytes gives
            // truncated even when the attribute has room for fewer than 20.
            if ((o = need(16)) != Outcome::done || (o = need(20)) != Outcome::done)
                return o;
            std::uint32_t kind = u32(s, p + 16);
            p += 20;
            if (kind > 1)
                return Outcome::damaged;
            if ((o = need(4)) != Outcome::done)
                return o;
            // For kind 1 this word is a byte count, rounded up to four and skipped (5 becomes 8).
            // For kind 0 it is read and nothing is skipped.
            std::uint64_t skip = u32(s, p);
            p += 4;
            if (kind == 1) {
                skip += (4 - skip % 4) % 4;
                if (skip > end - p)
                    return Outcome::damaged;
                if (s.size() - p < skip)
                    return Outcome::truncated;
                p += skip;
            }
        }
        // A type with the 0x1000 bit, or one in the variable group, has a 4-byte count of values;
        // any other type has exactly one value.
        std::uint32_t values = 1;
        if (variable(type) || (type & 0x1000) != 0) {
            if ((o = need(4)) != Outcome::done)
                return o;
            values = u32(s, p);
            p += 4;
        }
        for (std::uint32_t v = 0; v < values; ++v) {
            std::uint64_t length = fixedSize(type);
            std::uint64_t pad = 0;
            if (variable(type)) {
                if ((o = need(4)) != Outcome::done)
                    return o;
                length = u32(s, p);
                pad = (4 - length % 4) % 4;
                p += 4;
            }
            // For example, length 5 gets pad 3, so 8 bytes must fit before end. Otherwise the list
            // is damaged before any of the value is logged.
            if (length + pad > end - p)
                return Outcome::damaged;
            log += line("P %x %x %u\n", type, id, static_cast<unsigned>(length));
            // Only the bytes that are present are logged, so a value cut off by the buffer's end
            // shows a shorter B line than its P line announces.
            std::uint64_t have = std::min<std::uint64_t>(length, s.size() - p);
            if (have > 0)
                log += bytesLine(s.substr(p, have));
            if (have < length || s.size() - p - length < pad)
                return Outcome::truncated;
            p += length + pad;
            log += "E\n";
        }
    }
    // Bytes left over between the last value and end make the list damaged.
    return p < end ? Outcome::damaged : Outcome::done;
}

}  // namespace tnefModelDetail

// The events of stream s, read whole.
inline std::string tnefModel(const std::string& s) {
    using namespace tnefModelDetail;
    // Six bytes are needed: the signature word and two bytes after it, which are skipped unread.
    if (s.size() < 6 || u32(s, 0) != 0x223E9F78)
        return "F notTnef\n";
    std::string log;
    std::uint64_t p = 6;
    for (;;) {
        // Only input that ends exactly where an attribute ends is complete. One to eight spare
        // bytes cannot hold a level, an id and a length, so they count as truncated.
        if (p == s.size())
            return log + "F complete\n";
        if (s.size() - p < 9)
            return log + "F truncated\n";
        std::uint32_t id = u32(s, p + 1);
        std::uint64_t length = u32(s, p + 5);
        log += line("A %u %x %u\n", static_cast<unsigned char>(s[p]), id, static_cast<unsigned>(length));
        p += 9;
        std::uint64_t start = p;
        // end may lie past the buffer. The B line then carries only what is there, and the
        // checksum check below reports truncation.
        std::uint64_t end = p + length;
        bool damaged = false;
        // Only these two ids, judged by their low 16 bits, are parsed as property lists. Every
        // other attribute's data is logged as a single B line.
        if ((id & 0xFFFF) == 0x9003 || (id & 0xFFFF) == 0x9005) {
            Outcome o = properties(s, p, end, log);
            if (o == Outcome::truncated)
                return log + "F truncated\n";
            // A damaged list does not stop the stream: reading resumes at end + 2, wherever the
            // list stopped.
            damaged = o == Outcome::damaged;
        } else if (length > 0) {
            std::uint64_t have = std::min<std::uint64_t>(length, s.size() - p);
            if (have > 0)
                log += bytesLine(s.substr(p, have));
        }
        if (end + 2 > s.size())
            return log + "F truncated\n";
        // The checksum is the sum of the data bytes modulo 65536. A wrap of the unsigned sum keeps
        // its low 16 bits intact.
        unsigned sum = 0;
        for (std::uint64_t i = start; i < end; ++i)
            sum += static_cast<unsigned char>(s[i]);
        unsigned stored = static_cast<unsigned char>(s[end]) | static_cast<unsigned char>(s[end + 1]) << 8;
        log += line("Z %u %u\n", (sum & 0xFFFF) == stored, damaged, 0);
        p = end + 2;
    }
}

// The decoder's events over s fed in slices of slice bytes, in the model's form.
inline std::string tnefDecoded(const std::string& s, std::size_t slice) {
    // One decoder object serves every call, and startTnef is applied to it at the start of each
    // call.
    static TnefDecoder d;
    startTnef(d);
    std::string log;
    std::string bytes;
    auto flush = [&] {
        if (!bytes.empty())
            log += tnefModelDetail::bytesLine(bytes);
        bytes.clear();
    };
    std::size_t fed = 0;
    for (;;) {
        TnefEvent event = nextTnefEvent(d);
        // Byte events are gathered rather than logged at once, and needBytes keeps them too. This
        // way bytes split across slices join into the one B line the model writes. Any other event
        // flushes them first.
        if (event != TnefEvent::attributeBytes && event != TnefEvent::propertyBytes && event != TnefEvent::needBytes)
            flush();
        switch (event) {
        case TnefEvent::needBytes: {
            std::size_t n = std::min(slice, s.size() - fed);
            feedTnefBytes(d, reinterpret_cast<const unsigned char*>(s.data()) + fed, n);
            fed += n;
            // endTnefBytes follows the feed that hands over the last byte; for an empty s, that is
            // the first feed, of zero bytes.
            if (fed == s.size())
                endTnefBytes(d);
            break;
        }
        case TnefEvent::attributeStart:
            log += tnefModelDetail::line("A %u %x %u\n", d.level, d.attribute, d.length);
            break;
        case TnefEvent::attributeBytes:
        case TnefEvent::propertyBytes:
            bytes.append(reinterpret_cast<const char*>(d.bytes), d.size);
            break;
        case TnefEvent::propertyStart:
            log += tnefModelDetail::line("P %x %x %u\n", d.propertyType, d.propertyId, d.valueLength);
            break;
        case TnefEvent::propertyEnd:
            log += "E\n";
            break;
        case TnefEvent::attributeEnd:
            log += tnefModelDetail::line("Z %u %u\n", d.checksumMatches, d.propertiesDamaged, 0);
            break;
        case TnefEvent::finished:
            // The decoder's end state maps to the same three closing lines that tnefModel writes.
            return log + (d.end == TnefEnd::complete  ? "F complete\n"
                          : d.end == TnefEnd::notTnef ? "F notTnef\n"
                                                      : "F truncated\n");
        }
    }
}

}  // namespace vexfold::test
