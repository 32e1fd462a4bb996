// Products with packed operands: the choice of path, and the loop over blocks.
#include <optional>

#include "blas/drivers.h"
#include "blas/integer/narrow_gemm.h"
#include "blas/packed/packed.h"
#include "blas/packed/setup.h"
#include "support/buffer.h"
#include "zul/service.h"

namespace zul::blas {
namespace {

using Phase = gemm_buffers_t::Phase;

// Families that are not narrow go to the ordinary gemm, which takes no offsets.
template <class F>
void unpacked_product(const OffsetProduct<F>& p) {
    if constexpr (F::narrow) {
        narrow_gemm(p);
    } else {
        gemm(p.opa, p.opb, p.alpha, p.a, p.b, p.beta, p.c);
    }
}

/// Turns an operand in the plain packed form into an ordinary matrix. Returns whether it is in the
/// blocked form instead.
template <class F, class E>
bool unwrap(const char* trans, Op& op, MatrixView<const E>& x) {
    if (!is_letter(trans, 'P')) return false;
    const PackedHeader& header = PackedHeader::of(x.data);
    const bool blocked = header.form != PackedHeader::Form::plain;
    // Both sizes are taken in terms of op(x) before op is reset: a 3 by 5 operand marked as
    // transposed becomes a plain 5 by 3 one.
    const int64_t rows = x.op_rows(op);
    // The plain form skips the header, while the blocked form keeps the pointer to it for the
    // later binding. The leading dimension is the padded one of the packed storage, not the
    // caller's.
    x = {blocked ? x.data : x.data + header.data_offset, rows, x.op_cols(op),
         padded_length<F>(rows)};
    op = Op::none;
    return blocked;
}

template <class E>
blas_matrix describe(Op op, MatrixView<E> x, const void* offset,
                     OffsetCode code = OffsetCode::fixed) {
    // The offset function tells which entry of co belongs to a block of C: it moves with the rows,
    // with the columns, or not at all.
    blas_matrix view = make_blas_matrix(op, x.data, x.op_rows(op), x.op_cols(op), x.ld);
    view.offset = offset;
    view.get_offset_pointer = code == OffsetCode::row      ? getOffsetPointer_row
                              : code == OffsetCode::column ? getOffsetPointer_col
                                                           : getOffsetPointer_fixed;
    return view;
}

/// A product with at least one operand in the blocked form, whose panels are read in place. The
/// other operand is copied into the work area a block at a time.
template <class F>
class BlockedProduct {
    using Scalar = typename F::Scalar;

public:
    BlockedProduct(const OffsetProduct<F>& p, bool a_bound, bool b_bound)
        : p_(p),
          op_{{.transa = letter(p.opa), .transb = letter(p.opb), .alpha = p.alpha, .beta = p.beta},
              p.offsetc,
              &p.ao,
              &p.bo,
              p.co},
          a_(describe(p.opa, p.a, op_.ao)),
          b_(describe(p.opb, p.b, op_.bo)),
          c_(describe(Op::none, p.c, op_.co, p.offsetc)),
          setup_(op_, a_, b_, c_, 0) {
        // The order matters: binding comes first, then the block sizes are taken from the header,
        // and the panels are located last. Reading them in place works only with the block sizes
        // they were packed with.
        if (a_bound) setup_.bind(Phase::bind_a, p.a.data);
        if (b_bound) setup_.bind(Phase::bind_b, p.b.data);
        setup_.set_blocks(setup_.buffers.header->blocks);
        if (a_bound) bound_a_ = setup_.panels(Phase::bind_a, c_.rows, a_.cols);
        if (b_bound) bound_b_ = setup_.panels(Phase::bind_b, c_.cols, a_.cols);
    }

    ~BlockedProduct() {
        // With both operands bound, run() acquires no work area.
        if (setup_.buffers.work_area) setup_.buffers.release(&setup_.buffers);
    }

    /// Without memory, reports that and leaves C untouched.
    void run() {
        if (!bound_a_ || !bound_b_) {
            // At most one operand is unbound, and the phase asks for the memory to copy that one.
            // This comes before any scaling, so a failure leaves C as it was.
            setup_.buffers.phase = bound_a_ ? Phase::copy_b : Phase::copy_a;
            setup_.buffers.work_area_count = 1;
            if (zul_serv_check_ptr(setup_.buffers.acquire(&setup_.buffers), "GEMM_COMPUTE")) return;
        }
        Scalar beta = op_.beta;
        const bool kernel_applies_beta = beta == 0 || beta == 1;
        if constexpr (F::integer) {
            // For integers the kernel is used directly only with alpha = 1 and beta 0 or 1; alpha
            // = 2, say, goes through the temporary.
            if (op_.alpha != 1 || !kernel_applies_beta) return run_through_temporary();
        } else if (F::narrow ? beta != 1 : !kernel_applies_beta) {
            setup_.kernels.scale_c(&c_, &beta);
            // C is already scaled, so the kernel must only add to it.
            beta = 1;
        }
        if (op_.alpha == 0) return;
        for_each_block(c_.rows, blocks().m, [&](Slice rows) {
            multiply_rows(rows, op_.alpha, beta, c_.block(rows, {0, c_.cols}), op_.offset_code);
        });
    }

private:
    BlockSizes blocks() const { return setup_.buffers.blocks; }

