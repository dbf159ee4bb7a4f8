#include "core/thread_pool.h"

#if defined(__linux__)
#include <sched.h>
#endif

#include <new>
#include <system_error>

namespace core {

namespace {

// More threads than this cost more in waking than the bands give back.
constexpr int32_t kMostThreads = 64;

}  // namespace

int32_t ThreadsFor(int32_t requested) {
    if (requested > 0) return requested < kMostThreads ? requested : kMostThreads;
    int32_t n = 0;
#if defined(__linux__)
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) n = CPU_COUNT(&set);
#endif
    if (n <= 0) n = static_cast<int32_t>(std::thread::hardware_concurrency());
    if (n <= 0) n = 1;
    return n < kMostThreads ? n : kMostThreads;
}

bool ThreadPool::Start(int32_t threads) {
    if (threads < 1) threads = 1;
    if (threads == Threads()) return true;
    Stop();
    stop_ = false;
    try {
        workers_.reserve(static_cast<size_t>(threads - 1));
        for (int32_t i = 1; i < threads; ++i) workers_.emplace_back(&ThreadPool::WorkerLoop, this);
    } catch (const std::system_error&) {
        return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

void ThreadPool::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : workers_) t.join();
    workers_.clear();
}

int32_t ThreadPool::RunClaimed(JobFn job, void* context, int32_t count) {
    int32_t done = 0;
    for (;;) {
        const int32_t i = next_.fetch_add(1, std::memory_order_relaxed);
        if (i >= count) break;
        job(context, i);
        ++done;
    }
    return done;
}

void ThreadPool::Run(int32_t count, JobFn job, void* context) {
    if (workers_.empty() || count <= 1) {
        for (int32_t i = 0; i < count; ++i) job(context, i);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        job_ = job;
        context_ = context;
        count_ = count;
        unfinished_ = count;
        next_.store(0, std::memory_order_relaxed);
        ++generation_;
    }
    wake_.notify_all();
    const int32_t done = RunClaimed(job, context, count);
    std::unique_lock<std::mutex> lock(mutex_);
    unfinished_ -= done;
    // A worker still inside the loop could claim an index of the next batch
    // with this batch's job; the batch ends only when every worker is out.
    finished_.wait(lock, [this] { return unfinished_ == 0 && inBatch_ == 0; });
}

void ThreadPool::WorkerLoop() {
    uint64_t seen = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return stop_ || generation_ != seen; });
        if (stop_) return;
        seen = generation_;
        // Woken after the batch ended (its caller may already be gone): its
        // job and context must not be touched, nor the next batch's indices.
        if (unfinished_ == 0) continue;
        const JobFn job = job_;
        void* const context = context_;
        const int32_t count = count_;
        ++inBatch_;
        lock.unlock();
        const int32_t done = RunClaimed(job, context, count);
        lock.lock();
        unfinished_ -= done;
        --inBatch_;
        if (unfinished_ == 0 && inBatch_ == 0) finished_.notify_one();
    }
}

}  // namespace core
