// fileArgs - expansion of a file argument into the regular files it names
#include "driver/fileArgs.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vexfold {

namespace {

// True when path names a regular file, following symbolic links; its size is
// added to *optionalBytesOut when that is given.
bool isRegularFile(const std::string& path, long long* optionalBytesOut) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    if (optionalBytesOut != nullptr)
        *optionalBytesOut += info.st_size;
    return true;
}

// True when path names a directory, following symbolic links.
bool isDirectory(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Puts the offsets of the names in byte order of the names.
// Adds name (length bytes) with the type its listing gave.
void addMatch(FileMatches& matches, const char* name, std::size_t length, unsigned char type) {
    matches.names += static_cast<char>(type);
    matches.offsets.push_back(static_cast<std::uint32_t>(matches.names.size()));
    matches.names.append(name, length + 1);
}

void sortByName(FileMatches& matches) {
    const char* names = matches.names.c_str();
    std::sort(matches.offsets.begin(), matches.offsets.end(),
              [names](std::uint32_t a, std::uint32_t b) { return std::strcmp(names + a, names + b) < 0; });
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

bool expandFileArgument(const std::string& pattern, FileMatches& matchesOut, long long* optionalBytesOut) {
    std::size_t slash = pattern.rfind('/');
    matchesOut.directory = slash == std::string::npos ? std::string() : pattern.substr(0, slash + 1);
    std::string namePart = slash == std::string::npos ? pattern : pattern.substr(slash + 1);
    matchesOut.names.clear();
    matchesOut.offsets.clear();
    matchesOut.stream = false;

    // A plain name needs no directory search: with thousands of arguments a scan per
    // argument would make a run quadratic.
    if (namePart.find_first_of("*?") == std::string::npos) {
        struct stat info {};
        if (stat(pattern.c_str(), &info) != 0)
            return false;
        matchesOut.stream = !namePart.empty() && (S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode));
        if (namePart.empty() || (!S_ISREG(info.st_mode) && !matchesOut.stream)) {
            errno = S_ISDIR(info.st_mode) ? EISDIR : ENOENT;
            return false;
        }
        if (optionalBytesOut != nullptr)
            *optionalBytesOut = matchesOut.stream ? -1 : *optionalBytesOut + info.st_size;
        addMatch(matchesOut, namePart.c_str(), namePart.size(), DT_UNKNOWN);
        return true;
    }

    DIR* dir = opendir(matchesOut.directory.empty() ? "." : matchesOut.directory.c_str());
    if (dir == nullptr)
        return false;
    bool hiddenAllowed = namePart[0] == '.';
    std::string path = matchesOut.directory;
    while (const dirent* entry = readdir(dir)) {
        if ((entry->d_name[0] == '.' && !hiddenAllowed) || !matchesWildcard(namePart.c_str(), entry->d_name))
            continue;
        // A regular file by its listing needs no stat unless its size is wanted; the
        // open checks again what it opened.
        if (entry->d_type != DT_REG || optionalBytesOut != nullptr) {
            path.resize(matchesOut.directory.size());
            path += entry->d_name;
            if (!isRegularFile(path, optionalBytesOut))
                continue;
        }
        addMatch(matchesOut, entry->d_name, std::strlen(entry->d_name), entry->d_type);
    }
    closedir(dir);
    sortByName(matchesOut);
    if (matchesOut.offsets.empty()) {
        errno = ENOENT;
        return false;
    }
    return true;
}

std::vector<std::string> messageFolders(const std::string& path) {
    if (path.empty() || !isDirectory(path))
        return {};
    std::string base = path.back() == '/' ? path.substr(0, path.size() - 1) : path;
    if (isDirectory(base + "/cur") && isDirectory(base + "/new"))
        return {base + "/new", base + "/cur"};
    std::size_t slash = base.rfind('/');
    if (base.compare(slash == std::string::npos ? 0 : slash + 1, std::string::npos, "Messages") == 0)
        return {base};
    return {};
}

bool listFolder(const std::string& folder, FileMatches& entriesOut) {
    entriesOut.directory = folder + '/';
    entriesOut.names.clear();
    entriesOut.offsets.clear();
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr)
        return false;
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        addMatch(entriesOut, entry->d_name, std::strlen(entry->d_name), entry->d_type);
    }
    closedir(dir);
    sortByName(entriesOut);
    return true;
}

std::string matchPath(const FileMatches& matches, std::size_t i) {
    return matches.directory + (matches.names.c_str() + matches.offsets[i]);
}

unsigned char matchType(const FileMatches& matches, std::size_t i) {
    return static_cast<unsigned char>(matches.names[matches.offsets[i] - 1]);
}

}  // namespace vexfold
