// Factorizations in compact storage: zul_lapack_ps_?{getrfnp,getrinp,potrf,geqrf}_compact_ps.
#include "core/kernel_list.h"
#include "dense/lanes.h"
#include "platform/lapack.h"
#include "support/argument_checks.h"

namespace zul::platform {
namespace {

using compact::Lanes, compact::Layout, compact::Packs;
using core::Code, core::Info, core::Size;

/// W matrices that are worked on together.
template <Value T, int W>
struct Pack {
    using Element = Lanes<T, W>;

    Packs<T, W> packs;
    int64_t index;
    int used_lanes;
    // A reference, so that the packs of one call share a single result.
    int64_t& info;

    Element& operator()(int64_t i, int64_t j) const { return packs(index, i, j); }

    /// Keeps in info the earliest position of a bad pivot in any matrix.
    void check_pivot(int64_t j, auto is_bad) const {
        // Lanes beyond used_lanes belong to no matrix, and whatever they contain must not be
        // reported.
        for (int lane = 0; lane < used_lanes; ++lane) {
            // info counts from 1 and j from 0. With info = 3, a bad pivot at j = 1 lowers it to 2,
            // while one at j = 3 changes nothing.
            if (is_bad((*this)(j, j).get(lane)) && (info == 0 || info > j)) info = j + 1;
        }
    }
};

// Clears info, then runs the body on one pack after another. The width is known only from the
// format at run time, so the body must compile for each width that with_width may choose.
template <Value T>
void for_each_pack(real_t<T>* ap, Layout layout, int format, int64_t count, int64_t& info,
                   auto body) {
    info = 0;
    compact::with_width<T>(format, [&]<int W>() {
        for (int64_t index = 0; index * W < count; ++index) {
            // The last pack may be partly filled: 10 matrices at width 4 give packs with 4, 4 and
            // 2 used lanes.
            const int used = static_cast<int>(std::min<int64_t>(W, count - index * W));
            body(Pack<T, W>{{ap, layout}, index, used, info});
        }
    });
}

constexpr auto is_zero = [](auto pivot) { return pivot == decltype(pivot)(0); };

/// No kernel needs a work array; a query is answered with 1.
template <Real R>
bool answer_query(R* work, int64_t lwork, int64_t& info) {
    // When this returns true the caller must return at once, leaving the matrices untouched.
    if (lwork != size_query) return false;
    work[0] = 1;
    info = 0;
    return true;
}

// Elimination without row exchanges. The multipliers of the unit lower factor replace the elements
// below the diagonal, and U stays on and above it.
template <Value T>
void getrfnp(Code layout, Size m, Size n, real_t<T>* ap, Size ldap, Info info, Code format,
             Size count) {
    const int64_t rows = *m, cols = *n;
    for_each_pack<T>(ap, Layout(*layout, rows, cols, *ldap), *format, *count, *info, [&](auto a) {
        for (int64_t p = 0; p < std::min(rows, cols); ++p) {
            // By step p the earlier steps have finished this pivot. A zero is recorded but does
            // not stop the loop, since the other lanes still have to be factored.
            a.check_pivot(p, is_zero);
            for (int64_t i = p + 1; i < rows; ++i) {
                const auto multiplier = a(i, p) = a(i, p) / a(p, p);
                for (int64_t j = p + 1; j < cols; ++j) a(i, j) -= multiplier * a(p, j);
            }
        }
    });
}

template <Value T, int W>
void invert_from_lu(Pack<T, W> a, int64_t n) {
    using Element = Lanes<T, W>;
    // U = U^-1 by columns and L = L^-1 by rows, from the inverses of their leading blocks
    for (int64_t j = 0; j < n; ++j) {
        // Must precede the next line, which overwrites the pivot with its reciprocal.
        a.check_pivot(j, is_zero);
        const Element inverse = a(j, j) = Element::all(1) / a(j, j);
        // Ascending i is essential. Elements a(p, j) and a(j, p) with p > i are still those of U
        // and L, while a(i, p) and a(p, i) with p < j already belong to the inverses. The unit
        // diagonal of L is not stored, so its term is just -a(j, i).
        for (int64_t i = 0; i < j; ++i) {
            Element upper = Element{} - a(i, i) * a(i, j), lower = Element{} - a(j, i);
            for (int64_t p = i + 1; p < j; ++p) {
                upper -= a(i, p) * a(p, j);
                lower -= a(j, p) * a(p, i);
            }
            a(i, j) = upper * inverse;
            a(j, i) = lower;
        }
    }
    // A = U L. An element reads only what lies to its right and below it.
    for (int64_t j = 0; j < n; ++j) {
        for (int64_t i = 0; i < n; ++i) {
            // The first term is the one at p = max(i, j). On or above the diagonal it meets the
            // implied 1 of L^-1; below it, the stored diagonal of U^-1 is needed as a factor.
            Element sum = i <= j ? a(i, j) : a(i, i) * a(i, j);
            for (int64_t p = std::max(i, j) + 1; p < n; ++p) sum += a(i, p) * a(p, j);
            a(i, j) = sum;
        }
    }
}

template <Value T>
void getrinp(Code layout, Size n, real_t<T>* ap, Size ldap, real_t<T>* work, Size lwork, Info info,
             Code format, Size count) {
    if (answer_query(work, *lwork, *info)) return;
    for_each_pack<T>(ap, Layout(*layout, *n, *n, *ldap), *format, *count, *info,
                     [&](auto a) { invert_from_lu(a, *n); });
}

template <Value T, int W>
void lower_cholesky(Pack<T, W> a, int64_t n) {
    using Element = Lanes<T, W>;
    // Column j is finished from the columns to its left: first their products are subtracted, then
    // the column is divided by the root of its pivot. Only elements with i >= j are touched, so
    // the other triangle keeps its contents.
    for (int64_t j = 0; j < n; ++j) {
        for (int64_t i = j; i < n; ++i) {
            Element sum = a(i, j);
            for (int64_t p = 0; p < j; ++p) sum -= a(i, p) * conjugate(a(j, p));
            a(i, j) = sum;
        }
        // Written as a negation so that a NaN pivot is reported too; a test for <= 0 would let it
        // pass.
        a.check_pivot(j, [](T pivot) { return !(std::real(pivot) > 0); });
        Element root{}, inverse{};
        // Only the real part is used, so storing root also clears any imaginary part on the
        // diagonal. A bad pivot spoils its own lane and no other.
        for (int lane = 0; lane < W; ++lane) root.re[lane] = std::sqrt(a(j, j).re[lane]);
        inverse.re = 1 / root.re;
        a(j, j) = root;
        for (int64_t i = j + 1; i < n; ++i) a(i, j) = a(i, j) * inverse;
    }
}

template <Value T>
void potrf(Code layout, Code uplo, Size n, real_t<T>* ap, Size ldap, Info info, Code format,
           Size count) {
    // U^T is the lower factor of A^T.
    const Layout stored(*layout, *n, *n, *ldap);
    // Through the transposed layout, element (i, j) is the stored element (j, i), so
    // lower_cholesky serves both triangles without moving data.
    const Layout lower = *uplo == compact::upper ? stored.transposed() : stored;
    for_each_pack<T>(ap, lower, *format, *count, *info, [&](auto a) { lower_cholesky(a, *n); });
}

/// larfg on column j of each matrix. Returns tau.
template <Value T, int W>
Lanes<T, W> make_reflector(Pack<T, W> a, int64_t j, int64_t rows) {
    using Element = Lanes<T, W>;
    // The squares are summed after a division by the largest part, so they cannot overflow.
    Element scale{}, squares{};
    const auto raise_scale = [&](const typename Element::Vector& part) {
        const auto size = part < 0 ? -part : part;
        scale.re = size <= scale.re ? scale.re : size;
    };
    // For complex elements the real and imaginary parts are compared separately, so after the
    // division neither exceeds 1 in size.
    for (int64_t i = j + 1; i < rows; ++i) {
        const Element x = a(i, j);
        raise_scale(+x.re);
        if constexpr (Complex<T>) raise_scale(+x.im);
    }
    // A column that is zero below the diagonal would otherwise be divided by zero.
    scale.re = scale.re == 0 ? 1 : scale.re;
    // For a tail of 3e200 and 4e200 the scale is 4e200 and the squares sum to 0.5625 + 1 = 1.5625.
    // The length is then 4e200 * 1.25 = 5e200, though its square would overflow a double.
    for (int64_t i = j + 1; i < rows; ++i) {
        const Element x = a(i, j) / scale;
        squares += x * conjugate(x);
    }

    Element tau{}, divisor = Element::all(1);
    for (int lane = 0; lane < W; ++lane) {
        const T alpha = a(j, j).get(lane);
        const real_t<T> length = scale.re[lane] * std::sqrt(squares.re[lane]);
        // Nothing to eliminate in this lane: tau stays 0 and the divisor 1. A complex alpha with
        // an imaginary part goes on even with a zero tail, because beta has to be real.
        if (length == 0 && std::imag(alpha) == 0) continue;
        // beta takes the sign opposite to alpha, so that alpha - beta cannot cancel. For alpha = 3
        // and length 4, beta is -5, tau is 1.6 and the divisor is 8.
        const real_t<T> beta =
            -std::copysign(std::hypot(std::abs(alpha), length), std::real(alpha));
        tau.set(lane, (beta - alpha) / beta);
        divisor.set(lane, alpha - beta);
        a(j, j).set(lane, beta);
    }
    // The leading 1 of v is implied, as its place now holds beta.
    for (int64_t i = j + 1; i < rows; ++i) a(i, j) = a(i, j) / divisor;
    return tau;
}

template <Value T>
void geqrf(Code layout, Size m, Size n, real_t<T>* ap, Size ldap, real_t<T>* tau, real_t<T>* work,
           Size lwork, Info info, Code format, Size count) {
    if (answer_query(work, *lwork, *info)) return;
    const int64_t rows = *m, cols = *n, k = std::min(rows, cols);
    for_each_pack<T>(
        ap, Layout(*layout, rows, cols, *ldap), *format, *count, *info, [&]<int W>(Pack<T, W> a) {
            // The taus are interleaved like the matrices, as a column of k per matrix, so the same
            // pack index addresses both.
            const Packs<T, W> taus(tau, Layout(compact::col_major, k, 1, k));
            for (int64_t p = 0; p < k; ++p) {
                // The stored tau is what make_reflector returns; its conjugate serves for the
                // update, which applies the conjugate transpose of the reflector.
                const auto factor = conjugate(taus(a.index, p, 0) = make_reflector(a, p, rows));
                // A(:, j) -= conj(tau) v (v^H A(:, j))
                for (int64_t j = p + 1; j < cols; ++j) {
                    // Row p is handled outside the loops because v is 1 there and a(p, p) holds
                    // beta instead.
                    auto w = a(p, j);
                    for (int64_t i = p + 1; i < rows; ++i) w += conjugate(a(i, p)) * a(i, j);
                    w = w * factor;
                    a(p, j) -= w;
                    for (int64_t i = p + 1; i < rows; ++i) a(i, j) -= a(i, p) * w;
                }
            }
        });
}

#define ZUL_ROWS(t, T)                                           \
    provide_widened<core::getrfnp_compact<T>, getrfnp<T>>(),     \
        provide_widened<core::getrinp_compact<T>, getrinp<T>>(), \
        provide_widened<core::potrf_compact<T>, potrf<T>>(),     \
        provide_widened<core::geqrf_compact<T>, geqrf<T>>(),
const KernelList kernels{ZUL_FOR_EACH_VALUE(ZUL_ROWS)};

}  // namespace
}  // namespace zul::platform
