// workerTest - the run's worker consumes what it is handed, in order, for several
// callers at once, and waitForWorker returns with all of it done
#include "base/worker.h"

#include <gtest/gtest.h>

#include <string>

namespace vexfold {
namespace {

void append(void* context, const char* bytes, std::size_t length) {
    static_cast<std::string*>(context)->append(bytes, length);
}

// Two callers' bytes interleaved, in pieces from none to several blocks long: each
// gets its own bytes back whole and in order; the worker can be stopped and started again.
TEST(Worker, ConsumesEveryPieceInOrder) {
    if (!workerAvailable())
        GTEST_SKIP() << "one processor: no worker";
    std::string source;
    for (std::size_t i = 0; i < 3 * workerBlockSize + 12345; ++i)
        source += static_cast<char>('a' + i * 7 % 26);
    for (int round = 0; round < 2; ++round) {
        std::string first, second, expectedFirst, expectedSecond;
        std::size_t at = 0;
        for (std::size_t length : {std::size_t{0}, std::size_t{1}, workerBlockSize, std::size_t{7}, workerBlockSize + 1,
                                   std::size_t{4096}, 2 * workerBlockSize}) {
            std::string piece = source.substr(at % source.size(), length);
            at += 1001;
            std::string& into = length % 2 == 0 ? first : second;
            (length % 2 == 0 ? expectedFirst : expectedSecond) += piece;
            handToWorker(append, &into, piece.data(), piece.size());
        }
        waitForWorker();
        EXPECT_EQ(first, expectedFirst);
        EXPECT_EQ(second, expectedSecond);
        stopWorker();
        ASSERT_TRUE(workerAvailable());
    }
    stopWorker();
}

}  // namespace
}  // namespace vexfold
