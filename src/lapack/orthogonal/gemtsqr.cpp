// Products with the Q of a tall-skinny QR factorization: Q = diag(Q_part) Q_stacked.
// "Lines" are the rows of C when Q comes from the left, and its columns otherwise.
#include "frame/threads.h"
#include "lapack/orthogonal/orthogonal.h"
#include "lapack/orthogonal/tall_layout.h"
#include "platform/lapack_orthogonal.h"

namespace zul::lapack {
namespace {

// Applies the Q that getsqr left in A and T to C, in two phases: the blocks of the parts, and the
// QR of the stacked triangles. The constructor only asks for sizes; work_size adds them up, and
// run needs a workspace at least that long. stacked_v_ and stacked_c_ carry the stacked reflectors
// and the top lines of the parts between the phases. A forward sweep fills them when the parts
// come first, and gather when the stack does; scatter or a backward sweep then returns the lines
// to C. Workers have separate buffers and separate parts.
template <Value T>
class TallProduct {
public:
    TallProduct(Side side, Op op, int64_t k, const TallLayout& layout, MatrixView<const T> a,
                const T* t, MatrixView<T> c)
        : side_(side),
          op_(op),
          k_(k),
          layout_(layout),
          a_(a),
          t_(t),
          c_(c),
          workers_(std::min<int64_t>(frame::max_threads(), layout.parts)) {
        // The queries run with null data: the stacked views already have their sizes from the
        // member initializers, but get storage only in run.
        T answer = 0;
        apply_stacked(&answer, size_query);
        const int64_t stacked_work = answered_size(answer);
        apply_block({nullptr, layout.block_height, layout.width, layout.block_height}, nullptr,
                    c_buffer(nullptr, layout.block_height), &answer, size_query);
        block_work_ = answered_size(answer);
        // The two phases do not overlap, so they share this space: the stacked product takes it
        // whole, and a sweep cuts it into one piece per worker.
        shared_work_ = std::max(stacked_work, workers_ * block_work_);
    }

    /// The routines' own work, the stacked reflectors and lines, and two buffers for each worker.
    int64_t work_size() const {
        // With 4 parts and 4 workers, width 10, block height 100 and extent 5, this is
        // shared_work_ + (40 + 400) * 15, or 6600 elements beyond the shared part.
        return shared_work_ +
               (stacked_order() + workers_ * layout_.block_height) * (layout_.width + extent());
    }

    int64_t run(T* workspace) {
        workspace_ = workspace;
        stacked_v_.data = workspace + shared_work_;
        stacked_c_.data = stacked_v_.data + stacked_order() * layout_.width;

        // Q^H C and C Q meet the parts' factors first, Q C and C Q^H the stacked one. So left with
        // a transpose and right without one both give true.
        const bool parts_first = (side_ == Side::left) == (op_ != Op::none);
        parts_first ? sweep(&TallProduct::forward) : on_every_part(&TallProduct::gather);
        const int64_t info = apply_stacked(workspace, shared_work_);
        parts_first ? on_every_part(&TallProduct::scatter) : sweep(&TallProduct::backward);
        return info;
    }

private:
    /// A worker's compact copies of one block. The top lines of `c` carry over between blocks.
    struct Buffers {
        MatrixView<T> v, c;
        T* work;
    };

    // At least 1, because it serves as a leading dimension when Q comes from the right.
    int64_t extent() const { return std::max<int64_t>(side_ == Side::left ? c_.cols : c_.rows, 1); }
    int64_t stacked_order() const { return layout_.parts * layout_.width; }
    Slice top() const { return {0, layout_.width}; }
    MatrixView<T> lines(MatrixView<T> x, Slice which) const { return mixed_lines(side_, x, which); }

    MatrixView<T> c_buffer(T* data, int64_t count) const {
        return side_ == Side::left ? MatrixView<T>{data, count, c_.cols, count}
                                   : MatrixView<T>{data, c_.rows, count, extent()};
    }

    int64_t apply_stacked(T* work, int64_t lwork) const {
        const Reflectors<T> q{Factorization::qr,
                              {stacked_v_.data, stacked_v_.rows, k_, stacked_v_.ld},
                              t_ + layout_.stacked_factors()};
        return apply_q(side_, op_, q, stacked_c_, work, lwork);
    }

    void apply_block(MatrixView<T> v, const T* tau, MatrixView<T> c, T* work, int64_t lwork) const {
        int64_t info = 0;
        call<core::xormqr<T>>(letter(side_), letter(op_), c.rows, c.cols, k_, v.data, v.ld, tau,
                              c.data, c.ld, work, lwork, &info);
    }

    /// Applies one block's reflectors to its lines of C, with the running lines on top.
    void transform(int64_t part, int64_t block, const Buffers& own) const {
        const Slice rows = layout_.block_rows(part, block);
        const Slice place = layout_.buffer_rows(part, block);
        // The lines of C that are new to this block. With width 10, block 0 with rows 0 to 100 at
        // place 0 to 100 gives 10 to 100, as its first ten are already in the buffer; a later
        // block with rows 100 to 190 at place 10 to 100 gives all of 100 to 190.
        const Slice below_top{rows.end - (place.end - layout_.width), rows.end};
        // Later blocks were factored under a running triangle, so their reflectors are zero there;
        // without this, values of the worker's previous block would act as reflector entries.
        if (block > 0) clear_block(own.v.row_block(top()));
        copy_block(block > 0 ? "A" : "L", a_.row_block(rows), own.v.row_block(place));
        copy_block("A", lines(c_, below_top), lines(own.c, {layout_.width, place.end}));
        apply_block(own.v, t_ + layout_.block_factors(part, block), lines(own.c, {0, place.end}),
                    own.work, block_work_);
        // The top lines stay in the buffer for the next block; forward or backward stores them at
        // the end.
        copy_block("A", lines(own.c, {layout_.width, place.end}), lines(c_, below_top));
    }

