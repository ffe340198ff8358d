// storeNames - the names of the files in a store directory
//
// A collection of pieces lives in one store directory: its record, the pieces "1",
// "2", ... (decimal, no leading zeros), the count file, a uuencoded file's
// description piece, and two marks that tell a later run that a killed run was finishing the
// collection: the joined message of the fragments, and the mark of a decode under
// way. Every store file is written under the temporary prefix and its name, and
// renamed into place once complete.
#pragma once

namespace vexfold {

// The record: "vexfold store <version>\n", "<kind> <size or -> <key>\n", then
// "<piece> <run time> <message offset> <input>\n" for each piece stored, key and
// input with '%', control bytes and DEL escaped as %XX. Locked while the collection
// is held.
inline constexpr char recordFileName[] = "RECORD";
// The total number of pieces, "%d\n".
inline constexpr char countFileName[] = "CT";
// The fragments of a message joined in order; present from the join until the
// joined message has been unpacked.
inline constexpr char joinedFileName[] = "FULL";
// Present from the start of a uuencoded file's decode until its pieces are cleared,
// so also after a decode whose write failed; and after a join of fragments that failed.
inline constexpr char decodingMarkName[] = "DONE";
// The description of a uuencoded file, not one of its numbered pieces.
inline constexpr char descriptionPieceName[] = "0";
// What a store file is written under before it is renamed into place.
inline constexpr char temporaryPrefix[] = ".tmp-";

}  // namespace vexfold
