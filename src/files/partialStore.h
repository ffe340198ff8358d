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
// Store files are read through openStoreInput (text mode, like every input) and
// written through openTextForWriting; neither follows a symbolic link.
#pragma once

#include <string>

#include "reader/inputStream.h"

namespace vexfold {

// The id's directory path ending in '/', or null after reporting the failure.
char* partialDirectoryFor(const char* id);
// Cuts the trailing '/' from path in place and removes the directory; 0 or -1.
int removePartialDirectory(char* path);
// Opens a store file for reading, never through a symbolic link; null with errno set.
InputStream* openStoreInput(const char* path);
// True when the store file path can be opened for reading.
bool storeFileExists(const char* path);
// True when the piece files total, total-1, ..., 1 all exist in directory (a path
// ending in '/'); checked in that order, so the last pieces to arrive fail first.
bool allPiecesStored(const std::string& directory, int total);
// The number on the first line of a count file (at most 1023 characters, read as
// decimalValue reads it); 0 when the file is missing or empty, or the number negative.
int readCountFile(const char* path);
// Creates or replaces the count file with "<total>\n"; false with errno set.
bool writeCountFile(const char* path, int total);

}  // namespace vexfold
