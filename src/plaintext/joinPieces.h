// joinPieces - the stored pieces of a split file joined into the file
//
// The pieces of a uuencoded, xxencoded, yEnc or BinHex file wait in the store
// until all are there (splitFiles stores them, the collection protocol of
// files/collection decides when they are complete); joinStoredPieces then decodes
// them in order into the file and clears the store.
#pragma once

namespace vexfold {

// Decodes pieces 1..total of the store directory directory (ending in '/', as
// partialDirectoryFor returns it; total is at least 1). The directory carries the
// decoding mark from the start of the decode until the pieces and the count file are
// removed, which happens only once the output is written and durable. Returns 0 when
// it went through the pieces, 1 when it stopped early (a piece that cannot be
// opened, a "begin" line without a name) or an output was not written (it cannot be
// created, a write, the close or the naming failed): the pieces then stay (with the
// mark after a failed write), and no file is left under the output's name.
int joinStoredPieces(const char* directory, int total);

}  // namespace vexfold
