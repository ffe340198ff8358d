// mailbox - an input in the mbox family, handed out one message at a time
//
// Converted bytes are staged in a block and handed out in runs of whole lines: a
// run is copied at once, and each line start is looked at with at most six bytes in
// hand. An empty line is held back until the next line shows
// whether it precedes an envelope line; a line that begins with '>' holds its first
// '>' back until the run of '>' ends and the next five bytes show whether "From "
// follows. Since the bytes held back are '\n' and '>' alone, what comes out is the
// same whichever of several equal bytes is the one dropped.
//
// Inside a multipart, a saved patch or mailbox may begin a line with "From " after
// an empty line. The first boundary parameter of the message's Content-Type header
// is kept (each header line is looked at in its first headerWindow bytes) until its
// closing delimiter line comes; while it is open, an envelope candidate is looked
// past: when the closing delimiter line follows before the next candidate, within
// lookAheadLimit bytes, the "From " line is body text. The stage grows to hold the
// look-ahead (once, to lookAheadLimit at most) and hands the bytes out afterwards,
// so a pipe is read ahead the same as a file.
#include "reader/mailbox.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/memory.h"
#include "base/report.h"
#include "base/text.h"
#include "reader/bodyReader.h"

namespace vexfold {

// Where the split stands in the current message.
enum class SplitState {
    lineStart,      // the next staged byte begins a line
    emptyLineHeld,  // an empty line is held back: an envelope line may follow
    quoteHeld,      // the line so far is '>' alone and its first '>' is held back
    inLine,         // within a line: its bytes go out up to and including the newline
    atEnvelope,     // the message ended at an envelope line; reads return nothing
    atInputEnd,     // the message ended with the input; reads return nothing
};

// Which lines of the current message are being read, for its multipart boundary.
enum class MessageRegion {
    header,       // a header line other than Content-Type
    contentType,  // the Content-Type header and its continuation lines
    body,         // after the empty line that ends the header block
};

struct MailboxSplit {
    char* stage;  // converted bytes not yet handed out
    std::size_t capacity;
    std::size_t start;  // first staged byte
    std::size_t end;    // one past the last staged byte
    bool inputEnded;    // nothing more comes from below the stage
    SplitState state;
    MessageRegion region;
    char boundary[maxBoundaryLength];  // the message's boundary while its closing line has not come
    std::size_t boundaryLength;        // 0 when none is open
    long messageIndex;
    std::uint64_t messageStart;  // raw offset of the current message's first byte
    std::uint64_t messageEnd;    // raw offset just past it, once it has ended
};

namespace {

constexpr char envelopeStart[] = "From ";
constexpr std::size_t envelopeStartLength = sizeof envelopeStart - 1;
// The bytes of a header line searched for the boundary parameter.
constexpr std::size_t headerWindow = 1024;
// Room for the look-ahead at a line start: a header line's window.
constexpr std::size_t minimumStage = headerWindow;
// How far past an envelope candidate the closing delimiter line is looked for.
constexpr std::size_t lookAheadLimit = 1024 * 1024;

// The converted position of the first staged byte.
std::uint64_t stagedPosition(const InputStream* in, const MailboxSplit* split) {
    return in->converted - (split->end - split->start);
}

// Makes at least need bytes staged, unless the input ends first.
void stageAtLeast(InputStream* in, MailboxSplit* split, std::size_t need) {
    if (split->end - split->start >= need || split->inputEnded)
        return;
    // No position before the byte in front of the stage is asked for again (the
    // end of a message lies at most there).
    if (std::uint64_t position = stagedPosition(in, split); position > 0)
        rawPositionOf(in, position - 1);
    std::memmove(split->stage, split->stage + split->start, split->end - split->start);
    split->end -= split->start;
    split->start = 0;
    std::size_t room = split->capacity - split->end;
    std::size_t got = readConvertedBytes(in, split->stage + split->end, room, false);
    split->end += got;
    // The layer below fills every block and comes back short only at the end.
    if (got < room)
        split->inputEnded = true;
}

// True when the staged bytes begin with "From ".
bool stagedEnvelopeStart(const MailboxSplit* split) {
    return split->end - split->start >= envelopeStartLength &&
           std::memcmp(split->stage + split->start, envelopeStart, envelopeStartLength) == 0;
}

// Discards the staged bytes up to and including the next newline.
void passOverLine(InputStream* in, MailboxSplit* split) {
    for (;;) {
        stageAtLeast(in, split, 1);
        if (split->start == split->end)
            return;
        const char* from = split->stage + split->start;
        const void* newline = std::memchr(from, '\n', split->end - split->start);
        if (newline != nullptr) {
            split->start += static_cast<std::size_t>(static_cast<const char*>(newline) - from) + 1;
            return;
        }
        split->start = split->end;
    }
}

// The message ends at the first staged byte, or at the byte before it when that was
// the empty line in front of an envelope line.
void endMessage(InputStream* in, MailboxSplit* split, bool atEnvelope) {
    split->state = atEnvelope ? SplitState::atEnvelope : SplitState::atInputEnd;
    split->messageEnd = rawPositionOf(in, stagedPosition(in, split) - (atEnvelope ? 1 : 0));
}

// The state at the first line of a message.
void beginMessage(InputStream* in, MailboxSplit* split) {
    split->messageStart = rawPositionOf(in, stagedPosition(in, split));
    split->state = SplitState::lineStart;
    split->region = MessageRegion::header;
    split->boundaryLength = 0;
    ++split->messageIndex;
}

// Keeps the value of the first "boundary=" parameter in text (length bytes) as the
// message's boundary, its first maxBoundaryLength bytes as the body reader does.
void takeBoundaryParameter(MailboxSplit* split, const char* text, std::size_t length) {
    constexpr char name[] = "boundary";
    constexpr std::size_t nameLength = sizeof name - 1;
    for (std::size_t at = 0; at + nameLength < length; ++at) {
        bool afterSeparator = at == 0 || text[at - 1] == ';' || text[at - 1] == ' ' || text[at - 1] == '\t';
        if (!afterSeparator || compareNoCaseN(text + at, name, nameLength) != 0)
            continue;
        std::size_t value = at + nameLength;
        while (value < length && (text[value] == ' ' || text[value] == '\t'))
            ++value;
        if (value == length || text[value] != '=')
            continue;
        ++value;
        while (value < length && (text[value] == ' ' || text[value] == '\t'))
            ++value;
        bool quoted = value < length && text[value] == '"';
        value += quoted ? 1 : 0;
        std::size_t valueEnd = value;
        while (valueEnd < length && text[valueEnd] != '"' && text[valueEnd] != '\n' &&
               (quoted || (text[valueEnd] != ';' && text[valueEnd] != ' ' && text[valueEnd] != '\t')))
            ++valueEnd;
        std::size_t kept = std::min(valueEnd - value, static_cast<std::size_t>(maxBoundaryLength));
        std::memcpy(split->boundary, text + value, kept);
        split->boundaryLength = kept;
        return;
    }
}

// Notes a header line that begins at the stage's start: the region it belongs to and
// any boundary parameter of the Content-Type header.
void noteHeaderLine(InputStream* in, MailboxSplit* split) {
    stageAtLeast(in, split, headerWindow);
    const char* line = split->stage + split->start;
    std::size_t length = std::min(split->end - split->start, headerWindow);
    if (const void* newline = std::memchr(line, '\n', length))
        length = static_cast<std::size_t>(static_cast<const char*>(newline) - line);
    constexpr char contentType[] = "content-type:";
    constexpr std::size_t contentTypeLength = sizeof contentType - 1;
    if (length > 0 && (line[0] == ' ' || line[0] == '\t')) {
        if (split->region != MessageRegion::contentType)
            return;
    } else if (length >= contentTypeLength && compareNoCaseN(line, contentType, contentTypeLength) == 0) {
        split->region = MessageRegion::contentType;
    } else {
        split->region = MessageRegion::header;
        return;
    }
    if (split->boundaryLength == 0)
        takeBoundaryParameter(split, line, length);
}

// True when line (length bytes) begins as the line that closes the open boundary:
// "--", the boundary and "--", whatever follows.
bool isClosingLine(const MailboxSplit* split, const char* line, std::size_t length) {
    return length >= split->boundaryLength + 4 && line[0] == '-' && line[1] == '-' &&
           std::memcmp(line + 2, split->boundary, split->boundaryLength) == 0 &&
           line[split->boundaryLength + 2] == '-' && line[split->boundaryLength + 3] == '-';
}

// True when the line at the stage's start closes the open boundary.
bool stagedClosingLine(InputStream* in, MailboxSplit* split) {
    stageAtLeast(in, split, split->boundaryLength + 4);
    return isClosingLine(split, split->stage + split->start, split->end - split->start);
}

// With an envelope candidate at the stage's start and a boundary open: true when the
// closing delimiter line comes before the next candidate (an empty line, then "From "),
// within lookAheadLimit bytes. The bytes looked at stay staged.
bool closingFollows(InputStream* in, MailboxSplit* split) {
    std::size_t line = 0;     // offset of the line looked at, from the stage's start
    std::size_t scanned = 0;  // offset up to which it holds no newline
    bool afterEmpty = false;
    for (;;) {
        const char* from = split->stage + split->start;
        std::size_t staged = split->end - split->start;
        const void* newline = std::memchr(from + scanned, '\n', staged - scanned);
        if (newline == nullptr && !split->inputEnded) {
            if (staged >= lookAheadLimit)
                return false;
            scanned = staged;
            if (staged == split->capacity) {
                // A full stage starts at its first byte: it grows behind them.
                split->capacity = std::min(split->capacity * 2, lookAheadLimit);
                split->stage = static_cast<char*>(reallocOrDie(split->stage, split->capacity));
            }
            stageAtLeast(in, split, staged + 1);
            continue;
        }
        std::size_t lineEnd =
            newline != nullptr ? static_cast<std::size_t>(static_cast<const char*>(newline) - from) : staged;
        if (line > 0) {
            if (isClosingLine(split, from + line, lineEnd - line))
                return true;
            if (afterEmpty && lineEnd - line >= envelopeStartLength &&
                std::memcmp(from + line, envelopeStart, envelopeStartLength) == 0)
                return false;
        }
        if (newline == nullptr)
            return false;  // the input ends in this line
        afterEmpty = lineEnd == line;
        line = lineEnd + 1;
        scanned = line;
        if (line >= lookAheadLimit)
            return false;
    }
}

}  // namespace

bool startMailbox(InputStream* in) {
    const char* first = nullptr;
    if (peekRawBytes(in, envelopeStartLength, &first) < envelopeStartLength ||
        std::memcmp(first, envelopeStart, envelopeStartLength) != 0)
        return false;
    auto* split = static_cast<MailboxSplit*>(allocOrDie(sizeof(MailboxSplit)));
    split->capacity = std::max(in->capacity, minimumStage);
    split->stage = static_cast<char*>(allocOrDie(split->capacity));
    split->start = 0;
    split->end = 0;
    split->inputEnded = false;
    split->messageIndex = 0;
    in->mailbox = split;
    passOverLine(in, split);
    beginMessage(in, split);
    return true;
}

std::size_t readMessageBytes(InputStream* in, char* dest, std::size_t count, bool stopAfterNewline) {
    MailboxSplit* split = in->mailbox;
    std::size_t done = 0;
    bool lineDone = false;  // a newline went out and stopAfterNewline asks to stop there
    while (done < count && !lineDone) {
        switch (split->state) {
        case SplitState::lineStart: {
            stageAtLeast(in, split, envelopeStartLength + 1);
            if (split->start == split->end) {
                endMessage(in, split, false);
                break;
            }
            char first = split->stage[split->start];
            if (split->region != MessageRegion::body) {
                if (first == '\n')
                    split->region = MessageRegion::body;
                else
                    noteHeaderLine(in, split);
            } else if (first == '-' && split->boundaryLength != 0 && stagedClosingLine(in, split)) {
                split->boundaryLength = 0;
            }
            if (first == '\n') {
                ++split->start;
                split->state = SplitState::emptyLineHeld;
            } else if (first == '>') {
                ++split->start;
                split->state = SplitState::quoteHeld;
            } else {
                split->state = SplitState::inLine;
            }
            break;
        }
        case SplitState::emptyLineHeld:
            stageAtLeast(in, split, envelopeStartLength + 1);
            if (stagedEnvelopeStart(split) && (split->boundaryLength == 0 || !closingFollows(in, split))) {
                // The empty line and the envelope line part two messages.
                endMessage(in, split, true);
                break;
            }
            dest[done++] = '\n';
            split->state = SplitState::lineStart;
            lineDone = stopAfterNewline;
            break;
        case SplitState::quoteHeld: {
            const char* from = split->stage + split->start;
            std::size_t staged = split->end - split->start;
            std::size_t quotes = 0;
            while (quotes < staged && quotes < count - done && from[quotes] == '>')
                ++quotes;
            if (quotes > 0) {
                std::memcpy(dest + done, from, quotes);
                done += quotes;
                split->start += quotes;
                break;
            }
            stageAtLeast(in, split, envelopeStartLength);
            if (split->start < split->end && split->stage[split->start] == '>')
                break;  // the run goes on in the bytes just staged
            if (!stagedEnvelopeStart(split))
                dest[done++] = '>';
            split->state = SplitState::inLine;
            break;
        }
        case SplitState::inLine: {
            stageAtLeast(in, split, 1);
            if (split->start == split->end) {
                endMessage(in, split, false);
                break;
            }
            // Whole lines go out in one copy while each next line begins with a byte
            // that needs no look: a body line, neither empty nor beginning with '>',
            // nor with '-' while a boundary is open.
            const char* from = split->stage + split->start;
            std::size_t limit = std::min(split->end - split->start, count - done);
            std::size_t span = 0;
            while (span < limit) {
                const void* newline = std::memchr(from + span, '\n', limit - span);
                if (newline == nullptr) {
                    span = limit;
                    break;
                }
                span = static_cast<std::size_t>(static_cast<const char*>(newline) - from) + 1;
                if (stopAfterNewline || span == limit || from[span] == '\n' || from[span] == '>' ||
                    split->region != MessageRegion::body || (from[span] == '-' && split->boundaryLength != 0)) {
                    split->state = SplitState::lineStart;
                    lineDone = stopAfterNewline;
                    break;
                }
            }
            std::memcpy(dest + done, from, span);
            done += span;
            split->start += span;
            break;
        }
        case SplitState::atEnvelope:
        case SplitState::atInputEnd:
            return done;
        default:
            panic("unknown mailbox split state");
        }
    }
    return done;
}

namespace {

// Reads and drops what the current message has left.
void passOverRest(InputStream* in, MailboxSplit* split) {
    char rest[4096];
    while (split->state != SplitState::atEnvelope && split->state != SplitState::atInputEnd)
        readMessageBytes(in, rest, sizeof rest, false);
}

}  // namespace

bool nextMailboxMessage(InputStream* in) {
    MailboxSplit* split = in->mailbox;
    if (split == nullptr)
        return false;
    passOverRest(in, split);
    if (split->state == SplitState::atInputEnd)
        return false;
    passOverLine(in, split);
    beginMessage(in, split);
    return true;
}

std::uint64_t messageOffset(const InputStream* in) {
    return in->mailbox != nullptr ? in->mailbox->messageStart : in->rawSkipped;
}

std::uint64_t messageLength(InputStream* in) {
    MailboxSplit* split = in->mailbox;
    if (split == nullptr)
        return in->rawRead - in->rawSkipped;
    passOverRest(in, split);
    return split->messageEnd - split->messageStart;
}

long mailboxMessageIndex(const InputStream* in) { return in->mailbox != nullptr ? in->mailbox->messageIndex : 0; }

void endMailbox(InputStream* in) {
    if (in->mailbox == nullptr)
        return;
    std::free(in->mailbox->stage);
    std::free(in->mailbox);
    in->mailbox = nullptr;
}

}  // namespace vexfold
