// The products of unpacked narrow matrices: zul_blas_xgemm_{s8u8s32,s16s16s32,bf16bf16f32}.
// Each packs a block of A and of B at a time, and falls back to plain loops without memory.
#include "core/kernel_list.h"
#include "dense/blas.h"
#include "kernels/blas/packed/blocks.h"
#include "kernels/blas/packed/panels.h"
#include "support/buffer.h"

namespace zul::platform {
namespace {

/// Calls visit(slice) for equal pieces of [0, size), none longer than `limit`.
void for_each_piece(int64_t size, int64_t limit, auto visit) {
    const int64_t pieces = ceil_div(size, limit);
    for (int64_t i = 0; i < pieces; ++i) visit(even_split(size, pieces, i));
}

/// A block of each operand, packed as elements of the family P.
template <class P>
struct Scratch {
    const Panels<P>& panels = Panels<P>::at(zul_serv_cpu_detect());
    BlockSizes blocks;
    Buffer<typename P::A> a{round_up(blocks.m, panels.mr) * round_up(blocks.k, panels.kr)};
    Buffer<typename P::B> b{round_up(blocks.n, panels.nr) * round_up(blocks.k, panels.kr)};

    template <class F>
    explicit Scratch(const OffsetProduct<F>& p) : blocks(sizes(p.c.rows, p.c.cols, p.depth())) {}
    explicit operator bool() const { return a && b; }

    static BlockSizes sizes(int64_t m, int64_t n, int64_t k) {
        // Smaller than those of a packed product, because every worker holds its own.
        const BlockSizes preferred = BlockKernels<P>::preferred_blocks();
        return {std::min({m, preferred.m, int64_t{576}}), std::min({n, preferred.n, int64_t{512}}),
                std::clamp<int64_t>(k, 1, preferred.k)};
    }

    /// c = alpha rows columns + beta c
    void multiply(typename P::C alpha, const Lines<typename P::A>& rows,
                  const Lines<typename P::B>& columns, typename P::C beta,
                  MatrixView<typename P::C> c) const {
        panels.pack_a(rows, 1, a.data());
        panels.pack_b(columns, 1, b.data());
        panels.multiply(alpha, a.data(), b.data(), rows.depth, beta, c);
    }
};

template <class F>
Lines<typename F::A> rows_of(const OffsetProduct<F>& p, Slice depth) {
    return Lines<typename F::A>::rows_of(p.opa, p.a.op_col_block(p.opa, depth));
}

template <class F>
Lines<typename F::B> columns_of(const OffsetProduct<F>& p, Slice depth) {
    return Lines<typename F::B>::columns_of(p.opb, p.b.op_row_block(p.opb, depth));
}

/// Calls visit(product) for each block of C.
template <class F>
void for_each_block(const OffsetProduct<F>& p, BlockSizes blocks, auto visit) {
    for_each_piece(p.c.cols, blocks.n, [&](Slice cols) {
        for_each_piece(p.c.rows, blocks.m, [&](Slice rows) { visit(p.block(rows, cols)); });
    });
}

/// Sums bytes in 32 bits over one block of k, which cannot wrap, and the blocks in double.
struct ByteSums {
    Scratch<S8U8> scratch;
    Buffer<int32_t> products{scratch.blocks.m * scratch.blocks.n};
    Buffer<int32_t> row_sums{scratch.blocks.m};
    Buffer<int32_t> column_sums{scratch.blocks.n};

    explicit operator bool() const { return scratch && products && row_sums && column_sums; }

    void add(const OffsetProduct<S8U8>& p, Slice depth, MatrixView<double> sums) const {
        const MatrixView<int32_t> ab{products.data(), sums.rows, sums.cols, sums.rows};
        scratch.multiply(1, rows_of(p, depth), columns_of(p, depth), 0, ab);
        // (a + ao)(b + bo) = ab + bo a + ao b + ao bo
        sum_lines<S8U8>(rows_of(p, depth), p.bo, row_sums.data());
        sum_lines<S8U8>(columns_of(p, depth), p.ao, column_sums.data());
        for (int64_t j = 0; j < sums.cols; ++j) {
            const int32_t shared = column_sums[j] + int32_t(depth.size()) * p.ao * p.bo;
            for (int64_t i = 0; i < sums.rows; ++i) sums(i, j) += ab(i, j) + row_sums[i] + shared;
        }
    }
};

/// Two products of 16-bit values can already overflow 32 bits, so these are multiplied in double.
struct WordSums {
    Scratch<F64> scratch;
    Buffer<double> left{scratch.blocks.m * scratch.blocks.k};
    Buffer<double> right{scratch.blocks.n * scratch.blocks.k};

