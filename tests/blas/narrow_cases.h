// Random products of the five packable families, their entries, and what they must give.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cstring>

#include "platform/testing/blas.h"
#include "platform/testing/packed.h"
#include "support/product_family.h"
#include "tests/support/machine.h"
#include "tests/support/matrix.h"
#include "zul/packed.h"

namespace zul::test {

/// The entry of a family whose name ends in `tail`.
#define ZUL_FAMILY_ENTRY(F, tail)                                                    \
    std::get<family_number<F>>(std::make_tuple(                                      \
        zul_blas_dgemm##tail, zul_blas_sgemm##tail, zul_blas_gemm_bf16bf16f32##tail, \
        zul_blas_gemm_s16s16s32##tail, zul_blas_gemm_s8u8s32##tail))

// The index of a family in the tuple of ZUL_FAMILY_ENTRY, so both must keep the same order. A type
// that is none of the four named here lands on 4, the s8u8s32 entry.
template <class F>
inline constexpr int family_number = std::same_as<F, F64>    ? 0
                                     : std::same_as<F, F32>  ? 1
                                     : std::same_as<F, BF16> ? 2
                                     : std::same_as<F, S16>  ? 3
                                                             : 4;

/// For a scope, the kernels answer this version and prefer blocks of this size (0: their own).
struct KernelSettings {
    KernelSettings(int version, int64_t block_size) { set(version, block_size); }
    // This sets version 2 and size 0, not what was in force before, so the end of an inner scope
    // would also undo an outer one.
    ~KernelSettings() { set(2, 0); }

    static void set(int version, int64_t block_size) {
        testing::set_kernel_api_version(version);
        testing::set_narrow_api_version(version);
        testing::set_packed_block_size(block_size);
    }
};

/// Every element is a small whole number, so all five families must give the reference exactly.
template <class F>
struct NarrowCase {
    using A = typename F::A;
    using B = typename F::B;
    using C = typename F::C;

    // Tests fill the first fields by position and the rest are initialised in this order, so the
    // letters and sizes must stand before the strides, and random before the draws.
    char transa, transb;
    int64_t m, n, k;
    typename F::Scalar alpha = 1, beta = 0;
    char offsetc = 'F';
    // expected() adds the offsets for all families, so the floating ones need zeros here.
    typename F::Offset ao = F::integer ? -7 : 0, bo = F::integer ? 5 : 0;
    // Each stride exceeds the row count, so a kernel that confuses the two reads wrong elements.
    // It stays positive for empty sizes too: with transa = 'T' and k = 0, lda is 3.
    int64_t lda = (transa == 'N' ? m : k) + 3, ldb = (transb == 'N' ? k : n) + 1, ldc = m + 2;
    Random random{};
    std::vector<A> a = draw<A>(lda * (transa == 'N' ? k : m));
    std::vector<B> b = draw<B>(ldb * (transb == 'N' ? n : k));
    // With beta = 0 a floating product must overwrite C without reading it, and a NaN that is read
    // spreads into the result. Integers have no NaN, so they start from random values.
    std::vector<C> c = !F::integer && beta == 0
                           ? std::vector<C>(ldc * n, std::numeric_limits<C>::quiet_NaN())
                           : draw<C>(ldc * n);
    // A floating family gets a single zero, which expected() can add without effect.
    std::vector<C> co = F::integer ? draw<C>(offsetc == 'C'   ? m
                                             : offsetc == 'R' ? n
                                                              : 1)
                                   : std::vector<C>(1);

    template <class E>
    std::vector<E> draw(int64_t count) {
        std::vector<E> values(count);
        for (E& x : values) {
            const int whole = random.below(256) - 128;
            if constexpr (std::same_as<E, uint16_t>) {
                // The bf16 form is the upper half of a float. These small whole numbers lose
                // nothing by it: 15 is 0x41700000 and becomes 0x4170.
                x = std::bit_cast<uint32_t>(float(whole / 8)) >> 16;
            } else {
                x = E(F::integer ? whole : whole / 8);
            }
        }
        return values;
    }

    static double number(auto x) {
        if constexpr (std::same_as<decltype(x), uint16_t>)
            return std::bit_cast<float>(uint32_t(x) << 16);
        return x;
    }

    /// The blocked integer product rounds before it adds co.
    std::vector<C> expected(bool round_first = false) const {
        std::vector<C> result = c;
        for (int64_t j = 0; j < n; ++j) {
            for (int64_t i = 0; i < m; ++i) {
                double sum = 0;
                for (int64_t p = 0; p < k; ++p) {
                    sum += (number(a[transa == 'N' ? i + p * lda : p + i * lda]) + ao) *
                           (number(b[transb == 'N' ? p + j * ldb : j + p * ldb]) + bo);
                }
                // NaN times zero is NaN, so with beta = 0 the old C has to be left out rather than
                // multiplied.
                double x = alpha * sum + (beta == 0 ? 0 : double(beta) * c[i + j * ldc]);
                // The two orders differ when co changes the sign of a half: for x = 0.5 and co =
                // -1, rounding first gives 1 - 1 = 0, while rounding last takes -0.5 to -1.
                x = (F::integer && round_first ? std::round(x) : x) + co[offsetc == 'C'   ? i
                                                                         : offsetc == 'R' ? j
                                                                                          : 0];
                // The clamp must precede the conversion, since converting a double beyond the
                // range of int32 is undefined.
                result[i + j * ldc] =
                    C(F::integer ? std::clamp<double>(std::round(x), INT32_MIN, INT32_MAX) : x);
            }
        }
        return result;
    }

    /// Calls an entry that has the family's compute list.
    std::vector<C> call(auto entry, char letter_a, const void* left, char letter_b,
                        const void* right) const {
        std::vector<C> result = c;
        const auto* x = static_cast<const A*>(left);
        const auto* y = static_cast<const B*>(right);
        if constexpr (F::integer) {
            entry(&letter_a, &letter_b, &offsetc, &m, &n, &k, &alpha, x, &lda, &ao, y, &ldb, &bo,
                  &beta, result.data(), &ldc, co.data());
        } else if constexpr (F::narrow) {
            entry(&letter_a, &letter_b, &m, &n, &k, &alpha, x, &lda, y, &ldb, &beta, result.data(),
                  &ldc);
        } else {
            // This list has no alpha, so it must be 1 or have gone into a packed operand.
            entry(&letter_a, &letter_b, &m, &n, &k, x, &lda, y, &ldb, &beta, result.data(), &ldc);
        }
        return result;
    }

    std::vector<C> call(auto entry) const {
        // Setting bit 0x20 turns 'N' into 'n', so A's letter is passed in lower case and B's in
        // upper case.
        return call(entry, transa | 0x20, a.data(), transb, b.data());
    }
};

/// Equality in which the NaN of untouched padding equals itself.
template <class C>
::testing::AssertionResult same_values(const std::vector<C>& actual,
                                       const std::vector<C>& expected) {
    // The padding rows of each column are compared too, so a write below row m fails.
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (actual[i] == expected[i] || (std::isnan(actual[i]) && std::isnan(expected[i])))
            continue;
        return ::testing::AssertionFailure()
               << "element " << i << " is " << actual[i] << ", not " << expected[i];
    }
    return ::testing::AssertionSuccess();
}

}  // namespace zul::test
