// progress - the status line of --progress: what it counts and when it is redrawn
//
// startProgress turns the line on with the totals known before the run (inputs,
// and the bytes of the regular files among them, -1 when an input has no size,
// such as a pipe); the caller turns it on only when standard error is a terminal.
// The reader hands every raw block it reads to noteBytesRead: when the line is off
// that is one test per block; when on, the block's bytes are added and a coarse
// clock is read, and the line is redrawn through report at most ten times a second.
// The run loop counts finished inputs; the files written are those report announced. endProgress
// clears the line for good.
#pragma once

#include <cstddef>

namespace vexfold {

extern bool progressOn;

void startProgress(long inputsTotal, long long bytesTotal);
// Adds bytes read and redraws the line when its time has come.
void progressTick(std::size_t bytes);
inline void noteBytesRead(std::size_t bytes) {
    if (progressOn)
        progressTick(bytes);
}
// False on a worker thread that reads input: its bytes are counted, and the line is
// drawn by the main thread.
void progressDrawnHere(bool drawn);
void noteInputDone();
void endProgress();

}  // namespace vexfold
