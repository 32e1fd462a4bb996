// The numeric phase on all workers, and the solve with its result.
#include <atomic>

#include "blas/sequential.h"
#include "dispatch/call.h"
#include "frame/threads.h"
#include "platform/tkr.h"
#include "sparse_qr/panels.h"

namespace zul::sparse_qr {
namespace {

/// One array with a slice for each worker. All slices are aligned alike, so that the dense kernels
/// round alike on every worker. A page that its worker never touches costs nothing.
template <class E>
struct Slices {
    int64_t stride;
    Buffer<E> all;

    Slices(int64_t size, int64_t workers)
        : stride(round_up(size, array_alignment / sizeof(E))),
          all(stride * workers, array_alignment) {}
    explicit operator bool() const { return bool(all); }
    E* operator[](int64_t worker) const { return all.data() + worker * stride; }
};

/// What a worker needs to factor a front: the dense front, and after it the workspace of its block
/// updates, which starts aligned as the front does.
struct Room {
    int64_t front_values, size;

    template <class T>
    static Room of(int64_t area, int64_t cols) {
        const int64_t front_values = round_up(area, array_alignment / int64_t{sizeof(T)});
        return {front_values, front_values + contribution_panel_width * cols};
    }
};

template <Real T, Index I>
struct fct_main_loop {
    Context<I>& qr;
    int64_t workers;
    /// What each worker keeps room for, which is no more than the largest front's room.
    int64_t kept;
    Slices<T> kept_room{kept, workers};
    Slices<I> row_key_work{qr.max_front_cols + 1, workers};
    Slices<I> col_map_work{qr.positions(), workers};
    /// Each front's contribution rows, from its factorization until its parent has taken them in.
    /// Only the rows on their way up take memory, rather than a place for each that ever passes.
    Buffer<T*> blocks = Buffer<T*>::filled(qr.nfronts, nullptr, array_alignment);
    std::atomic<int64_t> next = 0;
    /// Once memory for a front is refused, the fronts left are only marked done, so that none
    /// waits.
    std::atomic<bool> refused = false;

    ~fct_main_loop() {
        for (T* block : blocks) release(block);
    }
    explicit operator bool() const { return kept_room && row_key_work && col_map_work && blocks; }

    static void release(T* block) { const Buffer<T> released = Buffer<T>::adopt(block, 0); }

    /// Fronts are handed out children first, so whatever a worker waits for is already running,
    /// however few threads run the loop.
    void operator()(int64_t worker) {
        const frame::ThreadOverride sequential(1);
        I* const done_mark = qr.work.data();
        for (int64_t k; (k = next.fetch_add(1, std::memory_order_relaxed)) < qr.nfronts;) {
            const I f = qr.front_order[k];
            // Room is taken once the children are done, so that a worker that waits holds none.
            wait_for_children(qr.fronts[f], done_mark);
            if (refused.load(std::memory_order_relaxed) || !factor(f, worker, done_mark)) {
                refused.store(true, std::memory_order_relaxed);
                std::atomic_ref(done_mark[f]).store(1, std::memory_order_release);
            }
        }
    }

