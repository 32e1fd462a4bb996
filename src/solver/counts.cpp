// The entries in each row and column of L, by the row-subtree method.
#include <atomic>
#include <mutex>

#include "frame/threads.h"
#include "platform/solver/drivers.h"
#include "platform/tkr.h"

namespace zul::solver {
namespace {

/// Row i of L is the subtree that its entries span below i in the elimination tree. Stored indices
/// count from `base`; those of the interface from 0.
template <Index I>
struct RowSubtrees {
    const I* row_pointer;
    const I* columns;
    const I* inverse_permutation;
    const I* parent;
    I base;
    I* marker;  ///< Zero at first.
    I* column_counts;

    /// Adds row i > 0, which is row `listed` of the pattern, and gives its count.
    I add_row(I i, I listed) const {
        I count = 0;
        for (I e = row_pointer[listed] - base; e < row_pointer[listed + 1] - base; ++e) {
            I k = inverse_permutation[columns[e] - base] - base;
            for (; k < i && marker[k] != i; k = parent[k] - base) {
                marker[k] = i;
                ++column_counts[k];
                ++count;
            }
        }
        return count;
    }
};

template <Index I>
int nnz_count(Record<I>* record) {
    Record<I>& r = *record;
    const I n = r.graph_order;
    const int64_t size = int64_t{r.thread_count} * n + 1;
    Counted<I> marker, counts;
    if (!r.allocate(marker, size) || !r.allocate(counts, size)) return ksv_no_memory;
    std::fill_n(marker.data(), n, 0);
    std::fill_n(counts.data(), n, 0);

    const RowSubtrees<I> subtrees{r.adjacency_pointer.data(),
                                  r.adjacency_index.data(),
                                  r.inverse_permutation.data(),
                                  r.etree_parent.data(),
                                  0,
                                  marker.data(),
                                  counts.data()};
    for (I i = 1; i < n; ++i) {
        const I row = r.permutation[i];
        if (row < r.first_local_row || row > r.last_local_row) continue;
        subtrees.add_row(i, row - r.first_local_row);
        ++counts[i];
    }
    if (n >= 1) ++counts[0];
    std::copy_n(counts.data(), n, r.column_counts.data());
    return ksv_success;
}

/// Each task holds two arrays of order n, which caps their number. Each also clears and merges
/// those arrays, and the count itself runs at the speed of memory, so a task has at least
/// `fewest_task_rows` rows: measured on grids, power networks and circuits, more tasks over fewer
/// rows were no faster, and below that a single task on the calling thread starts no workers at
/// all. Nor are there more tasks than the caller lets the library use. The counts are the same
/// whatever the number of tasks.
int64_t lnnt_task_count(int64_t n) {
    constexpr int64_t most_bytes = 512'000'000, most_tasks = 16, fewest_task_rows = 4096;
    int64_t tasks = frame::topology_threads();
    while (8 * n * tasks > most_bytes && tasks >= 2) tasks /= 2;
    return std::max<int64_t>(
        std::min({tasks, most_tasks, int64_t{frame::max_threads()}, ceil_div(n, fewest_task_rows)}),
        1);
}

/// The task that counts a range of rows.
template <Index I>
struct lnnt_class {
    I n;
    RowSubtrees<I> shared;
    const I* permutation;
    I* row_counts;
    std::mutex mutex{};
    std::atomic<bool> failed{false};

    void operator()(const tkr::Range& rows) {
        const auto marker = Buffer<I>::zeroed(n);
        const auto counts = Buffer<I>::zeroed(n + 1);
        if (!marker || !counts) return failed.store(true, std::memory_order_relaxed);
        RowSubtrees<I> own = shared;
        own.marker = marker.data();
        own.column_counts = counts.data();
        for (I i = rows.begin; i < rows.end; ++i)
            row_counts[i] = own.add_row(i, permutation[i] - 1);

        const std::lock_guard lock(mutex);
        for (I j = 0; j < n; ++j) shared.column_counts[j] += counts[j];
    }
};

template <Index I>
void lnnt(const I* order, const I* row_pointer, const I* columns, const I* permutation,
          const I* inverse_permutation, const I* parent, I* n_again, I* row_counts,
          I* column_counts, const void*, I* error) {
    const I n = *order;
    if (n < 1) return;
    std::fill_n(row_counts, n, 0);
    if (n == 1) column_counts[0] = 0;
    lnnt_class<I> task{
        n,
        {row_pointer, columns, inverse_permutation, parent, 1, nullptr, column_counts},
        permutation,
        row_counts};
    tkr::parallel_for({1, n, ceil_div(n, lnnt_task_count(n))}, task, tkr::Simple);
    *error = task.failed ? ksv_task_without_memory : ksv_success;
    for (I j = 0; j < n; ++j) ++column_counts[j];
    *n_again = n;
}

}  // namespace

ZUL_KSV_EXPORT_BY_BUILD(ksv_nnz_count_omp, nnz_count<I>)
ZUL_KSV_EXPORT_BY_WIDTH(lnnt_quarven, lnnt<I>)

}  // namespace zul::solver
