// collection - storing pieces in the store and finishing a collection once
//
// Message fragments and the pieces of split uuencoded files follow one protocol.
// A piece is stored while its store directory is held (openCollection), written
// under a temporary name and committed by a rename. The total on record is the
// count file, rewritten only when a piece brings a different one. Once pieces 1
// to total are all stored, the piece that completed them has the collection
// finished at once by its kind (join and unpack, or decode), which keeps a mark on
// disk while it works ("FULL", "DONE") and clears the pieces when it is done. A
// finish that fails (an output that cannot be written) keeps the pieces, or the
// joined message, and its mark, as a killed run would.
//
// Held over: only what a killed run left waits for the end of the run. When the
// first hold of a directory found a killed run's leftovers or a mark of a finish
// under way, and the collection was complete before the piece arrived or is marked,
// the same inputs given again are all taken in first, and finishHeldOverCollections
// finishes it once, in the order such collections were met. A collection that is
// complete for any other reason (a decode that failed, a total that came with a
// repeated piece) is finished as soon as a piece arrives.
#pragma once

#include <string>
#include <string_view>

#include "files/partialStore.h"

namespace vexfold {

// Finishes a collection with its directory held: pieces 1..total are all stored,
// or, with total 0, only the joined file a killed run made is left. The result is
// the result of storing the piece that completed it.
using FinishCollection = int (*)(const std::string& directory, int total, bool extractText);

// A collection held for the piece being stored.
struct Collection {
    StoreHold hold;
    StoreKey key;
    FinishCollection finish = nullptr;
};

// Holds the store directory of key for a piece; false after reporting a failure.
bool openCollection(const StoreKey& key, FinishCollection finish, Collection& collectionOut);
// The total in the count file; 0 when there is none.
int recordedTotal(const Collection& collection);
// Puts total in the count file unless it is there already; false after reporting.
bool recordTotal(const Collection& collection, int total);
// Called before a piece is stored, with the total known then: puts a collection
// that a killed run left on the held-over queue (see above).
void checkCrashLeftovers(const Collection& collection, int knownTotal);
// Starts piece number (0: the description) under its temporary name; false after
// reporting.
bool createPiece(const Collection& collection, int number, StoreFile& pieceOut);
// Commits piece number, written in full, and records where it came from (origin:
// as recordPieceOrigin); false after reporting (the piece is not stored).
bool commitPiece(const Collection& collection, int number, StoreFile& piece, std::string_view origin = {});
// Finishes the collection when pieces 1..total are all stored and it is not held
// over; 0 when it is not complete.
int finishIfComplete(const Collection& collection, int total, bool extractText);
// True when pieces 1..total of the collection are all stored (regular files).
bool piecesComplete(const Collection& collection, int total);
// Removes pieces 1..total of a finished collection, then its count file.
void removePieces(const std::string& directory, int total);
// Makes or removes the empty mark file name in directory.
void setMark(const std::string& directory, const char* name);
void removeMark(const std::string& directory, const char* name);
// Finishes the collections held over in this run, once all their pieces are back.
void finishHeldOverCollections(bool extractText);

}  // namespace vexfold
