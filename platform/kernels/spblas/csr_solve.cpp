// The CSR solves: zul_spblas_[lp64_]?csr<code>__smout_par and __svout_seq.
#include "kernels/spblas/csr_solve.h"

#include "kernels/spblas/family.h"
#include "platform/sparse/row_cut.h"

namespace zul::platform::spblas {

namespace {

/// Row i of an ascending row is cut where it crosses the diagonal: its entries strictly inside the
/// triangle, its diagonal entries next to them, and the rest, which is only tested. A row that does
/// not ascend has its rest read entry by entry. Indices and `diagonal` carry the base.
template <bool Lower, Value T, Index I>
struct Cut {
    Slice inside, rest;
    T pivot;      ///< the sum of the diagonal entries
    bool strays;  ///< whether `rest` holds entries of the triangle or of the diagonal

    [[gnu::always_inline]] Cut(const CsrRows<T, I>& a, int64_t i, I diagonal) : pivot(0) {
        const Slice row = a.positions(i);
        int64_t b = row.begin, e = row.end;
        // A row that reaches the diagonal stops the scan by itself.
        const bool crosses =
            e > b && (Lower ? a.indices[e - 1] >= diagonal : a.indices[b] <= diagonal);
        if constexpr (Lower) {
            if (crosses) {
                while (a.indices[b] < diagonal) ++b;
            } else {
                while (b < e && a.indices[b] < diagonal) ++b;
            }
            inside = {row.begin, b};
            for (; b < e && a.indices[b] == diagonal; ++b) pivot += a.val[b];
        } else {
            if (crosses) {
                while (a.indices[e - 1] > diagonal) --e;
            } else {
                while (e > b && a.indices[e - 1] > diagonal) --e;
            }
            inside = {e, row.end};
            for (; e > b && a.indices[e - 1] == diagonal; --e) pivot += a.val[e - 1];
        }
        rest = {b, e};
        strays = sparse::any_strays<Lower>(a.indices, rest, diagonal);
    }

