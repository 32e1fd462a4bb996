// C = A B for sparse A and B in CSR or BSR, in stages: count the entries of each row, add the
// counts up, allocate, split the rows by output work, fill. Each part of the rows has one marker
// as wide as B, which it keeps for both passes and never clears for a row.
#include "dispatch/stub.h"
#include "frame/threads.h"
#include "platform/kernels/sparse_products.h"
#include "platform/sparse/optimizers.h"
#include "platform/sparse/products.h"
#include "platform/tkr.h"
#include "sparse/diagonal.h"
#include "sparse/optimizers.h"
#include "sparse/sort.h"
#include "support/export.h"
#include "support/split.h"

namespace zul::sparse {
namespace {

/// The value pass splits by output entries when rows are long on average.
constexpr int64_t long_rows = 150, many_rows = 100;
/// Rows this much longer than the row count are wide.
constexpr int64_t wide_factor = 10000;
/// The upper products split by work when a row takes more than this many products on average.
constexpr int64_t heavy_rows = 1000;

/// What a value pass writes.
enum class Output { pattern, values, both };

/// The blocks of BSR operands; size 0 for CSR.
template <Index I>
struct BlockShape {
    I a_layout = 0, b_layout = 0, size = 0;
    int64_t length() const { return size ? int64_t{size} * size : 1; }
};

/// The rows of A B, for the staged driver: A's rows are C's, and B's columns its columns.
template <Value T, Index I>
struct Product {
    I m, n;
    RowArrays<T, I> a, b;
    I c_base;
    BlockShape<I> blocks;

    I rows() const { return m; }
    int64_t marker_length() const { return int64_t{n} + 1; }
    int64_t block_length() const { return blocks.length(); }
    static constexpr bool needs_work = false;

    void count(Slice rows, I* marker, I* c_start, int64_t*) const {
        stub<kernel::csr__g_n_spmm_notr_row_struct<T, I>>(
            I(rows.begin), I(rows.end), marker, a.start, a.end, a.values, shifted(a.index, a.base),
            shifted(b.start, a.base), shifted(b.end, a.base), shifted(b.index, b.base), c_start);
    }

    /// Long rows on average go by the partition of output entries.
    const I* balanced_by(const I* c_start, const int64_t*, int64_t parts) const {
        const int64_t nnz = c_start[m] - c_base;
        return nnz / m > long_rows && m > many_rows && parts > 1 ? c_start : nullptr;
    }

    template <class Kernel>
    void run_rows(Slice rows, I* marker, const I* c_start, I* c_index, T* c_values,
                  auto... block) const {
        const int64_t length = blocks.length();
        const I wide = c_start[m] - c_base > wide_factor * m;
        stub<Kernel>(n, wide, I(rows.begin), I(rows.end), marker, a.start, a.end,
                     shifted(a.values, a.base * length), shifted(a.index, a.base),
                     shifted(b.start, a.base), shifted(b.end, a.base), shifted(b.index, b.base),
                     shifted(b.values, b.base * length), b.base, c_base, c_start,
                     shifted(c_values, c_base * length), shifted(c_index, c_base), block...);
    }

