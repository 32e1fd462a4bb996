// What tells the twelve rank-k and rank-2k routines apart, beside their value type.
#pragma once

#include "platform/kernels/blas_records.h"

namespace zul::blas::rankk {

constexpr bool is_hermitian(RoutineKind kind) {
    return kind == RoutineKind::herk || kind == RoutineKind::her2k;
}

constexpr bool has_two_terms(RoutineKind kind) {
    return kind == RoutineKind::syr2k || kind == RoutineKind::her2k;
}

/// The transpositions of a term's two factors, for a caller's `trans`.
struct Factors {
    Op first, second;

    constexpr Factors(RoutineKind kind, Op trans) {
        const Op transposed = is_hermitian(kind) ? Op::conj_trans : Op::trans;
        first = trans == Op::none ? Op::none : transposed;
        second = trans == Op::none ? transposed : Op::none;
    }
};

/// The name under which a routine's allocations are checked.
template <Value T>
const char* routine_name(RoutineKind kind) {
    constexpr char type = type_letter<T> & ~0x20;
    static constexpr auto syrk = Name("?SYRK").with('?', type);
    static constexpr auto herk = Name("?HERK").with('?', type);
    static constexpr auto syr2k = Name("?SYR2K").with('?', type);
    static constexpr auto her2k = Name("?HER2K").with('?', type);
    if (has_two_terms(kind)) return is_hermitian(kind) ? her2k.text : syr2k.text;
    return is_hermitian(kind) ? herk.text : syrk.text;
}

}  // namespace zul::blas::rankk
