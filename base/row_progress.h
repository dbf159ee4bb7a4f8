#pragma once
// How far each row of a wavefront has got: a search whose blocks start from
// the results of the row above (above and above-right) runs its rows on
// several threads at once, each block waiting only until the two it reads
// are done. The results are then the same whichever thread found them.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <thread>

namespace base {

class RowProgress {
public:
    // Sized once per stream, never per frame. False (and no rows) when
    // memory is short: a plug-in's start must fail, not throw.
    [[nodiscard]] bool Resize(int32_t rows) {
        rows_ = 0;
        const int32_t wanted = rows > 0 ? rows : 0;
        slots_.reset(new (std::nothrow) std::atomic<int32_t>[static_cast<size_t>(wanted > 0 ? wanted : 1) * kSlotInts]);
        if (!slots_) return false;
        rows_ = wanted;
        Clear();
        return true;
    }
    int32_t Rows() const { return rows_; }

    // Before the rows' jobs are posted (posting orders this before them).
    void Clear() {
        for (int32_t r = 0; r < rows_; ++r) Slot(r).store(0, std::memory_order_relaxed);
    }

    // Row `row` has finished its first `count` items.
    void Publish(int32_t row, int32_t count) { Slot(row).store(count, std::memory_order_release); }

    // Waits until row `row` has finished at least `count` items; returns how
    // many it had, so that a caller needs to ask again only beyond that.
    int32_t WaitFor(int32_t row, int32_t count) const {
        int32_t done = Slot(row).load(std::memory_order_acquire);
        while (done < count) {
            std::this_thread::yield();
            done = Slot(row).load(std::memory_order_acquire);
        }
        return done;
    }

private:
    // Each row's counter on a cache line of its own: rows written by
    // different threads would otherwise pull the line back and forth.
    static constexpr size_t kSlotInts = 64 / sizeof(std::atomic<int32_t>);
    std::atomic<int32_t>& Slot(int32_t row) const { return slots_[static_cast<size_t>(row) * kSlotInts]; }

    std::unique_ptr<std::atomic<int32_t>[]> slots_;
    int32_t rows_ = 0;
};

}  // namespace base
