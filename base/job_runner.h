#pragma once
// Work split into numbered jobs that may run at the same time. The filters
// below the front door say what can run at once; the front door's thread
// pool decides where it runs. A filter never learns how many threads there
// are, so its output cannot depend on that.
#include <cstdint>
#include <type_traits>

namespace base {

// How a batch's jobs are taken by the threads. Neither changes what a job
// computes, only which thread runs it.
enum class Split {
    // Runs of consecutive jobs at a time: bands of rows that a step after it
    // takes in the same split tend to find their rows in the same thread's
    // cache.
    kContiguous,
    // One job at a time: a wavefront, where job i waits for job i - 1,
    // keeps every thread busy.
    kInterleaved,
};

class JobRunner {
public:
    using JobFn = void (*)(void* context, int32_t job);

    // Runs job(context, i) for every i in 0 .. count - 1 and returns when all
    // are done. Jobs start in the order of their index, each on a thread that
    // runs it to the end before it takes another, so a job may wait for one
    // with a lower index (a wavefront) but never for a higher one. Allocates
    // nothing.
    virtual void Run(int32_t count, JobFn job, void* context, Split split) = 0;

    // Run() with a callable taking the job's index.
    template <typename F>
    void ForEach(int32_t count, F&& f, Split split = Split::kContiguous) {
        using Callable = typename std::remove_reference<F>::type;
        Run(count, [](void* c, int32_t i) { (*static_cast<Callable*>(c))(i); },
            const_cast<void*>(static_cast<const void*>(&f)), split);
    }

protected:
    ~JobRunner() = default;
};

// Every job in order on the caller's thread.
class SerialRunner final : public JobRunner {
public:
    void Run(int32_t count, JobFn job, void* context, Split) override {
        for (int32_t i = 0; i < count; ++i) job(context, i);
    }
};

// A runner for callers that have no pool.
inline JobRunner& Serial() {
    static SerialRunner runner;
    return runner;
}

}  // namespace base