    /// False if memory for the front is refused.
    bool factor(I f, int64_t worker, I* done_mark) {
        Front<I>* const front = &qr.fronts[f];
        // The analysis has counted the front's rows, or bounded them with pivoting.
        const Room room = Room::of<T>(int64_t{front->nrows} * front->ncols, front->ncols);
        const bool apart = room.size > kept;
        // A front of its own gets its workspace only once its children's rows are let go.
        Buffer<T> own, own_panel_work;
        if (apart && !(own = Buffer<T>(room.front_values, array_alignment))) return false;
        T* const dense = apart ? own.data() : kept_room[worker];
        prepare_front<T>(&qr, f, row_key_work[worker], col_map_work[worker], done_mark, nullptr,
                         blocks.data(), dense, qr.pivoting);
        for (const I c : std::span(front->children, front->nchildren))
            release(std::exchange(blocks[c], nullptr));
        // While a front has room of its own, the worker's kept room is idle, and is its workspace
        // when large enough. Both start aligned alike, so the kernels round alike either way.
        const int64_t panel_values = room.size - room.front_values;
        const bool work_apart = apart && panel_values > kept;
        if (work_apart && !(own_panel_work = Buffer<T>(panel_values, array_alignment)))
            return false;
        T* const panel_work = !apart       ? dense + room.front_values
                              : work_apart ? own_panel_work.data()
                                           : kept_room[worker];
        const int64_t values = contribution_values(*front, qr.pivoting);
        Buffer<T> block;
        if (values > 0 && !(block = Buffer<T>(values, array_alignment))) return false;
        front_factorization_seq(front, block.data(), dense, panel_work, nullptr, T(qr.max_col_norm),
                                T(qr.eps), qr.pivoting);
        compress_CB(front, block.data(), dense, nullptr);
        blocks[f] = block.release();
        std::atomic_ref(done_mark[f]).store(1, std::memory_order_release);
        compress_QR(front, dense, qr.row_map.data(), qr.front_first_col[f]);
        return true;
    }
};

/// Transforms `by_row`, and leaves what belongs to the rows of R in `by_position`. With one vector
/// the reflectors go one at a time, each over the rows that it reaches.
template <Real T, Index I>
void apply_qt(const Context<I>& qr, T* by_row, T* by_position, T* gathered) {
    for (I f = 0; f < qr.nfronts; ++f) {
        const Front<I>& front = qr.fronts[f];
        const T* const tau = static_cast<const T*>(front.t_part);
        for (I i = 0; i < front.nrows; ++i) gathered[i] = by_row[front.rows[i]];
        for_each_panel(front, [&](const Panel& panel) {
            panel.for_each_vector<const T>(front, [&](int64_t u, const T* v, int64_t length) {
                // c = (I - tau v v^T) c, where v starts with its unit head
                T* const c = gathered + panel.rows.begin + u;
                T dot = c[0];
                for (int64_t i = 1; i < length; ++i) dot += v[i] * c[i];
                dot *= tau[panel.rows.begin + u];
                c[0] -= dot;
                for (int64_t i = 1; i < length; ++i) c[i] -= dot * v[i];
            });
            if (panel.pivot) {
                std::copy_n(gathered + panel.rows.begin, panel.columns.size(),
                            by_position + qr.front_first_col[f] + panel.columns.begin);
            }
        });
        for (I i = front.rank; i < front.rank + contribution_of(front).rows; ++i)
            by_row[front.rows[i]] = gathered[i];
    }
}

/// z = R^-1 z, parents first.
template <Real T, Index I>
void solve_r(const Context<I>& qr, T* z, T* gathered) {
    for (I f = qr.nfronts - 1; f >= 0; --f) {
        const Front<I>& front = qr.fronts[f];
        const MatrixView<const T> rt = r_transposed<const T>(front);
        const VectorView<T> own{z + qr.front_first_col[f], front.npiv};
        const Slice later{front.npiv, front.ncols};
        for (int64_t q = 0; q < later.size(); ++q) gathered[q] = z[front.cols[later.begin + q]];
        blas::seq::gemv<T>(Op::trans, -1, rt.row_block(later), {gathered, later.size()}, 1, own);
        blas::seq::trsv<T>(Uplo::lower, Op::trans, Diag::non_unit, rt.row_block({0, front.npiv}),
                           own);
    }
}

template <Real T, Index I>
bool has_zero_on_diagonal(const Context<I>& qr) {
    for (const Front<I>& front : qr.fronts) {
        for (I j = 0; j < front.npiv; ++j) {
            if (r_transposed<const T>(front)(j, j) == 0) return true;
        }
    }
    return false;
}

}  // namespace

template <Real T, Index I>
int find_epsilon(Context<I>* context) {
    Context<I>& qr = *context;
    // Wide enough for the square of any value.
    using Square = wide_real_t<T>;
    const auto squares = Buffer<Square>::zeroed(qr.ncols);
    if (!squares) return 1;
    const Buffer<I>& counts = qr.work;
    std::ranges::fill(counts, 0);
    for (I i = 0; i < qr.nrows; ++i) {
        qr.for_each_entry(i, [&](int64_t entry, int64_t j) {
            const Square value = static_cast<const T*>(qr.values)[entry];
            squares[j] += value * value;
            ++counts[j];
        });
    }
    Square largest = 0;
    for (I j = 0; j < qr.ncols; ++j)
        largest = counts[j] > 1 ? std::max(largest, squares[j]) : largest;
    qr.max_col_norm = std::sqrt(largest);
    qr.eps = 1e-16;
    return 0;
}

template <Index I>
double work_off_heaviest_path(const Context<I>& qr) {
    // The heaviest path that ends at each front, children first.
    const Buffer<double> path(qr.nfronts);
    if (!path) return -1;
    double total = 0, heaviest = 0;
    for (const I f : std::span(qr.front_order.data(), qr.nfronts)) {
        const Front<I>& front = qr.fronts[f];
        double below = 0;
        for (const I c : std::span(front.children, front.nchildren))
            below = std::max(below, path[c]);
        const double work = double(front.nrows) * front.ncols * front.npiv;
        path[f] = below + work;
        total += work;
        heaviest = std::max(heaviest, path[f]);
    }
    return total > 0 ? 1 - heaviest / total : 0;
}

template <Real T, Index I>
int num_fct(Context<I>* context) {
    Context<I>& qr = *context;
    const auto lacks_rows = [](const Front<I>& front) { return front.nrows < front.npiv; };
    if (!qr.pivoting && std::ranges::any_of(qr.fronts, lacks_rows)) return ZUL_SPARSE_MISSING_DATA;

    int64_t area = 0;
    for (const Front<I>& front : qr.fronts) area += int64_t{front.nrows} * front.ncols;
    const bool small = area < shared_front_area;
    const double off_path = small ? 0 : work_off_heaviest_path(qr);
    if (off_path < 0) return ZUL_SPARSE_NO_MEMORY;
    const int64_t workers = small || off_path < least_work_off_path ? 1 : frame::max_threads();
    // One worker on a large problem keeps room for the largest front, which spares each large
    // front an allocation and the misses on fresh pages. On a small one, whose memory its fixed
    // costs decide, it keeps room for the smallest fronts alone.
    const int64_t largest = Room::of<T>(qr.max_front_area, qr.max_front_cols).size;
    fct_main_loop<T, I> loop{qr, workers,
                             workers > 1
                                 ? std::min(largest, kept_front_room)
                                 : (small ? std::min(largest, alone_kept_front_room) : largest)};
    if (!loop) return ZUL_SPARSE_NO_MEMORY;
    std::fill_n(qr.work.data(), qr.nfronts, 0);
    std::ranges::fill(qr.row_map, -1);
    tkr::parallel_for_each_index(loop.workers, loop);
    if (loop.refused) return ZUL_SPARSE_NO_MEMORY;

    // With dead columns these numbers can pass the row count, and they are only ever compared.
    int64_t next = qr.positions();
    for (I& number : qr.row_map)
        number = number < 0 ? std::min<int64_t>(next++, std::numeric_limits<I>::max()) : number;
    qr.total_front_rank = 0;
    for (const Front<I>& front : qr.fronts) qr.total_front_rank += front.rank;
    return 0;
}

template <Real T, Index I>
int solve(Context<I>* context) {
    const Context<I>& qr = *context;
    const Buffer<T> gathered(qr.max_front_rows);
    if (!gathered) return ZUL_SPARSE_NO_MEMORY;
    if (qr.solve_mode != SolveMode::apply_qt && has_zero_on_diagonal<T>(qr))
        return ZUL_SPARSE_MISSING_DATA;

    const T* const b = static_cast<const T*>(qr.b);
    T* const x = static_cast<T*>(qr.x);
    T* const by_position = reinterpret_cast<T*>(qr.solve_work.data());
    T* const by_row = reinterpret_cast<T*>(qr.solve_rhs.data());
    const auto in_r = [&](I row) { return qr.row_map[row] < qr.positions(); };

    std::fill_n(by_position, qr.positions(), T(0));
    if (qr.solve_mode == SolveMode::solve_r) {
        for (I i = 0; i < qr.nrows; ++i) {
            if (in_r(i)) by_position[qr.row_map[i]] = b[i];
        }
    } else {
        std::copy_n(b, qr.nrows, by_row);
        apply_qt(qr, by_row, by_position, gathered.data());
    }
    if (qr.solve_mode == SolveMode::apply_qt) {
        for (I i = 0; i < qr.nrows; ++i) x[i] = in_r(i) ? by_position[qr.row_map[i]] : 0;
    } else {
        solve_r(qr, by_position, by_row);
        for (I j = 0; j < qr.positions(); ++j) x[qr.col_perm[j]] = by_position[j];
    }
    return 0;
}

ZUL_QR_INSTANTIATE(find_epsilon)
ZUL_QR_INSTANTIATE_WIDTHS(work_off_heaviest_path)
ZUL_QR_INSTANTIATE(num_fct)
ZUL_QR_INSTANTIATE(solve)

}  // namespace zul::sparse_qr
