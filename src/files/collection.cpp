// collection - storing pieces in the store and finishing a collection once
//
// The completeness test costs one look per piece over a collection's life, in any
// order of arrival: the run's record of the directory keeps how many pieces from 1
// on were found stored, and each test goes on from there; only the test that finds
// the collection complete looks at every piece again before it is finished.
//
// The held-over queue lists the collections a killed run left, by directory, with
// the key that holds it again and the kind that finishes it. An entry stays pending
// until the end-of-run pass takes it up; while pending, no piece finishes it, and
// a piece that brings a total updates the entry's.
//
// A --list run finishes nothing: a collection its pieces would complete is
// reported once as such.
#include "files/collection.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "base/report.h"
#include "base/settings.h"
#include "files/listing.h"
#include "files/outputFile.h"
#include "files/storeNames.h"

namespace vexfold {

namespace {

// A collection that waits for the end of the run.
struct HeldOverCollection {
    std::string directory;
    StoreKey key;
    FinishCollection finish;
    int total;  // as known when it was last met; 0 when unknown
    bool pending;
};
std::vector<HeldOverCollection> heldOver;

// The pending entry of directory, or null.
HeldOverCollection* pendingEntry(const std::string& directory) {
    for (HeldOverCollection& entry : heldOver) {
        if (entry.pending && entry.directory == directory)
            return &entry;
    }
    return nullptr;
}

// True when name is a regular file in directory (a link is not followed), or one
// that a --list run would have stored.
bool holdsRegularFile(const std::string& directory, const char* name) {
    struct stat info;
    if (listOnly && isListedFile(directory + name))
        return true;
    return ::lstat((directory + name).c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// True when a finish was under way: the joined file or the decoding mark is there.
bool isMarked(const std::string& directory) {
    return holdsRegularFile(directory, joinedFileName) || holdsRegularFile(directory, decodingMarkName);
}

}  // namespace

bool openCollection(const StoreKey& key, FinishCollection finish, Collection& collectionOut) {
    collectionOut.key = key;
    collectionOut.finish = finish;
    return holdStoreDirectory(key, collectionOut.hold);
}

int recordedTotal(const Collection& collection) {
    return readCountFile((collection.hold.directory + countFileName).c_str());
}

bool recordTotal(const Collection& collection, int total) {
    if (recordedTotal(collection) == total)
        return true;
    if (writeCountFile(collection.hold.directory, total))
        return true;
    reportFileError((collection.hold.directory + countFileName).c_str());
    return false;
}

void checkCrashLeftovers(const Collection& collection, int knownTotal) {
    const std::string& directory = collection.hold.directory;
    if (HeldOverCollection* entry = pendingEntry(directory); entry != nullptr) {
        if (knownTotal != 0)
            entry->total = knownTotal;
        return;
    }
    if (takeCrashEvidence(collection.hold) &&
        (isMarked(directory) || (knownTotal != 0 && piecesComplete(collection, knownTotal))))
        heldOver.push_back({directory, collection.key, collection.finish, knownTotal, true});
}

bool createPiece(const Collection& collection, int number, StoreFile& pieceOut) {
    if (createStoreFile(collection.hold.directory, std::to_string(number), pieceOut))
        return true;
    reportFileError(pieceOut.path.c_str());
    return false;
}

bool commitPiece(const Collection& collection, int number, StoreFile& piece, std::string_view origin) {
    if (commitStoreFile(piece)) {
        recordPieceOrigin(collection.hold, number, origin);
        return true;
    }
    // A piece cut short (a full disk) never passes for a whole one.
    reportFileError(piece.path.c_str());
    return false;
}

int finishIfComplete(const Collection& collection, int total, bool extractText) {
    const std::string& directory = collection.hold.directory;
    if (total == 0 || pendingEntry(directory) != nullptr || !piecesComplete(collection, total))
        return 0;
    if (listOnly) {
        if (firstListedCompletion(directory))
            reportListedCompletion(collection.key.text.c_str());
        return 0;
    }
    return collection.finish(directory, total, extractText);
}

bool piecesComplete(const Collection& collection, int total) {
    const std::string& directory = collection.hold.directory;
    int& inOrder = collection.hold.record->piecesInOrder;
    while (inOrder < total && holdsRegularFile(directory, std::to_string(inOrder + 1).c_str()))
        ++inOrder;
    if (inOrder < total)
        return false;
    // Once before finishing, all of them: another run may have finished and cleared
    // the collection since this run last held the directory.
    for (long long n = 1; n <= total; ++n) {
        if (!holdsRegularFile(directory, std::to_string(n).c_str())) {
            inOrder = static_cast<int>(n - 1);
            return false;
        }
    }
    return true;
}

void removePieces(const std::string& directory, int total) {
    forgetStoredPieces(directory);
    for (long long n = 1; n <= total; ++n) {
        std::remove((directory + std::to_string(n)).c_str());
        faultPoint("clearing");
    }
    std::remove((directory + countFileName).c_str());
}

void setMark(const std::string& directory, const char* name) {
    int fd = openRegularFile(AT_FDCWD, (directory + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC);
    if (fd >= 0)
        ::close(fd);
}

void removeMark(const std::string& directory, const char* name) { std::remove((directory + name).c_str()); }

void finishHeldOverCollections(bool extractText) {
    // Finishing one may hold over another (a message unpacked here holds fragments).
    for (std::size_t i = 0; i < heldOver.size(); ++i) {
        if (!heldOver[i].pending)
            continue;
        heldOver[i].pending = false;
        HeldOverCollection entry = heldOver[i];
        Collection collection;
        if (!openCollection(entry.key, entry.finish, collection))
            continue;
        const std::string& directory = collection.hold.directory;
        int total = recordedTotal(collection);
        if (total == 0)
            total = entry.total;
        if (total != 0 && piecesComplete(collection, total))
            entry.finish(directory, total, extractText);
        else if (holdsRegularFile(directory, joinedFileName))
            entry.finish(directory, 0, extractText);
    }
    heldOver.clear();
}

}  // namespace vexfold
