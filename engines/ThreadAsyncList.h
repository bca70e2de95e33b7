#pragma once

// A first-in first-out list of work items served by one worker thread.
// Engines derive from it and implement process(); producers on any thread
// push items. The most-derived destructor must call stopWorker() before it
// destroys anything process() uses. The engines' item types are in
// WorkItems.h.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

// Counting semaphore: the count is the number of posts not yet taken, minus
// one while the worker waits.
class CountingSemaphore {
public:
    void post() {
        std::lock_guard<std::mutex> lock(mutex_);
        ++count_;
        if (count_ <= 0) condition_.notify_one();
    }
    void wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        --count_;
        if (count_ < 0) condition_.wait(lock, [this] { return count_ >= 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable condition_;
    int32_t count_ = 0;
};

template <typename T>
class ThreadAsyncList {
public:
    explicit ThreadAsyncList(bool startWorker) {
        if (startWorker) {
            running_ = true;
            thread_ = std::make_unique<std::thread>(&ThreadAsyncList::workerBody, this);
        }
    }

    virtual ~ThreadAsyncList() {
        stopWorker();
        std::lock_guard<std::mutex> lock(listLock_);
        items_.clear();
    }

    ThreadAsyncList(const ThreadAsyncList&) = delete;
    ThreadAsyncList& operator=(const ThreadAsyncList&) = delete;

    virtual void process(T item) = 0;

    // Asks the worker to end after the item in hand and joins it. Called from
    // the worker itself, the join raises std::system_error
    // (resource_deadlock_would_occur); a later call from another thread
    // still joins, so the thread is never left joinable at destruction.
    void stopWorker() {
        if (running_.exchange(false)) semaphore_.post();
        if (thread_) {
            thread_->join();
            thread_.reset();
        }
    }

    // Number of items queued and not yet taken by the worker.
    std::size_t pendingCount() {
        std::lock_guard<std::mutex> lock(listLock_);
        return items_.size();
    }

protected:
    void pushItem(T item) {
        {
            std::lock_guard<std::mutex> lock(listLock_);
            items_.push_back(std::move(item));
        }
        semaphore_.post();
    }

    bool workerRunning() const { return running_.load(); }

private:
    void workerBody() {
        if (!running_.load()) return;
        for (;;) {
            semaphore_.wait();
            bool taken = false;
            T item;
            {
                std::lock_guard<std::mutex> lock(listLock_);
                if (!items_.empty()) {
                    item = std::move(items_.front());
                    items_.pop_front();
                    taken = true;
                }
            }
            if (taken) process(std::move(item));
            if (!running_.load()) return;
        }
    }

    std::mutex listLock_;
    std::list<T> items_;
    CountingSemaphore semaphore_;
    std::unique_ptr<std::thread> thread_;
    std::atomic<bool> running_{false};
};
