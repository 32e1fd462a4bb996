// What the arrays of a sparse matrix stand for, and the variant codes that name the kernels.
#pragma once

#include <initializer_list>

#include "support/options.h"

namespace zul::spblas {

/// Each value is the structure's letter in a variant code.
enum class Structure : char {
    general = 'g',
    symmetric = 's',
    hermitian = 'h',
    triangular = 't',
    antisymmetric = 'a',
    diagonal = 'd',
    unknown = '?',
};

/// Whether the stored triangle also stands for the other one.
constexpr bool is_mirrored(Structure s) {
    return s == Structure::symmetric || s == Structure::hermitian || s == Structure::antisymmetric;
}
constexpr bool has_triangle(Structure s) { return is_mirrored(s) || s == Structure::triangular; }

/// The meaning of a stored matrix, and the layout of the dense operands beside it.
struct Descriptor {
    Structure structure = Structure::general;
    Uplo uplo = Uplo::upper;
    Diag diag = Diag::non_unit;
    int base = 1;
    /// Of the dense operands, and of the values inside a BSR block.
    bool row_major = false;
};

/// What one kernel computes. Fields that its structure does not use are false.
struct Variant {
    Structure structure = Structure::general;
    bool one_based = true;
    bool row_major = false;
    bool transposed = false;
    bool conjugated = false;
    bool lower = false;
    bool unit = false;

    static constexpr int key_count = 7 << 6;

    /// A small number that tells variants apart.
    constexpr int key() const {
        int key = 0;
        while (key < 6 && "gshtad"[key] != char(structure)) ++key;
        for (bool bit : {one_based, row_major, transposed, conjugated, lower, unit}) {
            key = 2 * key + bit;
        }
        return key;
    }
};

/// Reads a code such as "1ntlnf": base, operation, structure, triangle, diagonal and layout.
/// Operation s conjugates. Operation c also transposes, but only a general or triangular matrix.
constexpr Variant parse_variant(const char* code) {
    const char op = code[1];
    return {.structure = Structure(code[2]),
            .one_based = code[0] == '1',
            .row_major = code[5] == 'c',
            .transposed = op == 't' || (op == 'c' && (code[2] == 'g' || code[2] == 't')),
            .conjugated = op == 'c' || op == 's',
            .lower = code[3] == 'l',
            .unit = code[4] == 'u'};
}

struct Folded {
    Variant variant;
    /// op(A) is minus the variant's matrix.
    bool negated = false;
};

/// The variant that gives op(A), with the operation folded into the structure where that allows
/// it. With `stored_transposed` the kernel will be handed the arrays of A's transpose.
constexpr Folded fold(Op op, Descriptor a, bool complex, bool stored_transposed = false) {
    using enum Structure;
    const Structure s = a.structure == hermitian && !complex ? symmetric : a.structure;
    Variant v{.structure = s,
              .one_based = a.base != 0,
              .row_major = a.row_major,
              .transposed = (op != Op::none) != stored_transposed,
              .conjugated = complex && op == Op::conj_trans,
              .lower = has_triangle(s) && (a.uplo == Uplo::lower) != stored_transposed,
              .unit = s != general && s != antisymmetric && a.diag == Diag::unit};
    const bool negated = s == antisymmetric && v.transposed;
    if (s == hermitian) {
        v.transposed = v.transposed != v.conjugated;
        v.conjugated = false;
    } else if (s != general && s != triangular) {
        v.transposed = false;
    }
    if (s == diagonal && v.unit) v.conjugated = false;
    return {v, negated};
}

}  // namespace zul::spblas
