// The walks over grouped and strided batches.
#include "blas/batch.h"

#include "blas/drivers.h"
#include "blas/level1.h"
#include "blas/sequential.h"
#include "platform/kernels/blas_extensions.h"
#include "support/buffer.h"

namespace zul::blas {
namespace {

/// One problem of a batch of products.
template <Value T>
struct Product {
    // gemm3m_batch() unpacks a Product by position, so the order of these fields must match its
    // list of names.
    Op opa, opb;
    T alpha, beta;
    MatrixView<const T> a, b;
    MatrixView<T> c;

    // `g` selects the entries that a group shares and `p` the operands of one problem. C is built
    // first because its rows and columns give the outer sizes of op(A) and op(B), which share the
    // inner length k.
    Product(const GemmBatch<T>& batch, const Groups& groups, int64_t g, int64_t p)
        : opa(to_op(batch.transa + g)),
          opb(to_op(batch.transb + g)),
          alpha(batch.alpha[g]),
          beta(batch.beta[g]),
          c{batch.c[p], groups.at(batch.m, g), groups.at(batch.n, g), groups.at(batch.ldc, g)} {
        const int64_t k = groups.at(batch.k, g);
        a = operand(opa, batch.a[p], c.rows, k, groups.at(batch.lda, g));
        b = operand(opb, batch.b[p], k, c.cols, groups.at(batch.ldb, g));
    }