    blas_matrix copy(auto copy_block, const blas_matrix& source, blas_matrix work, int64_t lines,
                     int64_t depth, const void* other_offset) const {
        // The copy leaves alpha out because the block kernel applies it; scaling here too would
        // apply it twice.
        const Scalar unscaled = 1;
        // A packed block is described by depth first: 100 rows of A at depth 256 become 256 rows
        // and 100 columns.
        work.rows = depth;
        work.cols = lines;
        copy_block(&source, &work, &unscaled, other_offset);
        return work;
    }

    /// target = alpha A(rows, :) B + beta target, plus co unless the code is none.
    void multiply_rows(Slice rows, Scalar alpha, Scalar beta, const blas_matrix& target,
                       OffsetCode code) const {
        const auto& kernels = setup_.kernels;
        for_each_block(c_.cols, blocks().n, [&](Slice cols) {
            // The target already starts at this band, so its rows count from 0, while co is looked
            // up by the position in the whole of C.
            const blas_matrix c = target.block({0, rows.size()}, cols);
            const void* co = c_.get_offset_pointer(rows.begin, cols.begin, &c_);
            for_each_block(a_.cols, blocks().k, [&](Slice depth) {
                const int64_t p = depth.begin / blocks().k;
                // Expanding (A + ao)(B + bo) multiplies sums over A by bo and sums over B by ao,
                // so each copy is given the other operand's offset.
                const blas_matrix a =
                    bound_a_ ? bound_a_->block(rows, p, depth.size())
                             : copy(kernels.copy_a_block, a_.block(rows, depth), setup_.buffers.pa,
                                    rows.size(), depth.size(), op_.bo);
                const blas_matrix b =
                    bound_b_ ? bound_b_->block(cols, p, depth.size())
                             : copy(kernels.copy_b_block, b_.block(depth, cols), setup_.buffers.pb,
                                    cols.size(), depth.size(), op_.ao);
                // Each depth block adds to the same block of C. With three of them, beta goes with
                // the first and 1 with the rest, and co is added only with the last; otherwise
                // both would be applied three times.
                const Scalar block_beta = p == 0 ? beta : 1;
                kernels.block_kernel(&alpha, &a, &b, &block_beta, &c, co,
                                     depth.end == a_.cols ? code : OffsetCode::none);
            });
        });
    }

    /// The integer kernel cannot scale, so each band of rows is summed apart and then finished.
    void run_through_temporary() const {
        // One band of rows is held at a time, and each band overwrites the one before it because
        // its beta is 0.
        const int64_t ld = padded_length<F>(blocks().m);
        const Buffer<int32_t> temporary(ld * c_.cols, packed_page);
        if (zul_serv_check_ptr(temporary.data(), "GEMM_COMPUTE")) return;
        for_each_block(c_.rows, blocks().m, [&](Slice rows) {
            const MatrixView<int32_t> sums{temporary.data(), rows.size(), c_.cols, ld};
            multiply_rows(rows, 1, 0, describe(Op::none, sums, nullptr), OffsetCode::none);
            finish(p_.block(rows, {0, c_.cols}), sums);
        });
    }

    /// Unlike the unpacked product this adds co after rounding, and with wrap-around.
    static void finish(const OffsetProduct<F> p, MatrixView<int32_t> sums) {
        const double alpha = p.alpha;
        const double beta = p.beta;
        // Plain negation is done in unsigned arithmetic, which is exact and wraps, instead of
        // being rounded from double.
        const bool negation = alpha == -1 && beta == 0;
        for (int64_t j = 0; j < sums.cols; ++j) {
            for (int64_t i = 0; i < sums.rows; ++i) {
                // With beta = 0 the old C is not read.
                const double kept = beta == 0 ? 0 : beta * p.c(i, j);
                const uint32_t scaled =
                    negation ? -uint32_t(sums(i, j)) : round_to_int32(kept + alpha * sums(i, j));
                // With sum 6, alpha 0.5, beta 2, old value 3 and co 1 the result is 6 + 3 + 1 =
                // 10. The last addition is unsigned, so overflow wraps.
                p.c(i, j) = int32_t(scaled + uint32_t(p.co[offset_index(p.offsetc, i, j)]));
            }
        }
    }

    // Held by reference, so p must outlive this object. The members below are initialized in this
    // order, and the views need op_ for their offsets.
    const OffsetProduct<F>& p_;
    const blas_offset_op<F> op_;
    const blas_matrix a_, b_, c_;
    KernelSetup<F> setup_;
    // An empty one marks an operand that has to be copied block by block.
    std::optional<BoundPanels<F>> bound_a_, bound_b_;
};

}  // namespace

// p is taken by value because unwrapping rewrites its operands.
template <class F>
void gemm_compute(const char* transa, const char* transb, OffsetProduct<F> p) {
    if (p.c.empty()) return;
    // Both operands are unwrapped before the choice of path, so that one in the plain packed form
    // can also go to the unpacked product.
    const bool a_bound = unwrap<F>(transa, p.opa, p.a);
    const bool b_bound = unwrap<F>(transb, p.opb, p.b);
    // With k = 0 neither operand is read, whatever its form.
    if ((!a_bound && !b_bound) || p.depth() <= 0) return unpacked_product(p);
    BlockedProduct<F>(p, a_bound, b_bound).run();
}

#define ZUL_INSTANTIATE(F) template void gemm_compute(const char*, const char*, OffsetProduct<F>);
ZUL_FOR_EACH_FAMILY(ZUL_INSTANTIATE)

}  // namespace zul::blas
