// The CSR solves: zul_spblas_[lp64_]?csr<code>__smout_par and __svout_seq.
#include "kernels/spblas/csr_solve.h"

#include <emmintrin.h>

#include "kernels/spblas/family.h"
#include "platform/sparse/reciprocal.h"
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

/// x / the pivot, as x times 1 / the pivot, which is worked out before the unknowns it divides are
/// known: so the division is off the path from one unknown to the next. A pivot whose reciprocal
/// overflows is divided by (sparse::solved_by).
template <bool Unit, bool Conjugated, Value T>
[[gnu::always_inline]] inline T solved(T x, T pivot) {
    if constexpr (Unit) {
        return x * T(1);
    } else {
        const T p = conjugate_if(Conjugated, pivot);
        return sparse::solved_by(x, p, T(1) / p);
    }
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
    y[i] = solved<Unit, Conjugated>(y[i] - sum - last, pivot);
}

/// p - offset, as a pointer of its own: left to itself, the compiler subtracts the offset from
/// each index in the inner loops instead.
template <class T>
[[gnu::always_inline]] inline T* moved_back(T* p, int64_t offset) {
    T* q = p - offset;
    asm("" : "+r"(q));
    return q;
}

/// The arrays of a matrix and its unknowns, moved so that a row's positions and an entry's index
/// are used as they stand, and the rows and unknowns are found by the index of their diagonal.
/// That keeps the loops' own values in registers.
template <Value T, Index I>
struct ByIndex {
    const T* val;
    const I *indices, *starts, *ends;
    T* y;
    int64_t first, last;  ///< the indices of the first and the last diagonal

    ByIndex(const CsrRows<T, I>& a, int64_t order, T* y_)
        : val(moved_back(a.val, a.origin)),
          indices(moved_back(a.indices, a.origin)),
          starts(moved_back(a.starts, a.base)),
          ends(moved_back(a.ends, a.base)),
          y(moved_back(y_, a.base)),
          first(a.base),
          last(a.base + order - 1) {}
};

/// y = T^-1 y by rows, each taken once the unknowns it reads are known. A row that ends at its
/// diagonal (starts at it, for an upper triangle), as the rows of a stored triangle do, is read by
/// a counted loop, whose end is known before its entries are: that saves the scan's wait on each
/// index. Its indices are checked on the way, and a row found out of order, whose reads past the
/// diagonal are dropped, costs only a second pass, by gather_row, which takes every other row too.
/// Both add a clean row's terms in the same order. The last term of a clean row, which on a grid
/// reads the unknown found just before, takes that unknown from a register when it is the one:
/// the path from one unknown to the next then no longer runs through its store and a load that
/// waits on it (on a 9-point grid a quarter of the solve's time).
template <bool Lower, bool Unit, bool Conjugated, Value T, Index I>
[[gnu::flatten, gnu::noinline]] void gathering_solve(const CsrRows<T, I>& a, int64_t order, T* y) {
    const ByIndex<T, I> m(a, order, y);
    // Takes the rows from d on as long as they are clean, and returns the first that is not (or
    // one past the last row). It calls nothing, so that its values stay in registers.
    const auto clean_rows = [&](int64_t d) [[gnu::always_inline]] {
        // The unknown of the row before d (after it, for an upper triangle), once found.
        T before = (Lower ? d > m.first : d < m.last) ? m.y[Lower ? d - 1 : d + 1] : T(0);
        for (; Lower ? d <= m.last : d >= m.first; Lower ? ++d : --d) {
            const int64_t b = m.starts[d], e = m.ends[d];
            if (e <= b || m.indices[Lower ? e - 1 : b] != I(d)) break;
            // Each index is read as its distance from the first index past the inside (the
            // diagonal, lower; the one after it, upper), which is negative for the inside of a
            // lower row and not for that of an upper one: the sign bits of all the distances,
            // and-ed (or-ed), tell whether the row is clean, and the distance finds the unknown.
            const int64_t first_out = Lower ? d : d + 1;
            const T* const y_out = m.y + first_out;
            T sum = 0, last = 0;
            int64_t signs = Lower ? -1 : 0;
            // Positions are counted from the diagonal's, up to it (down to it), which spares a
            // compare an entry.
            const int64_t at = Lower ? e - 1 : b;
            const T* const val = m.val + at;
            const I* const indices = m.indices + at;
            const auto add = [&](int64_t k) [[gnu::always_inline]] {
                const int64_t distance = int64_t(uint64_t(indices[k]) - uint64_t(first_out));
                signs = Lower ? signs & distance : signs | distance;
                sum += last;
                last = conjugate_if(Conjugated, val[k]) * y_out[distance];
            };
            if constexpr (Lower) {
                for (int64_t k = b - at; k < 0; ++k) add(k);
            } else {
                for (int64_t k = e - 1 - at; k > 0; --k) add(k);
            }
            // When the row ends (begins) with the entry of the row before (after) d, that term is
            // worked out again from the unknown as it stands in a register.
            const int64_t final_k = Lower ? -1 : 1;
            if ((Lower ? b < at : e - 1 > at) && indices[final_k] == I(Lower ? d - 1 : d + 1))
                last = conjugate_if(Conjugated, val[final_k]) * before;
            if (Lower ? signs >= 0 : signs < 0) break;
            before = solved<Unit, Conjugated>(m.y[d] - sum - last, T(0) + val[0]);
            m.y[d] = before;
        }
        return d;
    };
    for (int64_t d = Lower ? m.first : m.last;; Lower ? ++d : --d) {
        d = clean_rows(d);
        if (Lower ? d > m.last : d < m.first) break;
        gather_row<Lower, Unit, Conjugated>(a, d - a.base, y);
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
    const T x = solved<Unit, Conjugated>(y[i], cut.pivot);
    y[i] = x;
    for (int64_t k = cut.inside.begin; k < cut.inside.end; ++k)
        y_by_index[a.indices[k]] -= value(a.val[k]) * x;
    cut.for_strays(a, diagonal,
                   [&](int64_t q) { y_by_index[a.indices[q]] -= value(a.val[q]) * x; });
}

/// Whether any of the n (0 to 16) indices just before `end` lies at or past the diagonal (at or
/// before it, if not Lower). Sixteen 32-bit indices are compared whatever n is, and the ones before
/// those n masked off, so that rows of different lengths take the same branches; the array must
/// hold all sixteen. Wider indices are tested one by one.
template <bool Lower, Index I>
[[gnu::always_inline]] inline bool any_strays_in_window(const I* end, int64_t n, I diagonal) {
    if constexpr (sizeof(I) == 4) {
        // All ones in the lanes past the diagonal (those past it or on it, if not Lower).
        const __m128i limit = _mm_set1_epi32(Lower ? diagonal - 1 : diagonal);
        const auto past = [&](int q) {
            return _mm_cmpgt_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(end - 16 + q)),
                                   limit);
        };
        // Bit k for lane k of the sixteen.
        const int bits = _mm_movemask_epi8(
            _mm_packs_epi16(_mm_packs_epi32(past(0), past(4)), _mm_packs_epi32(past(8), past(12))));
        // The lanes before the row are the low 16 - n bits: the row holds one if the bits read
        // above all of those.
        return unsigned(Lower ? bits : ~bits & 0xFFFF) > (0xFFFFu >> n);
    } else {
        return sparse::any_strays<!Lower>(end - n, {0, n}, diagonal);
    }
}

