// mailboxModel - an mbox input split into messages with the whole input in hand
//
// The reference that mailboxTest and mailboxFuzz hold the streaming splitter to: the
// input with CR LF turned into LF (each byte remembering its raw offset), cut into
// lines, and each line judged with everything after it in sight. A mailbox begins
// with "From "; its first line is an envelope line. A message ends at an empty line
// followed by a line beginning "From ", unless the message's boundary is open and its
// closing line "--boundary--" comes first, within 1 MiB of the "From " line and before
// the next empty line and "From " line; the empty line and the envelope line belong
// to no message. The boundary is the first non-empty "boundary=" value of the
// Content-Type header (and its continuation lines), from the first 1 KiB of each
// header line, at most 70 bytes; it is open until its closing line begins a body
// line. A line of one or more '>' and then "From " loses one '>'.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vexfold::model {

struct MailboxMessage {
    std::string bytes;     // as read, after the CR LF turn
    std::uint64_t offset;  // of its first raw byte
    std::uint64_t length;  // of its raw bytes
};

namespace mailboxModelDetail {

inline constexpr std::size_t lookAheadLimit = 1024 * 1024;
inline constexpr std::size_t headerWindow = 1024;
inline constexpr std::size_t boundaryLimit = 70;

inline char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (lower(text[i]) != prefix[i])
            return false;
    }
    return true;
}

inline bool blank(char c) { return c == ' ' || c == '\t'; }

// The value of the first "boundary" parameter name in window that follows its start,
// ';' or a blank and is followed by '=' (blanks around it allowed); "" when none.
inline std::string boundaryIn(std::string_view window) {
    for (std::size_t at = 0; at + 8 < window.size(); ++at) {
        if ((at > 0 && window[at - 1] != ';' && !blank(window[at - 1])) ||
            !startsWithNoCase(window.substr(at), "boundary"))
            continue;
        std::size_t p = at + 8;
        while (p < window.size() && blank(window[p]))
            ++p;
        if (p == window.size() || window[p] != '=')
            continue;
        ++p;
        while (p < window.size() && blank(window[p]))
            ++p;
        std::string value;
        if (p < window.size() && window[p] == '"') {
            for (++p; p < window.size() && window[p] != '"'; ++p)
                value += window[p];
        } else {
            for (; p < window.size() && window[p] != '"' && window[p] != ';' && !blank(window[p]); ++p)
                value += window[p];
        }
        return value.substr(0, boundaryLimit);
    }
    return {};
}

inline bool closes(std::string_view line, const std::string& boundary) {
    return line.starts_with("--" + boundary + "--");
}

}  // namespace mailboxModelDetail

// The messages of input; none when it is no mailbox.
inline std::vector<MailboxMessage> mailboxModel(std::string_view input) {
    using namespace mailboxModelDetail;
    std::vector<MailboxMessage> messages;
    if (!input.starts_with("From "))
        return messages;
    std::string text;
    std::vector<std::uint64_t> raw;  // the raw offset of each byte of text, and of its end
    text.reserve(input.size());
    raw.reserve(input.size() + 1);
    for (std::size_t i = 0; i < input.size(); ++i) {
        raw.push_back(i);
        if (input[i] == '\r' && i + 1 < input.size() && input[i + 1] == '\n')
            ++i;
        text += input[i];
    }
    raw.push_back(input.size());
    // Lines as [start, end) without the newline; next is where the following one starts.
    struct Line {
        std::size_t start, end, next;
    };
    std::vector<Line> lines;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t newline = text.find('\n', at);
        std::size_t end = newline == std::string::npos ? text.size() : newline;
        std::size_t next = newline == std::string::npos ? text.size() : newline + 1;
        lines.push_back({at, end, next});
        at = next;
    }
    auto content = [&](std::size_t k) {
        return std::string_view(text).substr(lines[k].start, lines[k].end - lines[k].start);
    };
    auto isEmpty = [&](std::size_t k) { return lines[k].end == lines[k].start && lines[k].next > lines[k].end; };
    auto isEnvelope = [&](std::size_t k) { return k < lines.size() && content(k).starts_with("From "); };
    // With the boundary open and line k a "From " candidate: does the closing line come
    // first, within the look-ahead?
    auto closingFollows = [&](std::size_t k, const std::string& boundary) {
        std::size_t base = lines[k].start;
        bool whole = text.size() - base < lookAheadLimit;  // the input ends within the look-ahead
        for (std::size_t j = k; j < lines.size(); ++j) {
            bool newline = lines[j].next > lines[j].end;
            if (lines[j].start - base >= lookAheadLimit ||
                (!whole && (!newline || lines[j].end - base >= lookAheadLimit)))
                return false;
            if (j > k && closes(content(j), boundary))
                return true;
            if (j > k + 1 && isEmpty(j - 1) && content(j).starts_with("From "))
                return false;
        }
        return false;
    };
    std::size_t k = 1;
    for (;;) {
        MailboxMessage message;
        std::size_t first = k < lines.size() ? lines[k].start : text.size();
        enum class Region { header, contentType, body } region = Region::header;
        std::string boundary;
        bool ended = false;
        for (; k < lines.size(); ++k) {
            std::string_view line = content(k);
            if (region != Region::body) {
                if (isEmpty(k)) {
                    region = Region::body;
                } else if (blank(line[0]) ? region == Region::contentType : startsWithNoCase(line, "content-type:")) {
                    region = Region::contentType;
                    if (boundary.empty())
                        boundary = boundaryIn(line.substr(0, headerWindow));
                } else {
                    region = Region::header;
                }
            } else if (!boundary.empty() && closes(line, boundary)) {
                boundary.clear();
            }
            if (isEmpty(k) && isEnvelope(k + 1) && (boundary.empty() || !closingFollows(k + 1, boundary))) {
                message.offset = raw[first];
                message.length = raw[lines[k].start] - raw[first];
                k += 2;  // past the envelope line
                ended = true;
                break;
            }
            std::size_t quotes = 0;
            while (quotes < line.size() && line[quotes] == '>')
                ++quotes;
            std::string_view kept = std::string_view(text).substr(lines[k].start, lines[k].next - lines[k].start);
            if (quotes > 0 && line.substr(quotes).starts_with("From "))
                kept.remove_prefix(1);
            message.bytes += kept;
        }
        if (!ended) {
            message.offset = raw[first];
            message.length = input.size() - raw[first];
            messages.push_back(message);
            return messages;
        }
        messages.push_back(message);
    }
}

}  // namespace vexfold::model
