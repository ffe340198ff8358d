// fileList - the paths that --files-from names
#include "driver/fileList.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

namespace vexfold {

// Closes the stream only when openFileList opened it, so standard input stays open; getdelim's
// buffer is freed either way.
FileList::~FileList() {
    if (ownsStream)
        std::fclose(stream);
    std::free(entry);
}

bool openFileList(const char* name, FileList& listOut) {
    // "-" leaves ownsStream false, so the destructor never closes standard input.
    if (name[0] == '-' && name[1] == '\0') {
        listOut.stream = stdin;
        return true;
    }
    listOut.stream = std::fopen(name, "re");
    listOut.ownsStream = listOut.stream != nullptr;
    if (!listOut.ownsStream)
        return false;
    // A directory opens but cannot be read.
    struct stat info;
    // A directory still leaves the stream owned, so the destructor closes it.
    if (::fstat(::fileno(listOut.stream), &info) == 0 && S_ISDIR(info.st_mode)) {
        errno = EISDIR;
        return false;
    }
    return true;
}

bool nextListedPath(FileList& list, std::string& pathOut) {
    for (;;) {
        // Cleared first so that a failed read which set no errno is reported as EIO.
        errno = 0;
        ssize_t length = ::getdelim(&list.entry, &list.capacity, list.separator, list.stream);
        if (length < 0) {
            if (std::ferror(list.stream) != 0) {
                list.failed = true;
                list.error = errno != 0 ? errno : EIO;
            }
            return false;
        }
        // The last entry may end without a separator. In "a\n\nb", the middle entry strips to
        // length 0 and is skipped.
        if (length > 0 && list.entry[length - 1] == list.separator)
            --length;
        if (length == 0)
            continue;
        pathOut.assign(list.entry, static_cast<std::size_t>(length));
        return true;
    }
}

}  // namespace vexfold
