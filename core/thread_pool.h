#pragma once
// The threads of one stream's denoiser: made when the stream starts, kept
// for every frame, joined when it stops. The caller's thread is one of the
// workers, so a pool of one thread creates none and runs jobs in place.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/job_runner.h"

namespace core {

// The threads `requested` asks for: 0 means every processor this process
// may run on.
int32_t ThreadsFor(int32_t requested);

class ThreadPool final : public base::JobRunner {
public:
    ThreadPool() = default;
    ~ThreadPool() { Stop(); }
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // Runs jobs on `threads` threads (>= 1), the caller's included; keeps the
    // running threads when the count is the same. False when the system
    // would not create a thread (the pool then runs jobs on fewer).
    bool Start(int32_t threads);
    // Joins the threads; jobs then run on the caller's thread alone.
    void Stop();
    int32_t Threads() const { return static_cast<int32_t>(workers_.size()) + 1; }

    void Run(int32_t count, JobFn job, void* context, base::Split split) override;

private:
    // One thread's share of a batch of bands: jobs [front, back), packed in
    // one word (front in the low half) so that the owner's claims from the
    // front and the others' from the back never take the same job.
    struct alignas(64) Share {
        std::atomic<uint64_t> span{0};
    };

    void WorkerLoop(int32_t index);
    // Claims and runs jobs of the current batch until none is left; returns
    // how many this thread (index 0: the caller) ran.
    int32_t ClaimAndRun(int32_t index, JobFn job, void* context, int32_t count);

    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable wake_;      // workers: a batch is posted, or stop
    std::condition_variable finished_;  // the caller: the batch is done
    // The batch, written under the mutex before the generation moves on.
    JobFn job_ = nullptr;
    void* context_ = nullptr;
    int32_t count_ = 0;
    bool contiguous_ = true;           // bands in shares; else one counter, in order
    std::atomic<int32_t> next_{0};     // a wavefront's first job not yet claimed
    std::unique_ptr<Share[]> shares_;  // a share per thread, the caller's first
    // Changed under the mutex; read without it while a thread spins, so that
    // the many short batches of a frame do not each wait for a sleeping
    // thread to be woken.
    std::atomic<uint64_t> generation_{0};
    std::atomic<int32_t> unfinished_{0};  // jobs of the batch not yet done
    std::atomic<int32_t> inBatch_{0};     // workers still inside the batch's claiming loop
    int32_t sleepers_ = 0;                // workers waiting on wake_
    bool callerSleeps_ = false;           // the caller waits on finished_
    bool stop_ = false;
};

}  // namespace core
