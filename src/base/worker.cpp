// worker - the one worker thread that lives for the run, fed through a block ring
//
// In the room in front of each block lies its Order: the function that consumes the
// block and its context. The ring's mutex orders the bytes, the order and whatever
// the consumer touches between the two threads: the main thread gives them up when
// it hands the block over and gets them back from ringWaitDrained. POSIX threads are
// used directly so that a failure to start the worker is a plain error code.
#include "base/worker.h"

#include <pthread.h>

#include <algorithm>
#include <cstring>

#include "base/blockRing.h"
#include "base/processors.h"

namespace vexfold {

namespace {

struct Order {
    BlockConsumer consume;
    void* context;
};

constexpr std::size_t workerBlocks = 4;

BlockRing* ring = nullptr;
pthread_t thread;
bool cannotStart = false;  // no thread could be started: every caller works alone

// The worker: consumes the blocks in order until the ring finishes.
void* consumeBlocks(void*) {
    std::size_t length = 0;
    while (char* block = ringBlockToDrain(ring, &length)) {
        Order order;
        std::memcpy(&order, block - sizeof order, sizeof order);
        order.consume(order.context, block, length);
        ringBlockDrained(ring);
    }
    return nullptr;
}

}  // namespace

bool workerAvailable() {
    if (!severalProcessors())
        return false;
    if (ring != nullptr)
        return true;
    if (cannotStart)
        return false;
    ring = openBlockRing(workerBlocks, workerBlockSize, sizeof(Order));
    if (pthread_create(&thread, nullptr, consumeBlocks, nullptr) != 0) {
        closeBlockRing(ring);
        ring = nullptr;
        cannotStart = true;
        return false;
    }
    return true;
}

void handToWorker(BlockConsumer consume, void* context, const void* bytes, std::size_t length) {
    const Order order{consume, context};
    const auto* from = static_cast<const char*>(bytes);
    while (length > 0) {
        std::size_t taken = std::min(length, workerBlockSize);
        char* block = ringBlockToFill(ring);
        std::memcpy(block - sizeof order, &order, sizeof order);
        std::memcpy(block, from, taken);
        ringBlockFilled(ring, taken);
        from += taken;
        length -= taken;
    }
}

void waitForWorker() {
    if (ring != nullptr)
        ringWaitDrained(ring);
}

void stopWorker() {
    if (ring == nullptr)
        return;
    ringFinish(ring);
    pthread_join(thread, nullptr);
    closeBlockRing(ring);
    ring = nullptr;
}

}  // namespace vexfold