/// y = T^-T y (or T^-H y) by the rows of T, the last unknown first (the first, for an upper
/// triangle). A row that ends at its diagonal (starts at it) has its indices checked and is then
/// scattered; any other row, and one found out of order, is taken by scatter_row. Both take a
/// clean row's entries in the same order. When the rows lie one after another, as in a three-array
/// matrix, a row of up to sixteen entries besides its diagonal is checked in one window that
/// reaches back into the rows stored before it, with no branch on its length: on irregular rows
/// the check would otherwise mispredict as often as the scatter does.
template <bool Lower, bool Unit, bool Conjugated, Value T, Index I>
[[gnu::flatten, gnu::noinline]] void scattering_solve(const CsrRows<T, I>& a, int64_t order, T* y) {
    const ByIndex<T, I> m(a, order, y);
    // Positions from here on hold sixteen indices before them, if the rows lie one after another.
    const int64_t window_from =
        sizeof(I) == 4 && a.ends == a.starts + 1 ? a.origin + 16 : INT64_MAX;
    // Takes the rows from d on as long as they are clean, as gathering_solve does.
    const auto clean_rows = [&](int64_t d) [[gnu::always_inline]] {
        for (; Lower ? d >= m.first : d <= m.last; Lower ? --d : ++d) {
            const int64_t b = m.starts[d], e = m.ends[d];
            const Slice inside = Lower ? Slice{b, e - 1} : Slice{b + 1, e};
            // An empty row has an inside of size -1 or less, which goes the second way.
            if (uint64_t(inside.size()) <= 16 && inside.end >= window_from) [[likely]] {
                if ((m.indices[Lower ? e - 1 : b] != I(d)) |
                    any_strays_in_window<Lower>(m.indices + inside.end, inside.size(), I(d))) {
                    break;
                }
            } else if (e <= b || m.indices[Lower ? e - 1 : b] != I(d) ||
                       sparse::any_strays_in_rest<!Lower>(m.indices, {b, e}, inside, I(d))) {
                // The inside begins the row (ends it, for an upper triangle), as the far side of
                // a row does in a product.
                break;
            }
            const T x = solved<Unit, Conjugated>(m.y[d], T(0) + m.val[Lower ? e - 1 : b]);
            m.y[d] = x;
            // Counted up to 0 from the inside's end, which spares a compare an entry.
            const T* const val = m.val + inside.end;
            const I* const indices = m.indices + inside.end;
            for (int64_t k = -inside.size(); k < 0; ++k)
                m.y[indices[k]] -= conjugate_if(Conjugated, val[k]) * x;
        }
        return d;
    };
    for (int64_t d = Lower ? m.last : m.first;; Lower ? --d : ++d) {
        d = clean_rows(d);
        if (Lower ? d < m.first : d > m.last) break;
        scatter_row<Lower, Unit, Conjugated>(a, d - a.base, y);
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
