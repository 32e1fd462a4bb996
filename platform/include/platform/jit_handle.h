// What the library and the kernels share about generated code: the handle, and the cache of
// handles.
#pragma once

#include <array>

#include "support/buffer.h"
#include "support/value.h"
#include "zul/jit.h"

namespace zul::jit {

/// A value type, told at run time so that the generator is compiled once.
struct Element {
    bool is_double;
    bool is_complex;

    template <Value T>
    static constexpr Element of() {
        return {std::same_as<real_t<T>, double>, Complex<T>};
    }

    constexpr int parts() const { return is_complex ? 2 : 1; }
    constexpr int part_bytes() const { return is_double ? 8 : 4; }
    constexpr int bytes() const { return parts() * part_bytes(); }
    constexpr bool is_float() const { return bytes() == 4; }
};

/// Holds a scalar of any value type exactly.
using Scalar = complex_double;

/// C = alpha op(A) op(B) + beta C, column-major, where C is m by n and op(A) m by k.
struct Problem {
    Element element;
    int64_t m, n, k;
    Scalar alpha, beta;
    int64_t lda, ldb, ldc;
    /// N, T or C. Inside the generator also Y: conjugated, but not transposed.
    char transa, transb;
    /// A capital. With any but C, the kernel takes B before A.
    char layout;
};

/// What a caller's `void*` handle points to. It comes from zul_serv_malloc: see Owned.
class Handle {
public:
    virtual ~Handle() = default;
    Handle(const Handle&) = delete;

    /// 201 to 204 for the types s, d, c and z.
    int get_name() const {
        return 201 + problem_.element.is_double + 2 * problem_.element.is_complex;
    }
    int64_t get_m() const { return problem_.m; }
    int64_t get_n() const { return problem_.n; }
    int64_t get_k() const { return problem_.k; }
    int64_t get_lda() const { return problem_.lda; }
    int64_t get_ldb() const { return problem_.ldb; }
    int64_t get_ldc() const { return problem_.ldc; }
    char get_transa() const { return problem_.transa; }
    char get_transb() const { return problem_.transb; }
    char get_layout() const { return problem_.layout; }
    template <Value T>
    T get_alpha() const {
        return narrow<T>(problem_.alpha);
    }
    template <Value T>
    T get_beta() const {
        return narrow<T>(problem_.beta);
    }

    /// The generated code or the fallback; null until one of them is stored.
    zul_jit_kernel kernel = nullptr;

protected:
    explicit Handle(const Problem& problem) : problem_(problem) {}

    const Problem problem_;

private:
    template <Value T>
    static T narrow(Scalar x) {
        if constexpr (Complex<T>) {
            return T(x);
        } else {
            return T(x.real());
        }
    }
};

inline constexpr int64_t cache_buckets = 4096;

}  // namespace zul::jit

// ---- The cache ---------------------------------------------------------------------------------
//
// The library owns the storage and the locks; the kernels choose keys and buckets. The count's lock
// is taken before a bucket's. What is read from a bucket stays valid until the next clean-up.

/// Comes from zul_serv_malloc. Once linked in, it and its generator belong to the table.
struct jit_hashtable_entry {
    std::array<std::uint64_t, 12> key;
    jit_hashtable_entry* next;
    zul::jit::Handle* generator;
};

ZUL_API void zul__blas_read_lock_jit_hashtable(int64_t bucket);
ZUL_API void zul__blas_read_unlock_jit_hashtable(int64_t bucket);
ZUL_API void zul__blas_write_lock_jit_hashtable(int64_t bucket);
ZUL_API void zul__blas_write_unlock_jit_hashtable(int64_t bucket);

/// Stores the bucket's first entry in *out, and gives `out`.
ZUL_API jit_hashtable_entry** zul__blas_read_with_lock_jit_hashtable(jit_hashtable_entry** out,
                                                                     int64_t bucket);
/// The caller of these two holds the bucket's lock.
ZUL_API void zul__blas_read_no_lock_jit_hashtable(jit_hashtable_entry** out, int64_t bucket);
ZUL_API void zul__blas_write_jit_hashtable(jit_hashtable_entry* head, int64_t bucket);

ZUL_API void zul__blas_lock_total_jits(void);
ZUL_API void zul__blas_unlock_total_jits(void);
/// The caller holds the count's lock.
ZUL_API void zul__blas_incr_number_jits(void);
ZUL_API int64_t zul__blas_get_total_jits(void);

/// Frees every entry. The cache can be filled again.
ZUL_API void zul__blas_clean_jit_hashtable(void);
