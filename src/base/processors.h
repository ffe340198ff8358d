// processors - whether work may go to a second thread
//
// A worker thread pays only when the process may run on more than one processor;
// callers that would start one ask severalProcessors first and stay on one thread
// otherwise.
#pragma once

namespace vexfold {

// True when the process may use more than one processor (or the affinity cannot be read).
bool severalProcessors();

}  // namespace vexfold
