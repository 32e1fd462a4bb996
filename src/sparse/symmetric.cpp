// The general copy of a symmetric matrix: H^T + H, where H is its triangle with half the diagonal.
#include <numeric>

#include "platform/tkr.h"
#include "sparse/optimizers.h"

namespace zul::sparse {
namespace {

/// What H takes of element (r, c) of a diagonal block.
template <Value T>
T share_of(T value, int64_t r, int64_t c, bool lower) {
    return r == c ? value * real_t<T>(0.5) : (c < r) == lower ? value : T(0);
}

/// Calls visit(position) for the entries of row i that lie in the triangle.
template <Value T, Index I>
void for_each_kept(const Compressed<T, I>& a, int64_t i, bool lower, auto visit) {
    for (auto [k, end] = a.row(i); k < end; ++k) {
        if (lower ? a.column(k) <= i : a.column(k) >= i) visit(k);
    }
}

template <Value T, Index I>
void copy_rows(const Compressed<T, I> a, tkr::Range rows, bool lower,
               const CompressedArrays<T, I>& h) {
    I* index = h.index.data() + (h.start[rows.begin] - a.base);
    T* values = h.values.data() + (h.start[rows.begin] - a.base) * a.block_length();
    for (int64_t i = rows.begin; i < rows.end; ++i) {
        for_each_kept(a, i, lower, [&](int64_t k) {
            *index++ = a.index[k];
            for (int64_t r = 0; r < a.block_size; ++r) {
                for (int64_t c = 0; c < a.block_size; ++c) {
                    const T value = a.block(k)[a.in_block(r, c)];
                    values[a.in_block(r, c)] =
                        a.column(k) == i ? share_of(value, r, c, lower) : value;
                }
            }
            values += a.block_length();
        });
    }
}

/// H. False if refused.
template <Value T, Index I>
CompressedArrays<T, I> halved_triangle(const Compressed<T, I>& a, bool lower) {
    CompressedArrays<T, I> h{new_array<I>(int64_t{a.rows} + 1), {}, {}};
    if (!h) return {};
    tkr::parallel_for({0, a.rows}, [&](tkr::Range rows) {
        for (int64_t i = rows.begin; i < rows.end; ++i) {
            I count = 0;
            for_each_kept(a, i, lower, [&](int64_t) { ++count; });
            h.start[i + 1] = count;
        }
    });
    h.start[0] = a.base;
    std::partial_sum(h.start.begin(), h.start.end(), h.start.begin());
    if (!h.allocate_entries(h.start[a.rows] - a.base, a.block_length(), a.base)) return {};
    tkr::parallel_for({0, a.rows}, [&](tkr::Range rows) { copy_rows(a, rows, lower, h); });
    return h;
}

/// d/2 + d/2 is d except for the smallest numbers, whose last bit the halving drops (the least
/// subnormal becomes 0): each diagonal entry of the sum takes back the one stored in `a`.
template <Value T, Index I>
void restore_diagonal(sparse_format_data<T, I>& sum, const Compressed<T, I>& a) {
    const Compressed<T, I> s = sum.view();
    const int64_t bs = a.block_size;
    tkr::parallel_for({0, a.rows}, [&](tkr::Range rows) {
        for (int64_t i = rows.begin; i < rows.end; ++i) {
            int64_t stored = -1, found = 0;
            for (auto [k, end] = a.row(i); k < end; ++k) {
                if (a.column(k) == i) stored = k, ++found;
            }
            // A repeated diagonal entry has no one value to take back.
            if (found != 1) continue;
            for (auto [k, end] = s.row(i); k < end; ++k) {
                if (s.column(k) != i) continue;
                T* block = sum.values + k * s.block_length();
                for (int64_t r = 0; r < bs; ++r)
                    block[r * (bs + 1)] = a.block(stored)[r * (bs + 1)];
                break;
            }
        }
    });
}

}  // namespace

template <Value T, Index I>
int create_gen_from_sym(Owned<sparse_format_data<T, I>>& target,
                        const sparse_format_data<T, I>& source, bool lower, I block_size) {
    if (source.rows != source.cols) return ZUL_SPARSE_INVALID_VALUE;
    Compressed<T, I> a = source.view();
    a.block_size = std::max<I>(block_size, 1);
    auto arrays = halved_triangle(a, lower);
    if (!arrays) return ZUL_SPARSE_NO_MEMORY;
    const auto h = make_handle(block_size == 0 ? sparse_format::csr : sparse_format::bsr,
                               make_form(a, std::move(arrays)));
    if (!h) return ZUL_SPARSE_NO_MEMORY;

    sparse_matrix* result = nullptr;
    const auto add = ZUL_SPARSE_ENTRY(T, I, add);
    if (const int status = add(ZUL_SPARSE_TRANSPOSE, h.get(), 1, h.get(), &result)) return status;
    const Owned<Handle<T, I>> sum(&handle_of<T, I>(result));
    restore_diagonal(*sum->primary, a);
    target = std::move(sum->primary);
    return ZUL_SPARSE_SUCCESS;
}
ZUL_SPARSE_INSTANTIATE(create_gen_from_sym)

template <Value T, Index I>
CompressedArrays<T, I> full_from_triangle(const Compressed<T, I>& a, const Compressed<T, I>& at,
                                          bool lower, bool unit) {
    const int64_t n = a.rows, bs = a.block_size, square = a.block_length();
    // Row i takes its own kept entries, the mirrors from row i of the conjugated transpose, and
    // the diagonal.
    const auto own = [&](int64_t i, int64_t c) { return lower ? c < i : c > i; };
    const auto mirrored = [&](int64_t i, int64_t c) { return lower ? c > i : c < i; };
    CompressedArrays<T, I> full{new_array<I>(n + 1), {}, {}};
    if (!full) return {};
    full.start[0] = 0;
    tkr::parallel_for({0, n}, [&](tkr::Range rows) {
        for (int64_t i = rows.begin; i < rows.end; ++i) {
            int64_t count = unit;
            for (auto [k, end] = a.row(i); k < end; ++k) {
                const int64_t c = a.column(k);
                count += own(i, c) || (c == i && !unit);
            }
            for (auto [k, end] = at.row(i); k < end; ++k) count += mirrored(i, at.column(k));
            full.start[i + 1] = I(count);
        }
    });
    int64_t total = 0;
    for (int64_t i = 1; i <= n; ++i) {
        total += full.start[i];
        if (!fits<I>(total)) return {};
        full.start[i] = I(total);
    }
    if (!full.allocate_entries(total, square, 0)) return {};
    // The other triangle of a diagonal block mirrors the kept one.
    const auto diagonal = [&](T* out, const T* stored) {
        for (int64_t r = 0; r < bs; ++r) {
            for (int64_t c = 0; c < bs; ++c) {
                const bool kept = r == c || (lower ? c < r : c > r);
                const T value = kept ? (stored ? stored[a.in_block(r, c)] : T(0))
                                     : conjugate(stored ? stored[a.in_block(c, r)] : T(0));
                out[a.in_block(r, c)] = unit && r == c ? T(1) : value;
            }
        }
    };
    const bool refused = tkr::parallel_reduce(
        tkr::Range{0, n}, false,
        [&](tkr::Range rows, bool failed) {
            // Repeated diagonal blocks add up, as all repeats do, before a unit diagonal goes on.
            auto summed = unit ? new_array<T>(square) : Buffer<T>();
            if (failed || (unit && !summed)) return true;
            for (int64_t i = rows.begin; i < rows.end; ++i) {
                int64_t p = full.start[i];
                const auto put = [&](int64_t column) {
                    full.index[p] = I(column);
                    return full.values.data() + p++ * square;
                };
                bool has_diagonal = false;
                for (auto [k, end] = a.row(i); k < end; ++k) {
                    const int64_t c = a.column(k);
                    if (own(i, c)) {
                        std::copy_n(a.block(k), square, put(c));
                    } else if (c == i && !unit) {
                        diagonal(put(i), a.block(k));
                    } else if (c == i) {
                        if (!has_diagonal) std::fill(summed.begin(), summed.end(), T(0));
                        has_diagonal = true;
                        for (int64_t e = 0; e < square; ++e) summed[e] += a.block(k)[e];
                    }
                }
                if (unit) diagonal(put(i), has_diagonal ? summed.data() : nullptr);
                for (auto [k, end] = at.row(i); k < end; ++k) {
                    const int64_t c = at.column(k);
                    if (mirrored(i, c)) std::copy_n(at.block(k), square, put(c));
                }
            }
            return false;
        },
        [](bool x, bool y) { return x || y; });
    if (refused) return {};
    return full;
}
#define ZUL_FULL_FROM_TRIANGLE(t, T, w, I)                                      \
    template CompressedArrays<T, I> full_from_triangle(const Compressed<T, I>&, \
                                                       const Compressed<T, I>&, bool, bool);
ZUL_SPARSE_FOR_EACH_FORM(ZUL_FULL_FROM_TRIANGLE)
#undef ZUL_FULL_FROM_TRIANGLE

}  // namespace zul::sparse