    void multiply() const { gemm(opa, opb, alpha, a, b, beta, c); }
};

/// With k = 0 a product still scales C, which gemv would not do.
template <Value T>
bool all_have_one_column(const GemmBatch<T>& batch, const Groups& groups) {
    for (int64_t g = 0; g < groups.count(); ++g) {
        // B must be untransposed: only then is its column 0 the whole vector of length k.
        const bool plain_column = groups.at(batch.n, g) == 1 && is_letter(batch.transb + g, 'N');
        if (!plain_column || groups.at(batch.k, g) == 0) return false;
    }
    return true;
}

template <class T>
Buffer<T*> address_table(Strided<T> operands, int64_t size) {
    // The loop stops at the table's own size, and callers test the table before they use it. With
    // a stride of 10, entry 3 is first + 30.
    Buffer<T*> table(size);
    for (int64_t p = 0; p < table.size(); ++p) table[p] = operands[p];
    return table;
}

// Groups reads the count at once but keeps the pointer to the size, so *size must outlive the
// result. The false selects 64-bit integers.
Groups one_group_of(const int64_t* size) {
    static constexpr int64_t one = 1;
    return {&one, size, false};
}

constexpr int64_t single_problem = 1;

}  // namespace

template <Value T>
void axpy_batch(const AxpyBatch<T>& batch, const Groups& groups) {
    groups.for_each_problem([&](int64_t g, int64_t p) {
        const int64_t n = groups.at(batch.n, g);
        axpy<T>(batch.alpha[g], {batch.x[p], n, groups.at(batch.incx, g)},
                {batch.y[p], n, groups.at(batch.incy, g)});
    });
}

template <Value T>
void gemm_batch(const GemmBatch<T>& batch, const Groups& groups) {
    const bool by_gemv = all_have_one_column(batch, groups);
    // A lone problem may use the threaded driver; with several, each goes to the seq version.
    const auto matrix_vector = groups.is_one_problem() ? gemv<T> : seq::gemv<T>;
    groups.for_each_problem([&](int64_t g, int64_t p) {
        const Product<T> one(batch, groups, g, p);
        if (!by_gemv) return one.multiply();
        matrix_vector(one.opa, one.alpha, one.a, one.b.col(0), one.beta, one.c.col(0));
    });
}

template <Complex T>
void gemm3m_batch(const GemmBatch<T>& batch, const Groups& groups) {
    groups.for_each_problem([&](int64_t g, int64_t p) {
        const auto [opa, opb, alpha, beta, a, b, c] = Product<T>(batch, groups, g, p);
        // Product keeps no k, so it is read back as the columns of op(A).
        const int64_t k = a.op_cols(opa);
        stub<kernel::xgemm3m<T>>(letter(opa), letter(opb), &c.rows, &c.cols, &k, &alpha, a.data,
                                 &a.ld, b.data, &b.ld, &beta, c.data, &c.ld);
    });
}

template <Value T>
void trsm_batch(const TrsmBatch<T>& batch, const Groups& groups) {
    const auto solve = groups.is_one_problem() ? trsm<T> : seq::trsm<T>;
    groups.for_each_problem([&](int64_t g, int64_t p) {
        const Side side = to_side(batch.side + g);
        const MatrixView<T> b{batch.b[p], groups.at(batch.m, g), groups.at(batch.n, g),
                              groups.at(batch.ldb, g)};
        // A is square and must match the side of B that it is applied to: for a 5 by 3 B its order
        // is 5 on the left and 3 on the right.
        const int64_t order = side == Side::left ? b.rows : b.cols;
        solve(side, to_uplo(batch.uplo + g), to_op(batch.transa + g), to_diag(batch.diag + g),
              batch.alpha[g], {batch.a[p], order, order, groups.at(batch.lda, g)}, b);
    });
}

template <Value T>
void axpy_batch_strided(AxpyBatch<T> common, Strided<const T> x, Strided<T> y, int64_t size) {
    // Keeps a zero or negative size from reaching the tables.
    if (size <= 0) return;
    const auto run = [&](const T* const* xs, T* const* ys, const int64_t* count) {
        common.x = xs;
        common.y = ys;
        axpy_batch(common, one_group_of(count));
    };
    const auto xs = address_table(x, size);
    const auto ys = address_table(y, size);
    // Without both tables the problems run as batches of one, in the same order, so outputs that
    // overlap are updated in the same sequence.
    if (xs && ys) return run(xs.data(), ys.data(), &size);
    for (int64_t p = 0; p < size; ++p) {
        const T* const one_x = x[p];
        T* const one_y = y[p];
        run(&one_x, &one_y, &single_problem);
    }
}

template <Value T>
void gemm_batch_strided(GemmBatch<T> common, Strided<const T> a, Strided<const T> b, Strided<T> c,
                        int64_t size) {
    if (size <= 0) return;
    const auto with = [&](const T* const* as, const T* const* bs, T* const* cs) {
        common.a = as;
        common.b = bs;
        common.c = cs;
        return common;
    };
    const auto as = address_table(a, size);
    const auto bs = address_table(b, size);
    const auto cs = address_table(c, size);
    const Groups group = one_group_of(&size);
    if (as && bs && cs) return gemm_batch(with(as.data(), bs.data(), cs.data()), group);
    for (int64_t p = 0; p < size; ++p) {
        const T* const one_a = a[p];
        const T* const one_b = b[p];
        T* const one_c = c[p];
        // The operand arrays have one entry here, hence problem 0. Product copies that entry out,
        // and multiply() goes to gemm() even where the batch above would have taken gemv.
        Product<T>(with(&one_a, &one_b, &one_c), group, 0, 0).multiply();
    }
}

// The header only declares these templates, so they are instantiated here for their value types.
// decltype supplies the signature, which lets one macro serve functions with different parameters.
#define ZUL_INSTANTIATE(t, T, name) template decltype(name<T>) name<T>;
ZUL_FOR_EACH_VALUE_WITH(ZUL_INSTANTIATE, axpy_batch)
ZUL_FOR_EACH_VALUE_WITH(ZUL_INSTANTIATE, gemm_batch)
ZUL_FOR_EACH_COMPLEX_WITH(ZUL_INSTANTIATE, gemm3m_batch)
ZUL_FOR_EACH_VALUE_WITH(ZUL_INSTANTIATE, trsm_batch)
ZUL_FOR_EACH_VALUE_WITH(ZUL_INSTANTIATE, axpy_batch_strided)
ZUL_FOR_EACH_VALUE_WITH(ZUL_INSTANTIATE, gemm_batch_strided)

}  // namespace zul::blas