    /// Calls each(k) for the entries of the triangle in `rest`, and adds its diagonal entries to
    /// the pivot.
    [[gnu::always_inline]] void for_strays(const CsrRows<T, I>& a, I diagonal, auto each) {
        for (int64_t k = rest.begin; strays && k < rest.end; ++k) {
            if (a.indices[k] == diagonal) {
                pivot += a.val[k];
            } else if ((a.indices[k] < diagonal) == Lower) {
                each(k);
            }
        }
    }
};

/// 1 / the pivot, worked out before the unknowns it divides are known: so the division is off the
/// path from one unknown to the next.
template <bool Unit, bool Conjugated, Value T>
[[gnu::always_inline]] inline T inverse(T pivot) {
    return Unit ? T(1) : T(1) / conjugate_if(Conjugated, pivot);
}

/// Row i of y = T^-1 y, for any row. It is read in one pass up to where it crosses the diagonal
/// (down to it, for an upper triangle), and the rest of it only tested, as Cut does. The term of
/// the last entry before the diagonal, which most often reads the unknown found last, is added
/// last.
template <bool Lower, bool Unit, bool Conjugated, Value T, Index I>
[[gnu::noinline]] void gather_row(const CsrRows<T, I>& a, int64_t i, T* y) {
    const T* const y_by_index = y - a.base;
    const auto term = [&](int64_t k) {
        return conjugate_if(Conjugated, a.val[k]) * y_by_index[a.indices[k]];
    };
    const I diagonal = I(i + a.base);
    const Slice row = a.positions(i);
    int64_t b = row.begin, e = row.end;
    T sum = 0, last = 0, pivot = 0;
    // A row that holds its diagonal at its end (its start, for an upper triangle), or entries past
    // it, stops the scan by itself.
    const bool crosses = e > b && (Lower ? a.indices[e - 1] >= diagonal : a.indices[b] <= diagonal);
    const auto add = [&](int64_t k) [[gnu::always_inline]] {
        sum += last;
        last = term(k);
    };
    if constexpr (Lower) {
        if (crosses) {
            for (; a.indices[b] < diagonal; ++b) add(b);
        } else {
            for (; b < e && a.indices[b] < diagonal; ++b) add(b);
        }
        for (; b < e && a.indices[b] == diagonal; ++b) pivot += a.val[b];
    } else {
        if (crosses) {
            for (; a.indices[e - 1] > diagonal; --e) add(e - 1);
        } else {
            for (; e > b && a.indices[e - 1] > diagonal; --e) add(e - 1);
        }
        for (; e > b && a.indices[e - 1] == diagonal; --e) pivot += a.val[e - 1];
    }
    if (sparse::any_strays<Lower>(a.indices, {b, e}, diagonal)) {
        for (int64_t k = b; k < e; ++k) {
            if (a.indices[k] == diagonal) {
                pivot += a.val[k];
            } else if ((a.indices[k] < diagonal) == Lower) {
                sum += term(k);
            }
        }
    }
    y[i] = (y[i] - sum - last) * inverse<Unit, Conjugated>(pivot);
}

/// y = T^-1 y by rows, each taken once the unknowns it reads are known. A row that ends at its
/// diagonal (starts at it, for an upper triangle), as the rows of a stored triangle do, is read by
/// a counted loop, whose end is known before its entries are: that saves the scan's wait on each
/// index. Its indices are checked on the way, and a row found out of order, whose reads past the
/// diagonal are dropped, costs only a second pass, by gather_row, which takes every other row too.
/// Both add a clean row's terms in the same order.
template <bool Lower, bool Unit, bool Conjugated, Value T, Index I>
[[gnu::flatten, gnu::noinline]] void gathering_solve(const CsrRows<T, I>& a, int64_t order, T* y) {
    const T* const y_by_index = y - a.base;
    for (int64_t step = 0; step < order; ++step) {
        const int64_t i = Lower ? step : order - 1 - step;
        const I diagonal = I(i + a.base);
        const Slice row = a.positions(i);
        const int64_t b = row.begin, e = row.end;
        if (e > b && a.indices[Lower ? e - 1 : b] == diagonal) {
            T sum = 0, last = 0;
            bool strays = false;
            const auto add = [&](int64_t k) [[gnu::always_inline]] {
                const I column = a.indices[k];
                strays |= Lower ? column >= diagonal : column <= diagonal;
                sum += last;
                last = conjugate_if(Conjugated, a.val[k]) * y_by_index[column];
            };
            if constexpr (Lower) {
                for (int64_t k = b; k < e - 1; ++k) add(k);
            } else {
                for (int64_t k = e - 1; k > b; --k) add(k);
            }
            if (!strays) {
                const T pivot = T(0) + a.val[Lower ? e - 1 : b];
                y[i] = (y[i] - sum - last) * inverse<Unit, Conjugated>(pivot);
                continue;
            }
        }
        gather_row<Lower, Unit, Conjugated>(a, i, y);
    }
}

/// Row i of y = T^-T y (or T^-H y), for any row: its unknown, once known, is taken out of those
/// that its row reaches.
template <bool Lower, bool Unit, bool Conjugated, Value T, Index I>
[[gnu::noinline]] void scatter_row(const CsrRows<T, I>& a, int64_t i, T* y) {
    T* const y_by_index = y - a.base;
    const auto value = [](T v) { return conjugate_if(Conjugated, v); };
    const I diagonal = I(i + a.base);
    Cut<Lower, T, I> cut(a, i, diagonal);
    // The pivot takes every diagonal entry before any is used.
    cut.for_strays(a, diagonal, [](int64_t) {});
    const T x = y[i] * inverse<Unit, Conjugated>(cut.pivot);
    y[i] = x;
    for (int64_t k = cut.inside.begin; k < cut.inside.end; ++k)
        y_by_index[a.indices[k]] -= value(a.val[k]) * x;
    cut.for_strays(a, diagonal,
                   [&](int64_t q) { y_by_index[a.indices[q]] -= value(a.val[q]) * x; });
}

/// y = T^-T y (or T^-H y) by the rows of T, the last unknown first (the first, for an upper
/// triangle). A row that ends at its diagonal (starts at it) has its indices checked, four at a
/// time, and is then scattered; any other row, and one found out of order, is taken by scatter_row.
/// Both take a clean row's entries in the same order.
template <bool Lower, bool Unit, bool Conjugated, Value T, Index I>
[[gnu::flatten, gnu::noinline]] void scattering_solve(const CsrRows<T, I>& a, int64_t order, T* y) {
    T* const y_by_index = y - a.base;
    for (int64_t step = 0; step < order; ++step) {
        const int64_t i = Lower ? order - 1 - step : step;
        const I diagonal = I(i + a.base);
        const Slice row = a.positions(i);
        const int64_t b = row.begin, e = row.end;
        if (e > b && a.indices[Lower ? e - 1 : b] == diagonal) {
            const Slice inside = Lower ? Slice{b, e - 1} : Slice{b + 1, e};
            // The inside begins the row (ends it, for an upper triangle), as the far side of a
            // row does in a product.
            if (!sparse::any_strays_in_rest<!Lower>(a.indices, row, inside, diagonal)) {
                const T x = y[i] * inverse<Unit, Conjugated>(T(0) + a.val[Lower ? e - 1 : b]);
                y[i] = x;
                for (int64_t k = inside.begin; k < inside.end; ++k)
                    y_by_index[a.indices[k]] -= conjugate_if(Conjugated, a.val[k]) * x;
                continue;
            }
        }
        scatter_row<Lower, Unit, Conjugated>(a, i, y);
    }
}

/// Solves with one contiguous vector, if the variant is a triangle; false otherwise.
template <Value T, Index I>
bool solve_vector(const CsrRows<T, I>& a, int64_t order, Variant v, const Operands<T>& operands) {
    if (v.structure != zul::spblas::Structure::triangular || operands.columns.size() != 1 ||
        (operands.row_major && operands.ldc != 1)) {
        return false;
    }
    T* y = &operands.output(0, operands.columns.begin);
    const auto with = [&]<bool Lower, bool Unit>() {
        const auto run = [&]<bool Conjugated>() {
            if (v.transposed) {
                scattering_solve<Lower, Unit, Conjugated>(a, order, y);
            } else {
                gathering_solve<Lower, Unit, Conjugated>(a, order, y);
            }
        };
        if (Complex<T> && v.conjugated) {
            run.template operator()<Complex<T>>();
        } else {
            run.template operator()<false>();
        }
    };
    if (v.lower) {
        v.unit ? with.template operator()<true, true>() : with.template operator()<true, false>();
    } else {
        v.unit ? with.template operator()<false, true>() : with.template operator()<false, false>();
    }
    return true;
}

}  // namespace

template <Value T, Index I>
void solve_csr(CsrRows<T, I> a, int64_t order, Variant v, const Operands<T>& operands) {
    if (!solve_vector(a, order, v, operands)) solve_rows(a, order, v, operands);
}

#define ZUL_INSTANTIATE(t, T, I) \
    template void solve_csr(CsrRows<T, I>, int64_t, Variant, const Operands<T>&);
ZUL_FOR_EACH_VALUE_WITH(ZUL_INSTANTIATE, int32_t)
ZUL_FOR_EACH_VALUE_WITH(ZUL_INSTANTIATE, int64_t)

namespace {

template <Value T, Index I>
void solve(Variant v, int64_t m, T alpha, ZUL_CSR_ARGS, const Operands<T>& operands) {
    if (m <= 0 || operands.columns.empty()) return;
    if (v.structure == Structure::diagonal) operands.scale({0, m}, alpha);
    solve_csr<T, I>({val, indices, starts, ends, starts[0], v.one_based}, m, v, operands);
}

template <Value T, Index I>
[[gnu::noinline]] void sm(Variant v, ZUL_RANGE_ARGS, const I* m, const I*, const T* alpha,
                          ZUL_CSR_ARGS, T* c, const I* ldc, const I* base_mismatch) {
    if (*base_mismatch) v.one_based = !v.one_based;
    solve(v, *m, *alpha, val, indices, starts, ends,
          Operands<T>::in_place(c, *ldc, v.row_major, range(first, last)));
}

template <Value T, Index I>
[[gnu::noinline]] void sv(Variant v, const I* m, const T* alpha, ZUL_CSR_ARGS, T* y) {
    solve(v, *m, *alpha, val, indices, starts, ends, Operands<T>::vectors(y, y));
}

template <class T, class I>
struct Kernels {
    ProvidedFamily<names::csr_smout_par<T, I>, sm<T, I>> smout_par;
    ProvidedFamily<names::csr_svout_seq<T, I>, sv<T, I>> svout_seq;
};
const ForAllForms<Kernels> kernels;

}  // namespace
}  // namespace zul::platform::spblas
