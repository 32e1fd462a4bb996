// Which corrections a refinement keeps. A factor of another matrix (perturbed pivots) can make
// x -= op(A)^-1 (op(A) x - b) diverge, so every refinement tries each correction on a copy of x and
// keeps it only where it leaves the residual finite and no larger; a column that meets one that
// does not keeps its best x and takes no more.
#pragma once

#include <cmath>

#include "support/buffer.h"
#include "support/value.h"

namespace zul::solver {

class KeptCorrections {
public:
    /// For `columns` columns of `n` rows each. A refused allocation leaves it false.
    KeptCorrections(int64_t n, int64_t columns)
        : n_(n), columns_(Buffer<Column>::filled(columns, {0, false, false})) {}
    explicit operator bool() const { return bool(columns_); }

    /// The residuals of the x that the corrections start from. A column whose residual is not
    /// finite takes none.
    template <Value T>
    void start(const T* residual) {
        for (int64_t j = 0; j < columns_.size(); ++j) {
            const double size = squared_norm(n_, residual + j * n_);
            columns_[j] = {size, std::isfinite(size), false};
        }
    }

    /// The residuals of x with this round's corrections: which columns take them. Gives whether
    /// any did; one that does not takes no more.
    template <Value T>
    bool judge(const T* residual) {
        bool any = false;
        for (int64_t j = 0; j < columns_.size(); ++j) {
            Column& c = columns_[j];
            c.took = false;
            if (!c.taking) continue;
            const double size = squared_norm(n_, residual + j * n_);
            // NaN compares false.
            c.took = c.taking = size <= c.size;
            if (c.took) c.size = size;
            any |= c.took;
        }
        kept_ += any;
        return any;
    }

    /// Whether column j still takes corrections, and whether it took the last one judged.
    bool taking(int64_t j) const { return columns_[j].taking; }
    bool took(int64_t j) const { return columns_[j].took; }
    bool any_taking() const {
        for (const Column& c : columns_) {
            if (c.taking) return true;
        }
        return false;
    }

    /// The rounds whose corrections some column took.
    int64_t kept() const { return kept_; }

    /// The Euclidean norm of the kept residuals, all columns together.
    double norm() const {
        double sum = 0;
        for (const Column& c : columns_) sum += c.size;
        return std::sqrt(sum);
    }

    /// Zeroes the residuals of the columns that take no more, so that they solve for nothing.
    template <Value T>
    void clear_stopped(T* residual) const {
        for (int64_t j = 0; j < columns_.size(); ++j) {
            if (!columns_[j].taking) std::fill_n(residual + j * n_, n_, T(0));
        }
    }

    /// The Euclidean norm of a vector of n values, summed in double, where the squares of single
    /// values neither overflow nor vanish.
    template <Value T>
    static double norm_of(int64_t n, const T* x) {
        return std::sqrt(squared_norm(n, x));
    }

private:
    struct Column {
        double size;  ///< the squared norm of the kept residual
        bool taking;
        bool took;
    };

    template <Value T>
    static double squared_norm(int64_t n, const T* x) {
        double sum = 0;
        for (int64_t i = 0; i < n; ++i) {
            sum += abs2(double(std::real(x[i]))) + abs2(double(std::imag(x[i])));
        }
        return sum;
    }

    int64_t n_;
    Buffer<Column> columns_;
    int64_t kept_ = 0;
};

}  // namespace zul::solver
