// settings - the process-wide settings of a run
#include "base/settings.h"

namespace vexfold {

bool overwriteFiles = false;
bool uniqueNames = false;
bool quietMode = false;
bool foundSomething = false;
long mailboxMessage = 0;

}  // namespace vexfold
