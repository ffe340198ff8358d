// partialStore - the directories of the store for pieces that wait across runs
//
// A collection is identified by its whole key: its kind (the fragments of a
// message, or the pieces of a split file), the message id or file name as decoded
// and, for a yEnc file, its declared size. partialDirectoryFor gives
// "<base>/parts/<prefix>.<digest>/": base is TMP (first 200 characters) or "/tmp",
// the prefix a readable part of the key, the digest 32 hex digits of the SHA-256
// of the whole key, so that different keys never share a directory. Every
// collection directory holds its record (recordFileName): the format version and
// the whole key, then one line for each piece stored, where it came from.
// "parts" and the collection directory are created with mode 0700 and must then be
// real directories owned by this user, because the base is usually the shared /tmp;
// "parts" must not be writable by others unless it has the sticky bit.
//
// Every piece of work on a collection (storing a piece, the completeness test, the
// join and the clean-up) runs while holding it: an open-file-description lock on
// its record, opened read-write, which excludes other processes, other threads and
// other hosts sharing the store over NFSv4. Holds nest within one process (a
// reassembled message may hold a piece of its own key); the outermost release
// removes the directory when nothing but the record is left in it. A record of
// another key, of another format version or damaged refuses the piece; so does a
// filesystem that refuses the lock.
//
// Store files are written under a temporary name (".tmp-" and the name) and renamed
// into place once complete, so a run killed at any moment never leaves a short
// file under a real name. A run lists a directory once, when it first holds it:
// such leftovers are removed then, and they, or a mark that a finish was under way
// ("FULL", "DONE"), are the evidence of a crash that takeCrashEvidence hands out.
// Store files are read through openStoreInput (text mode, like every input);
// nothing here follows a symbolic link.
//
// A directory that version 1.5 of the store left under the key's filtered name
// (safe characters without '.', no record) is taken over by the first collection
// made for a key with that name: its files move into the new directory.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "reader/inputStream.h"

namespace vexfold {

enum class StoreKind { message, file };

// What identifies a collection.
struct StoreKey {
    StoreKind kind = StoreKind::file;
    std::string text;        // the message id or the file name, as decoded
    std::int64_t size = -1;  // a yEnc file's declared size; -1 when none
};

// The format version of the store that this vexfold reads and writes.
inline constexpr int storeFormatVersion = 2;

// The name of the key's directory under "parts": a readable prefix, '.', the digest.
std::string storeDirectoryName(const StoreKey& key);
// The first line of a record and the line of its key, as written.
std::string recordHeader(const StoreKey& key);
// "<base>/parts": base is TMP (its first 200 characters) or "/tmp".
std::string storePartsPath();
// The key's directory path ending in '/', or null after reporting the failure.
char* partialDirectoryFor(const StoreKey& key);

// What the header of a record is.
enum class RecordState { valid, empty, otherVersion, damaged };
// Reads the header of the record open as descriptor (from its start) into keyOut;
// versionOut gets the version a record of another version names.
RecordState readRecordHeader(int descriptor, StoreKey& keyOut, int& versionOut);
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
bool holdStoreDirectory(const StoreKey& key, StoreHold& holdOut);
// Ends a hold (the destructor does it too); the outermost one removes the directory
// if it is empty and unlocks it.
void releaseStoreDirectory(StoreHold& hold);

// True, once, when the first hold of the held directory found a killed run's
// temporary files or a regular "FULL" or "DONE" there.
bool takeCrashEvidence(const StoreHold& hold);
// Forgets which pieces of directory were found stored: they are being removed.
void forgetStoredPieces(const std::string& directory);
// Appends to the record of the held directory where piece number came from: the
// input, the offset of its message there and the time of this run; or, for a piece
// taken from another store, origin: the fields its record there gave after the number.
void recordPieceOrigin(const StoreHold& hold, int number, std::string_view origin = {});
// Makes what this run stored durable: one syncfs of the store, when anything was
// stored (always with always: what a killed run stored too); false after reporting
// a failure.
bool syncStore(bool always = false);
// Makes the store file name in directory (ending in '/'), joined from the pieces of
// its collection, durable with its directory entry before the pieces go. False
// after reporting the file with the error.
bool syncBeforeClearing(const std::string& directory, const char* name);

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
