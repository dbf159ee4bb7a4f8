#include "core/thread_pool.h"

#if defined(__linux__)
#include <sched.h>
#endif

#include <chrono>
#include <new>
#include <system_error>

namespace core {

namespace {

// More threads than this cost more in waking than the bands give back.
constexpr int32_t kMostThreads = 64;

// How long a thread looks for the next batch, or for the end of its own,
// before it sleeps. Waking a sleeping thread costs the one that posts the
// batch 20 to 35 microseconds of a system call on a virtual machine, and the
// woken thread comes late: at 720x576 a frame of the plug-in's filter is
// about 0.7 ms on two threads, with a serial step of some 30 microseconds
// inside it and 0.6 to 0.9 ms between frames while a file is read and
// written. Looking for a millisecond keeps the threads awake through both
// while frames come back to back, and still lets them sleep between the
// frames of live video (20 to 40 ms apart), at a cost of a millisecond of
// one processor's time per frame there.
constexpr auto kSpinTime = std::chrono::microseconds(1000);
// Pauses between readings of the clock: well under a microsecond each.
constexpr int32_t kPausesPerClockReading = 64;

inline void Relax() {
#if defined(__i386__) || defined(__x86_64__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

// Spins until `ready` holds or kSpinTime has passed; true when it holds. By
// the clock, not by a count of pauses: a pause lasts from about 10 to 50
// nanoseconds depending on the processor.
template <typename Ready>
bool SpinUntil(Ready ready) {
    const auto until = std::chrono::steady_clock::now() + kSpinTime;
    for (;;) {
        for (int32_t i = 0; i < kPausesPerClockReading; ++i) {
            if (ready()) return true;
            Relax();
        }
        if (std::chrono::steady_clock::now() >= until) return ready();
    }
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
        shares_.reset(new Share[static_cast<size_t>(threads)]);
        workers_.reserve(static_cast<size_t>(threads - 1));
        for (int32_t i = 1; i < threads; ++i) workers_.emplace_back(&ThreadPool::WorkerLoop, this, i);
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
        // A thread still looking for work sees this at once, rather than
        // at the end of its spin.
        generation_.fetch_add(1, std::memory_order_release);
    }
    wake_.notify_all();
    for (std::thread& t : workers_) t.join();
    workers_.clear();
}

namespace {

inline uint64_t Span(uint32_t front, uint32_t back) { return static_cast<uint64_t>(back) << 32 | front; }

// Takes the first (or, for another thread, the last) job of a share.
bool Claim(std::atomic<uint64_t>& span, bool fromFront, int32_t& job) {
    uint64_t now = span.load(std::memory_order_relaxed);
    for (;;) {
        const uint32_t front = static_cast<uint32_t>(now), back = static_cast<uint32_t>(now >> 32);
        if (front >= back) return false;
        const uint64_t after = fromFront ? Span(front + 1, back) : Span(front, back - 1);
        if (span.compare_exchange_weak(now, after, std::memory_order_relaxed)) {
            job = static_cast<int32_t>(fromFront ? front : back - 1);
            return true;
        }
    }
}

}  // namespace

// A batch of bands is dealt out in consecutive shares, the caller's at the
// top: each thread takes its own share from the front, so that the bands of
// one picture fall to the same thread in every step and it finds the rows
// the step before wrote in its own cache (from another processor's cache
// they cost several times as much). A thread whose share is done takes the
// others' from their backs; one that wakes late thus leaves its share to
// the threads that are awake. A wavefront's rows are claimed from one
// counter in order, one at a time, so that a row only ever waits for an
// earlier one that is already being worked on.
int32_t ThreadPool::ClaimAndRun(int32_t index, JobFn job, void* context, int32_t count) {
    int32_t done = 0;
    if (!contiguous_) {
        for (;;) {
            const int32_t i = next_.fetch_add(1, std::memory_order_relaxed);
            if (i >= count) return done;
            job(context, i);
            ++done;
        }
    }
    const int32_t threads = Threads();
    int32_t i = 0;
    while (Claim(shares_[static_cast<size_t>(index)].span, true, i)) {
        job(context, i);
        ++done;
    }
    for (int32_t k = 1; k < threads; ++k) {
        std::atomic<uint64_t>& other = shares_[static_cast<size_t>((index + k) % threads)].span;
        while (Claim(other, false, i)) {
            job(context, i);
            ++done;
        }
    }
    return done;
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
        contiguous_ = split == base::Split::kContiguous;
        next_.store(0, std::memory_order_relaxed);
        const int32_t threads = Threads();
        for (int32_t t = 0; t < threads; ++t) {
            const auto front = static_cast<uint32_t>(static_cast<int64_t>(count) * t / threads);
            const auto back = static_cast<uint32_t>(static_cast<int64_t>(count) * (t + 1) / threads);
            shares_[static_cast<size_t>(t)].span.store(Span(front, back), std::memory_order_relaxed);
        }
        unfinished_.store(count, std::memory_order_relaxed);
        generation_.fetch_add(1, std::memory_order_release);
        wake = sleepers_ > 0;
    }
    if (wake) wake_.notify_all();
    const int32_t done = ClaimAndRun(0, job, context, count);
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

void ThreadPool::WorkerLoop(int32_t index) {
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
        inBatch_.fetch_add(1, std::memory_order_relaxed);
        lock.unlock();
        const int32_t done = ClaimAndRun(index, job, context, count);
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