    template <Output Kind>
    void fill_rows(Slice rows, I* marker, const I* c_start, I* c_index, T* c_values) const {
        if (!blocks.size || Kind == Output::pattern) {
            using Rows =
                std::conditional_t<Kind == Output::pattern,
                                   kernel::csr__g_n_spmm_notr_row_pattern<T, I>,
                                   std::conditional_t<Kind == Output::values,
                                                      kernel::csr__g_n_spmm_notr_row_values<T, I>,
                                                      kernel::csr__g_n_spmm_notr_row<T, I>>>;
            return run_rows<Rows>(rows, marker, c_start, c_index, c_values);
        }
        const auto run = [&]<class Values, class Both>() {
            using Rows = std::conditional_t<Kind == Output::values, Values, Both>;
            run_rows<Rows>(rows, marker, c_start, c_index, c_values, blocks.size);
        };
        using namespace kernel;
        if (!blocks.a_layout && !blocks.b_layout) {
            run.template
            operator()<bsr__g_n_spmm_notr_row_rrr_values<T, I>, bsr__g_n_spmm_notr_row_rrr<T, I>>();
        } else if (!blocks.a_layout) {
            run.template
            operator()<bsr__g_n_spmm_notr_row_rcr_values<T, I>, bsr__g_n_spmm_notr_row_rcr<T, I>>();
        } else if (!blocks.b_layout) {
            run.template
            operator()<bsr__g_n_spmm_notr_row_crr_values<T, I>, bsr__g_n_spmm_notr_row_crr<T, I>>();
        } else {
            run.template
            operator()<bsr__g_n_spmm_notr_row_ccc_values<T, I>, bsr__g_n_spmm_notr_row_ccc<T, I>>();
        }
    }

    void fill(Output kind, Slice rows, I* marker, const I* c_start, I* c_index, T* c_values) const {
        switch (kind) {
            case Output::pattern:
                return fill_rows<Output::pattern>(rows, marker, c_start, c_index, c_values);
            case Output::values:
                return fill_rows<Output::values>(rows, marker, c_start, c_index, c_values);
            case Output::both:
                return fill_rows<Output::both>(rows, marker, c_start, c_index, c_values);
        }
    }
};

/// The upper triangle of X X^H for the staged driver: `outer` is X, and `inner` X^H with its
/// values conjugated already. Blocks keep one layout throughout.
template <Value T, Index I>
struct UpperProduct {
    I c_rows;
    int64_t scratch;  ///< max(rows, cols) of A
    RowArrays<T, I> outer, inner;
    I c_base;
    I block_layout, block_size;  ///< size 0 for CSR

    I rows() const { return c_rows; }
    /// The marker, then the start positions.
    int64_t marker_length() const { return 2 * scratch + 1; }
    int64_t block_length() const { return block_size ? int64_t{block_size} * block_size : 1; }
    static constexpr bool needs_work = true;

    /// The part's start positions, none found yet: the kernels find each inner row's on first
    /// meeting it, against the part's own first row, so they are cleared for each part and pass
    /// (the two passes may split the rows apart).
    I* start_positions(I* marker) const {
        I* positions = marker + scratch + 1;
        std::fill_n(positions, scratch, I(-1));
        return positions;
    }

    void count(Slice rows, I* marker, I* c_start, int64_t* work) const {
        stub<kernel::csr__g_n_syrk_notr_struct<T, I>>(
            marker, start_positions(marker), I(rows.begin), I(rows.end), outer.base, outer.values,
            outer.index, outer.start, outer.end, inner.base, inner.values, inner.index, inner.start,
            inner.end, c_start, work);
    }

    /// Rows of much work on average go by the partition of work.
    const int64_t* balanced_by(const I*, const int64_t* work, int64_t) const {
        return work && work[c_rows] / c_rows > heavy_rows ? work : nullptr;
    }

    void fill(Output, Slice rows, I* marker, const I* c_start, I* c_index, T* c_values) const {
        I* const positions = start_positions(marker);
        const auto run = [&]<class Kernel>(auto... block) {
            stub<Kernel>(marker, positions, I(rows.begin), I(rows.end), outer.base, outer.values,
                         outer.index, outer.start, outer.end, inner.base, inner.values, inner.index,
                         inner.start, inner.end, c_base, c_values, c_index, c_start, block...);
        };
        if (!block_size) {
            run.template operator()<kernel::csr__g_n_syrk_notr_row<T, I>>();
        } else if (block_layout == 0) {
            run.template operator()<kernel::bsr__g_n_syrk_notr_rr<T, I>>(block_size);
        } else {
            run.template operator()<kernel::bsr__g_n_syrk_notr_cc<T, I>>(block_size);
        }
    }
};

/// The upper triangle of X B Y for the staged driver, B whole and zero-based, Y = X^H with its
/// values conjugated already. Blocks of X and Y share a layout, and C's take it.
template <Value T, Index I>
struct TripleProduct {
    I c_rows, b_order;
    RowArrays<T, I> x, b, y;
    I c_base;
    I x_layout, b_layout, block_size;  ///< size 0 for CSR

