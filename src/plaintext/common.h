// common - what every format found in plain text shares: the line buffer size, the
// content type guessed from a file name, and a split file's stored description
#pragma once

#include <string>

#include "files/partialStore.h"

namespace vexfold {

// Lines of bodies and store files are read in buffers of this size: at most 1023
// characters, newline included; a longer line arrives in pieces.
inline constexpr int textLineSize = 1024;

// The content type guessed from the extension after the last '.' of name:
// image/gif, image/jpeg, video/mpeg or application/octet-stream.
const char* contentTypeFor(const char* name);

// True when text holds a character other than white space.
bool hasVisibleText(const std::string& text);

// Holds the store directory of the file's key and creates its description piece
// "0" for writing (committed with commitStoreFile, then the hold released); false
// when the directory fails, when a description is stored already, or after
// reporting a file that cannot be created.
bool openUuDescription(const StoreKey& file, StoreHold& hold, StoreFile& description);

}  // namespace vexfold
