// settings - the process-wide settings of a run
//
// overwriteFiles (-f) and quietMode (-q) are set while the options are parsed;
// foundSomething is cleared by the run loop before each input and set by announce
// and by every attempt to create an output file.
#pragma once

namespace vexfold {

inline constexpr const char* versionText = "1.5";

extern bool overwriteFiles;
extern bool quietMode;
extern bool foundSomething;

}  // namespace vexfold
