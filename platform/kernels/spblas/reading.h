// What a stored entry contributes under a variant. All formats read their entries through this.
#pragma once

#include "platform/kernels/spblas/variant.h"
#include "support/value.h"

namespace zul::platform::spblas {

/// Conjugates or not, without a branch: one loop then serves both.
template <Value T>
class Conjugation {
public:
    explicit Conjugation(bool wanted) : sign_(wanted ? -1 : 1) {}

    T operator()(T x) const {
        if constexpr (Complex<T>) return {x.real(), sign_ * x.imag()};
        return x;
    }

private:
    real_t<T> sign_;
};

/// One of the two ways in which a stored entry v at (i, j) takes part in a product.
template <Value T>
struct Share {
    bool active;
    T alpha;
    Conjugation<T> value;
};

template <Value T>
class Reading {
    using enum zul::spblas::Structure;

public:
    /// y(i) += alpha value(v) x(j)
    Share<T> gather;
    /// y(j) += alpha value(v) x(i)
    Share<T> scatter;
    /// y(i) += alpha value(v) x(i), for an entry on the diagonal that `keeps` has turned down.
    Share<T> on_diagonal;

    Reading(zul::spblas::Variant v, T alpha)
        : gather(share(v, alpha, v.transposed)),
          scatter(share(v, alpha, !v.transposed)),
          on_diagonal{!v.unit && v.structure != antisymmetric, alpha, Conjugation<T>(v.conjugated)},
          lowest_(has_triangle(v.structure) && !v.lower ? 1 : -far),
          count_(v.structure == general    ? 2 * far
                 : v.structure == diagonal ? 0
                                           : far) {}

    /// Whether (i, j) is an entry of a general matrix or lies strictly inside the named triangle.
    bool keeps(int64_t i, int64_t j) const { return std::uint64_t(j - (i + lowest_)) < count_; }

    /// Adds all that one entry contributes to a panel.
    void add_entry(int64_t i, int64_t j, T v, auto b, auto c) const {
        if (keeps(i, j)) {
            if (gather.active) c.add(i, gather.alpha * gather.value(v) * b.load(j));
            if (scatter.active) c.add(j, scatter.alpha * scatter.value(v) * b.load(i));
        } else if (i == j) {
            add_diagonal_entry(i, v, b, c);
        }
    }

    void add_diagonal_entry(int64_t i, T v, auto b, auto c) const {
        if (on_diagonal.active) c.add(i, on_diagonal.alpha * on_diagonal.value(v) * b.load(i));
    }

private:
    /// The share of the entry itself, or of its mirror image.
    static Share<T> share(zul::spblas::Variant v, T alpha, bool image) {
        return {v.structure != diagonal && (!image || is_mirrored(v.structure)),
                image && v.structure == antisymmetric ? -alpha : alpha,
                Conjugation<T>(v.conjugated != (image && v.structure == hermitian))};
    }

    /// Beyond any index.
    static constexpr int64_t far = int64_t{1} << 60;

    /// The values of j - i that are kept, in a form that takes one comparison.
    int64_t lowest_;
    std::uint64_t count_;
};

}  // namespace zul::platform::spblas
