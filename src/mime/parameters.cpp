// parameters - Content-Type type/subtype and parameters, Content-Disposition filename
//
// A Content-Type value is copied out of the header block, because parsing writes
// into the copy: the type/subtype is compacted at its start, each ';' and each
// comment that ends an entry becomes a zero, and comments inside an entry become
// blanks. The Content-Disposition filename is found in the block itself, never
// beyond the end of its header value. Results live in grow-only buffers (see the
// header for how long each stays valid).
#include "mime/parameters.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "base/memory.h"
#include "mime/headerBlock.h"

namespace vexfold {

namespace {

// A result text that grows by half its size whenever it is full.
struct ValueBuffer {
    char* text;
    std::size_t capacity;
    std::size_t length;
};

constexpr std::size_t minimumTypeCapacity = 200;
constexpr std::size_t listGrowth = 10;
constexpr std::size_t valueGrowth = 100;

char* typeBuffer = nullptr;
std::size_t typeCapacity = 0;
const char** parameterArray = nullptr;
std::size_t parameterCapacity = 0;
ValueBuffer parameterValueBuffer{nullptr, 0, 0};
ValueBuffer fileNameBuffer{nullptr, 0, 0};

// Starts an empty result in buffer.
void startValue(ValueBuffer& buffer) {
    if (buffer.text == nullptr) {
        buffer.capacity = valueGrowth;
        buffer.text = static_cast<char*>(allocOrDie(buffer.capacity));
    }
    buffer.length = 0;
}

// Appends one character, keeping room for the ending zero.
void appendValue(ValueBuffer& buffer, char c) {
    if (buffer.length + 1 >= buffer.capacity) {
        buffer.capacity += std::max(valueGrowth, buffer.capacity / 2);
        buffer.text = static_cast<char*>(reallocOrDie(buffer.text, buffer.capacity));
    }
    buffer.text[buffer.length++] = c;
}

// Ends the result with its zero and returns it.
const char* finishValue(ValueBuffer& buffer) {
    buffer.text[buffer.length] = '\0';
    return buffer.text;
}

// Steps over the quoted string at quote (on its opening '"'), copying its text without
// the quotes and backslashes into optionalCopyOut when given. Returns the position
// after the closing '"', or null when the header value ends before it.
const char* readQuoted(const char* quote, ValueBuffer* optionalCopyOut) {
    const char* p = quote + 1;
    for (; *p != '"'; ++p) {
        if (*p == '\\')
            ++p;
        if (atHeaderValueEnd(p))
            return nullptr;
        if (optionalCopyOut != nullptr)
            appendValue(*optionalCopyOut, *p);
    }
    return p + 1;
}

// The quoted value at quote as a result in buffer, or null when it is not closed.
const char* copyQuoted(ValueBuffer& buffer, const char* quote) {
    startValue(buffer);
    return readQuoted(quote, &buffer) != nullptr ? finishValue(buffer) : nullptr;
}

// Copies the characters from start up to the first one for which stop is true.
template <typename Stop>
const char* copyRun(ValueBuffer& buffer, const char* start, Stop stop) {
    startValue(buffer);
    for (const char* p = start; !stop(p); ++p)
        appendValue(buffer, *p);
    return finishValue(buffer);
}

// Copies the value at value into typeBuffer, up to the LF that ends its header.
char* copyContentType(const char* value) {
    const char* end = value;
    if (*end != '\0')
        ++end;
    while (*end != '\0' && !(*end == '\n' && !isHeaderSpace(end[1])))
        ++end;
    auto length = static_cast<std::size_t>(end - value);
    if (length >= typeCapacity) {
        typeCapacity = length + 1 > minimumTypeCapacity ? length + 1 : minimumTypeCapacity;
        typeBuffer = static_cast<char*>(reallocOrDie(typeBuffer, typeCapacity));
    }
    std::memmove(typeBuffer, value, length);  // value may be an earlier result
    typeBuffer[length] = '\0';
    return typeBuffer;
}

// Appends entry to the parameter array, keeping room for the end marker.
void appendEntry(std::size_t& count, const char* entry) {
    if (count + 1 >= parameterCapacity) {
        parameterCapacity += std::max(listGrowth, parameterCapacity / 2);
        parameterArray =
            static_cast<const char**>(reallocOrDie(parameterArray, parameterCapacity * sizeof(const char*)));
    }
    parameterArray[count++] = entry;
}

// Splits the parameter text at text into entries, appending them to the array.
void splitParameters(char* text, std::size_t& count) {
    for (;;) {
        const char* start = skipCommentsAndSpace(text);
        if (start == nullptr)
            return;
        char* p = text + (start - text);
        appendEntry(count, p);
        for (;;) {
            if (*p == '\0')
                return;
            if (*p == ';') {
                *p = '\0';
                text = p + 1;
                break;
            }
            if (*p == '"') {
                for (++p; *p != '"'; ++p) {
                    if (*p == '\\')
                        ++p;
                    if (*p == '\0')
                        return;  // a string left open ends the list
                }
                ++p;
            } else if (*p == '(') {
                const char* after = skipCommentsAndSpace(p);
                if (after == nullptr) {
                    // An unclosed comment or one at the end of the value ends the entry.
                    *p = '\0';
                    text = p + 1;
                    break;
                }
                auto width = static_cast<std::size_t>(after - p);
                std::memset(p, ' ', width);
                p += width;
            } else {
                ++p;
            }
        }
    }
}

}  // namespace

// Compacts the type/subtype of the value in place and splits off its parameters.
ParameterList parseContentType(const char*& typeInOut) {
    char* copy = copyContentType(typeInOut);
    typeInOut = copy;
    char* write = copy;
    const char* read = copy;
    bool reachedSemicolon = false;
    for (;;) {
        while (*read != '\0' && !isHeaderSpace(*read) && *read != '(' && *read != ';')
            *write++ = *read++;
        if (*read != ';')
            read = skipCommentsAndSpace(read);
        if (read == nullptr)
            break;
        if (*read == ';') {
            reachedSemicolon = true;
            break;
        }
    }
    // The compacted text never overtakes the reading position, so the zero is
    // written only over characters already read (the ';' at the latest).
    char* parameters = reachedSemicolon ? copy + (read - copy) + 1 : nullptr;
    *write = '\0';
    if (parameters == nullptr)
        return nullptr;
    if (parameterArray == nullptr) {
        parameterCapacity = listGrowth;
        parameterArray = static_cast<const char**>(allocOrDie(parameterCapacity * sizeof(const char*)));
    }
    std::size_t count = 0;
    splitParameters(parameters, count);
    parameterArray[count] = nullptr;
    return parameterArray;
}

// Looks up name in the first entry whose name matches and returns its value.
const char* findParameter(ParameterList list, const char* name) {
    if (list == nullptr)
        return nullptr;
    std::size_t nameLength = std::strlen(name);
    const char* entry = nullptr;
    for (ParameterList item = list; *item != nullptr; ++item) {
        const char* candidate = *item;
        if (compareNoCaseN(candidate, name, nameLength) == 0 &&
            (candidate[nameLength] == '=' || isHeaderSpace(candidate[nameLength]))) {
            entry = candidate;
            break;
        }
    }
    if (entry == nullptr)
        return nullptr;
    const char* p = entry + nameLength;
    while (isHeaderSpace(*p))
        ++p;
    if (*p != '=')
        return nullptr;
    ++p;
    while (isHeaderSpace(*p))
        ++p;
    if (*p == '\0')
        return nullptr;
    if (*p == '"')
        return copyQuoted(parameterValueBuffer, p);
    return copyRun(parameterValueBuffer, p, [](const char* q) { return *q == '\0' || isHeaderSpace(*q); });
}

// Finds the filename parameter after any ';' of the value, within its header.
const char* dispositionFileName(const char* disposition) {
    if (disposition == nullptr)
        return nullptr;
    const char* p = disposition;
    for (;;) {
        // Step to the character after the next ';' outside quoted strings and comments.
        while (*p != ';') {
            if (atHeaderValueEnd(p))
                return nullptr;
            if (*p == '"') {
                p = readQuoted(p, nullptr);
            } else if (*p == '(') {
                p = skipCommentsAndSpace(p);
            } else {
                ++p;
            }
            if (p == nullptr)
                return nullptr;
        }
        p = skipCommentsAndSpace(p + 1);
        if (p == nullptr)
            return nullptr;
        if (compareNoCaseN(p, "filename", 8) != 0 || !(isHeaderSpace(p[8]) || p[8] == '=' || p[8] == '('))
            continue;
        p = skipCommentsAndSpace(p + 8);
        if (p == nullptr)
            return nullptr;
        if (*p != '=') {
            ++p;
            continue;
        }
        p = skipCommentsAndSpace(p + 1);
        if (p == nullptr)
            return nullptr;
        if (*p == '"')
            return copyQuoted(fileNameBuffer, p);
        return copyRun(fileNameBuffer, p,
                       [](const char* q) { return atHeaderValueEnd(q) || isHeaderSpace(*q) || *q == '('; });
    }
}

}  // namespace vexfold
