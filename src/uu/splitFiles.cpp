// splitFiles - piece numbers from Subject lines, and the store of uuencoded pieces
//
// partFromSubject reads the first line of a Subject value: the file name is the
// first word, or a later word with a dot in it; the piece number and total come
// from "n/m", "n of m", "n-of m", "nom", "part n" and "(m parts)". storeUuPart
// writes the rest of a body as piece n ("%s%d") of the name's store directory,
// learns the total from the "end" line when none was given (count file "CT"), and
// runs decodeUuParts once pieces 1..total are all there, as the collection protocol
// of the store (files/collection) decides.
//
// Prints "Saving part N [of T ]NAME" through announce (name shown safely).
// QUIRKS: "part" is found inside longer words ("department"), and "(m parts)"
// takes the nearest digit before it anywhere in the Subject but its first
// character as the last digit of the total.
#include "uu/splitFiles.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "base/memory.h"
#include "base/report.h"
#include "files/outputFile.h"
#include "files/collection.h"
#include "reader/bodyReader.h"
#include "uu/scanner.h"
#include "uu/uuDecode.h"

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
    while (!ended && readBodyLine(stage + staged, uuLineSize, reader) != nullptr) {
        std::size_t length = std::strlen(stage + staged);
        if (pieceEnd == PieceEnd::yencTrailer)
            ended = beginsWith(stage + staged, "=yend");
        else
            ended = stopAtEnd && length == 4 && std::memcmp(stage + staged, "end\n", 4) == 0;
        staged += length;
        if (staged > sizeof stage - uuLineSize) {
            std::fwrite(stage, 1, staged, piece);
            staged = 0;
        }
    }
    std::fwrite(stage, 1, staged, piece);
    return ended;
}

// Decodes a split file whose pieces are all stored; a decode never leaves a joined
// file, so there is nothing to finish without the pieces.
int decodeStoredFile(const std::string& directory, int total, bool) {
    return total != 0 ? decodeUuParts(directory.c_str(), total) : 0;
}

}  // namespace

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

int storeUuPart(BodyReader* reader, const char* name, int part, int total, const char* firstLine,
                PieceEnd pieceEnd) {
    if (name != nullptr)
        reportStoredPiece(part, total, name);
    Collection file;
    if (!openCollection(name != nullptr ? name : "unknown", decodeStoredFile, file))
        return 1;
    int known = total != 0 ? total : recordedTotal(file);
    checkCrashLeftovers(file, known);

    StoreFile piece;
    if (!createPiece(file, part, piece))
        return 1;
    if (firstLine != nullptr)
        std::fputs(firstLine, piece.file);
    bool ended = copyBody(reader, piece.file, total == 0, pieceEnd);
    if (!commitPiece(piece))
        return 1;
    if (ended && pieceEnd == PieceEnd::uuData) {
        // The piece that ends the data is the last one: its number is the total.
        total = part;
        recordTotal(file, total);
    }
    if (total == 0)
        total = known;  // the count file cannot have changed: the directory is held
    return finishIfComplete(file, total, false);
}

}  // namespace vexfold
