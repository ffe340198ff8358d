// common - the helpers shared by the formats found in plain text
#include "plaintext/common.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "base/memory.h"
#include "base/report.h"
#include "base/text.h"
#include "files/storeNames.h"

namespace vexfold {

namespace {

// Extensions that name a content type; every other name is application/octet-stream.
struct TypeByExtension {
    const char* extension;
    const char* contentType;
};
constexpr std::array<TypeByExtension, 5> typesByExtension{{
    {".gif", "image/gif"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".mpg", "video/mpeg"},
    {".mpeg", "video/mpeg"},
}};

}  // namespace

const char* contentTypeFor(const char* name) {
    const char* dot = std::strrchr(name, '.');
    if (dot != nullptr) {
        for (const TypeByExtension& entry : typesByExtension) {
            if (compareNoCase(dot, entry.extension) == 0)
                return entry.contentType;
        }
    }
    return "application/octet-stream";
}

bool hasVisibleText(const std::string& text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return !isScanSpace(c); });
}

bool openUuDescription(const StoreKey& file, StoreHold& hold, StoreFile& description) {
    if (!holdStoreDirectory(file, hold))
        return false;
    if (storeFileExists((hold.directory + descriptionPieceName).c_str())) {
        releaseStoreDirectory(hold);
        return false;  // the first description stored for a file stays
    }
    if (!createStoreFile(hold.directory, descriptionPieceName, description)) {
        reportFileError(description.path.c_str());
        releaseStoreDirectory(hold);
        return false;
    }
    return true;
}

}  // namespace vexfold
