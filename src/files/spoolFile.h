// spoolFile - unnamed scratch files for bodies that are read again once complete
//
// openSpool gives a file open for reading and writing that no name reaches: made
// with O_TMPFILE in the output directory (the filesystem the output goes to), or by
// tmpfile() where that is refused. It disappears when closed, also when the run is
// killed. copySpool copies a spool from its start to an output stream.
#pragma once

#include <cstdio>

namespace vexfold {

// A new empty spool, or null with errno set.
std::FILE* openSpool();
// Copies spool from its start to out; false with errno set when reading fails.
bool copySpool(std::FILE* spool, std::FILE* out);

}  // namespace vexfold
