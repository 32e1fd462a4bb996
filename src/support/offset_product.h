// The product of narrow matrices, C = alpha (op(A) + ao) (op(B) + bo) + beta C + co, as its driver
// and its kernels both see it. The bf16 product is one whose offsets are zero.
#pragma once

#include "support/narrow_value.h"
#include "support/product_family.h"
#include "support/views.h"

namespace zul {

/// Which element of co goes to C(i, j): co[0], co[j], co[i] or none.
enum class OffsetCode : int32_t { fixed = 0, row = 1, column = 2, none = 3 };

/// An unknown letter counts as F.
constexpr OffsetCode to_offset_code(const char* option) {
    return is_letter(option, 'R')   ? OffsetCode::row
           : is_letter(option, 'C') ? OffsetCode::column
                                    : OffsetCode::fixed;
}

constexpr const char* letter(OffsetCode code) {
    return code == OffsetCode::row ? "R" : code == OffsetCode::column ? "C" : "F";
}

constexpr int64_t offset_index(OffsetCode code, int64_t i, int64_t j) {
    return code == OffsetCode::row ? j : code == OffsetCode::column ? i : 0;
}

template <class F>
struct OffsetProduct {
    using A = typename F::A;
    using B = typename F::B;
    using C = typename F::C;
    using Offset = typename F::Offset;
    using Scalar = typename F::Scalar;

    Op opa, opb;
    OffsetCode offsetc;
    Scalar alpha, beta;
    MatrixView<const A> a;
    MatrixView<const B> b;
    MatrixView<C> c;
    Offset ao, bo;
    const C* co;

    /// From the argument list of the integer entries and kernels.
    static OffsetProduct from(const char* transa, const char* transb, const char* offsetc,
                              const int64_t* m, const int64_t* n, const int64_t* k,
                              const Scalar* alpha, const A* a, const int64_t* lda, const Offset* ao,
                              const B* b, const int64_t* ldb, const Offset* bo, const Scalar* beta,
                              C* c, const int64_t* ldc, const C* co) {
        const Op opa = to_op(transa);
        const Op opb = to_op(transb);
        return {opa,
                opb,
                to_offset_code(offsetc),
                *alpha,
                *beta,
                operand(opa, a, *m, *k, *lda),
                operand(opb, b, *k, *n, *ldb),
                {c, *m, *n, *ldc},
                *ao,
                *bo,
                co};
    }

    /// From the argument list of gemm.
    static OffsetProduct without_offsets(const char* transa, const char* transb, const int64_t* m,
                                         const int64_t* n, const int64_t* k, const Scalar* alpha,
                                         const A* a, const int64_t* lda, const B* b,
                                         const int64_t* ldb, const Scalar* beta, C* c,
                                         const int64_t* ldc) {
        static constexpr Offset no_offset = 0;
        static constexpr C no_c_offset = 0;
        return from(transa, transb, "F", m, n, k, alpha, a, lda, &no_offset, b, ldb, &no_offset,
                    beta, c, ldc, &no_c_offset);
    }

    int64_t depth() const { return a.op_cols(opa); }
    A left(int64_t i, int64_t p) const { return opa == Op::none ? a(i, p) : a(p, i); }
    B right(int64_t p, int64_t j) const { return opb == Op::none ? b(p, j) : b(j, p); }

    /// The product that gives one block of C.
    OffsetProduct block(Slice rows, Slice cols) const {
        OffsetProduct part = *this;
        part.a = a.op_row_block(opa, rows);
        part.b = b.op_col_block(opb, cols);
        part.c = c.block(rows, cols);
        part.co += offset_index(offsetc, rows.begin, cols.begin);
        return part;
    }

    /// Sets C(i, j) from its inner product.
    void finish(int64_t i, int64_t j, double sum) const requires F::integer {
        double x = sum * alpha;
        if (beta != 0) x += double(beta) * c(i, j);
        c(i, j) = round_to_int32(x + co[offset_index(offsetc, i, j)]);
    }

    /// The whole product by plain loops, for when there is no memory for a faster way.
    void compute_by_loops() const requires F::integer {
        for (int64_t j = 0; j < c.cols; ++j) {
            for (int64_t i = 0; i < c.rows; ++i) {
                double sum = 0;
                for (int64_t p = 0; p < depth(); ++p)
                    sum += double(left(i, p) + ao) * (right(p, j) + bo);
                finish(i, j, sum);
            }
        }
    }
};

}  // namespace zul
