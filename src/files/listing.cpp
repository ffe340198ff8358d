// listing - what a --list run would have written, kept in memory
#include "files/listing.h"

#include <map>
#include <set>

namespace vexfold {

namespace {

std::set<std::string> listedFiles;
std::map<std::string, int> listedCounts;
std::set<std::string> completedCollections;

}  // namespace

void noteListedFile(const std::string& path) { listedFiles.insert(path); }

bool isListedFile(const std::string& path) { return listedFiles.count(path) != 0; }

// Kept ordered so that the paths under a directory sort together, right after the directory
// itself.
bool holdsListedFile(const std::string& directory) {
    // Example: with "a/b/" and a listed "a/b/3", lower_bound lands on "a/b/3" and its prefix
    // matches; with only "a/c" listed, it lands there and the prefix check fails.
    auto next = listedFiles.lower_bound(directory);
    return next != listedFiles.end() && next->compare(0, directory.size(), directory) == 0;
}

void noteListedCount(const std::string& path, int total) { listedCounts[path] = total; }

int listedCount(const std::string& path) {
    auto found = listedCounts.find(path);
    return found != listedCounts.end() ? found->second : 0;
}

// insert reports true only for a directory not seen before, so a later completion of the same
// collection returns false.
bool firstListedCompletion(const std::string& directory) { return completedCollections.insert(directory).second; }

}  // namespace vexfold
