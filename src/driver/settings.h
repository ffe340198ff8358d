// settings - the process-wide settings of a run and the user-facing messages
//
// overwriteFiles (-f) and quietMode (-q) are set while the options are parsed;
// foundSomething is cleared by the run loop before each input and set by announce
// and by every attempt to create an output file.
//
// printWarning writes "vexfold: warning: %s\n" to standard error; a text that
// carries its own newline is therefore followed by an empty line. announce sets
// foundSomething and, unless quietMode, writes the text and a newline to standard
// output. Text taken from a message is passed through showSafely first, so that it
// cannot send control sequences to the terminal.
#pragma once

#include <string>
#include <string_view>

namespace vexfold {

inline constexpr const char* versionText = "1.5";

extern bool overwriteFiles;
extern bool quietMode;
extern bool foundSomething;

// Writes the version and usage lines to standard error and exits with status 1.
[[noreturn]] void printUsage();
// Writes "vexfold: warning: <text>\n" to standard error.
void printWarning(const char* text);
// Sets foundSomething; writes "<text>\n" to standard output unless quietMode.
void announce(const char* text);
// A copy of text with every control byte (below 0x20, and 0x7F) shown as '?'.
std::string showSafely(std::string_view text);

}  // namespace vexfold
