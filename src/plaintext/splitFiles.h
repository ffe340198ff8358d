// splitFiles - piece numbers from Subject lines, and the store of uuencoded pieces
//
// partFromSubject finds a file name, a piece number and a piece total in the first
// line of a Subject value ("file.zip (2/5)", "file.zip part 3 of 7", ...).
// storeUuPart stores the rest of a body as piece n of its file in the store,
// announces "Saving part N [of T ]NAME" when the name is known, learns the total
// from an "end" line when none was given, and runs joinStoredPieces once every piece
// is present, all of it holding the file's store directory. What a killed run left
// is decoded at the end of the run instead (the held-over collections of
// files/collection).
#pragma once

#include <cstdint>
#include <string>

namespace vexfold {

struct BodyReader;

struct SubjectMatch {
    bool found;    // a usable numbering was found
    bool hasName;  // name holds a candidate (also when found is false)
    std::string name;
    int part;   // -1 while none is set; 0 marks an introduction posting
    int total;  // 0 while none is set
};

// Where a stored piece ends: a uuencoded one with its body (or at an "end" line
// when the total is unknown), a yEnc one after its "=yend" line.
enum class PieceEnd { uuData, yencTrailer };

// subject is a header value (only its first line is read) or null.
SubjectMatch partFromSubject(const char* subject);
// Stores the rest of reader's body (after firstLine, when given) as piece part of
// name ("unknown" and no announcement when name is null), in the collection of the
// name and declaredSize (a yEnc file's size, -1 for none). Returns 1 when nothing was
// stored, 0 when stored and incomplete, else the result of joinStoredPieces.
int storeUuPart(BodyReader* reader, const char* name, int part, int total, const char* firstLine,
                PieceEnd pieceEnd = PieceEnd::uuData, std::int64_t declaredSize = -1);
// A uuencoded file that begins at beginLine and that no numbering claims: stored
// and decoded as storeUuPart(reader, null, 1, 0, beginLine) would, but decoded as
// its lines arrive when the store holds nothing of "unknown" (the lines are kept
// only until the "end" line shows that they are not needed). description, when it
// holds visible text, becomes the output file's description. endedOut is set when
// the body was read up to an "end" line, so the rest of it remains to be read.
int takeSingleUuFile(BodyReader* reader, const char* beginLine, const std::string& description, bool& endedOut);
// Decodes a split file whose pieces 1 to total are all stored in directory (held):
// its collections' finish.
int decodeStoredFile(const std::string& directory, int total, bool extractText);

}  // namespace vexfold
