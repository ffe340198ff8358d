// blockRing - a bounded ring of equal blocks passed in order from one thread to another
//
// Three counters run up without wrapping: filled (blocks handed over), taken (by the
// drainer) and drained (given back); block n lives in slot n % slots. The filler
// may fill slot filled % slots while filled - drained < slots; the drainer may take
// slot taken % slots while taken < filled. A filler that finds the ring full sleeps
// until half of it is free (or the drainer runs dry), so that it wakes once for
// several blocks rather than for each; one that waits for every block back sleeps
// the same way and is woken by the last. One mutex guards the counters and flags;
// each side waits on its own condition variable, woken by the other. The mutex also
// orders the block's bytes: what the filler wrote before ringBlockFilled is visible
// to the drainer after ringBlockToDrain, and the other way round for given-back
// blocks. POSIX threads are used directly, as elsewhere in the program.
#include "base/blockRing.h"

#include <pthread.h>

#include <cstdlib>

#include "base/memory.h"

namespace vexfold {

struct BlockRing {
    std::size_t slots;
    std::size_t room;
    char** blocks;  // each points room bytes into its allocation
    std::size_t* lengths;
    std::size_t filled;
    std::size_t taken;
    std::size_t drained;
    bool finished;
    bool cancelled;
    bool fillerWaits;  // set while the filler sleeps; it is woken when half the ring is free
    pthread_mutex_t lock;
    pthread_cond_t canFill;   // the filler waits here for a given-back block or the cancel
    pthread_cond_t canDrain;  // the drainer waits here for a filled block or the finish
};

BlockRing* openBlockRing(std::size_t slots, std::size_t blockSize, std::size_t room) {
    auto* ring = static_cast<BlockRing*>(allocOrDie(sizeof(BlockRing)));
    ring->slots = slots;
    ring->room = room;
    ring->blocks = static_cast<char**>(allocOrDie(slots * sizeof(char*)));
    ring->lengths = static_cast<std::size_t*>(allocOrDie(slots * sizeof(std::size_t)));
    for (std::size_t i = 0; i < slots; ++i)
        ring->blocks[i] = static_cast<char*>(allocOrDie(room + blockSize)) + room;
    ring->filled = 0;
    ring->taken = 0;
    ring->drained = 0;
    ring->finished = false;
    ring->cancelled = false;
    ring->fillerWaits = false;
    pthread_mutex_init(&ring->lock, nullptr);
    pthread_cond_init(&ring->canFill, nullptr);
    pthread_cond_init(&ring->canDrain, nullptr);
    return ring;
}

char* ringBlockToFill(BlockRing* ring) {
    pthread_mutex_lock(&ring->lock);
    if (ring->filled - ring->drained == ring->slots) {
        // Once full, the filler sleeps until half the ring is free, or until the
        // drainer has taken every filled block and waits for the next itself.
        ring->fillerWaits = true;
        while ((ring->filled - ring->drained == ring->slots ||
                (ring->filled - ring->drained > ring->slots / 2 && ring->taken < ring->filled)) &&
               !ring->cancelled)
            pthread_cond_wait(&ring->canFill, &ring->lock);
        ring->fillerWaits = false;
    }
    char* block = ring->cancelled ? nullptr : ring->blocks[ring->filled % ring->slots];
    pthread_mutex_unlock(&ring->lock);
    return block;
}

void ringBlockFilled(BlockRing* ring, std::size_t length) {
    pthread_mutex_lock(&ring->lock);
    ring->lengths[ring->filled % ring->slots] = length;
    ++ring->filled;
    pthread_cond_signal(&ring->canDrain);
    pthread_mutex_unlock(&ring->lock);
}

void ringWaitDrained(BlockRing* ring) {
    pthread_mutex_lock(&ring->lock);
    ring->fillerWaits = true;
    while (ring->drained != ring->filled)
        pthread_cond_wait(&ring->canFill, &ring->lock);
    ring->fillerWaits = false;
    pthread_mutex_unlock(&ring->lock);
}

void ringFinish(BlockRing* ring) {
    pthread_mutex_lock(&ring->lock);
    ring->finished = true;
    pthread_cond_signal(&ring->canDrain);
    pthread_mutex_unlock(&ring->lock);
}

char* ringBlockToDrain(BlockRing* ring, std::size_t* lengthOut) {
    pthread_mutex_lock(&ring->lock);
    if (ring->taken == ring->filled && ring->fillerWaits)
        pthread_cond_signal(&ring->canFill);
    while (ring->taken == ring->filled && !ring->finished)
        pthread_cond_wait(&ring->canDrain, &ring->lock);
    char* block = nullptr;
    if (ring->taken < ring->filled) {
        std::size_t slot = ring->taken % ring->slots;
        block = ring->blocks[slot];
        *lengthOut = ring->lengths[slot];
        ++ring->taken;
    }
    pthread_mutex_unlock(&ring->lock);
    return block;
}

void ringBlockDrained(BlockRing* ring) {
    pthread_mutex_lock(&ring->lock);
    ++ring->drained;
    if (ring->fillerWaits && ring->filled - ring->drained <= ring->slots / 2)
        pthread_cond_signal(&ring->canFill);
    pthread_mutex_unlock(&ring->lock);
}

void ringCancel(BlockRing* ring) {
    pthread_mutex_lock(&ring->lock);
    ring->cancelled = true;
    pthread_cond_signal(&ring->canFill);
    pthread_mutex_unlock(&ring->lock);
}

void closeBlockRing(BlockRing* ring) {
    if (ring == nullptr)
        return;
    for (std::size_t i = 0; i < ring->slots; ++i)
        std::free(ring->blocks[i] - ring->room);
    std::free(ring->blocks);
    std::free(ring->lengths);
    pthread_cond_destroy(&ring->canDrain);
    pthread_cond_destroy(&ring->canFill);
    pthread_mutex_destroy(&ring->lock);
    std::free(ring);
}

}  // namespace vexfold
