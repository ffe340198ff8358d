// fileArgs - expansion of a file argument into the regular files it names
#include "driver/fileArgs.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vexfold {

namespace {

// True when path names a regular file, following symbolic links.
bool isRegularFile(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Sets errno for an argument without wildcards that names no regular file.
void explainNoMatch(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) == 0)
        errno = S_ISDIR(info.st_mode) ? EISDIR : ENOENT;
}

}  // namespace

bool matchesWildcard(const char* pattern, const char* name) {
    // Iterative match with one backtrack point: the most recent '*'.
    const char* starPattern = nullptr;
    const char* starName = nullptr;
    while (*name != '\0') {
        if (*pattern == '*') {
            starPattern = ++pattern;
            starName = name;
        } else if (*pattern == '?' || *pattern == *name) {
            ++pattern;
            ++name;
        } else if (starPattern != nullptr) {
            pattern = starPattern;
            name = ++starName;
        } else {
            return false;
        }
    }
    while (*pattern == '*')
        ++pattern;
    return *pattern == '\0';
}

std::vector<std::string> expandFileArgument(const std::string& pattern) {
    std::vector<std::string> matches;
    std::size_t slash = pattern.rfind('/');
    std::string directory = slash == std::string::npos ? std::string() : pattern.substr(0, slash + 1);
    std::string namePart = slash == std::string::npos ? pattern : pattern.substr(slash + 1);

    // A plain name needs no directory search: with thousands of arguments a scan per
    // argument would make a run quadratic.
    if (namePart.find_first_of("*?") == std::string::npos) {
        if (!namePart.empty() && isRegularFile(pattern))
            matches.push_back(pattern);
        else
            explainNoMatch(pattern);
        return matches;
    }

    DIR* dir = opendir(directory.empty() ? "." : directory.c_str());
    if (dir == nullptr)
        return matches;
    bool hiddenAllowed = namePart[0] == '.';
    std::vector<std::string> names;
    while (const dirent* entry = readdir(dir)) {
        if ((entry->d_name[0] == '.' && !hiddenAllowed) || !matchesWildcard(namePart.c_str(), entry->d_name))
            continue;
        if (isRegularFile(directory + entry->d_name))
            names.emplace_back(entry->d_name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names)
        matches.push_back(directory + name);
    if (matches.empty())
        errno = ENOENT;
    return matches;
}

}  // namespace vexfold
