// The product drivers: they choose a kernel, cut the rows and pass the arrays. They check nothing,
// and return a status. In the names, `ng` is a general matrix and `n` or `t` the operation.
#pragma once

#include "blas/sequential.h"
#include "platform/sparse/handle.h"

namespace zul::sparse {

/// The operands of y = alpha op(A) x + beta y.
template <Value T>
struct VectorProduct {
    T alpha;
    const T* x;
    T beta;
    T* y;
};

/// The operands of C = alpha op(A) B + beta C.
template <Value T, Index I>
struct MatrixProduct {
    T alpha;
    int layout;
    const T* b;
    I columns;
    I ldb;
    T beta;
    T* c;
    I ldc;
};

// ---- On all workers. Only the CSR mm reads the row ends; the others need three-array storage. ---

template <Value T, Index I>
int xcsr_ng_n_mv(const Compressed<T, I>& a, const VectorProduct<T>& p);
template <Value T, Index I>
int xbsr_ng_n_mv(const Compressed<T, I>& a, const VectorProduct<T>& p);
template <Value T, Index I>
int csr_ng_n_mm(const Compressed<T, I>& a, const MatrixProduct<T, I>& p);
template <Value T, Index I>
int bsr_ng_n_mm(const Compressed<T, I>& a, const MatrixProduct<T, I>& p);

// ---- On the calling thread, for three-array storage. A row_partition_table may be null. ---------

template <Value T, Index I>
int xcsr_ng_t_mv(const Compressed<T, I>& a, const VectorProduct<T>& p);
/// Over the table's first part; *d = the sum of conj(x[i]) y[i] there.
template <Value T, Index I>
int xcsr_ng_n_dotmv(const Compressed<T, I>& a, const I* table, const VectorProduct<T>& p, T* d);
/// Block triangular, part by part.
template <Value T, Index I>
int xbsr_nblt_n_mv(const Compressed<T, I>& a, const I* table, sparse_descriptor descr,
                   const VectorProduct<T>& p);
/// Triangular, over the table's first part.
template <Value T, Index I>
int bsr_nt_n_mv(const Compressed<T, I>& a, const I* table, sparse_descriptor descr,
                const VectorProduct<T>& p);

// ---- On the calling thread, for any storage, operation and descriptor ---------------------------

/// Writes y directly where the product gathers, and otherwise through a scratch vector.
template <Value T, Index I>
int mv_def(sparse_format format, const Compressed<T, I>& a, int operation, sparse_descriptor descr,
           const VectorProduct<T>& p);

/// The sum of conj(x[i]) y[i].
template <Value T>
T dot(int64_t n, const T* x, const T* y) {
    return blas::seq::dotc<T>({x, n}, {y, n});
}

// ---- Choosing a storage for repeated products ---------------------------------------------------

enum class Storage { csr = 0, esb = 1, dia = 2 };

/// Looks at the three-array CSR form of op(A). Any failure answers csr.
template <Value T, Index I>
Storage inspector_gen_mv(const Handle<T, I>& a, int operation);

}  // namespace zul::sparse
