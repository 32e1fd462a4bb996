// Reading the option letters. No letter is refused, but the formats differ in which letters they
// test for, and so in what any other letter means.
#pragma once

#include "platform/kernels/spblas/variant.h"

namespace zul::spblas {

struct Dialect {
    /// An operation other than N, T and C.
    Op other_op = Op::conj_trans;
    /// In a product, a triangle other than L and U, and a diagonal other than N and U. In a solve
    /// they always mean upper and unit.
    Uplo other_uplo = Uplo::upper;
    Diag other_diag = Diag::unit;
    /// In a solve, a structure other than T and D.
    Structure other_solve = Structure::diagonal;
    bool reads_base = true;

    constexpr Op op(const char* transa) const {
        return is_letter(transa, 'N')   ? Op::none
               : is_letter(transa, 'T') ? Op::trans
               : is_letter(transa, 'C') ? Op::conj_trans
                                        : other_op;
    }

    constexpr Descriptor product(const char* descr) const {
        return with_base(
            {structure(descr), uplo(descr + 1, other_uplo), diag(descr + 2, other_diag)},
            base(descr));
    }

    constexpr Descriptor solve(const char* descr) const {
        const Structure s = structure(descr);
        const bool known = s == Structure::triangular || s == Structure::diagonal;
        return with_base({known ? s : other_solve, uplo(descr + 1), diag(descr + 2)}, base(descr));
    }

    // The shorthands, whose names give the base.
    constexpr Descriptor gemv(int base) const { return with_base({}, base); }
    constexpr Descriptor symv(const char* triangle, int base) const {
        return with_base({Structure::symmetric, uplo(triangle, other_uplo)}, base);
    }
    constexpr Descriptor trsv(const char* triangle, const char* diagonal, int base) const {
        return with_base({Structure::triangular, uplo(triangle), diag(diagonal)}, base);
    }

private:
    constexpr int base(const char* descr) const {
        return !(reads_base && is_letter(descr + 3, 'C'));
    }

    static constexpr Descriptor with_base(Descriptor d, int base) {
        return {d.structure, d.uplo, d.diag, base, base == 0};
    }
    static constexpr Structure structure(const char* letter) {
        for (char known : {'g', 's', 'h', 't', 'a', 'd'}) {
            if (is_letter(letter, known - 'a' + 'A')) return Structure(known);
        }
        return Structure::unknown;
    }
    static constexpr Uplo uplo(const char* letter, Uplo other = Uplo::upper) {
        return is_letter(letter, 'L') ? Uplo::lower : is_letter(letter, 'U') ? Uplo::upper : other;
    }
    static constexpr Diag diag(const char* letter, Diag other = Diag::unit) {
        return is_letter(letter, 'N')   ? Diag::non_unit
               : is_letter(letter, 'U') ? Diag::unit
                                        : other;
    }
};

namespace dialect {

inline constexpr Dialect csr, csc, coo;
inline constexpr Dialect dia{.reads_base = false};
inline constexpr Dialect bsr{.other_op = Op::trans,
                             .other_uplo = Uplo::lower,
                             .other_diag = Diag::non_unit,
                             .other_solve = Structure::triangular};
inline constexpr Dialect sky{.other_op = Op::trans,
                             .other_diag = Diag::non_unit,
                             .other_solve = Structure::triangular,
                             .reads_base = false};

/// A Hermitian BSR matrix is transposed by the letter T alone; any other leaves it as it is.
constexpr Op bsr_product_op(const char* transa, const char* descr) {
    return is_letter(descr, 'H') ? csr.op(transa) : bsr.op(transa);
}

}  // namespace dialect
}  // namespace zul::spblas
