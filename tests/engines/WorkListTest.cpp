/*
 * Tests ThreadAsyncList<int> through RecordingList, which hands every processed item to a Recorder
 * shared by shared_ptr, so its record outlives the list. The Recorder can hold the worker inside
 * process at a gate, which lets a test queue items or start a stop while one item is in hand and
 * then release it. The tests cover order under one and several producers, an idle worker's
 * processor use, how stopping and destruction treat queued items, a list without a worker, and a
 * worker that stops itself.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "ThreadAsyncList.h"

namespace {

using namespace std::chrono_literals;

// A sentinel item: processing it makes the worker call stopWorker on itself.
constexpr int kStopFromWorker = -1;

// What a work list processed, kept apart from the list so that it outlives
// it. Items can be held at a gate so a test can queue work while the worker
// is busy.
class Recorder {
public:
    // When gated, the gate starts closed and every enter blocks until openGate.
    explicit Recorder(bool gated) : gateOpen_(!gated) {}

    // Signals that the item is in hand before blocking, so waitInProcess returns while the worker
    // is held.
    void enter() {
        std::unique_lock<std::mutex> lock(mutex_);
        inProcess_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return gateOpen_; });
    }

    // Records the item and clears the in-process flag under the same lock.
    void leave(int item) {
        std::lock_guard<std::mutex> lock(mutex_);
        processed_.push_back(item);
        inProcess_ = false;
        changed_.notify_all();
    }

    void openGate() {
        std::lock_guard<std::mutex> lock(mutex_);
        gateOpen_ = true;
        changed_.notify_all();
    }

    // Each wait gives up after five seconds and then returns false.
    bool waitInProcess() {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, 5s, [this] { return inProcess_; });
    }

    bool waitProcessedCount(std::size_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, 5s, [&] { return processed_.size() >= count; });
    }

    std::vector<int> processed() {
        std::lock_guard<std::mutex> lock(mutex_);
        return processed_;
    }

    // Holds the code of a failed self-stop. A default error_code converts to false, which is what
    // the self-stop test polls for.
    void setWorkerStopError(std::error_code code) {
        std::lock_guard<std::mutex> lock(mutex_);
        workerStopError_ = code;
    }

    std::error_code workerStopError() {
        std::lock_guard<std::mutex> lock(mutex_);
        return workerStopError_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool gateOpen_;
    bool inProcess_ = false;
    std::vector<int> processed_;
    std::error_code workerStopError_;
};

// A work list of plain numbers.
class RecordingList : public ThreadAsyncList<int> {
public:
    // With startWorker false no item is ever processed; the list only stores pushes.
    RecordingList(bool startWorker, std::shared_ptr<Recorder> recorder)
        : ThreadAsyncList<int>(startWorker), recorder_(std::move(recorder)) {}
    // Stops the worker in the derived destructor, while process and recorder_ are still usable by
    // it.
    ~RecordingList() override { stopWorker(); }

    void push(int value) { pushItem(value); }

    // The item is recorded before a self-stop is tried; a std::system_error from stopWorker is
    // kept, not propagated.
    void process(int item) override {
        recorder_->enter();
        recorder_->leave(item);
        if (item == kStopFromWorker) {
            try {
                stopWorker();
            } catch (const std::system_error& error) {
                recorder_->setWorkerStopError(error.code());
            }
        }
    }

    // Becomes true once stopWorker has begun, so tests can release the gate only after the stop
    // request.
    bool stopping() const { return !workerRunning(); }

private:
    std::shared_ptr<Recorder> recorder_;
};

// Polls `condition` until it holds or five seconds pass.
template <typename Condition>
bool eventually(Condition condition) {
    // Checks every millisecond against a steady clock and returns false once five seconds have
    // passed.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Item 0 is held at the gate while 1 to 10 are queued. pendingCount is 10 because item 0 has
// already left the queue, and after release all 11 appear once, in push order.
TEST(WorkList, ItemsPushedWhileBusyAreProcessedInOrderOnce) {
    auto recorder = std::make_shared<Recorder>(true);
    RecordingList list(true, recorder);
    list.push(0);
    ASSERT_TRUE(recorder->waitInProcess());
    for (int i = 1; i <= 10; ++i) list.push(i);
    EXPECT_EQ(10u, list.pendingCount());
    recorder->openGate();
    ASSERT_TRUE(recorder->waitProcessedCount(11));
    EXPECT_EQ(0u, list.pendingCount());
    std::vector<int> expected;
    for (int i = 0; i <= 10; ++i) expected.push_back(i);
    EXPECT_EQ(expected, recorder->processed());
}

// Four producers push 250 items each, encoded as producer*1000+index, so 2137 is producer 2, index
// 137. Only each producer's own order is checked, since interleaving between producers is free.
TEST(WorkList, ProducersOnManyThreadsLoseNothing) {
    auto recorder = std::make_shared<Recorder>(false);
    RecordingList list(true, recorder);
    std::vector<std::thread> producers;
    for (int p = 0; p < 4; ++p) {
        producers.emplace_back([&list, p] {
            for (int i = 0; i < 250; ++i) list.push(p * 1000 + i);
        });
    }
    for (auto& producer : producers) producer.join();
    ASSERT_TRUE(recorder->waitProcessedCount(1000));
    const std::vector<int> processed = recorder->processed();
    ASSERT_EQ(1000u, processed.size());
    // Each producer's own items keep their order.
    std::vector<int> next(4, 0);
    for (int item : processed) {
        const int producer = item / 1000;
        EXPECT_EQ(next[producer], item % 1000);
        next[producer] = item % 1000 + 1;
    }
}

// After one item, the whole process must use under 50 ms of processor time during 300 ms of
// idleness; the second push shows that the worker still wakes.
TEST(WorkList, IdleWorkerUsesNoProcessorTime) {
    auto recorder = std::make_shared<Recorder>(false);
    RecordingList list(true, recorder);
    list.push(1);
    ASSERT_TRUE(recorder->waitProcessedCount(1));
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    std::this_thread::sleep_for(300ms);  // measuring an idle period, not waiting for a result
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    const auto micros = [](const rusage& r) {
        // User plus system time, converted to microseconds.
        return (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1000000L + r.ru_utime.tv_usec +
               r.ru_stime.tv_usec;
    };
    EXPECT_LT(micros(after) - micros(before), 50000L);
    list.push(2);
    EXPECT_TRUE(recorder->waitProcessedCount(2));
}

// With 0 in hand and 1 to 5 queued, a stop lets 0 finish and at most item 1 follow.
TEST(WorkList, StopFinishesItemInHandAndAtMostOneQueuedItem) {
    auto recorder = std::make_shared<Recorder>(true);
    RecordingList list(true, recorder);
    list.push(0);
    ASSERT_TRUE(recorder->waitInProcess());
    for (int i = 1; i <= 5; ++i) list.push(i);
    std::thread stopper([&] { list.stopWorker(); });
    ASSERT_TRUE(eventually([&] { return list.stopping(); }));
    recorder->openGate();
    stopper.join();
    const std::vector<int> processed = recorder->processed();
    ASSERT_GE(processed.size(), 1u);
    EXPECT_LE(processed.size(), 2u);
    EXPECT_EQ(0, processed.front());
    if (processed.size() == 2) {
        EXPECT_EQ(1, processed[1]);
    }

    // Once stopped, pushes are stored and never processed; a second stop is harmless.
    const std::size_t queued = list.pendingCount();
    list.push(99);
    list.stopWorker();
    EXPECT_EQ(queued + 1, list.pendingCount());
    EXPECT_EQ(processed, recorder->processed());
}

// The same limit holds when the destructor does the stopping. raw keeps access to the list for
// polling while another thread resets the unique_ptr.
TEST(WorkList, DestroyingWithQueuedItemsProcessesAtMostOneOfThem) {
    auto recorder = std::make_shared<Recorder>(true);
    auto list = std::make_unique<RecordingList>(true, recorder);
    RecordingList* raw = list.get();
    raw->push(0);
    ASSERT_TRUE(recorder->waitInProcess());
    for (int i = 1; i <= 5; ++i) raw->push(i);

    // The destructor blocks until the item in hand is done: let that item
    // finish only once the destructor has asked the worker to stop.
    std::thread destroyer([&] { list.reset(); });
    ASSERT_TRUE(eventually([&] { return raw->stopping(); }));
    recorder->openGate();
    destroyer.join();

    const std::vector<int> processed = recorder->processed();
    ASSERT_GE(processed.size(), 1u);
    EXPECT_LE(processed.size(), 2u);
    EXPECT_EQ(0, processed.front());
}

// Without a worker, the three items stay pending through stopWorker and destruction and are never
// processed.
TEST(WorkList, WithoutWorkerItemsAreKeptAndNeverProcessed) {
    auto recorder = std::make_shared<Recorder>(false);
    {
        RecordingList list(false, recorder);
        for (int i = 0; i < 3; ++i) list.push(i);
        EXPECT_EQ(3u, list.pendingCount());
        list.stopWorker();
        EXPECT_EQ(3u, list.pendingCount());
    }
    EXPECT_TRUE(recorder->processed().empty());
}

// A stopWorker called on the worker thread must fail with resource_deadlock_would_occur, the error
// std::thread::join gives for a self-join. The later push is never processed, and destruction
// still joins the worker.
TEST(WorkList, StopFromTheWorkerItselfReportsDeadlockAndLaterStopJoins) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer's runtime aborts on a join after a failed self-join";
#endif
    auto recorder = std::make_shared<Recorder>(false);
    auto list = std::make_unique<RecordingList>(true, recorder);
    list->push(kStopFromWorker);
    ASSERT_TRUE(eventually([&] { return bool(recorder->workerStopError()); }));
    EXPECT_EQ(std::errc::resource_deadlock_would_occur, recorder->workerStopError());
    list->push(5);
    list.reset();  // joins the worker instead of terminating on a joinable thread
    EXPECT_EQ(std::vector<int>{kStopFromWorker}, recorder->processed());
}

}  // namespace
