// Ordering the columns by nested dissection of the pattern of A^T A, and the rows after them.
#include "platform/solver/ordering.h"

#include <numeric>

#include "sparse_qr/steps.h"

namespace zul::sparse_qr {
namespace {

/// A counting sort. each(put) calls put(bucket, item) for all items, and is run twice. Bucket b
/// then holds items[starts[b]] to items[starts[b + 1] - 1], in the order in which they came.
template <Index I>
void fill_buckets(std::span<I> starts, I* cursors, I* items, auto each) {
    std::ranges::fill(starts, 0);
    each([&](int64_t bucket, I) { ++starts[bucket + 1]; });
    std::partial_sum(starts.begin(), starts.end(), starts.begin());
    std::copy(starts.begin(), starts.end() - 1, cursors);
    each([&](int64_t bucket, I item) { items[cursors[bucket]++] = item; });
}

template <Index I>
std::span<I> neighbours(const Context<I>& qr, int64_t vertex) {
    return {&qr.sym_ind[qr.sym_ptr[vertex]], &qr.sym_ind[qr.sym_ptr[vertex + 1]]};
}

/// Leaves the vertex at each position in col_perm, and the inverse in col_iperm.
template <Index I>
bool dissect(Context<I>& qr) {
    const I vertices = qr.positions();
    if (qr.sym_nnz == 0) {
        for (I k = 0; k < vertices; ++k) qr.col_perm[k] = qr.col_iperm[k] = k;
        return true;
    }
    int64_t most_neighbours = 1;
    for (I v = 0; v < vertices; ++v)
        most_neighbours = std::max<int64_t>(most_neighbours, neighbours(qr, v).size());
    // The defaults, and the same with vertices of twenty times the average degree left until last.
    static constexpr I defaults[solver::ordering_option_count] = {};
    static constexpr I with_pruning[solver::ordering_option_count] = {1, 3, 1, 2, 0, 1, 200, 1};
    const I numbering = 0, threads = 1;
    I ranges[64] = {}, parts = 4, error = 0;
    solver::ksv::metis_nodend_quarven_zrc<I>(
        &vertices, qr.sym_ptr.data(), qr.sym_ind.data(), &numbering,
        most_neighbours >= vertices / 8 ? with_pruning : defaults, qr.col_perm.data(),
        qr.col_iperm.data(), &threads, ranges, &parts, &error);
    return error == 0;
}

/// The elimination tree and the lengths of R's rows. Column k of R has its entries on the paths
/// from its earlier neighbours up to k, so one walk of each path gives both.
template <Index I>
void find_tree_and_counts(Context<I>& qr) {
    const Buffer<I>& parent = qr.col_work;
    const Buffer<I>& reached_from = qr.work;
    std::ranges::fill(qr.col_count, 1);
    qr.col_count[0] = 0;
    for (I k = 0; k < qr.positions(); ++k) {
        parent[k] = -1;
        reached_from[k] = k;
        for (const I vertex : neighbours(qr, qr.col_perm[k])) {
            for (I i = qr.col_iperm[vertex]; i < k && reached_from[i] != k; i = parent[i]) {
                reached_from[i] = k;
                ++qr.col_count[i + 1];
                if (parent[i] < 0) parent[i] = k;
            }
        }
    }
}

/// Lists the rows by their first position, the empty ones last.
template <Index I>
void order_rows(Context<I>& qr) {
    const I positions = qr.positions();
    for (I i = 0; i < qr.nrows; ++i) {
        qr.row_lead[i] = positions;
        qr.for_each_entry(i, [&](int64_t, int64_t j) {
            qr.row_lead[i] = std::min(qr.row_lead[i], qr.col_iperm[j]);
        });
    }
    fill_buckets(qr.col_row_ptr.span().first(positions + 1), qr.work.data(), qr.row_list.data(),
                 [&](auto put) {
                     for (I i = 0; i < qr.nrows; ++i) {
                         if (qr.row_lead[i] < positions) put(qr.row_lead[i], i);
                     }
                 });
    I next = qr.col_row_ptr[positions];
    qr.nrows_empty = qr.nrows - next;
    for (I i = 0; i < qr.nrows; ++i) {
        if (qr.row_lead[i] == positions) qr.row_list[next++] = i;
    }
}

}  // namespace

template <Index I>
int find_singletons(Context<I>* context) {
    Context<I>& qr = *context;
    fill_buckets(qr.csc_col_ptr.span(), qr.work.data(), qr.csc_row_ind.data(), [&](auto put) {
        for (I i = 0; i < qr.nrows; ++i)
            qr.for_each_entry(i, [&](int64_t, int64_t j) { put(j, i); });
    });

    enum { singleton, longer, empty, kinds };
    I starts[kinds + 1], cursors[kinds];
    fill_buckets(std::span<I>(starts), cursors, qr.column_of_vertex.data(), [&](auto put) {
        for (I j = 0; j < qr.ncols; ++j) {
            const I length = qr.csc_col_ptr[j + 1] - qr.csc_col_ptr[j];
            put(length == 1 ? singleton : length > 1 ? longer : empty, j);
        }
    });
    for (I v = 0; v < qr.ncols; ++v) qr.vertex_of_column[qr.column_of_vertex[v]] = v;
    qr.ncols_empty = qr.ncols - starts[empty];
    return 0;
}

template <Index I>
int find_sym_ptrn(Context<I>* context) {
    Context<I>& qr = *context;
    const Buffer<I>& seen_from = qr.work;
    // Calls visit(v, neighbour) once for each pair, v ascending.
    const auto for_each_pair = [&](auto visit) {
        std::ranges::fill(seen_from, -1);
        for (I v = 0; v < qr.positions(); ++v) {
            seen_from[v] = v;
            const I column = qr.column_of_vertex[v];
            for (I p = qr.csc_col_ptr[column]; p < qr.csc_col_ptr[column + 1]; ++p) {
                qr.for_each_entry(qr.csc_row_ind[p], [&](int64_t, int64_t j) {
                    const I neighbour = qr.vertex_of_column[j];
                    if (std::exchange(seen_from[neighbour], v) != v) visit(v, neighbour);
                });
            }
        }
    };
    qr.sym_nnz = 0;
    std::ranges::fill(qr.sym_ptr, 0);
    for_each_pair([&](I v, I) { ++qr.sym_nnz, ++qr.sym_ptr[v + 1]; });
    if (!sparse::fits<I>(qr.sym_nnz, 1) || !allocate(qr, Stage::adjacency))
        return ZUL_SPARSE_NO_MEMORY;

    // The graph is symmetric, so filing each vertex under its neighbours leaves every list sorted.
    std::partial_sum(qr.sym_ptr.begin(), qr.sym_ptr.end(), qr.sym_ptr.begin());
    const Buffer<I> cursors = Buffer<I>::copy_of(qr.sym_ptr.data(), qr.ncols, array_alignment);
    if (!cursors) return ZUL_SPARSE_NO_MEMORY;
    for_each_pair([&](I v, I neighbour) { qr.sym_ind[cursors[neighbour]++] = v; });
    return 0;
}

template <Index I>
int prepare_perm(Context<I>* context) {
    Context<I>& qr = *context;
    if (!dissect(qr)) return 1;
    find_tree_and_counts(qr);
    for (I k = 0; k < qr.positions(); ++k) {
        qr.col_perm[k] = qr.column_of_vertex[qr.col_perm[k]];
        qr.col_iperm[qr.col_perm[k]] = k;
    }
    order_rows(qr);
    for (Buffer<I>* spent : {&qr.sym_ptr, &qr.sym_ind, &qr.csc_col_ptr, &qr.csc_row_ind,
                             &qr.vertex_of_column, &qr.column_of_vertex})
        *spent = {};
    return 0;
}

ZUL_QR_INSTANTIATE_WIDTHS(find_singletons)
ZUL_QR_INSTANTIATE_WIDTHS(find_sym_ptrn)
ZUL_QR_INSTANTIATE_WIDTHS(prepare_perm)

}  // namespace zul::sparse_qr
