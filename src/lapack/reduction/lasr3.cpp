// Applying k sequences of plane rotations. The threads share out the dimension that the rotations
// do not mix; a "line" is a row (left side) or a column of the other one.
//
// Rotation i of sequence j + 1 can follow as soon as rotation i + 1 of sequence j is done. So all
// sequences can pass over a window of lines, each one line behind the last, before the window moves
// on. A backward sweep is the mirror image of a forward one: lines and rotations are numbered in
// the direction of the sweep, and mirrored where memory is touched.
#include "blas/sequential.h"
#include "frame/threads.h"
#include "lapack/reduction/reduction.h"
#include "lapack/workspace.h"
#include "platform/lapack_orthogonal.h"
#include "platform/tkr.h"

namespace zul::lapack {
namespace {

template <Real T>
struct Sweep : lasr3_args_t<T> {
    Side from = to_side(this->side);
    bool backward = is_letter(this->direct, 'B');
    int64_t k = this->cs.cols / 2;
    int64_t order = from == Side::left ? this->a.rows : this->a.cols;
    int64_t extent = from == Side::left ? this->a.cols : this->a.rows;

    /// Where some of `count` lines or rotations, numbered along the sweep, lie in memory.
    Slice placed(Slice s, int64_t count) const {
        return backward ? Slice{count - s.end, count - s.begin} : s;
    }
};

// ---- One rotation after another -----------------------------------------------------------------

/// Applies some rotations of sequence j to a slice of A.
template <Real T>
void rotate(const Sweep<T>& s, MatrixView<T> slice, int64_t j, Slice rotations) {
    if (rotations.empty()) return;
    const auto [first, end] = s.placed(rotations, s.order - 1);
    const MatrixView<T> lines = mixed_lines(s.from, slice, {first, end + 1});
    call<core::lasr<T>>(s.side, s.pivot, s.direct, lines.rows, lines.cols, &s.cs(first, 2 * j),
                        &s.cs(first, 2 * j + 1), lines.data, lines.ld);
}

template <Real T>
void rotate_directly(const Sweep<T>& s, MatrixView<T> slice) {
    const int64_t rotations = s.order - 1;
    if (s.from == Side::left) {
        // All sequences pass over a chunk of columns while it is in the cache.
        const int64_t width = std::max<int64_t>(32768 / slice.cols / 8 * 8, 8);
        for (int64_t chunk = 0; chunk * width < slice.cols; ++chunk) {
            for (int64_t j = 0; j < s.k; ++j)
                rotate(s, slice.col_block(block_of(slice.cols, width, chunk)), j, {0, rotations});
        }
        return;
    }
    const int64_t last = s.order <= 2 * s.k ? 0 : rotations / s.k;
    for (int64_t window = 0; window <= last; ++window) {
        for (int64_t j = 0; j < s.k; ++j) {
            const int64_t first = window * s.k - j - 1;
            rotate(s, slice, j,
                   {std::max<int64_t>(first, 0), window == last ? rotations : first + s.k});
        }
    }
}

// ---- Rotations accumulated into blocks ----------------------------------------------------------

/// At most 2 k lines. Neighbouring windows share k lines, which wait in the carry panel.
struct Window {
    int64_t offset, order;
    bool first, last;
};

/// The product W of a window's rotations, which maps its old lines to its new ones. Stored
/// transposed, so that a rotation mixes two columns.
template <Real T>
MatrixView<T> accumulate(const Sweep<T>& s, Window window) {
    const int64_t q = window.order;
    const MatrixView<T> w{s.work, q, q, 2 * s.k};
    clear_block(w);
    for (int64_t i = 0; i < q; ++i) w(i, i) = 1;
    const int64_t offset = s.placed({window.offset, window.offset + q}, s.order).begin;
    for (int64_t j = 0; j < s.k; ++j) {
        const int64_t begin = window.first ? 0 : s.k - j - 1;
        for (int64_t step = begin; step < (window.last ? q - 1 : q - j - 1); ++step) {
            const int64_t i = s.placed({step, step + 1}, q - 1).begin;
            const T cosine = s.cs(offset + i, 2 * j);
            const T sine = s.cs(offset + i, 2 * j + 1);
            if (cosine == 1 && sine == 0) continue;
            // The rest of both columns is still zero.
            const Slice filled = s.placed({begin, std::min(step + j + 2, q)}, q);
            blas::seq::rot<T>(w.col(i).slice(filled), w.col(i + 1).slice(filled), cosine, sine);
        }
    }
    return w;
}

/// Multiplies one thread's slice of a window by W. With h = order - k, new line i < h depends on
/// the old ones up to i + k only, so W(0:h, k:) is a lower triangle. Lines of A whose values are no
/// longer needed serve as scratch.
template <Real T>
struct WindowStep {
    const Sweep<T>& s;
    Window window;
    MatrixView<T> w, slice, carry_panel;
    int64_t k = s.k;
    int64_t q = window.order;
    int64_t h = q - k;

    MatrixView<T> lines(Slice which) const {
        return mixed_lines(
            s.from, slice,
            s.placed({window.offset + which.begin, window.offset + which.end}, s.order));
    }
    MatrixView<T> block(Slice new_lines, Slice old_lines) const {
        return w.block(s.placed(old_lines, q), s.placed(new_lines, q));
    }

