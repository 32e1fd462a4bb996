// The prepared LU smoother: packing the blocks off the diagonal, and the step that reads them.
#include "dispatch/stub.h"
#include "platform/kernels/sparse_prepared.h"
#include "sparse/optimizers.h"
#include "support/export.h"

namespace zul::sparse {

// Smooths with a block matrix taken apart into lower, diagonal and upper blocks.
// optimize_bsr_lu_smoother packs the two sides into a record kept with the matrix and makes the
// optimized entry the hint's executor. That entry fetches the record and runs prepared_step, which
// forms a residual and solves forward, then backward, or hands over to the default smoother when
// the record cannot be used. The record's work area serves each step on that matrix, so two steps
// must not use it at the same time.
#define ZUL_DECLARE(t, T, w, I)                                                    \
    ZUL_API SmootherExecutor<T> zul_sparse_##t##_optimized_bsr_lu_smoother_ng_##w; \
    ZUL_API int zul_sparse_##t##_bsr__g_n_lu_smoother_def_##w(                     \
        sparse_format_data<T, I>* form, const T* diag, const T* inv_diag, T* x, const T* b);
ZUL_SPARSE_FOR_EACH_FORM(ZUL_DECLARE)

namespace {

template <Value T, Index I>
using Record = lu_smoother_optimal_data<T, I>;

/// The blocks of one side of the diagonal. Those beyond the leading square belong to neither.
template <Value T, Index I>
struct Side {
    bool lower;
    Buffer<T>& blocks;
    // counts[i] is the number of blocks of row i on this side, and counts[rows] is their total;
    // these are not running sums. A tridiagonal matrix of 3 rows gives 0, 1, 1, 2 for the lower
    // side.
    Buffer<I>& counts;
    Buffer<I>& columns;

    /// Calls visit(row, position), with the rows in the order of this side's solve.
    void for_each_block(const Compressed<T, I>& a, auto visit) const {
        for (int64_t step = 0; step < a.rows; ++step) {
            // The upper side runs from the last row to the first, so its packed arrays hold the
            // blocks of row 2 before those of row 1, while counts stays indexed by row.
            const int64_t i = lower ? step : a.rows - 1 - step;
            for (auto [k, end] = a.row(i); k < end; ++k) {
                const int64_t j = a.column(k);
                if (lower ? j < i : i < j && j < a.rows) visit(i, k);
            }
        }
    }

    [[nodiscard]] bool allocate(const Compressed<T, I>& a) const {
        counts = Buffer<I>::zeroed(int64_t{a.rows} + 1, array_alignment);
        if (!counts) return false;
        I& total = counts[a.rows];
        for_each_block(a, [&](int64_t i, int64_t) { ++counts[i], ++total; });
        columns = new_array<I>(total);
        blocks = new_array<T>(total * a.block_length());
        return columns && blocks;
    }

