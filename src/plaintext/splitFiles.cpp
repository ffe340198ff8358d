// splitFiles - piece numbers from Subject lines, and the store of uuencoded pieces
//
// partFromSubject reads the first line of a Subject value: the file name is the
// first word, or a later word with a dot in it; the piece number and total come
// from "n/m", "n of m", "n-of m", "nom", "part n" and "(m parts)". storeUuPart
// writes the rest of a body as piece n ("%s%d") of the name's store directory,
// keeps the total in the count file "CT" (the first one a piece announced, or the
// number of the piece whose "end" line ended the data), and runs joinStoredPieces
// once pieces 1..total are all there, as the collection protocol of the store
// (files/collection) decides.
//
// takeSingleUuFile gives a file without numbering the same results without the
// round trip through the store when the store holds nothing of "unknown": the
// output is opened unannounced at the "begin" line and decoded line by line while
// the lines also go to an uncommitted piece. At the "end" line the piece is thrown
// away and the file announced; a body that ends first commits the piece and removes
// the file unseen, just as a stored piece without "end" waits with no file out.
//
// Prints "Saving part N [of T ]NAME" through announce (name shown safely).
// QUIRKS: "part" is found inside longer words ("department"), and "(m parts)"
// takes the nearest digit before it anywhere in the Subject but its first
// character as the last digit of the total.
#include "plaintext/splitFiles.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>

#include "base/memory.h"
#include "base/report.h"
#include "base/settings.h"
#include "base/text.h"
#include "decode/uu.h"
#include "files/collection.h"
#include "files/listing.h"
#include "files/outputFile.h"
#include "files/pendingDescription.h"
#include "files/storeNames.h"
#include "plaintext/common.h"
#include "plaintext/joinPieces.h"
#include "plaintext/uuFile.h"
#include "reader/bodyReader.h"

