// The solver's steps under their exported names, zul_sparse_{s,d}_<step>_i{4,8}. They work on the
// record of a handle, and are not meant for applications.
#include "sparse_qr/steps.h"
#include "support/export.h"

namespace zul::sparse_qr {

#define ZUL_STEP(t, w, I, name, call) \
    ZUL_EXPORT int zul_sparse_##t##_##name##_##w(Context<I>* qr) { return call; }

// find_cntr_map, prepare_front and front_factorization_seq, plain or with _piv. The assembly sorts
// its rows by counting, and needs neither the row marks nor the children's cursors.
#define ZUL_VARIANT(t, T, w, I, variant, pivoting)                                               \
    ZUL_STEP(t, w, I, find_cntr_map##variant, find_cntr_map(qr, pivoting))                       \
    ZUL_EXPORT void zul_sparse_##t##_prepare_front##variant##_##w(                               \
        const Context<I>* qr, I f, I* row_key_work, I* col_map_work, I*, I* done_mark, I*,       \
        const T* cb_pool, T* front_work) {                                                       \
        prepare_front<T>(qr, f, row_key_work, col_map_work, done_mark, cb_pool, nullptr,         \
                         front_work, pivoting);                                                  \
    }                                                                                            \
    ZUL_EXPORT void zul_sparse_##t##_front_factorization_seq##variant##_##w(                     \
        Front<I>* front, T* cb_pool, T* front_work, T* panel_work, const int64_t* cb_row_offset, \
        T max_col_norm, T eps) {                                                                 \
        front_factorization_seq(front, cb_pool, front_work, panel_work, cb_row_offset,           \
                                max_col_norm, eps, pivoting);                                    \
    }

// T is spelled out only for find_epsilon, num_fct and solve, because a Context<I> does not carry
// the value type. Steps without T are still exported under each type letter, and both names run
// the same instantiation. The empty variant argument pastes to nothing and yields the plain names.
// Callers must keep the order of the steps: find_sym_ptrn reads the column lists that
// find_singletons fills, and prepare_perm releases them together with the graph, so it cannot be
// repeated on its own.
#define ZUL_STEPS(t, T, w, I)                                                                    \
    ZUL_STEP(t, w, I, init_struct, init_struct(qr))                                              \
    ZUL_STEP(t, w, I, alloc_data, alloc_data(qr))                                                \
    ZUL_STEP(t, w, I, find_singletons, find_singletons(qr))                                      \
    ZUL_STEP(t, w, I, find_sym_ptrn, find_sym_ptrn(qr))                                          \
    ZUL_STEP(t, w, I, prepare_perm, prepare_perm(qr))                                            \
    ZUL_STEP(t, w, I, find_snode, find_snode(qr))                                                \
    ZUL_STEP(t, w, I, elimination_game, elimination_game(qr))                                    \
    ZUL_STEP(t, w, I, find_epsilon, find_epsilon<T>(qr))                                         \
    ZUL_STEP(t, w, I, num_fct, num_fct<T>(qr))                                                   \
    ZUL_STEP(t, w, I, solve, solve<T>(qr))                                                       \
    ZUL_VARIANT(t, T, w, I, , false)                                                             \
    ZUL_VARIANT(t, T, w, I, _piv, true)                                                          \
    ZUL_EXPORT void zul_sparse_##t##_compress_CB_##w(                                            \
        const Front<I>* front, T* cb_pool, const T* front_work, const int64_t* cb_row_offset) {  \
        compress_CB(front, cb_pool, front_work, cb_row_offset);                                  \
    }                                                                                            \
    ZUL_EXPORT void zul_sparse_##t##_compress_QR_##w(const Front<I>* front, const T* front_work, \
                                                     I* row_map, I first_col) {                  \
        compress_QR(front, front_work, row_map, first_col);                                      \
    }
// The suffix and the index type are separate arguments that nothing checks against each other, so
// i4 must stay paired with the four-byte type and i8 with the eight-byte one. The step templates
// are only declared in steps.h, so a step added to the list also needs its explicit instantiations
// for both widths beside its definition, or linking fails.
ZUL_FOR_EACH_REAL_WITH(ZUL_STEPS, i4, int32_t)
ZUL_FOR_EACH_REAL_WITH(ZUL_STEPS, i8, int64_t)

}  // namespace zul::sparse_qr
