// C = A B for sparse A and B in CSR or BSR, in stages: count the entries of each row, add the
// counts up, allocate, split the rows by output work, fill. Each part of the rows has one marker
// as wide as B, which it keeps for both passes and never clears for a row.
#include "dispatch/stub.h"
#include "frame/threads.h"
#include "platform/kernels/sparse_products.h"
#include "platform/sparse/products.h"
#include "platform/tkr.h"
#include "support/export.h"

namespace zul::sparse {
namespace {

/// The value pass splits by output entries when rows are long on average.
constexpr int64_t long_rows = 150, many_rows = 100;
/// Rows this much longer than the row count are wide.
constexpr int64_t wide_factor = 10000;

/// One operand: rows from start[i] to end[i], counted from `base`.
template <Value T, Index I>
struct Operand {
    I base;
    const T* values;
    const I* index;
    const I* start;
    const I* end;
};

/// What a value pass writes.
enum class Output { pattern, values, both };

/// The blocks of BSR operands; size 0 for CSR.
template <Index I>
struct BlockShape {
    I a_layout = 0, b_layout = 0, size = 0;
    int64_t length() const { return size ? int64_t{size} * size : 1; }
};

template <class E>
E* shifted(E* array, int64_t by) {
    return array ? array - by : nullptr;
}

template <Index I>
Slice even_rows(int64_t part, int64_t parts, int64_t m) {
    return {part * m / parts, (part + 1) * m / parts};
}

template <Value T, Index I>
struct Product {
    I m, n;
    Operand<T, I> a, b;
    I c_base;
    BlockShape<I> blocks;
    int64_t parts;
    I* marker;

    I* segment(int64_t part) const { return marker + part * (int64_t{n} + 1); }
    void clear(int64_t part) const { std::fill_n(segment(part), int64_t{n} + 1, I(-1)); }

    void count(I* c_start) const {
        tkr::parallel_for_each_index(parts, [&](int64_t part) {
            clear(part);
            const Slice rows = even_rows<I>(part, parts, m);
            stub<kernel::csr__g_n_spmm_notr_row_struct<T, I>>(
                I(rows.begin), I(rows.end), segment(part), a.start, a.end, a.values,
                shifted(a.index, a.base), shifted(b.start, a.base), shifted(b.end, a.base),
                shifted(b.index, b.base), c_start);
        });
    }

    template <class Kernel>
    void run_rows(Slice rows, I* segment_of_part, const I* c_start, I* c_index, T* c_values,
                  I wide, auto... block) const {
        const int64_t length = blocks.length();
        stub<Kernel>(n, wide, I(rows.begin), I(rows.end), segment_of_part, a.start, a.end,
                     shifted(a.values, a.base * length), shifted(a.index, a.base),
                     shifted(b.start, a.base), shifted(b.end, a.base), shifted(b.index, b.base),
                     shifted(b.values, b.base * length), b.base, c_base, c_start,
                     shifted(c_values, c_base * length), shifted(c_index, c_base), block...);
    }

    template <Output Kind>
    void fill_rows(Slice rows, I* segment_of_part, const I* c_start, I* c_index, T* c_values,
                   I wide) const {
        if (!blocks.size || Kind == Output::pattern) {
            using Rows = std::conditional_t<
                Kind == Output::pattern, kernel::csr__g_n_spmm_notr_row_pattern<T, I>,
                std::conditional_t<Kind == Output::values,
                                   kernel::csr__g_n_spmm_notr_row_values<T, I>,
                                   kernel::csr__g_n_spmm_notr_row<T, I>>>;
            return run_rows<Rows>(rows, segment_of_part, c_start, c_index, c_values, wide);
        }
        const auto run = [&]<class Values, class Both>() {
            using Rows = std::conditional_t<Kind == Output::values, Values, Both>;
            run_rows<Rows>(rows, segment_of_part, c_start, c_index, c_values, wide, blocks.size);
        };
        using namespace kernel;
        if (!blocks.a_layout && !blocks.b_layout) {
            run.template operator()<bsr__g_n_spmm_notr_row_rrr_values<T, I>,
                                    bsr__g_n_spmm_notr_row_rrr<T, I>>();
        } else if (!blocks.a_layout) {
            run.template operator()<bsr__g_n_spmm_notr_row_rcr_values<T, I>,
                                    bsr__g_n_spmm_notr_row_rcr<T, I>>();
        } else if (!blocks.b_layout) {
            run.template operator()<bsr__g_n_spmm_notr_row_crr_values<T, I>,
                                    bsr__g_n_spmm_notr_row_crr<T, I>>();
        } else {
            run.template operator()<bsr__g_n_spmm_notr_row_ccc_values<T, I>,
                                    bsr__g_n_spmm_notr_row_ccc<T, I>>();
        }
    }