namespace vexfold {

namespace {

constexpr std::size_t pieceStageSize = 64 * 1024;

// Characters of a file name in a Subject line: letters, digits and - + & _ .
constexpr bool isNameCharacter(char c) {
    return isScanLetter(c) || isScanDigit(c) || c == '-' || c == '+' || c == '&' || c == '_' || c == '.';
}

// Where a name may start: a letter, a digit or '_'.
constexpr bool isNameStart(char c) { return isScanLetter(c) || isScanDigit(c) || c == '_'; }

// True when the digit at p ends a piece number: "n/", "n /", "n of", "n-of", "nom".
bool piecePatternAfter(const char* p) {
    const char* c = p + 1;
    return c[0] == '/' || (c[0] == ' ' && c[1] == '/') || (c[0] == ' ' && c[1] == 'o' && c[2] == 'f') ||
           (c[0] == '-' && c[1] == 'o' && c[2] == 'f') || (c[0] == 'o' && isScanDigit(c[1]));
}

// The number whose digits run through p, read from its first digit.
int numberThrough(const char* text, const char* p) {
    while (p > text && isScanDigit(p[-1]))
        --p;
    return decimalValue(p);
}

// A later word with a dot (not one between digits) into nameOut; where numbers start, or null.
const char* findDottedWord(const char* p, std::string& nameOut) {
    for (;;) {
        while (isScanSpace(*p))
            ++p;
        const char* word = p;
        bool dotted = false;
        for (; isNameCharacter(*p); ++p) {
            if (*p == '.' && !(p > word && isScanDigit(p[-1]) && isScanDigit(p[1])))
                dotted = true;
        }
        if (dotted) {
            nameOut.assign(word, p);
            return *p != '\0' ? p + 1 : p;
        }
        while (*p != '\0' && !isScanLetter(*p) && !isScanDigit(*p))
            ++p;
        if (*p == '\0')
            return nullptr;
    }
}

// What "part" at p means for the number scan.
enum class PartWord { absent, scanOn, scanEnds };

// The last digit before a position of the Subject, found by one forward pass over
// all the "parts" words of a line, so that many of them cost no more than one.
struct LastDigit {
    const char* scanned;  // digits before this are known
    const char* digit;    // the last of them, or null
    const char* read;     // the digit whose number is in value, or null
    int value;
};

// The last digit in [text + 1, end): the search stops short of the first character.
const char* lastDigitBefore(const char* text, const char* end, LastDigit& memo) {
    if (memo.scanned == nullptr)
        memo.scanned = text + 1;
    for (; memo.scanned < end; ++memo.scanned) {
        if (isScanDigit(*memo.scanned))
            memo.digit = memo.scanned;
    }
    return memo.digit;
}

// "parts" takes the total from the nearest digit before it; "part" the next number as piece.
PartWord readPartWord(const char* text, const char*& p, SubjectMatch& match, LastDigit& memo) {
    if (!beginsWithNoCase(p, "part"))
        return PartWord::absent;
    if (p[4] == 's') {
        if (const char* d = lastDigitBefore(text, p, memo); d != nullptr) {
            if (memo.read != d) {
                memo.value = numberThrough(text, d);
                memo.read = d;
            }
            match.total = memo.value;
        }
        ++p;
        return PartWord::scanOn;
    }
    const char* digit = p;
    while (*digit != '\0' && !isScanDigit(*digit))
        ++digit;
    if (*digit == '\0')
        return PartWord::scanEnds;
    match.part = decimalValue(digit);
    p = digit;
    return PartWord::scanOn;
}

// The piece number and total in the text after the name.
void scanPieceNumbers(const char* text, const char* p, SubjectMatch& match) {
    LastDigit memo{nullptr, nullptr, nullptr, 0};
    while (*p != '\0') {
        if (*p == 'v' && isScanDigit(p[1])) {
            // A version "v12": the character after it is only tested for "part".
            ++p;
            while (isScanDigit(*p))
                ++p;
            if (*p == '\0')
                return;
        } else if (isScanDigit(*p) && piecePatternAfter(p)) {
            match.part = numberThrough(text, p);
            ++p;
            while (*p != '\0' && !isScanDigit(*p))
                ++p;
            if (*p != '\0')
                match.total = decimalValue(p);
            return;
        }
        PartWord word = readPartWord(text, p, match, memo);
        if (word == PartWord::scanEnds)
            return;
        if (word == PartWord::absent)
            ++p;
    }
}

// Copies the rest of the body to piece; with stopAtEnd, true after an "end\n" line.
// A yEnc piece stops after its "=yend" line, the rest of the body left unread.
bool copyBody(BodyReader* reader, std::FILE* piece, bool stopAtEnd, PieceEnd pieceEnd) {
    char stage[pieceStageSize];
    std::size_t staged = 0;
    bool ended = false;
    while (!ended && readBodyLine(stage + staged, textLineSize, reader) != nullptr) {
        std::size_t length = std::strlen(stage + staged);
        if (pieceEnd == PieceEnd::yencTrailer)
            ended = beginsWith(stage + staged, "=yend");
        else
            ended = stopAtEnd && length == 4 && std::memcmp(stage + staged, "end\n", 4) == 0;
        staged += length;
        if (staged > sizeof stage - textLineSize) {
            std::fwrite(stage, 1, staged, piece);
            staged = 0;
        }
    }
    std::fwrite(stage, 1, staged, piece);
    return ended;
}

// The name under which files that no numbering claims are stored.
constexpr char unknownFileName[] = "unknown";

// True when the store directory holds no file but its record (with --list: none
// is there and none would have been stored).
bool holdsNothing(const std::string& directory) {
    if (listOnly && holdsListedFile(directory))
        return false;
    DIR* listing = ::opendir(directory.c_str());
    if (listing == nullptr)
        return listOnly && errno == ENOENT;
    bool empty = true;
    while (const struct dirent* entry = ::readdir(listing)) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0 && std::strcmp(name, recordFileName) != 0) {
            empty = false;
            break;
        }
    }
    ::closedir(listing);
    return empty;
}