    I rows() const { return c_rows; }
    /// C's marker, the middle marks and the middle list.
    int64_t marker_length() const { return int64_t{c_rows} + 1 + 2 * int64_t{b_order} + 1; }
    int64_t block_length() const { return block_size ? int64_t{block_size} * block_size : 1; }
    /// A merged middle row never has more than B's order of entries.
    int64_t scratch_values() const { return int64_t{b_order} * block_length(); }
    static constexpr bool needs_work = true;

    I* marks(I* marker) const { return marker + c_rows + 1; }
    I* list(I* marker) const { return marker + c_rows + 1 + b_order + 1; }

    void count(Slice rows, I* marker, I* c_start, int64_t* work) const {
        stub<kernel::csr__g_n_sypr_notr_row_struct<T, I>>(
            marker, marks(marker), list(marker), I(rows.begin), I(rows.end), x.base, x.values,
            x.index, x.start, x.end, b.base, b.values, b.index, b.start, b.end, y.base, y.values,
            y.index, y.start, y.end, c_start, work);
    }

    /// Rows of much work on average go by the partition of work.
    const int64_t* balanced_by(const I*, const int64_t* work, int64_t) const {
        return work && work[c_rows] / c_rows > heavy_rows ? work : nullptr;
    }

    void fill(Output kind, Slice rows, I* marker, const I* c_start, I* c_index, T* c_values,
              T* middle) const {
        const auto run = [&]<class Kernel>(auto... block) {
            stub<Kernel>(marker, marks(marker), list(marker), middle, I(rows.begin), I(rows.end),
                         x.base, x.values, x.index, x.start, x.end, b.base, b.values, b.index,
                         b.start, b.end, y.base, y.values, y.index, y.start, y.end, c_base,
                         c_values, c_index, c_start, block...);
        };
        using namespace kernel;
        if (!block_size || kind == Output::pattern) {
            switch (kind) {
                case Output::pattern:
                    return run.template operator()<csr__g_n_sypr_notr_row_pattern<T, I>>();
                case Output::values:
                    return run.template operator()<csr__g_n_sypr_notr_row_values<T, I>>();
                case Output::both:
                    return run.template operator()<csr__g_n_sypr_notr_row<T, I>>();
            }
        }
        const bool values = kind == Output::values;
        if (!x_layout && !b_layout) {
            values ? run.template operator()<bsr__g_n_sypr_notr_row_rr_values<T, I>>(block_size)
                   : run.template operator()<bsr__g_n_sypr_notr_row_rr<T, I>>(block_size);
        } else if (!x_layout) {
            values ? run.template operator()<bsr__g_n_sypr_notr_row_rc_values<T, I>>(block_size)
                   : run.template operator()<bsr__g_n_sypr_notr_row_rc<T, I>>(block_size);
        } else if (!b_layout) {
            values ? run.template operator()<bsr__g_n_sypr_notr_row_cr_values<T, I>>(block_size)
                   : run.template operator()<bsr__g_n_sypr_notr_row_cr<T, I>>(block_size);
        } else {
            values ? run.template operator()<bsr__g_n_sypr_notr_row_cc_values<T, I>>(block_size)
                   : run.template operator()<bsr__g_n_sypr_notr_row_cc<T, I>>(block_size);
        }
    }
};

/// The running sums of the counts, in 64 bits. False when the total does not fit I.
template <Index I>
bool add_up(I* c_start, int64_t m, I base) {
    int64_t sum = base;
    c_start[0] = base;
    for (int64_t i = 1; i <= m; ++i) {
        sum += c_start[i];
        if (sum > std::numeric_limits<I>::max()) return false;
        c_start[i] = static_cast<I>(sum);
    }
    return true;
}

/// The three results of a staged product, as the caller passed them.
template <Value T, Index I>
struct Results {
    T** values;
    I** index;
    I** start;
};

template <Value T, Index I, class Sums>
void balance_rows(I m, const Sums* sums, I parts, I* partition);

/// Count the entries of each row, add the counts up, allocate, split the rows, fill. Each part has
/// a marker segment of its own, cleared before the count and, without one, before the fill.
/// A failure frees only what this call allocated, and leaves the caller's pointers as they were.
template <Value T, Index I, class Rows>
int staged(const Rows& product, I c_base, Results<T, I> out, int request) {
    const bool counts = request == full_product || request == count_only || request == full_pattern;
    const bool with_values = request != full_pattern && request != finalize_pattern;
    const bool given_index = request == finalize && *out.index;
    const int64_t m = product.rows();

    const int64_t parts = std::max<int64_t>(std::min<int64_t>(frame::max_threads(), m), 1);
    Buffer<I> own_start = counts ? new_array<I>(m + 1) : Buffer<I>();
    Buffer<int64_t> work =
        counts && Rows::needs_work ? new_array<int64_t>(m + 1) : Buffer<int64_t>();
    auto marker = new_array<I>(product.marker_length() * parts);
    if ((counts && !own_start) || (counts && Rows::needs_work && !work) || !marker)
        return ZUL_SPARSE_NO_MEMORY;
    const auto segment = [&](int64_t part) {
        I* first = marker.data() + part * product.marker_length();
        std::fill_n(first, product.marker_length(), I(-1));
        return first;
    };
    I* const c_start = counts ? own_start.data() : *out.start;
    if (counts) {
        std::fill(own_start.begin(), own_start.end(), I(0));
        std::fill(work.begin(), work.end(), 0);
        tkr::parallel_for_each_index(parts, [&](int64_t part) {
            product.count(spread_split(m, parts, part), segment(part), c_start, work.data());
        });
        if (!add_up(c_start, m, c_base)) return ZUL_SPARSE_NO_MEMORY;
        for (int64_t i = 1; i <= m && work; ++i) work[i] += work[i - 1];
    }
    if (request == count_only) {
        *out.start = own_start.release();
        *out.index = nullptr;
        *out.values = nullptr;
        return ZUL_SPARSE_SUCCESS;
    }

    const int64_t nnz = c_start[m] - c_base;
    Buffer<I> own_index = given_index ? Buffer<I>() : new_array<I>(nnz);
    Buffer<T> own_values =
        with_values && !*out.values ? new_array<T>(nnz * product.block_length()) : Buffer<T>();
    auto partition = new_array<I>(parts + 1);
    if ((!given_index && !own_index) || (with_values && !*out.values && !own_values) ||
        !partition) {
        return ZUL_SPARSE_NO_MEMORY;
    }
    // Rows that merge a middle row keep its values apart, a merged row to a part.
    int64_t middle_length = 0;
    if constexpr (requires { product.scratch_values(); }) {
        if (with_values) middle_length = product.scratch_values();
    }
    auto middle = middle_length ? new_array<T>(middle_length * parts) : Buffer<T>();
    if (middle_length && !middle) return ZUL_SPARSE_NO_MEMORY;
    I* const c_index = given_index ? *out.index : own_index.data();
    T* const c_values = !with_values ? nullptr : *out.values ? *out.values : own_values.data();
    if (m > 0) {
        const auto* sums = product.balanced_by(c_start, work.data(), parts);
        if (sums) balance_rows<T, I>(I(m), sums, I(parts), partition.data());
        const Output kind = !with_values  ? Output::pattern
                            : given_index ? Output::values
                                          : Output::both;
        tkr::parallel_for_each_index(parts, [&](int64_t part) {
            I* const mark = counts ? marker.data() + part * product.marker_length() : segment(part);
            const Slice rows =
                sums ? Slice{partition[part], partition[part + 1]} : spread_split(m, parts, part);
            if constexpr (requires { product.scratch_values(); }) {
                T* const own = middle_length ? middle.data() + part * middle_length : nullptr;
                product.fill(kind, rows, mark, c_start, c_index, c_values, own);
            } else {
                product.fill(kind, rows, mark, c_start, c_index, c_values);
            }
        });
    }

    if (counts) *out.start = own_start.release();
    if (!given_index) *out.index = own_index.release();
    if (own_values) *out.values = own_values.release();
    if (!with_values) *out.values = nullptr;
    return ZUL_SPARSE_SUCCESS;
}

/// Requests outside 90 to 94 give 3; a finalize without a row pointer gives 1.
template <Value T, Index I>
int spmm(I m, I n, RowArrays<T, I> a, RowArrays<T, I> b, I c_base, Results<T, I> out, int request,
         BlockShape<I> blocks) {
    if (!valid_request(request)) return ZUL_SPARSE_INVALID_VALUE;
    if (!out.values || !out.index || !out.start) return ZUL_SPARSE_NULL_ARGUMENT;
    if ((request == finalize || request == finalize_pattern) && !*out.start)
        return ZUL_SPARSE_NULL_ARGUMENT;
    if (m < 0 || n < 0 || (c_base != 0 && c_base != 1)) return ZUL_SPARSE_INVALID_VALUE;
    return staged<T, I>(Product<T, I>{m, n, a, b, c_base, blocks}, c_base, out, request);
}

/// The upper triangle of A A^H (operation 10) or A^H A, A^H arriving conjugated. Only 91 and 92
/// are stages of their own, every other request is 90, and the caller's arrays are never filled:
/// 92 gives new column indices and values for a counted row pointer.
template <Value T, Index I>
int syrk(int request, int operation, I rows, I cols, RowArrays<T, I> a, RowArrays<T, I> at,
         I c_base, Results<T, I> out, I block_layout = 0, I block_size = 0) {
    if (!out.values || !out.index || !out.start) return ZUL_SPARSE_NULL_ARGUMENT;
    if (request != count_only && request != finalize) request = full_product;
    if (request == finalize && !*out.start) return ZUL_SPARSE_NULL_ARGUMENT;
    if (rows < 0 || cols < 0) return ZUL_SPARSE_INVALID_VALUE;
    if (block_size && block_layout != 0 && block_layout != 1) return ZUL_SPARSE_INVALID_VALUE;
    const auto flag = [](I base) { return I(base != 0); };
    a.base = flag(a.base);
    at.base = flag(at.base);
    c_base = flag(c_base);
    const bool direct = operation == ZUL_SPARSE_NO_TRANSPOSE;
    const UpperProduct<T, I> product{direct ? rows : cols,
                                     std::max(rows, cols),
                                     direct ? a : at,
                                     direct ? at : a,
                                     c_base,
                                     block_layout,
                                     block_size};
    T* values = nullptr;
    I* index = nullptr;
    I* start = request == finalize ? *out.start : nullptr;
    const int status = staged<T, I>(product, c_base, {&values, &index, &start}, request);
    if (status == ZUL_SPARSE_SUCCESS) {
        *out.start = start;
        *out.index = index;
        *out.values = values;
    }
    return status;
}

/// The upper triangle of X B X^H, X = A for operation 10 and A^H otherwise, for B given by one
/// triangle: A^H arrives conjugated. B's whole matrix, its mirror conjugated, is made from the
/// triangle that the descriptor names and kept in B's handle for that triangle and diagonal kind,
/// apart from the views of the hinted routines, so that a product does not change what they read.
template <Value T, Index I>
int sypr(int request, int operation, I m, I n, RowArrays<T, I> a, RowArrays<T, I> at,
         sparse_descriptor descr, sparse_matrix* b_handle, I c_base, Results<T, I> out,
         I a_layout = 0, I b_layout = 0, I block_size = 0) {
    if (!valid_request(request)) return ZUL_SPARSE_INVALID_VALUE;
    if (!b_handle || !out.values || !out.index || !out.start) return ZUL_SPARSE_NULL_ARGUMENT;
    if ((request == finalize || request == finalize_pattern) && !*out.start)
        return ZUL_SPARSE_NULL_ARGUMENT;
    if (m < 0 || n < 0 || !holds<T, I>(b_handle)) return ZUL_SPARSE_INVALID_VALUE;
    // A layout flag is read as format data hold it: 0 row-major blocks, any other value
    // column-major ones.
    a_layout = I(a_layout != 0);
    b_layout = I(b_layout != 0);
    auto& handle = handle_of<T, I>(b_handle);
    if (!handle.primary || !handle.has_values()) return ZUL_SPARSE_NOT_SUPPORTED;
    if (descr.matrix_type < ZUL_SPARSE_SYMMETRIC || descr.matrix_type > ZUL_SPARSE_BLOCK_DIAGONAL)
        return ZUL_SPARSE_NOT_SUPPORTED;
    if (descr.fill_mode != ZUL_SPARSE_LOWER && descr.fill_mode != ZUL_SPARSE_UPPER)
        return ZUL_SPARSE_MISSING_DATA;
    const bool direct = operation == ZUL_SPARSE_NO_TRANSPOSE;
    const I order = direct ? n : m;
    Compressed<T, I> stored = handle.primary->view();
    if (stored.rows != order || stored.cols != order ||
        stored.block_size != std::max<I>(block_size, 1)) {
        return ZUL_SPARSE_INVALID_VALUE;
    }
    stored.block_layout = block_size ? b_layout : 0;
    // B's whole matrix is made once for each meaning and kept. Sorted rows are split at the
    // positions of B's diagonal record, which serve every meaning; others by testing each column.
    const bool lower = descr.fill_mode == ZUL_SPARSE_LOWER;
    const bool unit = descr.diag_type == ZUL_SPARSE_UNIT;
    auto& kept = handle.whole_of_triangle[lower ? 0 : 1][unit ? 1 : 0];
    // A copy read with the other block layout holds other blocks.
    if (!kept || kept->block_layout != stored.block_layout) {
        auto& primary = *handle.primary;
        const bool sorted = primary.sorted || isStructureSorted(stored);
        if (sorted) {
            if (const int status =
                    zul_sparse_prepare_diagonal_data(&primary.diagonal, &primary, descr, true))
                return status;
        }
        auto whole =
            widen_triangle(stored, sorted ? &primary.diagonal : nullptr,
                           {.lower = lower, .unit = unit, .ones = unit, .conjugate = Complex<T>});
        if (!whole) return ZUL_SPARSE_NO_MEMORY;
        kept = std::move(whole);
    }
    const Compressed<T, I> full = kept->view();
    const auto flag = [](I base) { return I(base != 0); };
    a.base = flag(a.base);
    at.base = flag(at.base);
    c_base = flag(c_base);
    const RowArrays<T, I> whole{0, full.values, full.index, full.start, full.end};
    const TripleProduct<T, I> product{direct ? m : n, order,           direct ? a : at,
                                      whole,          direct ? at : a, c_base,
                                      a_layout,       b_layout,        block_size};
    return staged<T, I>(product, c_base, out, request);
}

/// Boundaries of equal work, from the running sums of the rows' work: one placed at most a row,
/// the unplaced ones taking the next.
template <Value T, Index I, class Sums>
void balance_rows(I m, const Sums* sums, I parts, I* partition) {
    const int64_t total = int64_t{sums[m]} - sums[0];
    const int64_t chunk = ceil_div(total, int64_t{parts});
    std::fill_n(partition, int64_t{parts} + 1, I(-1));
    int64_t placed = 0, reached = 0;
    for (int64_t i = 0; i < m && placed + 1 < parts; ++i) {
        if (sums[i] - sums[0] > reached + chunk) {
            partition[++placed] = static_cast<I>(i);
            reached += chunk;
        }
    }
    partition[parts] = m;
    for (int64_t j = int64_t{parts} - 1; j >= 0; --j) {
        if (partition[j] == -1) partition[j] = partition[j + 1];
    }
    partition[0] = 0;
}

}  // namespace

// zul_sparse_?_{csr,bsr}__g_n_spmm_i#, zul_sparse_?_spmultspeqsp_balance_i#
#define ZUL_SPMM(t, T, w, I)                                                                       \
    ZUL_EXPORT int zul_sparse_##t##_csr__g_n_spmm_##w(                                             \
        I m, I n, I a_base, const T* a_values, const I* a_index, const I* a_start, const I* a_end, \
        I b_base, const T* b_values, const I* b_index, const I* b_start, const I* b_end, I c_base, \
        T** c_values, I** c_index, I** c_start, int request) {                                     \
        return spmm<T, I>(m, n, {a_base, a_values, a_index, a_start, a_end},                       \
                          {b_base, b_values, b_index, b_start, b_end}, c_base,                     \
                          {c_values, c_index, c_start}, request, {});                              \
    }                                                                                              \
    ZUL_EXPORT int zul_sparse_##t##_bsr__g_n_spmm_##w(                                             \
        I m, I n, I a_base, const T* a_values, const I* a_index, const I* a_start, const I* a_end, \
        I b_base, const T* b_values, const I* b_index, const I* b_start, const I* b_end, I c_base, \
        T** c_values, I** c_index, I** c_start, int request, I a_layout, I b_layout,               \
        I block_size) {                                                                            \
        if (block_size < 1) return ZUL_SPARSE_INVALID_VALUE;                                       \
        return spmm<T, I>(m, n, {a_base, a_values, a_index, a_start, a_end},                       \
                          {b_base, b_values, b_index, b_start, b_end}, c_base,                     \
                          {c_values, c_index, c_start}, request,                                   \
                          {a_layout, b_layout, block_size});                                       \
    }                                                                                              \
    ZUL_EXPORT void zul_sparse_##t##_spmultspeqsp_balance_##w(I m, const I* row_pointer, I parts,  \
                                                              I* partition) {                      \
        balance_rows<T, I>(m, row_pointer, parts, partition);                                      \
    }
