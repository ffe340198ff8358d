// partialStore - the directories of the store for pieces that wait across runs
//
// partialDirectoryFor builds "<base>/parts/<filtered id>/" where base is TMP (first
// 200 characters) or "/tmp", creating "parts" and the id directory with mode 0700.
// The id keeps only the safe characters without '.', at most 200. Before the
// directories are used, lstat must show real directories owned by this user: a
// symbolic link or a foreign owner is refused with the perror form (EPERM), as is an
// id that keeps no character. The path lives in one process-wide buffer, valid until
// the next call.
//
// Every piece of work on a store directory (storing a piece, the completeness test,
// the join and the clean-up) runs while holding it: an exclusive flock on the
// directory, so that runs working at the same time never interleave. Holds nest
// within one process (a reassembled message may hold a piece of its own id); the
// outermost release removes the directory when it is empty.
//
// Store files are written under a temporary name (".tmp-" and the name) and renamed
// into place once complete, so a run killed at any moment never leaves a short
// file under a real name. A run lists a directory once, when it first holds it:
// such leftovers are removed then, and they, or a mark that a finish was under way
// ("FULL", "DONE"), are the evidence of a crash that takeCrashEvidence hands out.
// Store files are read through openStoreInput (text mode, like every input);
// nothing here follows a symbolic link.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>

#include "reader/inputStream.h"

namespace vexfold {

// The id's directory path ending in '/', or null after reporting the failure.
char* partialDirectoryFor(const char* id);
// What this run knows of a store directory, from its first hold until the
// directory is removed (or the record is dropped to bound memory).
struct DirectoryRecord {
    dev_t device = 0;
    ino_t inode = 0;
    bool crashEvidence = false;  // a killed run's leftovers, not yet taken
    int piecesInOrder = 0;       // pieces 1..piecesInOrder were found stored
};

// A store directory held by this process.
struct StoreHold {
    std::string directory;  // the id's directory path, ending in '/'
    dev_t device = 0;
    ino_t inode = 0;
    bool outermost = false;  // this hold took the lock (it was not held already)
    bool held = false;
    DirectoryRecord* record = nullptr;  // valid while held
    StoreHold() = default;
    StoreHold(const StoreHold&) = delete;
    StoreHold& operator=(const StoreHold&) = delete;
    ~StoreHold();
};

// Finds or creates the id's directory and holds it: waits for the lock (other
// runs), or joins a hold this process has already. The first hold of a directory
// in this run removes temporary files a killed run left there. While another directory is held
// the wait is bounded, as two runs could each wait for the other; after about ten
// seconds the directory is reported with EDEADLK. False after reporting a failure.
bool holdStoreDirectory(const char* id, StoreHold& holdOut);
// Ends a hold (the destructor does it too); the outermost one removes the directory
// if it is empty and unlocks it.
void releaseStoreDirectory(StoreHold& hold);

// True, once, when the first hold of the held directory found a killed run's
// temporary files or a regular "FULL" or "DONE" there.
bool takeCrashEvidence(const StoreHold& hold);
// Forgets which pieces of directory were found stored: they are being removed.
void forgetStoredPieces(const std::string& directory);

// A store file being written under its temporary name.
struct StoreFile {
    std::FILE* file = nullptr;
    std::string path;           // the name it gets when committed
    std::string temporaryPath;  // where it is written
};
// Creates the temporary file for directory + name; false with errno set.
bool createStoreFile(const std::string& directory, const std::string& name, StoreFile& storeOut);
// Flushes and closes the file and renames it into place, replacing an older copy;
// false with errno set, the temporary file removed.
bool commitStoreFile(StoreFile& store);
// Closes and removes an unfinished store file.
void discardStoreFile(StoreFile& store);

// Test hook: when the environment variable VEXFOLD_FAULT_POINT names point (or
// "point:N", the Nth time it is reached), the process kills itself with SIGKILL
// there, so tests can show that the store survives a crash at that moment.
void faultPoint(const char* point);

// Cuts the trailing '/' from path in place and removes the directory; 0 or -1.
int removePartialDirectory(char* path);
// Opens a store file for reading, never through a symbolic link; null with errno set.
InputStream* openStoreInput(const char* path);
// True when the store file path can be opened for reading.
bool storeFileExists(const char* path);
// The number on the first line of a count file (at most 1023 characters, read as
// decimalValue reads it); 0 when the file is missing or empty, or the number negative.
int readCountFile(const char* path);
// Creates or replaces the count file "CT" of directory with "<total>\n"; false with
// errno set.
bool writeCountFile(const std::string& directory, int total);

}  // namespace vexfold
