// digestQueue - MD5 on a second thread, fed with the decoder's own output buffers
//
// A ring of digestQueueSlots buffers: submitted counts the buffers handed over,
// hashed those the worker has finished; buffer submitted % slots is the one being
// filled, and it is free once submitted - hashed < slots. One mutex guards both
// counters; each side waits on its own condition variable. POSIX threads are used
// directly so that a failure to start the worker is a plain error code.
#include "decode/digestQueue.h"

#include <pthread.h>

#include <cstdlib>

#include "base/memory.h"
#include "base/processors.h"

namespace vexfold {

struct DigestQueue {
    Md5Context* context;
    unsigned char* buffers[digestQueueSlots];
    std::size_t lengths[digestQueueSlots];
    std::size_t submitted;
    std::size_t hashed;
    bool closing;
    pthread_mutex_t lock;
    pthread_cond_t work;   // the worker waits here for a buffer or the close
    pthread_cond_t freed;  // the decoder waits here for a free buffer or the last hash
    pthread_t worker;
};

namespace {

// The worker: hashes the submitted buffers in order until the queue closes.
void* hashBuffers(void* argument) {
    auto* queue = static_cast<DigestQueue*>(argument);
    pthread_mutex_lock(&queue->lock);
    for (;;) {
        while (queue->hashed == queue->submitted && !queue->closing)
            pthread_cond_wait(&queue->work, &queue->lock);
        if (queue->hashed == queue->submitted)
            break;
        std::size_t slot = queue->hashed % digestQueueSlots;
        pthread_mutex_unlock(&queue->lock);
        MD5Update(queue->context, queue->buffers[slot], queue->lengths[slot]);
        pthread_mutex_lock(&queue->lock);
        ++queue->hashed;
        pthread_cond_signal(&queue->freed);
    }
    pthread_mutex_unlock(&queue->lock);
    return nullptr;
}

// Releases the buffers and the synchronisation objects.
void releaseQueue(DigestQueue* queue) {
    for (unsigned char* buffer : queue->buffers)
        std::free(buffer);
    pthread_cond_destroy(&queue->freed);
    pthread_cond_destroy(&queue->work);
    pthread_mutex_destroy(&queue->lock);
    std::free(queue);
}

}  // namespace

DigestQueue* openDigestQueue(Md5Context* context, std::size_t bufferSize) {
    if (!severalProcessors())
        return nullptr;
    auto* queue = static_cast<DigestQueue*>(allocOrDie(sizeof(DigestQueue)));
    queue->context = context;
    for (unsigned char*& buffer : queue->buffers)
        buffer = static_cast<unsigned char*>(allocOrDie(bufferSize));
    queue->submitted = 0;
    queue->hashed = 0;
    queue->closing = false;
    pthread_mutex_init(&queue->lock, nullptr);
    pthread_cond_init(&queue->work, nullptr);
    pthread_cond_init(&queue->freed, nullptr);
    if (pthread_create(&queue->worker, nullptr, hashBuffers, queue) != 0) {
        releaseQueue(queue);
        return nullptr;
    }
    return queue;
}

unsigned char* digestQueueBuffer(DigestQueue* queue) {
    pthread_mutex_lock(&queue->lock);
    while (queue->submitted - queue->hashed == digestQueueSlots)
        pthread_cond_wait(&queue->freed, &queue->lock);
    unsigned char* buffer = queue->buffers[queue->submitted % digestQueueSlots];
    pthread_mutex_unlock(&queue->lock);
    return buffer;
}

void submitDigestBuffer(DigestQueue* queue, std::size_t length) {
    pthread_mutex_lock(&queue->lock);
    queue->lengths[queue->submitted % digestQueueSlots] = length;
    ++queue->submitted;
    pthread_cond_signal(&queue->work);
    pthread_mutex_unlock(&queue->lock);
}

void closeDigestQueue(DigestQueue* queue) {
    pthread_mutex_lock(&queue->lock);
    queue->closing = true;
    pthread_cond_signal(&queue->work);
    pthread_mutex_unlock(&queue->lock);
    pthread_join(queue->worker, nullptr);
    releaseQueue(queue);
}

}  // namespace vexfold
