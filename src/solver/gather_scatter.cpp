// The gather of right-hand sides and the scatter of solutions, on bare arrays.
#include "solver/row_map.h"

namespace zul::solver {
namespace {

/// Only a scaled unsymmetric matrix has a row side: a second permutation and its own factors.
template <Value T, Index I>
RowMap<T, I> row_map(I n, I first, const I* perm, const I* perm2, const real_t<T>* scale, I scaling,
                     bool row_side, bool divide) {
    // Without scaling no offset is taken from `scale`, and the row side gets no second permutation
    // either.
    if (scaling <= 0) return {{first - 1, n}, perm, {}, nullptr};
    // The row side's factors follow the first n in the same array: with n = 5 they begin at
    // scale[5].
    return {{first - 1, n}, perm, row_side ? perm2 : nullptr, scale + (row_side ? n : 0), divide};
}

// Type 11 is the first to count as unsymmetric; 10 and everything below, negative types included,
// count as symmetric.
constexpr int64_t last_symmetric_type = 10;

template <Value T, Index I>
void gather(ZUL_KSV_GATHER_PARAMETERS) {
    if (*nrhs < 1) return;
    const bool unsymmetric = *type > last_symmetric_type;
    // The right-hand side of A x = b is indexed by rows, so the plain solve gathers from the row
    // side; scatter takes it when trans >= 1 instead. An unsymmetric gather never divides.
    const auto map = row_map<T>(*n, *first, perm, perm2, scale, *scaling,
                                unsymmetric && *trans == 0, !unsymmetric && *divide != 0);
    for (int64_t j = 0; j < *nrhs; ++j) map.gather(b + j * *n, x + j * *n);
}

template <Value T, Index I, bool lowers_part_count>
void scatter(ZUL_KSV_SCATTER_PARAMETERS) {
    // Changes the caller's count in place: 8 parts with a bound of 4 and 3 right-hand sides become
    // 3.
    if (lowers_part_count) *part_count = std::min({*part_count, *rhs_bound, *nrhs});
    const auto map = row_map<T>(*n, *first, perm, perm2, scale, *scaling,
                                *type > last_symmetric_type && *trans >= 1, *divide != 0);
    for (int64_t j = 0; j < *nrhs; ++j) {
        if (*placement == place_in_b) map.scatter(x + j * *n, b + j * *n);
        if (*placement == place_in_x) map.scatter_in_place(x + j * *n, w);
    }
}

}  // namespace

// zul_ksv_[lp64_][sp_][c_]psol_{fwgath,bwscat}_quarven[_zrc]
ZUL_KSV_EXPORT_BY_VALUE(psol_fwgath_quarven, c_psol_fwgath_quarven, gather<T, I>)
ZUL_KSV_EXPORT_BY_VALUE(psol_fwgath_quarven_zrc, c_psol_fwgath_quarven_zrc, gather<T, I>)
ZUL_KSV_EXPORT_BY_VALUE(psol_bwscat_quarven, c_psol_bwscat_quarven, scatter<T, I, true>)
ZUL_KSV_EXPORT_BY_VALUE(psol_bwscat_quarven_zrc, c_psol_bwscat_quarven_zrc, scatter<T, I, false>)

}  // namespace zul::solver
