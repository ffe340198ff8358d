// fileArgs - expansion of a file argument into the regular files it names
//
// The name part of an argument (after its last '/') may hold the wildcards '*' and
// '?'; every other character, '[' included, is literal, and matching is
// case-sensitive. Only regular files match (a symbolic link to one counts); a name
// that begins with '.' matches only a name part that begins with '.'. Matches come
// back in byte order of their names, each as the directory part followed by the name.
#pragma once

#include <string>
#include <vector>

namespace vexfold {

// The paths that pattern matches. Empty, with errno set for the report, when it
// matches nothing (EISDIR when it names a directory).
std::vector<std::string> expandFileArgument(const std::string& pattern);
// True when name matches the wildcard pattern ('*' any run, '?' any one byte).
bool matchesWildcard(const char* pattern, const char* name);

}  // namespace vexfold
