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

// How long a thread looks for the next batch, or for the end of its own,
// before it sleeps: about 20 to 100 microseconds, longer than the gaps
// between a frame's batches and far shorter than the gap between frames.
constexpr int32_t kSpins = 2000;

inline void Relax() {
#if defined(__i386__) || defined(__x86_64__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

// Spins until `ready` holds or the spins run out; true when it holds.
template <typename Ready>
bool SpinUntil(Ready ready) {
    for (int32_t i = 0; i < kSpins; ++i) {
        if (ready()) return true;
        Relax();
    }
    return ready();
}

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

// Jobs are claimed from one counter in the order of their index, a run at a
// time, by whichever threads are in the batch: a worker that wakes late (as
// the first batch of a frame finds it, asleep since the last) leaves its
// share to the others instead of holding the batch up.
int32_t ThreadPool::ClaimAndRun(JobFn job, void* context, int32_t count, int32_t run) {
    int32_t done = 0;
    for (;;) {
        const int32_t first = next_.fetch_add(run, std::memory_order_relaxed);
        if (first >= count) return done;
        const int32_t last = count - first < run ? count : first + run;
        for (int32_t i = first; i < last; ++i, ++done) job(context, i);
    }
}

void ThreadPool::Run(int32_t count, JobFn job, void* context, base::Split split) {
    if (workers_.empty() || count <= 1) {
        for (int32_t i = 0; i < count; ++i) job(context, i);
        return;
    }
    bool wake;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        job_ = job;
        context_ = context;
        count_ = count;
        // Runs of consecutive jobs keep bands together in a thread's cache;
        // a wavefront takes its rows one by one so that none waits long.
        run_ = split == base::Split::kInterleaved ? 1 : (count + 4 * Threads() - 1) / (4 * Threads());
        next_.store(0, std::memory_order_relaxed);
        unfinished_.store(count, std::memory_order_relaxed);
        generation_.fetch_add(1, std::memory_order_release);
        wake = sleepers_ > 0;
    }
    if (wake) wake_.notify_all();
    const int32_t done = ClaimAndRun(job, context, count, run_);
    // The batch ends only when every worker is out of it, so that none
    // reads the next batch's job with this one's share.
    auto ended = [this] {
        return unfinished_.load(std::memory_order_acquire) == 0 && inBatch_.load(std::memory_order_acquire) == 0;
    };
    std::unique_lock<std::mutex> lock(mutex_);
    unfinished_.fetch_sub(done, std::memory_order_acq_rel);
    if (ended()) return;
    lock.unlock();
    if (SpinUntil(ended)) {
        // The workers' last changes were made under the mutex: take it once,
        // so that everything they wrote is seen from here on.
        std::lock_guard<std::mutex> seen(mutex_);
        return;
    }
    lock.lock();
    callerSleeps_ = true;
    finished_.wait(lock, ended);
    callerSleeps_ = false;
}

void ThreadPool::WorkerLoop() {
    uint64_t seen = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (!stop_ && generation_.load(std::memory_order_relaxed) == seen) {
            lock.unlock();
            const bool posted = SpinUntil([&] { return generation_.load(std::memory_order_acquire) != seen; });
            lock.lock();
            if (!posted) {
                ++sleepers_;
                wake_.wait(lock, [&] { return stop_ || generation_.load(std::memory_order_relaxed) != seen; });
                --sleepers_;
            }
        }
        if (stop_) return;
        seen = generation_.load(std::memory_order_relaxed);
        // Woken after the batch ended (its caller may already be gone): its
        // job and context must not be touched, nor the next batch's indices.
        if (unfinished_.load(std::memory_order_relaxed) == 0) continue;
        const JobFn job = job_;
        void* const context = context_;
        const int32_t count = count_;
        const int32_t run = run_;
        inBatch_.fetch_add(1, std::memory_order_relaxed);
        lock.unlock();
        const int32_t done = ClaimAndRun(job, context, count, run);
        lock.lock();
        unfinished_.fetch_sub(done, std::memory_order_acq_rel);
        inBatch_.fetch_sub(1, std::memory_order_acq_rel);
        if (callerSleeps_ && unfinished_.load(std::memory_order_relaxed) == 0 &&
            inBatch_.load(std::memory_order_relaxed) == 0) {
            finished_.notify_one();
        }
    }
}

}  // namespace core
