// settings - the process-wide settings of a run
//
// overwriteFiles (-f), uniqueNames (-u) and quietMode (-q) are set while the
// options are parsed;
// foundSomething is cleared by the run loop before each input and set by announce
// and by every attempt to create an output file. jsonOutput (--json) is set while
// the options are parsed.
#pragma once

namespace vexfold {

// The project version, set by the build.
extern const char* const versionText;

extern bool overwriteFiles;
// A body whose name is taken goes to the first free "stem-N.ext" unless the file of
// the name or one of those already holds its bytes.
extern bool uniqueNames;
extern bool quietMode;
extern bool foundSomething;
// --json: every line becomes one JSON object on standard output.
extern bool jsonOutput;
// --keep-wrappers: a winmail.dat or signed .p7m is written also when it was unpacked.
extern bool keepWrappers;
// --sync: every output file is on disk for good (data and name synced) before its
// line is printed.
extern bool syncOutputs;
// --list: everything is decoded and reported as a run would write it, but nothing
// is written: no output file, no description, no change to the store.
extern bool listOnly;

}  // namespace vexfold
