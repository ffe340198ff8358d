// settings - the process-wide settings of a run
#include "base/settings.h"

namespace vexfold {

const char* const versionText = VEXFOLD_VERSION;

bool overwriteFiles = false;
bool uniqueNames = false;
bool quietMode = false;
bool foundSomething = false;
bool jsonOutput = false;
bool keepWrappers = false;
bool syncOutputs = false;
bool listOnly = false;

}  // namespace vexfold
