// regularFile - opening a regular file and nothing else
//
// openRegularFile opens a name without following a symbolic link and without
// waiting for a FIFO's other end, and refuses anything that is not a regular file,
// so a link, FIFO or device planted at a name vexfold writes cannot redirect it.
#pragma once

namespace vexfold {

// openat(directory, name, flags) for a regular file only, never through a symbolic
// link and never waiting for a FIFO's other end: anything else is refused (EPERM).
// Created files get mode 0600. The descriptor, or -1 with errno set.
int openRegularFile(int directory, const char* name, int flags);

}  // namespace vexfold
