// blockRing - the one hand-off between threads: a bounded ring of equal blocks
// passed in order from one thread to another
//
// One side fills blocks and hands each over with its length; the other side takes
// them in the same order and gives each back once it is done with it, which frees
// it to be filled again. The filler waits only when every block is full or taken,
// the drainer only when none is filled yet. Either side may be the worker thread:
// the ring starts no thread itself and serves exactly one filler and one drainer.
// The drainer may take the next block before giving back the one it holds (it
// holds at most slots-1 at once). A worker that serves one job after another (a
// body to hash, then the next) keeps its ring for the run: the filler waits with
// ringWaitDrained until the drainer is done with a job before it starts the next.
// Work for several workers at once goes through one ring each, filled in turn and
// drained in the same turn, which keeps the order.
//
//   openBlockRing     slots blocks of blockSize bytes, each with room bytes in front
//   ringBlockToFill   the next free block, once there is one; null once cancelled
//   ringBlockFilled   hand that block over, holding length bytes
//   ringWaitDrained   wait until every block handed over has been given back
//   ringFinish        the filler is done: nothing more will come
//   ringBlockToDrain  the next filled block; null once finished and every block taken
//   ringBlockDrained  give back the oldest block taken
//   ringCancel        the drainer is done: the filler stops at its next block
//   closeBlockRing    release the ring (both sides have stopped using it)
#pragma once

#include <cstddef>

namespace vexfold {

struct BlockRing;

// A ring of slots (at least 2) blocks; each has room writable bytes in front of it.
BlockRing* openBlockRing(std::size_t slots, std::size_t blockSize, std::size_t room);
// The block to fill next, waiting until the drainer has given it back; null after ringCancel.
char* ringBlockToFill(BlockRing* ring);
// Hands the block from ringBlockToFill to the drainer with its first length bytes.
void ringBlockFilled(BlockRing* ring, std::size_t length);
// Waits until the drainer has given back every block handed over: what it did with
// them is then visible to the filler. Only for a drainer that gives each block back
// without first waiting for the next.
void ringWaitDrained(BlockRing* ring);
// Tells the drainer that no block follows those handed over.
void ringFinish(BlockRing* ring);
// The next filled block and its length in *lengthOut, waiting for the filler; null
// when the filler has finished and every block it filled has been taken.
char* ringBlockToDrain(BlockRing* ring, std::size_t* lengthOut);
// Gives back the oldest block taken with ringBlockToDrain; it may be filled again.
void ringBlockDrained(BlockRing* ring);
// Tells the filler to stop: ringBlockToFill returns null from now on.
void ringCancel(BlockRing* ring);
// Releases the ring and its blocks. Null is ignored.
void closeBlockRing(BlockRing* ring);

}  // namespace vexfold
