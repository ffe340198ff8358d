// progress - the status line of --progress: what it counts and when it is redrawn
#include "base/progress.h"

#include <atomic>
#include <ctime>

#include "base/report.h"

namespace vexfold {

bool progressOn = false;

namespace {

ProgressFigures figures;
// Bytes read, by whichever thread reads; the line is drawn only where drawsHere.
std::atomic<long long> bytesCounted{0};
thread_local bool drawsHere = true;
long long startNanoseconds = 0;
long long nextDrawNanoseconds = 0;
long filesBefore = 0;  // created before the line was turned on
constexpr long long drawInterval = 100'000'000;

// A clock that costs a few nanoseconds; its resolution of a few milliseconds is
// far finer than the interval between two drawings.
long long nowNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return static_cast<long long>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

void draw(long long now) {
    figures.seconds = static_cast<double>(now - startNanoseconds) / 1e9;
    figures.filesWritten = createdFileCount() - filesBefore;
    figures.bytesRead = bytesCounted.load(std::memory_order_relaxed);
    nextDrawNanoseconds = now + drawInterval;
    reportProgress(figures);
}

void drawWhenDue() {
    long long now = nowNanoseconds();
    if (now >= nextDrawNanoseconds)
        draw(now);
}

}  // namespace

void startProgress(long inputsTotal, long long bytesTotal) {
    progressOn = true;
    figures = ProgressFigures{};
    bytesCounted.store(0, std::memory_order_relaxed);
    figures.inputsTotal = inputsTotal;
    figures.bytesTotal = bytesTotal;
    filesBefore = createdFileCount();
    startNanoseconds = nowNanoseconds();
    draw(startNanoseconds);
}

void progressTick(std::size_t bytes) {
    bytesCounted.fetch_add(static_cast<long long>(bytes), std::memory_order_relaxed);
    if (drawsHere)
        drawWhenDue();
}

void progressDrawnHere(bool drawn) { drawsHere = drawn; }

void noteInputDone() {
    if (!progressOn)
        return;
    ++figures.inputsDone;
    drawWhenDue();
}

void endProgress() {
    if (!progressOn)
        return;
    progressOn = false;
    clearProgress();
}

}  // namespace vexfold
