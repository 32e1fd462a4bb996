// The option letters of dense routines. Each enumerator's value is its letter.
#pragma once

namespace zul {

enum class Op : char { none = 'N', trans = 'T', conj_trans = 'C' };
enum class Uplo : char { upper = 'U', lower = 'L' };
enum class Side : char { left = 'L', right = 'R' };
enum class Diag : char { non_unit = 'N', unit = 'U' };

/// Whether an option starts with the capital `letter`, in either case.
constexpr bool is_letter(const char* option, char letter) { return (*option & ~0x20) == letter; }

// An unknown letter counts as the last choice.
constexpr Op to_op(const char* option) {
    return is_letter(option, 'N') ? Op::none : is_letter(option, 'C') ? Op::conj_trans : Op::trans;
}
constexpr Uplo to_uplo(const char* option) {
    return is_letter(option, 'U') ? Uplo::upper : Uplo::lower;
}
constexpr Side to_side(const char* option) {
    return is_letter(option, 'L') ? Side::left : Side::right;
}
constexpr Diag to_diag(const char* option) {
    return is_letter(option, 'U') ? Diag::unit : Diag::non_unit;
}

// The letters as routines that take options by address want them.
constexpr const char* letter(Op op) { return op == Op::none ? "N" : op == Op::trans ? "T" : "C"; }
constexpr const char* letter(Uplo uplo) { return uplo == Uplo::upper ? "U" : "L"; }
constexpr const char* letter(Side side) { return side == Side::left ? "L" : "R"; }
constexpr const char* letter(Diag diag) { return diag == Diag::unit ? "U" : "N"; }

constexpr Uplo opposite(Uplo uplo) { return uplo == Uplo::upper ? Uplo::lower : Uplo::upper; }

}  // namespace zul
