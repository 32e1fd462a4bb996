// The record's arrays, obtained stage by stage as the phases learn their sizes.
#include "sparse_qr/steps.h"

namespace zul::sparse_qr {
namespace {

// Obtains the arrays of a factorization in groups: alloc_stage selects the group, and the result
// is 0, or -1 once an allocation is refused. A group's sizes come from the context, so values such
// as nfronts or r_size must be set before its stage. The factor stage ends by walking the fronts
// in index order and giving each its slice of r_store and t_store, so npiv, ncols and t_len must
// be final by then.
template <Index I>
void point_fronts_into_factor(Context<I>& qr) {
    std::byte* r = qr.r_store.data();
    std::byte* t = qr.t_store.data();
    for (Front<I>& front : qr.fronts) {
        // The front keeps the old cursor, which then moves on: npiv 3, ncols 5 and 8-byte values
        // take 3 * 6 * 8 = 144 bytes. The int64_t{1} makes the product 64 bits wide.
        front.r_part =
            std::exchange(r, r + front.npiv * (front.ncols + int64_t{1}) * qr.value_bytes);
        front.t_part = std::exchange(t, t + front.t_len * qr.value_bytes);
    }
}

}  // namespace

template <Index I>
int init_struct(Context<I>* qr) {
    // Only the Arrays base is replaced; what Context holds outside it keeps its value.
    static_cast<Arrays<I>&>(*qr) = {};
    return 0;
}

template <Index I>
int alloc_data(Context<I>* context) {
    Context<I>& qr = *context;
    bool granted = true;
    // After a refusal the remaining arrays of the group are still emptied, but no longer
    // requested.
    const auto obtain = [&]<class... E>(int64_t size, Buffer<E>&... arrays) {
        // An array of an earlier factorization goes first, so that the two never add up.
        ((arrays = {}, granted = granted && (arrays = Buffer<E>(size, array_alignment))), ...);
        // Each array is rounded down by itself: 4000 bytes count as 3.
        qr.memory_kb += ((arrays.size() * int64_t{sizeof(E)} / 1024) + ...);
    };
    const int64_t m = qr.nrows;
    const int64_t n = qr.ncols;
    switch (qr.alloc_stage) {
        case Stage::pattern:
            obtain(m, qr.row_map, qr.row_list, qr.row_lead);
            obtain(n, qr.col_perm, qr.col_iperm, qr.vertex_of_column, qr.column_of_vertex, qr.work,
                   qr.col_front, qr.col_work);
            obtain(n + 1, qr.csc_col_ptr, qr.sym_ptr, qr.col_row_ptr, qr.col_count);
            obtain(qr.nnz, qr.csc_row_ind);
            break;
        case Stage::adjacency:
            obtain(qr.sym_nnz + 1, qr.sym_ind);
            break;
        case Stage::fronts:
            obtain(qr.nfronts + 1, qr.front_first_col);
            obtain(qr.nfronts, qr.child_list, qr.front_order, qr.fronts);
            obtain(m + 1, qr.cb_row_offset);
            break;
        case Stage::front_columns:
            obtain(qr.elim_list_size, qr.elim_list);
            break;
        case Stage::maps:
            obtain(qr.cntr_map_size, qr.cntr_map, qr.cntr_rows);
            obtain(qr.cntr_cols_size, qr.cntr_cols);
            break;
        case Stage::factor:
            obtain(qr.r_size * qr.value_bytes, qr.r_store);
            obtain(qr.t_size * qr.value_bytes, qr.t_store);
            // With either store refused, the fronts keep their previous pointers.
            if (granted) point_fronts_into_factor(qr);
            qr.factor_storage_ready = granted;
            break;
        case Stage::solve_vectors:
            obtain(m * qr.value_bytes, qr.solve_work, qr.solve_rhs);
            qr.solve_storage_ready = granted;
            break;
    }
    return granted ? 0 : -1;
}

ZUL_QR_INSTANTIATE_WIDTHS(init_struct)
ZUL_QR_INSTANTIATE_WIDTHS(alloc_data)

}  // namespace zul::sparse_qr