// Makes text, from its first line with anything visible in it, the pending
// description; true when written.
bool writeDescription(const std::string& text) {
    auto visible = std::find_if(text.begin(), text.end(), [](char c) { return !isScanSpace(c); });
    if (visible == text.end())
        return false;
    std::size_t lineStart = text.rfind('\n', static_cast<std::size_t>(visible - text.begin()));
    lineStart = lineStart == std::string::npos ? 0 : lineStart + 1;
    std::FILE* pending = startDescription();
    if (pending == nullptr)
        return false;
    std::fputs(text.c_str() + lineStart, pending);
    endDescription(pending);
    return true;
}

// Copies the rest of the body to piece up to an "end" line, as copyBody does, and
// feeds each line to the decoding stream; endedOut is set at that line, or where the
// zero-length line ended the data without one (a line after it is put back). Runs of full
// data lines are decoded and copied straight from the reader's bytes in hand; every
// other line goes one at a time.
void streamBody(BodyReader* reader, std::FILE* piece, UuStream* stream, bool& endedOut) {
    char line[textLineSize];
    endedOut = false;
    bool dataEnded = false;  // an "end" line other than "end\n" ends the data, not the piece
    while (!endedOut) {
        // The first line's newline being plain also shows that the part goes on.
        if (std::size_t full = uuFullLineLength(stream); full != 0 && plainNewlineAt(reader, full - 1)) {
            std::span<const unsigned char> buffered = bufferedBytes(reader);
            const auto* bytes = reinterpret_cast<const char*>(buffered.data());
            if (std::size_t taken = feedUuFullLines(stream, bytes, buffered.size()); taken != 0) {
                std::fwrite(bytes, 1, taken, piece);
                takePlainRun(reader, taken);
                continue;
            }
        }
        if (readBodyLine(line, textLineSize, reader) == nullptr) {
            endedOut = !dataEnded && finishUuStream(stream);
            break;
        }
        std::size_t length = std::strlen(line);
        endedOut = length == 4 && std::memcmp(line, "end\n", 4) == 0;
        if (!dataEnded) {
            dataEnded = feedUuStream(stream, line, length);
            if (dataEnded && !(beginsWith(line, "end") && isScanSpace(line[3]))) {
                // The zero-length line ended the data without "end": this line is text again.
                unreadText(line, reader);
                endedOut = true;
                break;
            }
        }
        std::fwrite(line, 1, length, piece);
    }
}

// Stores the rest of the body as piece part of name (null: "unknown", not
// announced) and finishes the collection once complete; endedOut is set when an
// "end" line stopped the copy.
int storePiece(BodyReader* reader, const char* name, int part, int total, const char* firstLine, PieceEnd pieceEnd,
               std::int64_t declaredSize, bool& endedOut) {
    Collection file;
    if (!openCollection({StoreKind::file, name != nullptr ? name : unknownFileName, declaredSize}, decodeStoredFile,
                        file))
        return 1;
    int known = total != 0 ? total : recordedTotal(file);
    checkCrashLeftovers(file, known);

    StoreFile piece;
    if (!createPiece(file, part, piece))
        return 1;
    if (firstLine != nullptr)
        std::fputs(firstLine, piece.file);
    bool ended = copyBody(reader, piece.file, total == 0, pieceEnd);
    endedOut = ended;
    if (!commitPiece(file, part, piece))
        return 1;
    if (name != nullptr)
        reportStoredPiece(part, total, name);
    if (ended && pieceEnd == PieceEnd::uuData) {
        // The piece that ends the data is the last one: its number is the total.
        total = part;
        recordTotal(file, total);
    } else if (total != 0 && recordedTotal(file) == 0) {
        // The total the numbering announced, for --pending.
        recordTotal(file, total);
    }
    if (total == 0)
        total = known;  // the count file cannot have changed: the directory is held
    return finishIfComplete(file, total, false);
}

}  // namespace