ZUL_SPARSE_FOR_EACH_FORM(ZUL_SPMM)

// zul_sparse_?_{csr,bsr}__g_n_syrk_i#
#define ZUL_SYRK(t, T, w, I)                                                                 \
    ZUL_EXPORT int zul_sparse_##t##_csr__g_n_syrk_##w(                                       \
        int request, int operation, I rows, I cols, int a_base, const T* a_values,           \
        const I* a_index, const I* a_start, const I* a_end, int at_base, const T* at_values, \
        const I* at_index, const I* at_start, const I* at_end, int c_base, T** c_values,     \
        I** c_index, I** c_start) {                                                          \
        return syrk<T, I>(request, operation, rows, cols,                                    \
                          {I(a_base), a_values, a_index, a_start, a_end},                    \
                          {I(at_base), at_values, at_index, at_start, at_end}, I(c_base),    \
                          {c_values, c_index, c_start});                                     \
    }                                                                                        \
    ZUL_EXPORT int zul_sparse_##t##_bsr__g_n_syrk_##w(                                       \
        int request, int operation, I rows, I cols, int a_base, const T* a_values,           \
        const I* a_index, const I* a_start, const I* a_end, int at_base, const T* at_values, \
        const I* at_index, const I* at_start, const I* at_end, int c_base, T** c_values,     \
        I** c_index, I** c_start, I block_layout, I block_size) {                            \
        if (block_size < 1) return ZUL_SPARSE_INVALID_VALUE;                                 \
        return syrk<T, I>(request, operation, rows, cols,                                    \
                          {I(a_base), a_values, a_index, a_start, a_end},                    \
                          {I(at_base), at_values, at_index, at_start, at_end}, I(c_base),    \
                          {c_values, c_index, c_start}, block_layout, block_size);           \
    }