    void fill(const Compressed<T, I>& a) const {
        // The walk is the one that allocate counted with, so the blocks land in order and fill the
        // arrays exactly, as long as the pattern has not changed since.
        I* column = columns.data();
        T* values = blocks.data();
        for_each_block(a, [&](int64_t, int64_t k) {
            *column++ = a.index[k];
            values = std::copy_n(a.block(k), a.block_length(), values);
        });
    }
};

/// Code for a row vector times a block. Null for complex values, or if it cannot be had.
template <Value T>
void* generate_block_product(int64_t size) {
    void* handle = nullptr;
    if constexpr (Real<T>) {
        const auto create =
            for_type<T>(zul_blas_zul_jit_create_sgemm, zul_blas_zul_jit_create_dgemm, 0, 0);
        const int64_t one = 1;
        const T alpha = 1, beta = 0;
        // One row by size columns, with beta 0, so that the product replaces the destination
        // instead of adding to it.
        create(&handle, "O", "N", &one, &size, &size, &alpha, &one, &size, &beta, &one);
    }
    return handle;
}

/// False if an array was refused, which can happen only the first time.
template <Value T, Index I>
bool prepare_lu_smoother_optimal_data(const Compressed<T, I>& a, Record<T, I>& record) {
    const Side<T, I> lower{true, record.lower_blocks, record.lower_counts, record.lower_columns};
    const Side<T, I> upper{false, record.upper_blocks, record.upper_counts, record.upper_columns};
    // Arrays and generated code are made once. Later calls go straight to the refill, which picks
    // up new values but keeps the old lengths.
    if (!record.built_flag) {
        const int64_t size = a.block_size;
        // Holds r, z and scratch end to end, in the order prepared_step cuts them. Blocks of 3
        // with 10 rows and 10 columns need 30 + 30 + 18 = 78 values, and (6 + 20) * 3 is the same
        // 78.
        record.work_area = new_array<T>((2 * size + a.rows + a.cols) * size);
        if (!record.work_area || !lower.allocate(a) || !upper.allocate(a)) return false;
        // The exchange happens before the call, so the record already holds the new handle when
        // the old one is destroyed.
        zul_blas_zul_jit_destroy(
            std::exchange(record.kernel_handle, generate_block_product<T>(size)));
        record.built_flag = 1;
    }
    std::fill(record.work_area.begin(), record.work_area.end(), T(0));
    lower.fill(a);
    upper.fill(a);
    record.block_rows = a.rows;
    record.block_columns = a.cols;
    record.block_size = a.block_size;
    return true;
}

/// x += (D + U)^-1 D (D + L)^-1 (b - A x). The fused solves know only base 0 and row-major blocks.
template <Value T, Index I>
int prepared_step(sparse_format_data<T, I>* form, const Record<T, I>* record, const T* diag,
                  const T* inv_diag, T* x, const T* b) {
    const Compressed<T, I> a = form->view();
    // The default smoother works from the matrix itself and needs nothing from the record.
    if (!record || a.base != 0 || a.block_layout != 0)
        return ZUL_SPARSE_ENTRY(T, I, bsr__g_n_lu_smoother_def)(form, diag, inv_diag, x, b);
    const Record<T, I>& p = *record;
    T* r = p.work_area.data();
    T* z = r + int64_t{a.rows} * a.block_size;
    T* scratch = z + int64_t{a.cols} * a.block_size;
    // The residual needs the old x, so both calls that read it come before the upper solve, which
    // updates x. The lower solve leaves its result in z for the upper one.
    stub<kernel::bsr_ng_avx521_sp_mv<T, I>>(a.rows, a.cols, a.block_size, a.start, a.index,
                                            a.values, x, r, a.base, a.block_layout, -1, 0);
    stub<kernel::block_diag_mv_ker<T, I>>(0, a.rows, a.block_size, diag, x, b, r);
    stub<kernel::bsr_ng_fused_lower_solve<T, I>>(
        1, p.block_rows, inv_diag, p.block_size, p.extra_word_1, p.extra_word_2,
        p.lower_blocks.data(), p.lower_counts.data(), p.lower_columns.data(), r, z, record);
    stub<kernel::bsr_ng_fused_upper_solve<T, I>>(0, p.block_rows, inv_diag, p.block_size,
                                                 p.extra_word_1, p.extra_word_2,
                                                 p.upper_blocks.data(), p.upper_counts.data(),
                                                 p.upper_columns.data(), z, x, scratch, record);
    return ZUL_SPARSE_SUCCESS;
}

}  // namespace

template <Value T, Index I>
int optimize_bsr_lu_smoother(Handle<T, I>& a, hint_node& node) {
    if (node.operation != ZUL_SPARSE_NO_TRANSPOSE || !is_general(node.descr))
        return ZUL_SPARSE_NOT_SUPPORTED;
    if (!a.primary || !a.has_values()) return ZUL_SPARSE_MISSING_DATA;
    if (!a.primary->three_array) return ZUL_SPARSE_NOT_SUPPORTED;
    RecordSlot& slot = a.primary->optimized.lu_smoother;
    if (!slot) slot = make_owned<Record<T, I>>();
    if (!slot) return ZUL_SPARSE_NO_MEMORY;

    if (!prepare_lu_smoother_optimal_data(a.primary->view(), *slot.get<Record<T, I>>())) {
        slot.reset();
        // The hints share one record per matrix, so losing it takes the executor from the whole
        // list and not just from this node.
        for (hint_node* n = a.lu_smoother_hints.head.get(); n; n = n->next.get()) n->executor = {};
        return ZUL_SPARSE_MISSING_DATA;
    }
    // Set after the record is complete, so a hint gains the optimized entry only when there is
    // packed data behind it.
    node.executor = ZUL_SPARSE_ENTRY(T, I, optimized_bsr_lu_smoother_ng);
    return ZUL_SPARSE_SUCCESS;
}
ZUL_SPARSE_INSTANTIATE(optimize_bsr_lu_smoother)

// zul_sparse_?_{bsr__g_n_lu_smoother,optimized_bsr_lu_smoother_ng}_i#
#define ZUL_SMOOTHER(t, T, w, I)                                                          \
    ZUL_EXPORT int zul_sparse_##t##_bsr__g_n_lu_smoother_##w(                             \
        sparse_format_data<T, I>* form, const lu_smoother_optimal_data<T, I>* record,     \
        const T* diag, const T* inv_diag, T* x, const T* b) {                             \
        return prepared_step(form, record, diag, inv_diag, x, b);                         \
    }                                                                                     \
    ZUL_EXPORT int zul_sparse_##t##_optimized_bsr_lu_smoother_ng_##w(                     \
        int, sparse_matrix* a, sparse_descriptor, const T* diag, const T* inv_diag, T* x, \
        const T* b) {                                                                     \
        auto* form = handle_of<T, I>(a).primary.get();                                    \
        return prepared_step(form, form->optimized.lu_smoother.get<Record<T, I>>(), diag, \
                             inv_diag, x, b);                                             \
    }
ZUL_SPARSE_FOR_EACH_FORM(ZUL_SMOOTHER)

}  // namespace zul::sparse
