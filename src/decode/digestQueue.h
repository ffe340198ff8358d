// digestQueue - MD5 on a second thread, fed with the decoder's own output buffers
//
// A decoder that digests what it writes hands each full buffer to the queue and goes
// on filling the next free one while a worker thread hashes the buffers in order;
// the digest is that of one MD5Update over their concatenation. The queue owns
// digestQueueSlots buffers of digestQueueBufferSize bytes; one comes back to the
// decoder as soon as it is hashed, so the decoder waits only when the hasher is that
// many buffers behind. Nothing is copied: the decoder writes the buffer to its file
// while the worker reads it.
//
// openDigestQueue returns null (the caller hashes inline) when the process may run
// on one processor only or no thread can be started: then nothing is gained.
//
//   openDigestQueue     start the worker that updates context
//   digestQueueBuffer   the buffer to fill next, once it is free
//   submitDigestBuffer  hand that buffer, filled with length bytes, to the worker
//   closeDigestQueue    wait until everything is hashed, stop the worker, release
#pragma once

#include <cstddef>

#include "decode/md5.h"

namespace vexfold {

struct DigestQueue;

inline constexpr std::size_t digestQueueSlots = 4;

// A queue whose worker updates context (untouched by the caller until close), or null.
DigestQueue* openDigestQueue(Md5Context* context, std::size_t bufferSize);
// The next buffer to fill (bufferSize bytes), waiting until the worker is done with it.
unsigned char* digestQueueBuffer(DigestQueue* queue);
// Hands the buffer from digestQueueBuffer to the worker; it must not be written again.
void submitDigestBuffer(DigestQueue* queue, std::size_t length);
// Waits until every submitted buffer is hashed, stops the worker and releases the queue.
void closeDigestQueue(DigestQueue* queue);

}  // namespace vexfold
