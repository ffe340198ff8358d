// blockRingTest - blocks handed between two threads arrive whole and in order, and
// either side can stop the other
#include "base/blockRing.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace vexfold {
namespace {

// The filler writes block n as n % 251 repeated n % 7 + 1 times into a ring of two
// or three blocks; the drainer, holding one or two blocks at once, checks each and
// scribbles over the room in front of it.
TEST(BlockRing, DeliversEveryBlockInOrder) {
    constexpr std::size_t blocks = 5000;
    for (std::size_t slots : {std::size_t{2}, std::size_t{3}}) {
        for (std::size_t held : {std::size_t{1}, slots - 1}) {
            SCOPED_TRACE(std::to_string(slots) + " slots, " + std::to_string(held) + " held");
            BlockRing* ring = openBlockRing(slots, 8, 1);
            std::thread filler([ring] {
                for (std::size_t n = 0; n < blocks; ++n) {
                    char* block = ringBlockToFill(ring);
                    std::memset(block, static_cast<int>(n % 251), n % 7 + 1);
                    ringBlockFilled(ring, n % 7 + 1);
                }
                ringFinish(ring);
            });
            std::size_t next = 0;
            std::size_t holding = 0;
            std::size_t length = 0;
            while (char* block = ringBlockToDrain(ring, &length)) {
                ASSERT_EQ(length, next % 7 + 1);
                ASSERT_EQ(std::string(block, length), std::string(length, static_cast<char>(next % 251)));
                block[-1] = '#';
                ++next;
                if (++holding > held) {
                    ringBlockDrained(ring);
                    --holding;
                }
            }
            EXPECT_EQ(next, blocks);
            EXPECT_EQ(ringBlockToDrain(ring, &length), nullptr) << "a block after the finish";
            filler.join();
            closeBlockRing(ring);
        }
    }
}

// A drainer that stops early wakes the filler waiting for a free block.
TEST(BlockRing, CancelStopsTheFiller) {
    BlockRing* ring = openBlockRing(2, 4, 0);
    std::size_t filled = 0;
    std::thread filler([ring, &filled] {
        while (char* block = ringBlockToFill(ring)) {
            block[0] = 'f';
            ringBlockFilled(ring, 1);
            ++filled;
        }
    });
    std::size_t length = 0;
    ASSERT_NE(ringBlockToDrain(ring, &length), nullptr);
    ringCancel(ring);
    filler.join();
    EXPECT_GE(filled, 1u);
    EXPECT_LE(filled, 3u) << "filled more blocks than the ring holds";
    closeBlockRing(ring);
}

// A filler that waits for its blocks back sees everything the drainer did with them,
// job after job, and goes on filling afterwards.
TEST(BlockRing, WaitDrainedSeesEveryBlockDone) {
    BlockRing* ring = openBlockRing(3, 4, 0);
    std::size_t sum = 0;  // the drainer's work, read by the filler only after the wait
    std::thread drainer([ring, &sum] {
        std::size_t length = 0;
        while (char* block = ringBlockToDrain(ring, &length)) {
            sum += static_cast<unsigned char>(block[0]);
            ringBlockDrained(ring);
        }
    });
    std::size_t expected = 0;
    for (std::size_t job = 1; job <= 50; ++job) {
        for (std::size_t n = 0; n < job % 9; ++n) {
            char* block = ringBlockToFill(ring);
            block[0] = static_cast<char>(job + n);
            ringBlockFilled(ring, 1);
            expected += job + n;
        }
        ringWaitDrained(ring);
        ASSERT_EQ(sum, expected) << "job " << job;
    }
    ringFinish(ring);
    drainer.join();
    closeBlockRing(ring);
}

}  // namespace
}  // namespace vexfold
