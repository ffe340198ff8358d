// processors - whether work may go to a second thread, and what the processor runs
//
// A worker thread pays only when the process may run on more than one processor;
// callers that would start one ask severalProcessors first and stay on one thread
// otherwise. The vector decoders ask processorHasAvx2 before taking their AVX2 path.
#pragma once

namespace vexfold {

// True when the process may use more than one processor (or the affinity cannot be read).
bool severalProcessors();
// True when the processor runs AVX2 instructions; always false off x86-64.
bool processorHasAvx2();

}  // namespace vexfold
