// regularFile - opening a regular file and nothing else, and comparing two
//
// openRegularFile opens a name without following a symbolic link and without
// waiting for a FIFO's other end, and refuses anything that is not a regular file,
// so a link, FIFO or device planted at a name vexfold writes cannot redirect it.
// readAt and sameBytes read by offset, whatever the descriptors' positions.
#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <cstddef>

namespace vexfold {

// openat(directory, name, flags) for a regular file only, never through a symbolic
// link and never waiting for a FIFO's other end: anything else is refused (EPERM).
// Created files get mode 0600; of the status flags only O_APPEND is kept. The
// descriptor, or -1 with errno set.
int openRegularFile(int directory, const char* name, int flags);
// Reads up to size bytes at offset; fewer only at the end of the file (or on an error).
std::size_t readAt(int fd, char* buffer, std::size_t size, off_t offset);
// True when the files open at fd and other hold the same bytes.
bool sameBytes(int fd, int other);
// A listing of the directory open as directory, from its start, through a descriptor
// of its own (closed with the listing); null with errno set.
DIR* openListing(int directory);

}  // namespace vexfold
