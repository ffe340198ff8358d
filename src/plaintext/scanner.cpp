// scanner - plain-text bodies searched for uuencoded data, piece announcements,
// yEnc files, BinHex text and MIME parts that were never declared
//
// scanForEncodedText takes the file name and piece numbering from the Subject,
// then sorts each body line with classifyLine, whose tests run in the fixed order
// of LineKind and the first that applies decides, and acts on it in one switch: a
// "begin nnn " line, an announcement ("section", "POST V", "File: ", "[Section: ",
// "["), the data start of a numbered piece, or undeclared MIME text hands the rest
// of the body to storeUuPart or processMessage, and the BinHex marker to
// decodeBinHexBody (or, in a numbered piece, to storeUuPart); a "=ybegin " line goes
// to decodeYencText with the text before it, and the scan goes on after the yEnc
// file (a body may hold several); so it does after the "end" line of a "begin nnn "
// file without numbering (takeSingleUuFile); x-file-name / x-part /
// x-part-total / x-file-desc lines set the numbering. In a first piece the first
// text line and those after it, up to a line endsDescription accepts, become the
// description piece "0" of the file in the store.
//
// QUIRKS: a line that begins with "[" never reaches the description, even when the
// bracket form drops it (but a full BinHex line, which may begin with "[", is no
// announcement).
#include "plaintext/scanner.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/report.h"
#include "base/text.h"
#include "decode/uu.h"
#include "decode/yenc.h"
#include "files/outputFile.h"
#include "files/partialStore.h"
#include "files/storeNames.h"
#include "mime/dispatch.h"
#include "plaintext/binHexFile.h"
#include "plaintext/common.h"
#include "plaintext/splitFiles.h"
#include "plaintext/yencText.h"
#include "reader/bodyReader.h"