    explicit operator bool() const { return scratch && left && right; }

    /// The lines plus their offset, laid out as they were.
    static Lines<double> widen(const Lines<int16_t>& lines, int offset, double* wide) {
        const bool across = lines.line_stride == 1;
        const MatrixView<const int16_t> source{lines.data, across ? lines.count : lines.depth,
                                               across ? lines.depth : lines.count,
                                               across ? lines.depth_stride : lines.line_stride};
        for (int64_t j = 0; j < source.cols; ++j) {
            for (int64_t i = 0; i < source.rows; ++i)
                wide[i + j * source.rows] = source(i, j) + offset;
        }
        return Lines<double>::rows_of(across ? Op::none : Op::trans,
                                      {wide, source.rows, source.cols, source.rows});
    }

    void add(const OffsetProduct<S16>& p, Slice depth, MatrixView<double> sums) const {
        scratch.multiply(1, widen(rows_of(p, depth), p.ao, left.data()),
                         widen(columns_of(p, depth), p.bo, right.data()), 1, sums);
    }
};

template <class F>
void multiply(const OffsetProduct<F>& whole) {
    using Adder = std::conditional_t<std::same_as<F, S8U8>, ByteSums, WordSums>;
    const Adder adder{decltype(Adder::scratch)(whole)};
    const BlockSizes blocks = adder.scratch.blocks;
    const Buffer<double> storage(blocks.m * blocks.n);
    if (!adder || !storage) return whole.compute_by_loops();

    for_each_block(whole, blocks, [&](const OffsetProduct<F> p) {
        const MatrixView<double> sums{storage.data(), p.c.rows, p.c.cols, p.c.rows};
        dense::scale(0, sums);
        for_each_piece(p.depth(), blocks.k, [&](Slice depth) { adder.add(p, depth, sums); });
        for (int64_t j = 0; j < sums.cols; ++j) {
            for (int64_t i = 0; i < sums.rows; ++i) p.finish(i, j, sums(i, j));
        }
    });
}

void add_by_loops(const OffsetProduct<BF16>& p) {
    for (int64_t j = 0; j < p.c.cols; ++j) {
        for (int64_t i = 0; i < p.c.rows; ++i) {
            float sum = 0;
            for (int64_t q = 0; q < p.depth(); ++q)
                sum += bf16_to_float(p.left(i, q)) * bf16_to_float(p.right(q, j));
            p.c(i, j) += p.alpha * sum;
        }
    }
}

template <>
void multiply(const OffsetProduct<BF16>& whole) {
    dense::scale(whole.beta, whole.c);
    if (whole.depth() <= 0 || whole.alpha == 0) return;
    const Scratch<BF16> scratch(whole);
    if (!scratch) return add_by_loops(whole);
    for_each_block(whole, scratch.blocks, [&](const OffsetProduct<BF16>& p) {
        for_each_piece(p.depth(), scratch.blocks.k, [&](Slice depth) {
            scratch.multiply(p.alpha, rows_of(p, depth), columns_of(p, depth), 1, p.c);
        });
    });
}

template <class F, class... Args>
void xgemm(Args... args) {
    const auto product = OffsetProduct<F>::from(args...);
    if (!product.c.empty()) multiply(product);
}

const KernelList kernels{provide<kernel::xgemm_narrow<S8U8>>(xgemm<S8U8>),
                         provide<kernel::xgemm_narrow<S16>>(xgemm<S16>),
                         provide<kernel::xgemm_narrow<BF16>>(xgemm<BF16>)};

}  // namespace
}  // namespace zul::platform
