// fileArgs - expansion of a file argument into the regular files it names
//
// The name part of an argument (after its last '/') may hold the wildcards '*' and
// '?'; every other character, '[' included, is literal, and matching is
// case-sensitive. Only regular files match (a symbolic link to one counts), except
// that an argument without wildcards is taken as given, a FIFO or device too; a name
// that begins with '.' matches only a name part that begins with '.'. Matches come
// in byte order of their names. They are kept compactly (one text of names and
// their offsets), so a pattern over a large spool costs little memory.
//
// A directory argument that holds the directories cur/ and new/ is a Maildir: its
// messages are the entries of new/ and then of cur/, each folder in byte order of
// names, leaving out names that begin with '.'. listFolder lists every such entry,
// whatever its type, so that the caller can report what is not a message file.
// Apple Mail's Messages/ folder (of .emlx files) is read the same way, its own
// entries being the messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vexfold {

// The files one argument matched: directory part followed by each name.
struct FileMatches {
    std::string directory;               // the directory part as typed, '/' included
    std::string names;                   // the matched names, each after its type byte and ended by a NUL
    std::vector<std::uint32_t> offsets;  // where each name starts, in byte order of names
    bool stream;                         // the one match is a FIFO or character device
};

// Fills matchesOut with the regular files that pattern names; a pattern without
// wildcards may also name a FIFO or a character device (/dev/stdin, <(cmd)), its one
// match, read as a stream. False, with errno set for the report, when it matches
// nothing (EISDIR when it names a directory). With optionalBytesOut, the sizes of
// the matches are added to *optionalBytesOut, which becomes -1 for a stream.
bool expandFileArgument(const std::string& pattern, FileMatches& matchesOut, long long* optionalBytesOut = nullptr);
// The path of match i: the directory part followed by the name.
std::string matchPath(const FileMatches& matches, std::size_t i);
// The type of match i as its directory listed it (DT_REG, DT_LNK, ...), DT_UNKNOWN
// when the listing did not say or the name was given whole.
unsigned char matchType(const FileMatches& matches, std::size_t i);
// The folders whose entries are the messages of the directory path, without a
// trailing '/': new/ and cur/ of a Maildir, path itself for a folder named Messages;
// none for anything else.
std::vector<std::string> messageFolders(const std::string& path);
// Fills entriesOut with the names in folder that do not begin with '.', in byte
// order, folder and '/' as the directory part. False, with errno set, when the
// folder cannot be read.
bool listFolder(const std::string& folder, FileMatches& entriesOut);
// True when name matches the wildcard pattern ('*' any run, '?' any one byte).
bool matchesWildcard(const char* pattern, const char* name);

}  // namespace vexfold