    MatrixView<T> top_of_part(int64_t part) const { return lines(c_, layout_.triangle_rows(part)); }
    MatrixView<T> stacked_lines(int64_t part) const {
        return lines(stacked_c_, layout_.stacked_rows(part));
    }

    // getsqr leaves the stacked reflectors in the upper triangle of a part's triangle rows, above
    // the diagonal of the part's own reflectors.
    void gather_reflectors(int64_t part) const {
        copy_triangle(a_.row_block(layout_.triangle_rows(part)),
                      stacked_v_.row_block(layout_.stacked_rows(part)));
    }
    void gather(int64_t part) const {
        gather_reflectors(part);
        copy_block("A", top_of_part(part), stacked_lines(part));
    }
    void scatter(int64_t part) const { copy_block("A", stacked_lines(part), top_of_part(part)); }

    void forward(int64_t part, const Buffers& own) const {
        copy_block("A", top_of_part(part), lines(own.c, top()));
        for (int64_t block = 0; block < layout_.blocks(part); ++block) transform(part, block, own);
        copy_block("A", lines(own.c, top()), stacked_lines(part));
        gather_reflectors(part);
    }

    void backward(int64_t part, const Buffers& own) const {
        copy_block("A", stacked_lines(part), lines(own.c, top()));
        for (int64_t block = layout_.blocks(part) - 1; block >= 0; --block)
            transform(part, block, own);
        copy_block("A", lines(own.c, top()), top_of_part(part));
    }

    void on_every_part(auto step) {
        for_each_with_affinity(layout_.parts, affinity_,
                               [&](int64_t part) { (this->*step)(part); });
    }

    void sweep(auto step) {
        const int64_t height = layout_.block_height;
        for_each_with_affinity(workers_, affinity_, [&](int64_t worker) {
            // Worker buffers start after the stacked lines; each takes height * (width + extent)
            // elements, v first.
            T* const v = stacked_c_.data + stacked_order() * extent() +
                         worker * height * (layout_.width + extent());
            const Buffers own{{v, height, layout_.width, height},
                              c_buffer(v + height * layout_.width, height),
                              workspace_ + worker * block_work_};
            const Slice parts = even_split(layout_.parts, workers_, worker);
            for (int64_t part = parts.begin; part < parts.end; ++part) (this->*step)(part, own);
        });
    }

    const Side side_;
    const Op op_;
    const int64_t k_;
    const TallLayout layout_;
    const MatrixView<const T> a_;
    const T* const t_;
    const MatrixView<T> c_;
    const int64_t workers_;
    // These initializers read side_, layout_ and c_, so both stacked views must stay declared
    // after them.
    MatrixView<T> stacked_v_{nullptr, stacked_order(), layout_.width, stacked_order()};
    MatrixView<T> stacked_c_ = c_buffer(nullptr, stacked_order());
    int64_t block_work_ = 0;
    int64_t shared_work_ = 0;
    T* workspace_ = nullptr;
    tkr::AffinityPartitioner affinity_;
};

}  // namespace

template <Value T>
int64_t gemtsqr(Side side, Op op, int64_t k, const T* a, int64_t lda, const T* t, MatrixView<T> c,
                T* work, int64_t lwork) {
    const int64_t order = side == Side::left ? c.rows : c.cols;
    const std::optional<TallLayout> layout = TallLayout::read(t, order);
    const bool empty = c.empty() || k == 0;
    // The layout is read from t before these checks, and a missing one counts as an error only
    // when there is something to multiply.
    if (const int64_t info = first_invalid({{3, c.rows < 0},
                                            {4, c.cols < 0},
                                            {5, k < 0 || (layout && k > layout->width)},
                                            {7, too_short(lda, order)},
                                            {8, !layout && !empty},
                                            {11, too_short(c.ld, c.rows)}})) {
        return info;
    }
    work[0] = 1;
    // Only an empty product gets here without a layout.
    if (!layout) return 0;

    TallProduct<T> product(side, op, k, *layout, {a, order, layout->width, lda}, t, c);
    const int64_t total = product.work_size();
    work[0] = stored_size<T>(total);
    if (lwork == size_query) return 0;
    // An empty product still takes its workspace, so that a short one is refused alike.
    const Workspace<T> workspace(work, lwork, total);
    if (!workspace) return -13;
    const int64_t info = empty ? 0 : product.run(workspace.data());
    // The workspace may be the caller's own work, so the product may have overwritten the size.
    work[0] = stored_size<T>(total);
    return info;
}

#define ZUL_INSTANTIATE(t, T)                                                                   \
    template int64_t gemtsqr(Side, Op, int64_t, const T*, int64_t, const T*, MatrixView<T>, T*, \
                             int64_t);
ZUL_FOR_EACH_VALUE(ZUL_INSTANTIATE)

}  // namespace zul::lapack
