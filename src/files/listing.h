// listing - what a --list run would have written, kept in memory
//
// A --list run writes nothing, yet what it decides later depends on what it would
// have written earlier: a second file of the same name is refused, a piece stored
// earlier in the run counts towards its collection. Output names and store paths
// that the run would have made are noted here, as are the totals it would have put
// in count files; the checks of the output directory and the store ask here as well
// as the disk. Only names are kept, never contents, so memory follows the number of
// files and pieces, not their size.
#pragma once

#include <string>

namespace vexfold {

// The run would have made the file at path (relative to the output directory, or a
// store path).
void noteListedFile(const std::string& path);
// True when the run would have made the file at path.
bool isListedFile(const std::string& path);
// True when the run would have made a file under directory (a path ending in '/').
bool holdsListedFile(const std::string& directory);
// The run would have written total to the count file at path.
void noteListedCount(const std::string& path, int total);
// The total the run would have written to the count file at path; 0 when none.
int listedCount(const std::string& path);
// True the first time a collection (by its store directory) is found complete.
bool firstListedCompletion(const std::string& directory);

}  // namespace vexfold