    /// Refills the markers when no count pass ran in this call. Rows go by the partition when they
    /// are long on average, else as the count split them.
    void fill(Output kind, bool refill, const I* partition, const I* c_start, I* c_index,
              T* c_values) const {
        const int64_t nnz = c_start[m] - c_base;
        const bool balanced = nnz / m > long_rows && m > many_rows && parts > 1;
        const I wide = nnz > wide_factor * m;
        tkr::parallel_for_each_index(parts, [&](int64_t part) {
            if (refill) clear(part);
            const Slice rows = balanced ? Slice{partition[part], partition[part + 1]}
                                        : even_rows<I>(part, parts, m);
            switch (kind) {
                case Output::pattern:
                    return fill_rows<Output::pattern>(rows, segment(part), c_start, c_index,
                                                      c_values, wide);
                case Output::values:
                    return fill_rows<Output::values>(rows, segment(part), c_start, c_index,
                                                     c_values, wide);
                case Output::both:
                    return fill_rows<Output::both>(rows, segment(part), c_start, c_index,
                                                   c_values, wide);
            }
        });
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

/// A failure frees only what this call allocated, and leaves the caller's three pointers as they
/// were. Requests outside 90 to 94 give 3; a finalize without a row pointer gives 1.
template <Value T, Index I>
int spmm(I m, I n, Operand<T, I> a, Operand<T, I> b, I c_base, Results<T, I> out, int request,
         BlockShape<I> blocks) {
    if (!valid_request(request)) return ZUL_SPARSE_INVALID_VALUE;
    if (!out.values || !out.index || !out.start) return ZUL_SPARSE_NULL_ARGUMENT;
    const bool counts =
        request == full_product || request == count_only || request == full_pattern;
    if (!counts && !*out.start) return ZUL_SPARSE_NULL_ARGUMENT;
    if (m < 0 || n < 0 || (c_base != 0 && c_base != 1)) return ZUL_SPARSE_INVALID_VALUE;
    const bool with_values = request != full_pattern && request != finalize_pattern;
    const bool given_index = request == finalize && *out.index;

    const int64_t parts = std::max<int64_t>(std::min<int64_t>(frame::max_threads(), m), 1);
    Buffer<I> own_start = counts ? new_array<I>(int64_t{m} + 1) : Buffer<I>();
    auto marker = new_array<I>((int64_t{n} + 1) * parts);
    if ((counts && !own_start) || !marker) return ZUL_SPARSE_NO_MEMORY;
    I* const c_start = counts ? own_start.data() : *out.start;
    const Product<T, I> product{m, n, a, b, c_base, blocks, parts, marker.data()};
    if (counts) {
        std::fill(own_start.begin(), own_start.end(), I(0));
        product.count(c_start);
        if (!add_up(c_start, m, c_base)) return ZUL_SPARSE_NO_MEMORY;
    }
    if (request == count_only) {
        *out.start = own_start.release();
        *out.index = nullptr;
        *out.values = nullptr;
        return ZUL_SPARSE_SUCCESS;
    }

    const int64_t nnz = c_start[m] - c_base;
    Buffer<I> own_index = given_index ? Buffer<I>() : new_array<I>(nnz);
    Buffer<T> own_values = with_values && !*out.values ? new_array<T>(nnz * blocks.length())
                                                       : Buffer<T>();
    auto partition = new_array<I>(parts + 1);
    if ((!given_index && !own_index) || (with_values && !*out.values && !own_values) ||
        !partition) {
        return ZUL_SPARSE_NO_MEMORY;
    }
    I* const c_index = given_index ? *out.index : own_index.data();
    T* const c_values = !with_values ? nullptr : *out.values ? *out.values : own_values.data();
    if (m > 0) {
        ZUL_SPARSE_ENTRY(T, I, spmultspeqsp_balance)(m, c_start, I(parts), partition.data());
        const Output kind = !with_values ? Output::pattern
                            : given_index ? Output::values
                                          : Output::both;
        product.fill(kind, !counts, partition.data(), c_start, c_index, c_values);
    }

    if (counts) *out.start = own_start.release();
    if (!given_index) *out.index = own_index.release();
    if (own_values) *out.values = own_values.release();
    if (!with_values) *out.values = nullptr;
    return ZUL_SPARSE_SUCCESS;
}

/// Boundaries of equal output work: one placed at most a row, the unplaced ones taking the next.
template <Value T, Index I>
void balance(I m, const I* row_pointer, I parts, I* partition) {
    const int64_t total = int64_t{row_pointer[m]} - row_pointer[0];
    const int64_t chunk = ceil_div(total, int64_t{parts});
    std::fill_n(partition, int64_t{parts} + 1, I(-1));
    int64_t placed = 0, reached = 0;
    for (int64_t i = 0; i < m && placed + 1 < parts; ++i) {
        if (row_pointer[i] - row_pointer[0] > reached + chunk) {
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
#define ZUL_SPMM(t, T, w, I)                                                                      \
    ZUL_EXPORT int zul_sparse_##t##_csr__g_n_spmm_##w(                                            \
        I m, I n, I a_base, const T* a_values, const I* a_index, const I* a_start,                \
        const I* a_end, I b_base, const T* b_values, const I* b_index, const I* b_start,          \
        const I* b_end, I c_base, T** c_values, I** c_index, I** c_start, int request) {          \
        return spmm<T, I>(m, n, {a_base, a_values, a_index, a_start, a_end},                      \
                          {b_base, b_values, b_index, b_start, b_end}, c_base,                    \
                          {c_values, c_index, c_start}, request, {});                             \
    }                                                                                             \
    ZUL_EXPORT int zul_sparse_##t##_bsr__g_n_spmm_##w(                                            \
        I m, I n, I a_base, const T* a_values, const I* a_index, const I* a_start,                \
        const I* a_end, I b_base, const T* b_values, const I* b_index, const I* b_start,          \
        const I* b_end, I c_base, T** c_values, I** c_index, I** c_start, int request,            \
        I a_layout, I b_layout, I block_size) {                                                   \
        if (block_size < 1) return ZUL_SPARSE_INVALID_VALUE;                                      \
        return spmm<T, I>(m, n, {a_base, a_values, a_index, a_start, a_end},                      \
                          {b_base, b_values, b_index, b_start, b_end}, c_base,                    \
                          {c_values, c_index, c_start}, request,                                  \
                          {a_layout, b_layout, block_size});                                      \
    }                                                                                             \
    ZUL_EXPORT void zul_sparse_##t##_spmultspeqsp_balance_##w(I m, const I* row_pointer, I parts, \
                                                               I* partition) {                   \
        balance<T, I>(m, row_pointer, parts, partition);                                          \
    }
ZUL_SPARSE_FOR_EACH_FORM(ZUL_SPMM)

// zul_sparse_sp2m_i#: the core checks the handles and calls the drivers above.
#define ZUL_SP2M(w, I)                                                                       \
    ZUL_EXPORT int zul_sparse_sp2m_##w(int request, int op_a, sparse_matrix* a, int op_b,    \
                                       sparse_matrix* b, sparse_matrix** c) {                \
        return stub<kernel::sp2m<I>>(request, op_a, a, op_b, b, c);                          \
    }
ZUL_SPARSE_FOR_EACH_WIDTH(ZUL_SP2M)

}  // namespace zul::sparse
