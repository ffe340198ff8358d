// fileList - the paths that --files-from names: one a line, or NUL-separated (-0)
//
// The list is read as the run goes, one path at a time, so a list of millions of
// paths costs no more memory than its longest path. Empty entries are passed over;
// a line's CR before its LF is part of the path, as a file name may end in one.
//
//   openFileList     opens the list, a path or "-" for standard input
//   nextListedPath   the next path; false at the end of the list or on a read error
#pragma once

#include <cstdio>
#include <string>

namespace vexfold {

struct FileList {
    std::FILE* stream = nullptr;
    bool ownsStream = false;  // false for standard input
    char separator = '\n';
    char* entry = nullptr;  // getdelim's buffer
    std::size_t capacity = 0;
    bool failed = false;  // a read failed: errno was saved in error
    int error = 0;

    FileList() = default;
    FileList(const FileList&) = delete;
    FileList& operator=(const FileList&) = delete;
    ~FileList();
};

// Opens the list name ("-": standard input); false with errno set.
bool openFileList(const char* name, FileList& listOut);
// Sets pathOut to the next non-empty entry; false at the end, with list.failed set
// when a read failed.
bool nextListedPath(FileList& list, std::string& pathOut);

}  // namespace vexfold
