// Batches of independent problems. They start no workers of their own and run in order, since
// outputs may overlap.
#pragma once

#include "support/value.h"

namespace zul::blas {

/// The groups of a batch, and the width of all its integer arrays.
class Groups {
public:
    Groups(const void* count, const void* sizes, bool narrow)
        : narrow_(narrow), sizes_(sizes), count_(at(count, 0)) {}

    int64_t count() const { return count_; }
    bool is_one_problem() const { return count_ == 1 && at(sizes_, 0) == 1; }

    int64_t at(const void* integers, int64_t group) const {
        return narrow_ ? static_cast<const int32_t*>(integers)[group]
                       : static_cast<const int64_t*>(integers)[group];
    }

    /// Calls solve(group, problem). A negative size counts as 0.
    void for_each_problem(auto solve) const {
        int64_t problem = 0;
        for (int64_t group = 0; group < count_; ++group) {
            for (int64_t left = at(sizes_, group); left > 0; --left) solve(group, problem++);
        }
    }

private:
    bool narrow_;
    const void* sizes_;
    int64_t count_;
};

// Operands have one entry a problem, and all else one entry a group.

template <Value T>
struct AxpyBatch {
    const void* n;
    const T* alpha;
    const T* const* x;
    const void* incx;
    T* const* y;
    const void* incy;
};

template <Value T>
struct GemmBatch {
    const char *transa, *transb;
    const void *m, *n, *k;
    const T* alpha;
    const T* const* a;
    const void* lda;
    const T* const* b;
    const void* ldb;
    const T* beta;
    T* const* c;
    const void* ldc;
};

template <Value T>
struct TrsmBatch {
    const char *side, *uplo, *transa, *diag;
    const void *m, *n;
    const T* alpha;
    const T* const* a;
    const void* lda;
    T* const* b;
    const void* ldb;
};

/// The operands of a strided batch.
template <class T>
struct Strided {
    T* first;
    int64_t stride;

    T* operator[](int64_t problem) const { return first + problem * stride; }
};

template <Value T>
void axpy_batch(const AxpyBatch<T>& batch, const Groups& groups);
template <Value T>
void gemm_batch(const GemmBatch<T>& batch, const Groups& groups);
template <Complex T>
void gemm3m_batch(const GemmBatch<T>& batch, const Groups& groups);
template <Value T>
void trsm_batch(const TrsmBatch<T>& batch, const Groups& groups);

// `common` is one group with 64-bit integers, whose operands are still to be filled in.

template <Value T>
void axpy_batch_strided(AxpyBatch<T> common, Strided<const T> x, Strided<T> y, int64_t size);
template <Value T>
void gemm_batch_strided(GemmBatch<T> common, Strided<const T> a, Strided<const T> b, Strided<T> c,
                        int64_t size);

}  // namespace zul::blas