    /// to = W(new_lines, old_lines) from + beta to
    void multiply(Slice new_lines, Slice old_lines, MatrixView<T> from, T beta,
                  MatrixView<T> to) const {
        if (s.from == Side::left) {
            blas::seq::gemm<T>(Op::trans, Op::none, 1, block(new_lines, old_lines), from, beta, to);
        } else {
            blas::seq::gemm<T>(Op::none, Op::none, 1, from, block(new_lines, old_lines), beta, to);
        }
    }

    /// x = W(new_lines, old_lines) x for a triangular block.
    void multiply(Uplo triangle, Slice new_lines, Slice old_lines, MatrixView<T> x) const {
        // Transposing and mirroring each turn the triangle over.
        blas::seq::trmm<T>(s.from, s.backward ? triangle : opposite(triangle),
                           s.from == Side::left ? Op::trans : Op::none, Diag::non_unit, 1,
                           block(new_lines, old_lines), x);
    }

    /// x = the window's first h new lines, from x = its last h old ones and `head`, its first k.
    void finish_leading(MatrixView<T> x, MatrixView<T> head) const {
        multiply(Uplo::lower, {0, h}, {k, q}, x);
        multiply({0, h}, {0, k}, head, 1, x);
    }

    /// to = the window's last k new lines.
    void form_trailing(MatrixView<T> head, MatrixView<T> tail, MatrixView<T> to) const {
        multiply({h, q}, {0, k}, head, 0, to);
        multiply({h, q}, {k, q}, tail, 1, to);
    }

    void run() const {
        const MatrixView<T> carry = mixed_lines(s.from, carry_panel, {0, std::min(q, k)});
        if (q <= k) {
            multiply({0, q}, {0, q}, lines({0, q}), 0, carry);
            return copy_block("A", carry, lines({0, q}));
        }
        const MatrixView<T> leading = lines({0, h});
        const MatrixView<T> tail = lines({k, q});
        if (window.first) {
            form_trailing(lines({0, k}), tail, carry);
            finish_leading(tail, lines({0, k}));
            copy_block("A", tail, leading);
            if (window.last) copy_block("A", carry, lines({h, q}));
            return;
        }
        copy_block("A", tail, leading);
        if (window.last) form_trailing(carry, leading, lines({h, q}));
        finish_leading(leading, carry);
        if (window.last) return;
        // The earlier windows have left the carried lines a triangle's worth of mixing.
        multiply(Uplo::upper, {k, q}, {0, k}, carry);
        multiply({k, q}, {k, q}, tail, 1, carry);
    }
};

template <Real T>
void rotate_by_blocks(const Sweep<T>& s, int64_t threads) {
    const int64_t k = s.k;
    T* const after_block = s.work + 4 * k * k;
    const MatrixView<T> carry = s.from == Side::left
                                    ? MatrixView<T>{after_block, k, s.extent, k}
                                    : MatrixView<T>{after_block, s.extent, k, s.extent};

    // The one window that is not full lies at the matrix's end, where a backward sweep starts.
    const int64_t partial = s.order <= 2 * k ? s.order : k + 1 + (s.order - 1) % k;
    for (int64_t offset = 0;;) {
        const bool first = offset == 0;
        const int64_t order = first && s.backward ? partial : std::min(2 * k, s.order - offset);
        const Window window{offset, order, first, offset + order == s.order};
        const MatrixView<T> w = accumulate(s, window);
        tkr::parallel_for_each_index(threads, [&](int64_t part) {
            const Slice own = even_split(s.extent, threads, part);
            if (own.empty()) return;
            WindowStep<T>{s, window, w, independent_lines(s.from, s.a, own),
                          independent_lines(s.from, carry, own)}
                .run();
        });
        if (window.last) return;
        offset += order - k;
    }
}

}  // namespace

template <Real T>
void lasr3(const lasr3_args_t<T>& args) {
    const Sweep<T> s{args};
    if (s.order <= 1 || s.k < 1) return;
    const auto crossover = [&](int64_t which) {
        return tuning<T>(Tuning::crossover, s.from == Side::left ? "BDSQR" : "STEQR", " ", which);
    };
    const int64_t threads = frame::max_threads();
    const bool known_letters =
        !none_of(s.side, "LR") && is_letter(s.pivot, 'V') && !none_of(s.direct, "FB");
    if (s.extent <= crossover(1) || threads <= 1 || !known_letters) {
        return call<core::xlasr3<T>>(s.side, s.pivot, s.direct, s.a.rows, s.a.cols, s.k, s.cs.data,
                                     s.cs.ld, s.a.data, s.a.ld, s.work, nullptr, nullptr);
    }
    if (s.extent > crossover(3)) return rotate_by_blocks(s, threads);

    tkr::parallel_for_each_index(threads, [&](int64_t part) {
        const Slice own = chunk_split(s.extent, s.extent / threads / 2 * 2, threads, part);
        if (!own.empty()) rotate_directly(s, independent_lines(s.from, s.a, own));
    });
}

template void lasr3(const lasr3_args_t<float>&);
template void lasr3(const lasr3_args_t<double>&);

}  // namespace zul::lapack
