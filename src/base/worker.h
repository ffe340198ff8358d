// worker - the one worker thread that lives for the run, fed through a block ring
//
// Work that pays to move off the main thread while it goes on decoding (hashing the
// later bytes of a large body or output file) is handed to this worker: the main
// thread copies the bytes into a block of the worker's ring (base/blockRing) with
// the function that consumes them and its context; the worker calls the functions in
// the order the blocks were handed over. One block holds up to workerBlockSize bytes;
// the main thread waits only when every block is still in the worker's hands. A
// caller that needs the result (a digest) calls waitForWorker first: every block
// handed over is then consumed, and whatever the consumers did is visible.
//
// The worker starts with the first hand-off and ends with stopWorker as the run
// ends. workerAvailable is false when the process may run on one processor only or
// no thread can be started: then the caller does the work itself, as it does for
// work too small to pay for the hand-off.
//
//   workerAvailable  whether work may be handed over (starts the worker)
//   handToWorker     consume(context, bytes, length) on the worker, in order
//   waitForWorker    wait until everything handed over is consumed
//   stopWorker       wait for the worker to end (before the process exits)
#pragma once

#include <cstddef>

namespace vexfold {

inline constexpr std::size_t workerBlockSize = 256 * 1024;

// What the worker does with the bytes of one block.
using BlockConsumer = void (*)(void* context, const char* bytes, std::size_t length);

// True when the worker runs (started by the first call that finds it stopped) and
// the process may use more than one processor.
bool workerAvailable();
// Copies length bytes (any number, in blocks of up to workerBlockSize) for the worker
// to pass to consume with context. Only after workerAvailable returned true.
void handToWorker(BlockConsumer consume, void* context, const void* bytes, std::size_t length);
// Waits until every block handed over has been consumed.
void waitForWorker();
// Stops the worker once it has consumed everything; a later hand-off starts it again.
void stopWorker();

}  // namespace vexfold