ZUL_SPARSE_FOR_EACH_FORM(ZUL_SYRK)

// zul_sparse_?_{csr,bsr}__g_n_sypr_i#
#define ZUL_SYPR(t, T, w, I)                                                                   \
    ZUL_EXPORT int zul_sparse_##t##_csr__g_n_sypr_##w(                                         \
        int request, int operation, I m, I n, int a_base, const T* a_values, const I* a_index, \
        const I* a_start, const I* a_end, int at_base, const T* at_values, const I* at_index,  \
        const I* at_start, const I* at_end, sparse_descriptor descr_b, sparse_matrix* b,       \
        int c_base, T** c_values, I** c_index, I** c_start) {                                  \
        return sypr<T, I>(request, operation, m, n,                                            \
                          {I(a_base), a_values, a_index, a_start, a_end},                      \
                          {I(at_base), at_values, at_index, at_start, at_end}, descr_b, b,     \
                          I(c_base), {c_values, c_index, c_start});                            \
    }                                                                                          \
    ZUL_EXPORT int zul_sparse_##t##_bsr__g_n_sypr_##w(                                         \
        int request, int operation, I m, I n, int a_base, const T* a_values, const I* a_index, \
        const I* a_start, const I* a_end, int at_base, const T* at_values, const I* at_index,  \
        const I* at_start, const I* at_end, sparse_descriptor descr_b, sparse_matrix* b,       \
        int c_base, T** c_values, I** c_index, I** c_start, I a_layout, I b_layout,            \
        I block_size) {                                                                        \
        if (block_size < 1) return ZUL_SPARSE_INVALID_VALUE;                                   \
        return sypr<T, I>(                                                                     \
            request, operation, m, n, {I(a_base), a_values, a_index, a_start, a_end},          \
            {I(at_base), at_values, at_index, at_start, at_end}, descr_b, b, I(c_base),        \
            {c_values, c_index, c_start}, a_layout, b_layout, block_size);                     \
    }
ZUL_SPARSE_FOR_EACH_FORM(ZUL_SYPR)

// zul_sparse_{sp2m,syrk}_i#: the core checks the handles and calls the drivers above.
#define ZUL_SP2M(w, I)                                                                             \
    ZUL_EXPORT int zul_sparse_sp2m_##w(int request, int op_a, sparse_matrix* a, int op_b,          \
                                       sparse_matrix* b, sparse_matrix** c) {                      \
        return stub<kernel::sp2m<I>>(request, op_a, a, op_b, b, c);                                \
    }                                                                                              \
    ZUL_EXPORT int zul_sparse_syrk_##w(int request, int op, sparse_matrix* a, sparse_matrix** c) { \
        return stub<kernel::syrk<I>>(request, op, a, c);                                           \
    }                                                                                              \
    ZUL_EXPORT int zul_sparse_sypr_##w(int request, int op, sparse_matrix* a, sparse_matrix* b,    \
                                       sparse_descriptor descr_b, sparse_matrix** c) {             \
        return stub<kernel::sypr<I>>(request, op, a, b, descr_b, c);                               \
    }
ZUL_SPARSE_FOR_EACH_WIDTH(ZUL_SP2M)

}  // namespace zul::sparse