namespace vexfold {

namespace {

constexpr std::size_t maxHeaderFileName = 79;  // a name from "x-file-name: "
constexpr std::size_t maxBareBoundary = 70;
constexpr std::size_t maxBlockLookAhead = 64 * 1024;  // a header block read ahead after a bare boundary

// The working state of one scan; nothing outlives the call.
struct ScanState {
    bool hasFileName = false;
    std::string fileName;
    int partNumber = -1;        // -1: no numbering; 0: an introduction; 1 and up: the piece
    int partTotal = 0;          // 0 when not given
    StoreHold descriptionHold;  // the file's store directory while its description is written
    StoreFile description;
    bool expectDescription = false;
    std::string textBefore;  // text lines since the body began or the last file
    bool afterFile = false;  // a file has ended in this body
};

// The text kept in front of a yEnc file for its description.
constexpr std::size_t maxTextBefore = 64 * 1024;

// A piece that an announcement line names.
struct AnnouncedPiece {
    std::string name;
    int part = 0;
    int total = 0;
};

// What an announcement line turned out to be.
enum class Announcement { piece, dropped, none };

// Characters a bare boundary may hold: letters, digits, space and '()+,-./:=?_#.
constexpr bool isBoundaryCharacter(char c) {
    return isScanLetter(c) || isScanDigit(c) || (c != '\0' && std::strchr(" '()+,-./:=?_#", c) != nullptr);
}

// The number made of the digits at p (0 when there are none); p moves past them.
int takeNumber(const char*& p) {
    int value = isScanDigit(*p) ? decimalValue(p) : 0;
    while (isScanDigit(*p))
        ++p;
    return value;
}

// The text from p up to the next space into nameOut, p on that space; false without one.
bool takeWord(const char*& p, std::string& nameOut) {
    const char* space = std::strchr(p, ' ');
    if (space == nullptr)
        return false;
    nameOut.assign(p, space);
    p = space;
    return true;
}

// Moves p past keyword when the text there begins with it.
template <std::size_t N>
bool skipKeyword(const char*& p, const char (&keyword)[N]) {
    if (!beginsWith(p, keyword))
        return false;
    p += N - 1;
    return true;
}

// Ends the piece when its number and total are usable.
Announcement checkedPiece(const AnnouncedPiece& piece) {
    return piece.part > piece.total ? Announcement::dropped : Announcement::piece;
}

// "section N of ... of file NAME " or "section N/M file NAME ".
Announcement readSectionForm(const char* line, AnnouncedPiece& piece) {
    const char* p = line + 8;
    piece.part = takeNumber(p);
    if (piece.part == 0)
        return Announcement::dropped;
    if (skipKeyword(p, " of ")) {
        if (*p == '\0')
            return Announcement::dropped;
        const char* ofFile = std::strstr(p, " of file ");
        if (ofFile == nullptr)
            return Announcement::dropped;
        p = ofFile + 9;
        piece.total = 0;
        return takeWord(p, piece.name) ? Announcement::piece : Announcement::dropped;
    }
    if (*p != '/' || !isScanDigit(p[1]))
        return Announcement::none;
    ++p;
    piece.total = takeNumber(p);
    while (isScanSpace(*p))
        ++p;
    if (piece.part > piece.total || !skipKeyword(p, "file "))
        return Announcement::dropped;
    return takeWord(p, piece.name) ? Announcement::piece : Announcement::dropped;
}

// "POST Vversion NAME (Part N/M)".
Announcement readPostForm(const char* line, AnnouncedPiece& piece) {
    const char* p = std::strchr(line + 6, ' ');
    if (p == nullptr)
        return Announcement::dropped;
    ++p;
    if (!takeWord(p, piece.name) || !skipKeyword(p, " (Part "))
        return Announcement::dropped;
    piece.part = takeNumber(p);
    if (piece.part == 0 || !skipKeyword(p, "/"))
        return Announcement::dropped;
    piece.total = takeNumber(p);
    if (*p != ')')
        return Announcement::dropped;
    return checkedPiece(piece);
}

// "File: NAME -- part N of M -- ".
Announcement readFileForm(const char* line, AnnouncedPiece& piece) {
    const char* p = line + 6;
    if (!takeWord(p, piece.name) || !skipKeyword(p, " -- part "))
        return Announcement::dropped;
    piece.part = takeNumber(p);
    if (piece.part == 0 || !skipKeyword(p, " of "))
        return Announcement::dropped;
    piece.total = takeNumber(p);
    if (!skipKeyword(p, " -- "))
        return Announcement::dropped;
    return checkedPiece(piece);
}

// "[Section: N/M File: NAME " (any one character between N and M).
Announcement readBracketedSectionForm(const char* line, AnnouncedPiece& piece) {
    const char* p = line + 10;
    piece.part = takeNumber(p);
    if (piece.part == 0 || *p == '\0')
        return Announcement::dropped;
    ++p;
    piece.total = takeNumber(p);
    while (isScanSpace(*p))
        ++p;
    if (piece.part > piece.total || !skipKeyword(p, "File: "))
        return Announcement::dropped;
    return takeWord(p, piece.name) ? Announcement::piece : Announcement::dropped;
}

// "[NAME ...- part N of M]".
Announcement readBracketForm(const char* line, AnnouncedPiece& piece) {
    const char* p = line + 1;
    if (!takeWord(p, piece.name))
        return Announcement::dropped;
    p = std::strstr(p + 1, "- part ");
    if (p == nullptr)
        return Announcement::dropped;
    p += 7;
    piece.part = takeNumber(p);
    if (piece.part == 0 || !skipKeyword(p, " of "))
        return Announcement::dropped;
    piece.total = takeNumber(p);
    if (*p != ']')
        return Announcement::dropped;
    return checkedPiece(piece);
}

// The announcement form that line begins with, if any.
Announcement readAnnouncement(const char* line, AnnouncedPiece& piece) {
    if (beginsWith(line, "section ") && isScanDigit(line[8]))
        return readSectionForm(line, piece);
    if (beginsWith(line, "POST V"))
        return readPostForm(line, piece);
    if (beginsWith(line, "File: "))
        return readFileForm(line, piece);
    if (beginsWith(line, "[Section: "))
        return readBracketedSectionForm(line, piece);
    // A full BinHex line may begin with "[", but holds no space and no "]": it is data.
    if (beginsWith(line, "[") && !isFullBinHexLine(line))
        return readBracketForm(line, piece);
    return Announcement::none;
}

// "begin nnn " with three digits: the start of uuencoded data.
bool isBeginLine(const char* line) {
    return beginsWith(line, "begin ") && isScanDigit(line[6]) && isScanDigit(line[7]) && isScanDigit(line[8]) &&
           line[9] == ' ';
}

// The first line of data in a piece whose name and numbering are known.
bool startsNumberedData(const ScanState& state, const char* line) {
    if (!state.hasFileName || state.partNumber <= 0 || state.partTotal <= 0 || state.partNumber > state.partTotal)
        return false;
    return beginsWith(line, "BEGIN") || beginsWith(line, "--- BEGIN --") ||
           (line[0] == 'M' && std::strlen(line) == 62) || isFullXxLine(line) || isFullBinHexLine(line);
}

// Visible characters other than ':' from p, then ':'.
bool colonAfterVisible(const char* p) {
    while (isScanVisible(*p) && *p != ':')
        ++p;
    return *p == ':';
}

// One or more visible characters other than ':', directly followed by ':'.
bool looksLikeHeaderLine(const char* line) { return line[0] != ':' && colonAfterVisible(line); }

// The boundary of a line "--boundary\n" (trailing spaces dropped), or empty.
std::string bareBoundary(const char* line) {
    const char* start = line + 2;
    const char* end = start;
    while (isBoundaryCharacter(*end))
        ++end;
    if (*end != '\n')
        return {};
    while (end > start && end[-1] == ' ')
        --end;
    return std::string(start, end);
}

// Puts the description piece being written, if any, in place.
void closeDescription(ScanState& state) {
    if (state.description.file != nullptr && !commitStoreFile(state.description))
        reportFileError(state.description.path.c_str());
    releaseStoreDirectory(state.descriptionHold);
}

// Forgets the description piece being written, if any: a yEnc file keeps its own.
void dropDescription(ScanState& state) {
    if (state.description.file != nullptr)
        discardStoreFile(state.description);
    releaseStoreDirectory(state.descriptionHold);
}

// Gives the rest of the body to storeUuPart as piece part of name (null: unknown).
int handOver(ScanState& state, BodyReader* reader, const char* name, int part, int total, const char* firstLine) {
    closeDescription(state);
    return storeUuPart(reader, name, part, total, firstLine);
}

// Reads the body again as MIME from the text put back in front of it.
int handToMime(ScanState& state, BodyReader* reader, bool extractText) {
    closeDescription(state);
    return processMessage(reader, "text/plain", false, extractText, PartKind::inText);
}

// A header line only MIME writes: "Content-...:" or "MIME-Version:".
bool isMimeHeaderLine(const char* line) {
    return (beginsWithNoCase(line, "content-") && colonAfterVisible(line + 8)) ||
           (beginsWithNoCase(line, "mime-version") && colonAfterVisible(line + 12));
}

// Reads ahead the header block after a "--" line (its header lines and their
// continuations, up to any other line, the end of the body or maxBlockLookAhead
// bytes) and puts it back; true when the block holds a MIME header. A separator such
// as "----- Original Message -----" before "From:" and "Subject:" lines has none.
bool mimeHeaderBlockFollows(BodyReader* reader) {
    std::string block;
    char line[textLineSize];
    bool mime = false;
    bool midLine = false;  // the last piece was a long line's first part
    while (!mime && block.size() < maxBlockLookAhead && readBodyLine(line, textLineSize, reader) != nullptr) {
        bool continued = midLine || (!block.empty() && (line[0] == ' ' || line[0] == '\t'));
        block += line;
        midLine = block.back() != '\n';
        if (!continued && !looksLikeHeaderLine(line))
            break;
        mime = !continued && isMimeHeaderLine(line);
    }
    unreadText(block.c_str(), reader);
    return mime;
}

// A "--" line and a header block with a MIME header after it make the body a
// multipart; true when handed over.
bool handBareBoundary(ScanState& state, BodyReader* reader, const char* line, bool extractText, int& resultOut) {
    std::string boundary = bareBoundary(line);
    if (boundary.empty() || boundary.size() > maxBareBoundary)
        return false;
    if (!mimeHeaderBlockFollows(reader))
        return false;
    char lookAhead[textLineSize];
    unreadText(line, reader);
    std::snprintf(lookAhead, sizeof lookAhead, "Content-type: multipart/mixed; boundary=\"%s\"\n\n", boundary.c_str());
    unreadText(lookAhead, reader);
    resultOut = handToMime(state, reader, extractText);
    return true;
}

// Keeps a text line for the description of the next file, up to maxTextBefore.
void keepTextBefore(ScanState& state, const char* line) {
    if (state.textBefore.size() + std::strlen(line) <= maxTextBefore)
        state.textBefore += line;
}

// The first text of a first piece, up to a line that ends it, goes to the description.
void handleDescriptionLine(ScanState& state, const char* line) {
    if (state.expectDescription) {
        const char* text = line;
        while (isScanSpace(*text))
            ++text;
        if (*text == '\0')
            return;
        if (beginsWithNoCase(text, "x-") && colonAfterVisible(text + 2))
            return;  // a header line of the posting
        if (!endsDescription(line) &&
            openUuDescription({StoreKind::file, state.fileName}, state.descriptionHold, state.description))
            std::fputs(line, state.description.file);
        state.expectDescription = false;
    } else if (state.description.file != nullptr) {
        if (endsDescription(line))
            closeDescription(state);
        else
            std::fputs(line, state.description.file);
    }
}

// "x-file-desc: TEXT" stores TEXT as the description piece.
void storeHeaderDescription(const ScanState& state, const char* line) {
    StoreHold hold;
    StoreFile description;
    if (openUuDescription({StoreKind::file, state.fileName}, hold, description)) {
        std::fputs(line + 13, description.file);
        if (!commitStoreFile(description))
            reportFileError(description.path.c_str());
    }
}

// What a body line is to the scan. The tests run in this order and the first that
// applies decides; a line that passes none is text.
enum class LineKind {
    uuBegin,                // "begin nnn "
    yencBegin,              // "=ybegin "
    announcedPiece,         // an announcement form naming a usable piece
    droppedAnnouncement,    // an announcement form that names no usable piece
    numberedData,           // the first data line of a piece numbered by the Subject
    fileNameHeader,         // "x-file-name: "
    partHeader,             // "x-part: "
    partTotalHeader,        // "x-part-total: "
    fileDescriptionHeader,  // "x-file-desc: " in a first piece with a name, before any description
    binHexStart,            // the BinHex marker line
    contentHeader,          // an undeclared "Content-...:" header line
    bareBoundary,           // "--" and boundary characters: a multipart if MIME headers follow
    text,
};

// The kind of line; piece is filled for announcedPiece.
LineKind classifyLine(const ScanState& state, const char* line, AnnouncedPiece& piece) {
    if (isBeginLine(line))
        return LineKind::uuBegin;
    if (isYencBegin(line))
        return LineKind::yencBegin;
    switch (readAnnouncement(line, piece)) {
    case Announcement::piece:
        return LineKind::announcedPiece;
    case Announcement::dropped:
        return LineKind::droppedAnnouncement;
    case Announcement::none:
        break;
    }
    if (startsNumberedData(state, line))
        return LineKind::numberedData;
    if (beginsWithNoCase(line, "x-file-name: "))
        return LineKind::fileNameHeader;
    if (beginsWithNoCase(line, "x-part: "))
        return LineKind::partHeader;
    if (beginsWithNoCase(line, "x-part-total: "))
        return LineKind::partTotalHeader;
    if (state.partNumber == 1 && state.hasFileName && state.description.file == nullptr &&
        beginsWithNoCase(line, "x-file-desc: "))
        return LineKind::fileDescriptionHeader;
    if (isBinHexMarker(line))
        return LineKind::binHexStart;
    if (beginsWithNoCase(line, "content-") && colonAfterVisible(line + 8))
        return LineKind::contentHeader;
    if (beginsWith(line, "--"))
        return LineKind::bareBoundary;
    return LineKind::text;
}

// "x-file-name: NAME": the name up to the first space, at most maxHeaderFileName characters.
void takeHeaderFileName(ScanState& state, const char* value) {
    std::size_t length = 0;
    while (length < maxHeaderFileName && value[length] != '\0' && !isScanSpace(value[length]))
        ++length;
    state.fileName.assign(value, length);
    state.hasFileName = true;
}

}  // namespace

bool endsDescription(const char* line) {
    return beginsWith(line, "---") || beginsWith(line, "#!") || beginsWithNoCase(line, "part=") ||
           beginsWithNoCase(line, "begin");
}

int scanForEncodedText(BodyReader* reader, const char* subject, bool extractText) {
    ScanState state;
    SubjectMatch match = partFromSubject(subject);
    state.hasFileName = match.hasName;
    state.fileName = match.name;
    if (match.found) {
        state.partNumber = match.part;
        state.partTotal = match.total;
    }
    if (state.partNumber == 0)
        return storeUuPart(reader, state.fileName.c_str(), 0, state.partTotal, nullptr);
    state.expectDescription = state.partNumber == 1;

    int yencResult = 0;
    char line[textLineSize];
    while (readBodyLine(line, textLineSize, reader) != nullptr) {
        AnnouncedPiece piece;
        int result = 0;
        switch (classifyLine(state, line, piece)) {
        case LineKind::uuBegin:
            if (state.partNumber == -1) {
                // A file no numbering claims: after its "end" line the scan goes on,
                // and the text up to the next file describes that one.
                bool ended = false;
                closeDescription(state);
                result = takeSingleUuFile(reader, line, state.afterFile ? state.textBefore : std::string(), ended);
                if (!ended)
                    return result;
                state.textBefore.clear();
                state.afterFile = true;
                yencResult = std::max(yencResult, result);
                break;
            }
            return handOver(state, reader, state.hasFileName ? state.fileName.c_str() : nullptr, state.partNumber,
                            state.partTotal, line);
        case LineKind::yencBegin:
            // The text before the file is its description; the scan goes on after it.
            dropDescription(state);
            result = decodeYencText(reader, line, state.partNumber, state.partTotal, state.textBefore);
            state.textBefore.clear();
            state.afterFile = true;
            yencResult = std::max(yencResult, result);
            break;
        case LineKind::announcedPiece:
            return handOver(state, reader, piece.name.c_str(), piece.part, piece.total, nullptr);
        case LineKind::droppedAnnouncement:
            break;
        case LineKind::numberedData:
            return handOver(state, reader, state.fileName.c_str(), state.partNumber, state.partTotal, line);
        case LineKind::fileNameHeader:
            takeHeaderFileName(state, line + 13);
            break;
        case LineKind::partHeader:
            if (int part = decimalValue(line + 8); part > 0)
                state.partNumber = part;
            break;
        case LineKind::partTotalHeader:
            if (int total = decimalValue(line + 14); total > 0)
                state.partTotal = total;
            break;
        case LineKind::fileDescriptionHeader:
            storeHeaderDescription(state, line);
            break;
        case LineKind::binHexStart:
            // A numbered piece waits in the store, to be joined with the others.
            if (state.hasFileName && state.partNumber > 0 && state.partTotal >= state.partNumber)
                return handOver(state, reader, state.fileName.c_str(), state.partNumber, state.partTotal, line);
            closeDescription(state);
            return decodeBinHexBody(reader);
        case LineKind::contentHeader:
            unreadText(line, reader);
            return handToMime(state, reader, extractText);
        case LineKind::bareBoundary:
            if (handBareBoundary(state, reader, line, extractText, result))
                return result;
            keepTextBefore(state, line);
            handleDescriptionLine(state, line);
            break;
        case LineKind::text:
            keepTextBefore(state, line);
            handleDescriptionLine(state, line);
            break;
        }
    }
    closeDescription(state);
    return yencResult;
}

}  // namespace vexfold