// A decode never leaves a joined file, so there is nothing to finish without the pieces.
int decodeStoredFile(const std::string& directory, int total, bool) {
    return total != 0 ? joinStoredPieces(directory.c_str(), total) : 0;
}

SubjectMatch partFromSubject(const char* subject) {
    SubjectMatch match{false, false, {}, -1, 0};
    if (subject == nullptr)
        return match;
    std::string firstLine(subject, std::strcspn(subject, "\n"));
    const char* text = firstLine.c_str();
    const char* p = text;
    while (*p == ' ' || *p == '\t' || *p == '-')
        ++p;
    if (beginsWithNoCase(p, "repost")) {
        p += 6;
        while (*p == ' ' || *p == '\t' || *p == ':' || *p == '-')
            ++p;
    }
    if (beginsWithNoCase(p, "re:"))
        return match;
    match.hasName = true;
    bool dotted = false;
    const char* nameEnd;
    for (;;) {
        while (*p != '\0' && !isNameStart(*p))
            ++p;
        for (nameEnd = p; isNameCharacter(*nameEnd); ++nameEnd) {
            if (*nameEnd == '.')
                dotted = true;
        }
        match.name.assign(p, nameEnd);
        if (*nameEnd == '\0')
            return match;
        if (!(*p == 'v' && isScanDigit(p[1]) && *nameEnd == ':'))
            break;
        p = nameEnd;  // a volume and issue prefix such as "v12i034:"
    }
    const char* numbers = nameEnd + 1;
    if (!dotted) {
        std::string better;
        const char* after = findDottedWord(numbers, better);
        if (after != nullptr) {
            match.name = better;
            numbers = after;
        }
    }
    scanPieceNumbers(text, numbers, match);
    match.found = match.total != 0 && match.part != -1 && match.part <= match.total;
    return match;
}

int storeUuPart(BodyReader* reader, const char* name, int part, int total, const char* firstLine, PieceEnd pieceEnd,
                std::int64_t declaredSize) {
    bool ended = false;
    return storePiece(reader, name, part, total, firstLine, pieceEnd, declaredSize, ended);
}

int takeSingleUuFile(BodyReader* reader, const char* beginLine, const std::string& description, bool& endedOut) {
    endedOut = false;
    std::string name = uuBeginName(beginLine);
    Collection file;
    std::FILE* out = nullptr;
    // With -f the file may replace another: only the stored way decides that late enough.
    if (!name.empty() && !overwriteFiles) {
        if (!openCollection({StoreKind::file, unknownFileName}, decodeStoredFile, file))
            return 1;
        if (holdsNothing(file.hold.directory))
            out = openUnannouncedOutputFile(name.c_str(), binaryOutputFlag);
    }
    if (out == nullptr) {
        releaseStoreDirectory(file.hold);
        bool described = writeDescription(description);
        int result = storePiece(reader, nullptr, 1, 0, beginLine, PieceEnd::uuData, -1, endedOut);
        if (described && !endedOut)
            dropDescription();  // no file came to take it
        return result;
    }
    StoreFile piece;
    if (!createPiece(file, 1, piece)) {
        dropOutputFile(out);
        return 1;
    }
    std::fputs(beginLine, piece.file);
    UuStream* stream = startUuStream(out);
    streamBody(reader, piece.file, stream, endedOut);
    endUuStream(stream);
    if (!endedOut) {
        // The data never reached its "end" line: the lines wait in the store, as
        // any piece does, and no file comes out.
        dropOutputFile(out);
        return commitPiece(file, 1, piece) ? 0 : 1;
    }
    discardStoreFile(piece);
    writeDescription(description);
    announceOutputFile(out, contentTypeFor(name.c_str()));
    closeOutputFile(out);
    return 0;
}
}  // namespace vexfold
