// collection - storing pieces in the store and finishing a collection once
//
// The held-over queue lists the collections a killed run left, by directory, with
// the id that holds it again and the kind that finishes it. An entry stays pending
// until the end-of-run pass takes it up; while pending, no piece finishes it, and
// a piece that brings a total updates the entry's.
#include "files/collection.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "base/report.h"
#include "files/outputFile.h"
#include "files/storeNames.h"

namespace vexfold {

namespace {

// A collection that waits for the end of the run.
struct HeldOverCollection {
    std::string directory;
    std::string id;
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

// True when name is a regular file in directory (a link is not followed).
bool holdsRegularFile(const std::string& directory, const char* name) {
    struct stat info;
    return ::lstat((directory + name).c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// True when a finish was under way: the joined file or the decoding mark is there.
bool isMarked(const std::string& directory) {
    return holdsRegularFile(directory, joinedFileName) || holdsRegularFile(directory, decodingMarkName);
}

}  // namespace

bool openCollection(const char* id, FinishCollection finish, Collection& collection) {
    collection.id = id;
    collection.finish = finish;
    return holdStoreDirectory(id, collection.hold);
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
        (isMarked(directory) || (knownTotal != 0 && piecesComplete(directory, knownTotal))))
        heldOver.push_back({directory, collection.id, collection.finish, knownTotal, true});
}

bool createPiece(const Collection& collection, int number, StoreFile& piece) {
    if (createStoreFile(collection.hold.directory, std::to_string(number), piece))
        return true;
    reportFileError(piece.path.c_str());
    return false;
}

bool commitPiece(StoreFile& piece) {
    if (commitStoreFile(piece))
        return true;
    // A piece cut short (a full disk) never passes for a whole one.
    reportFileError(piece.path.c_str());
    return false;
}

int finishIfComplete(const Collection& collection, int total, bool extractText) {
    const std::string& directory = collection.hold.directory;
    if (total == 0 || pendingEntry(directory) != nullptr || !piecesComplete(directory, total))
        return 0;
    return collection.finish(directory, total, extractText);
}

// From the last piece down, so that the pieces still to come fail first.
bool piecesComplete(const std::string& directory, int total) {
    for (int n = total; n >= 1; --n) {
        if (!storeFileExists((directory + std::to_string(n)).c_str()))
            return false;
    }
    return true;
}

void removePieces(const std::string& directory, int total) {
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
        if (!openCollection(entry.id.c_str(), entry.finish, collection))
            continue;
        const std::string& directory = collection.hold.directory;
        int total = recordedTotal(collection);
        if (total == 0)
            total = entry.total;
        if (total != 0 && piecesComplete(directory, total))
            entry.finish(directory, total, extractText);
        else if (holdsRegularFile(directory, joinedFileName))
            entry.finish(directory, 0, extractText);
    }
    heldOver.clear();
}

}  // namespace vexfold
