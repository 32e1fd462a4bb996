// The steps of the sparse QR solver, in the order in which its entries run them. A result is 0 or,
// unless said otherwise, a status of zul/sparse.h.
#pragma once

#include "platform/sparse/qr.h"

namespace zul::sparse_qr {

template <Index I>
using Context = sparse_qr_context<I>;
template <Index I>
using Front = sparse_qr_front<I>;

inline constexpr int array_alignment = 128;
/// A worker keeps room for a front and its workspace of this many values: a front of up to about
/// 50 x 50. A larger front has room of its own while it is factored, so that memory follows the
/// fronts at work rather than the thread count.
inline constexpr int64_t kept_front_room = int64_t{1} << 12;
/// A worker that factors a small problem alone keeps room only for its smallest fronts, of up to
/// about 20 x 20. Any room that it keeps adds to the largest front's, whereas a room taken for each
/// front need not add up with the most rows on their way up the tree.
inline constexpr int64_t alone_kept_front_room = int64_t{1} << 10;
/// Fronts of fewer values than this all told are factored on the calling thread alone: on LP-like
/// problems of a few hundred rows, waking the workers cost more than they gave.
inline constexpr int64_t shared_front_area = int64_t{1} << 18;
/// Larger problems too are factored on the calling thread when all but this share of their work
/// lies on one path from a leaf to a root: a parent waits for its children, so other workers could
/// take no more than the share, and on a chain of large fronts, each passing its rows to another
/// processor and taking fresh memory cost more than that (eight threads ran at 0.8 to 0.87 times
/// the speed of one).
inline constexpr double least_work_off_path = 0.2;

// ---- storage.cpp

/// Releases every array.
template <Index I>
int init_struct(Context<I>* qr);
/// Obtains the arrays of qr->alloc_stage; -1 if one is refused.
template <Index I>
int alloc_data(Context<I>* qr);

template <Index I>
bool allocate(Context<I>& qr, Stage stage) {
    qr.alloc_stage = stage;
    return alloc_data(&qr) == 0;
}

// ---- ordering.cpp

template <Index I>
int find_singletons(Context<I>* qr);
template <Index I>
int find_sym_ptrn(Context<I>* qr);
/// 1 on failure.
template <Index I>
int prepare_perm(Context<I>* qr);

// ---- fronts.cpp

template <Index I>
int find_snode(Context<I>* qr);
template <Index I>
int elimination_game(Context<I>* qr);
/// With pivoting, the sizes are bounds that hold whichever columns turn out dead.
template <Index I>
int find_cntr_map(Context<I>* qr, bool pivoting);

// ---- front.cpp

/// Until the children of the front have stored their contributions.
template <Index I>
void wait_for_children(const Front<I>& front, I* done_mark);
// A front's contribution rows lie either in a block of its own, one row after another, or in the
// pool that all fronts share, at the offsets of their slots. The numeric phase gives each front a
// block, which lives only until the parent has taken the rows in; the exported steps take a pool.

/// Waits for the children of front f and gathers its rows, sorted by their first column. The
/// children's rows come from `blocks`, one for each front, or if it is null from `cb_pool`.
/// `row_key_work` holds max_front_cols + 1 indices, and `col_map_work` one for each position.
template <Real T, Index I>
void prepare_front(const Context<I>* qr, I f, I* row_key_work, I* col_map_work, I* done_mark,
                   const T* cb_pool, const T* const* blocks, T* front_work, bool pivoting);
/// `contribution` is the front's block, or with `slot_offset` the pool.
template <Real T, Index I>
void front_factorization_seq(Front<I>* front, T* contribution, T* front_work, T* panel_work,
                             const int64_t* slot_offset, T max_col_norm, T eps, bool pivoting);
template <Real T, Index I>
void compress_CB(const Front<I>* front, T* contribution, const T* front_work,
                 const int64_t* slot_offset);
template <Real T, Index I>
void compress_QR(const Front<I>* front, const T* front_work, I* row_map, I first_col);

// ---- numeric.cpp

/// 1 on failure.
template <Real T, Index I>
int find_epsilon(Context<I>* qr);
/// The share of the fronts' work that lies off the heaviest path from a leaf to a root, with a
/// front's work taken as rows x columns x pivot columns, the order of its reflections; -1 if memory
/// is refused.
template <Index I>
double work_off_heaviest_path(const Context<I>& qr);
template <Real T, Index I>
int num_fct(Context<I>* qr);
template <Real T, Index I>
int solve(Context<I>* qr);

}  // namespace zul::sparse_qr

#define ZUL_QR_INSTANTIATE_WIDTHS(step)             \
    template decltype(step<int32_t>) step<int32_t>; \
    template decltype(step<int64_t>) step<int64_t>;

#define ZUL_QR_INSTANCE(t, T, I, step) template decltype(step<T, I>) step<T, I>;
#define ZUL_QR_INSTANTIATE(step)                           \
    ZUL_FOR_EACH_REAL_WITH(ZUL_QR_INSTANCE, int32_t, step) \
    ZUL_FOR_EACH_REAL_WITH(ZUL_QR_INSTANCE, int64_t, step)
