// yencText - a yEnc file met in a body: written at once, or stored as a piece
#include "plaintext/yencText.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "base/report.h"
#include "base/text.h"
#include "files/partialStore.h"
#include "files/storeNames.h"
#include "plaintext/common.h"
#include "plaintext/splitFiles.h"
#include "plaintext/yencFile.h"

namespace vexfold {

namespace {

// Stores a piece of a multi-part file; total 0 when not known.
int storeYencPiece(BodyReader* reader, const YencFields& head, int part, int total, const std::string& text,
                   const std::string& description) {
    // Only the first piece carries the text before the file, and only when it has visible
    // characters; it is written to the store beside the pieces and reported if it cannot be
    // committed.
    if (part == 1 && hasVisibleText(description)) {
        StoreHold hold;
        StoreFile piece;
        if (openUuDescription({StoreKind::file, head.name, head.size}, hold, piece)) {
            std::fputs(description.c_str(), piece.file);
            if (!commitStoreFile(piece))
                reportFileError(piece.path.c_str());
        }
    }
    // A total of 0 means unknown. The piece whose end reaches the size is the last one, so its
    // number is the total: with size 1000, end 1000 and part 3, the count file gets 3.
    if (total == 0 && head.end >= head.size) {
        // The piece that reaches the end of the file is the last: its number is the total.
        StoreHold hold;
        if (!holdStoreDirectory({StoreKind::file, head.name, head.size}, hold)) {
            // The store directory could not be held, so the piece's data is read past and 1
            // reports the piece as unhandled.
            decodeYencData(reader, nullptr, 0);
            return 1;
        }
        if (!writeCountFile(hold.directory, part))
            reportFileError((hold.directory + countFileName).c_str());
        // The total goes as 0 here because the count file written above now holds it.
        return storeUuPart(reader, head.name.c_str(), part, 0, text.c_str(), PieceEnd::yencTrailer, head.size);
    }
    return storeUuPart(reader, head.name.c_str(), part, total, text.c_str(), PieceEnd::yencTrailer, head.size);
}

}  // namespace

int decodeYencText(BodyReader* reader, const char* beginLine, int subjectPart, int subjectTotal,
                   const std::string& description) {
    YencFields head;
    parseYencLine(beginLine, head);
    std::string text = beginLine;
    // Tells skipRestOfLine whether the begin line already ended in its newline.
    skipRestOfLine(reader, std::strchr(beginLine, '\n') != nullptr);
    // Gives the begin line a newline so the =ypart line appended later starts on its own line.
    if (text.back() != '\n')
        text += '\n';
    if (!head.hasName || head.size < 0)
        return skipYencFile(reader, head.hasName ? head.name.c_str() : "=ybegin", 0,
                            "no size= or name= on the =ybegin line: not decoded");
    std::string partText;
    readYencPartLine(reader, head, partText);

    // The numbering: part= and total=, or the Subject's total where total= is missing.
    std::int64_t part = head.part;
    std::int64_t total = head.total;
    // The Subject's total is used only when its part number equals part=, so "(2/5)" fills in 5
    // for part=2.
    if (part >= 0 && total < 0 && subjectTotal > 0 && subjectPart == part)
        total = subjectTotal;
    bool wholeFile = (head.begin < 0 || head.begin == 1) && (head.end < 0 || head.end >= head.size);
    // No part= at all, or a part 1 that covers the whole file, is decoded at once instead of
    // stored.
    if (part < 0 || (part == 1 && (total == 1 || (total < 0 && wholeFile))))
        return writeYencFile(reader, head, description);
    // Keeps both numbers within int for the casts below and rejects a part past its total.
    if (part < 1 || part > INT_MAX || total == 0 || total > INT_MAX || (total > 0 && part > total))
        return skipYencFile(reader, head.name.c_str(), 0, "unusable part= or total= on the =ybegin line: not decoded");
    if (head.begin < 1 || head.end < head.begin || head.end > head.size)
        return skipYencFile(reader, head.name.c_str(), static_cast<int>(part),
                            "=ypart range outside the file's size: not decoded");
    // The stored text is the begin line followed by the =ypart line.
    return storeYencPiece(reader, head, static_cast<int>(part), total < 0 ? 0 : static_cast<int>(total),
                          text + partText, description);
}

}  // namespace vexfold
