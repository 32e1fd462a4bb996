// Matrix times vector under any descriptor: zul_sparse_?_{csr,csc,bsr}_mv_def_ker_i#, the merges
// and the triangular BSR kernels. Each value type is compiled in a file of its own,
// default_mv_<t>.cpp, so that the many instances of the row loops build side by side.
#pragma once
#include <algorithm>
#include <utility>

#include "core/kernel_list.h"
#include "platform/kernels/sparse.h"
#include "platform/sparse/forms.h"
#include "platform/sparse/row_cut.h"
#include "reading.h"

namespace zul::sparse {
namespace {

/// out += factor times what stored row i contributes. Without `Blocked` the block loops vanish.
template <bool Blocked, Value T, Index I>
void add_row(const Compressed<T, I>& a, int64_t i, const Reading& reading, T factor, const T* x,
             T* out) {
    const int64_t size = Blocked ? a.block_size : 1;
    const Slice positions = a.row(i);
    for (int64_t r = 0; r < size; ++r) {
        const int64_t row = i * size + r;
        // Unless entries are scattered, x of a tall matrix need not reach this far.
        const T x_row = reading.transposed || reading.mirrored ? factor * x[row] : T(0);
        T sum = reading.unit ? x[row] : T(0);
        for (int64_t k = positions.begin; k < positions.end; ++k) {
            const int64_t j = a.column(k);
            for (int64_t c = 0; c < size; ++c) {
                const T value = Blocked ? a.block(k)[a.in_block(r, c)] : a.values[k];
                const int64_t column = j * size + c;
                const auto [gathered, scattered] = reading.of(i, j, r, c);
                const bool conjugated = reading.mirrored && column == row
                                            ? reading.conjugate_diagonal
                                            : reading.conjugate_gathered;
                if (gathered) sum += conjugate_if(conjugated, value) * x[column];
                if (scattered)
                    out[column] += conjugate_if(reading.conjugate_scattered, value) * x_row;
            }
        }
        if (reading.unit || reading.mirrored || !reading.transposed) out[row] += factor * sum;
    }
}

/// Which side of the diagonal a reading takes, and what each kept entry does. The conjugations are
/// false for real values.
template <bool Lower, bool Upper, bool Gather, bool Scatter, bool ConjugateGathered,
          bool ConjugateScattered>
struct Way {
    static constexpr bool lower = Lower, upper = Upper, gather = Gather, scatter = Scatter;
    static constexpr bool conjugate_gathered = ConjugateGathered;
    static constexpr bool conjugate_scattered = ConjugateScattered;
};

/// Whether the four indices from `index` on all lie below `limit`: with 32-bit indices, in one
/// compare.
template <Index I>
[[gnu::always_inline]] inline bool four_below(const I* index, I limit) {
    if constexpr (sizeof(I) == 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(index));
        return _mm_movemask_ps(_mm_castsi128_ps(_mm_cmplt_epi32(v, _mm_set1_epi32(limit)))) == 0xF;
    } else {
        return (index[0] < limit) & (index[1] < limit) & (index[2] < limit) & (index[3] < limit);
    }
}

/// The rows of `rows` on which their shape is judged: 64 from the middle, since the first rows of
/// a stored triangle are all short.
inline Slice sample_of(Slice rows) {
    constexpr int64_t sample = 64;
    const int64_t first = rows.begin + std::max<int64_t>(0, (rows.size() - sample) / 2);
    return {first, std::min(rows.end, first + sample)};
}

/// Whether the rows of `rows` mostly have the length of the row before, as a stencil's do.
template <Value T, Index I>
bool lengths_repeat(const Compressed<T, I>& a, Slice rows) {
    const Slice sample = sample_of(rows);
    int64_t changes = 0;
    for (int64_t i = sample.begin + 1; i < sample.end; ++i)
        changes += a.row(i).size() != a.row(i - 1).size();
    return changes * 8 <= sample.size();
}

/// The rows of `rows` of a stored triangle from the first on, for as long as each holds at most
/// 15 32-bit indices that all lie in the side: summed by a loop that judges each index as it loads
/// it, before its entry is read, two entries a turn into the one sum in the row's order, and
/// leaves at the first index outside the side, before the row's entry of y is written. Apart from
/// the rows that need more, so that the loop keeps what it reads in registers. Gives the first row
/// it left, or the end of `rows`.
template <class W, bool Unit, bool BetaZero, Value T>
[[gnu::noinline]] int64_t rows_inside(const int32_t* start, const int32_t* end,
                                      const int32_t* index, const T* values, const T* x_by_index,
                                      const T* x, T* out, Slice rows, int32_t past, T factor,
                                      T beta) {
    int64_t i = rows.begin;
    for (; i < rows.end; ++i) {
        const int64_t b = start[i], e = end[i];
        // Longer rows take four sums; a row whose end lies before its start is read as any is.
        if (uint64_t(e - b) >= 16) [[unlikely]]
            break;
        // Below the side, an index lies in it where it is less than limit, above where greater.
        const int64_t limit = i + past;
        const auto outside = [&](int64_t j) [[gnu::always_inline]] {
            return W::lower ? j >= limit : j <= limit;
        };
        const auto product = [&](int64_t k, int64_t j) [[gnu::always_inline]] {
            return conjugate_if(W::conjugate_gathered, values[k]) * x_by_index[j];
        };
        T sum = 0;
        bool inside = true;
        if constexpr (W::lower) {
            int64_t k = b;
            for (; k + 2 <= e; k += 2) {
                const int64_t j = index[k], j1 = index[k + 1];
                if (outside(j)) [[unlikely]] {
                    inside = false;
                    break;
                }
                sum += product(k, j);
                if (outside(j1)) [[unlikely]] {
                    inside = false;
                    break;
                }
                sum += product(k + 1, j1);
            }
            if (inside && k < e) {
                const int64_t j = index[k];
                inside = !outside(j);
                if (inside) [[likely]]
                    sum += product(k, j);
            }
        } else {
            int64_t k = e;
            for (; k - 2 >= b; k -= 2) {
                const int64_t j = index[k - 1], j1 = index[k - 2];
                if (outside(j)) [[unlikely]] {
                    inside = false;
                    break;
                }
                sum += product(k - 1, j);
                if (outside(j1)) [[unlikely]] {
                    inside = false;
                    break;
                }
                sum += product(k - 2, j1);
            }
            if (inside && k > b) {
                const int64_t j = index[k - 1];
                inside = !outside(j);
                if (inside) [[likely]]
                    sum += product(k - 1, j);
            }
        }
        if (!inside) [[unlikely]]
            break;
        if (Unit) sum += x[i];
        out[i] = BetaZero ? factor * sum : factor * sum + beta * out[i];
    }
    return i;
}

/// The scalar rows of `multiply` for a reading that takes one side of the diagonal, or both. An
/// ascending row is read up to where it crosses the diagonal (down to it, for the upper side), and
/// the rest of it is only tested: a row that does not ascend has its rest read entry by entry.
/// `Unit` and `BetaZero` are the reading's unit diagonal and whether beta is 0, for the readings
/// that heed them; false for the others.
template <class W, bool Unit, bool BetaZero, Value T, Index I>
[[gnu::flatten, gnu::noinline]] void scalar_rows(const Compressed<T, I>& a, Slice rows,
                                                 const Reading& reading, T alpha, const T* x,
                                                 T beta, T* out) {
    constexpr bool one_side = W::lower != W::upper;
    // A diagonal entry counts once: as an entry of the side, unless entries go both ways as a
    // mirror's do; then it is gathered alone.
    constexpr bool diagonal_apart = W::gather && W::scatter;
    // A mirror writes to other rows' entries of y, so it is never direct: alpha waits for the
    // merge, and x[i] is what the row scatters.
    const T factor = !diagonal_apart && reading.direct ? alpha : T(1);
    [[maybe_unused]] constexpr bool unit = Unit, beta_zero = BetaZero;
    constexpr bool diagonal_with_side = !unit && !diagonal_apart;
    // The side runs up to this column (down to it), the diagonal included if it goes with it.
    const I past = W::lower ? I(a.base + diagonal_with_side) : I(a.base - diagonal_with_side);
    // Indexed by stored positions, which start at the base, so that a row's bounds are used as
    // they are read. An empty matrix may have no arrays.
    const I* const index = a.index ? a.index - a.base : nullptr;
    const T* const values = a.values ? a.values - a.base : nullptr;
    // Indexed by stored column indices.
    const T* const x_by_index = x - a.base;
    T* const out_by_index = out - a.base;
    // Rests past the cut of rows whose lengths repeat are tested entry by entry or four at a time,
    // branches that then predict well; those of irregular rows in masked fours, whose branches do
    // not depend on the length.
    const auto row = [&]<bool Regular, bool Inside>(int64_t i) [[gnu::always_inline]] {
        const Slice positions{a.start[i], a.end[i]};
        const T x_i = W::scatter ? factor * x[i] : T(0);
        T sum = 0;
        const auto take = [&](int64_t k) [[gnu::always_inline]] {
            if constexpr (W::gather)
                sum += conjugate_if(W::conjugate_gathered, values[k]) * x_by_index[index[k]];
            if constexpr (W::scatter)
                out_by_index[index[k]] += conjugate_if(W::conjugate_scattered, values[k]) * x_i;
        };
        // The row's entry of y, from its sum.
        const auto put = [&] [[gnu::always_inline]] {
            if constexpr (W::gather) {
                if (unit) sum += x[i];
                // A stored row that only gathers touches its own entry of y alone.
                if constexpr (!W::scatter) {
                    out[i] = beta_zero ? factor * sum : factor * sum + beta * out[i];
                } else {
                    out[i] += factor * sum;
                }
            } else {
                if (unit) out[i] += x_i;
            }
        };
        int64_t b = positions.begin, e = positions.end;
        if constexpr (!one_side) {
            for (; b < e; ++b) take(b);
        } else {
            const I limit = I(i + past);
            if constexpr (diagonal_apart && Inside) {
                // A mirror's row that ends at its diagonal (begins at it, for the upper side), as
                // each row of a stored triangle does, is read by a loop that counts up to the
                // diagonal: its exit does not wait for the index that ends the scan below, whose
                // place in an irregular row is foretold no better than the row's length. Each
                // index is still compared with the diagonal as it is loaded, and from the first
                // that lies outside the side the row is read below, where the scan stops too.
                const int64_t at = W::lower ? e - 1 : b;
                if (e > b && index[at] == limit) {
                    bool inside = true;
                    if constexpr (W::lower) {
                        for (; b < at; ++b) {
                            if (index[b] >= limit) [[unlikely]] {
                                inside = false;
                                break;
                            }
                            take(b);
                        }
                    } else {
                        for (; e - 1 > at; --e) {
                            if (index[e - 1] <= limit) [[unlikely]] {
                                inside = false;
                                break;
                            }
                            take(e - 1);
                        }
                    }
                    if (inside) [[likely]] {
                        // The diagonal as the test below takes it, summed from 0.
                        if (!unit)
                            sum +=
                                conjugate_if(reading.conjugate_diagonal, T(0) + values[at]) * x_i;
                        put();
                        return;
                    }
                }
            }
            // A row that ends past the side (begins before it, for the upper side), as a row of
            // a whole stored matrix does, stops the scan by itself. Irregular rows are not
            // asked: whether one crosses is then foretold no better than where its scan stops,
            // and the scan's bound costs less than a second mispredicted branch.
            const bool crosses =
                Regular && e > b && (W::lower ? index[e - 1] >= limit : index[b] <= limit);
            if constexpr (Inside && !diagonal_apart) {
                // A shorter row that does not cross, and with 64-bit indices one of up to 15,
                // pays less for a test on the way: the sign of each index's distance into the
                // side tells whether the whole row lies in it. A row that does not is read
                // again below, as any row is.
                if (!crosses && (sizeof(I) == 4 ? e - b < 4 : e - b < 16)) {
                    T inside = 0;
                    int64_t signs = -1;
                    if constexpr (W::lower) {
                        for (int64_t k = b; k < e; ++k) {
                            signs &= int64_t(uint64_t(index[k]) - uint64_t(limit));
                            inside += conjugate_if(W::conjugate_gathered, values[k]) *
                                      x_by_index[index[k]];
                        }
                    } else {
                        for (int64_t k = e - 1; k >= b; --k) {
                            signs &= int64_t(uint64_t(limit) - uint64_t(index[k]));
                            inside += conjugate_if(W::conjugate_gathered, values[k]) *
                                      x_by_index[index[k]];
                        }
                    }
                    if (signs < 0) {
                        sum = inside;
                        (W::lower ? b : e) = W::lower ? e : b;
                    }
                }
            }
            if constexpr (W::lower && W::gather && !W::scatter) {
                // Long rows take four sums, to hide the latency of the additions: from 16
                // entries where lengths repeat, as a band's do. Irregular rows keep one up to
                // 64, since there the block's entry and exits would be foretold no better than
                // where their scans stop, and cost them more than the latency it hides.
                if (e - b >= (Regular ? 16 : 64)) {
                    T s1 = 0, s2 = 0, s3 = 0;
                    for (; e - b >= 16 && four_below(index + b, limit); b += 4) {
                        sum +=
                            conjugate_if(W::conjugate_gathered, values[b]) * x_by_index[index[b]];
                        s1 += conjugate_if(W::conjugate_gathered, values[b + 1]) *
                              x_by_index[index[b + 1]];
                        s2 += conjugate_if(W::conjugate_gathered, values[b + 2]) *
                              x_by_index[index[b + 2]];
                        s3 += conjugate_if(W::conjugate_gathered, values[b + 3]) *
                              x_by_index[index[b + 3]];
                    }
                    sum += s1 + (s2 + s3);
                }
            }
            if constexpr (W::lower) {
                if (crosses) {
                    for (; index[b] < limit; ++b) take(b);
                } else {
                    for (; b < e && index[b] < limit; ++b) take(b);
                }
            } else {
                if (crosses) {
                    for (; index[e - 1] > limit; --e) take(e - 1);
                } else {
                    for (; e > b && index[e - 1] > limit; --e) take(e - 1);
                }
            }
            // The diagonal next to the cut, and the entries of the side or of the diagonal that
            // a row out of order holds past it.
            const I diagonal = I(i + a.base);
            T on_diagonal = 0;
            bool met = false;
            // Where the side takes the diagonal, the scan above has taken it already. Past a
            // lower side, a second diagonal entry lies in the rest, whose test finds it and
            // takes it in the same order.
            if constexpr (W::lower && !diagonal_with_side) {
                if (b < e && index[b] == diagonal) {
                    on_diagonal += values[b++];
                    met = true;
                }
            } else if constexpr (!diagonal_with_side) {
                for (; e > b && index[e - 1] == diagonal; --e, met = true)
                    on_diagonal += values[e - 1];
            }
            const Slice rest{b, e};
            if (Regular ? !rest.empty() && any_strays_in_long_rest<W::lower>(index, rest, diagonal)
                        : any_strays_in_rest<W::lower>(index, positions, rest, diagonal)) {
                for (int64_t k = b; k < e; ++k) {
                    if (index[k] == diagonal) {
                        on_diagonal += values[k];
                        met = true;
                    } else if ((index[k] < diagonal) == W::lower) {
                        take(k);
                    }
                }
            }
            if (met && !unit) {
                if constexpr (W::gather) {
                    sum += conjugate_if(
                               diagonal_apart ? reading.conjugate_diagonal : W::conjugate_gathered,
                               on_diagonal) *
                           (diagonal_apart ? x_i : x[i]);
                } else {
                    out[i] += conjugate_if(W::conjugate_scattered, on_diagonal) * x_i;
                }
            }
        }
        put();
    };
    const auto each_row = [&]<bool Regular, bool Inside>() [[gnu::always_inline]] {
        if constexpr (Inside && sizeof(I) == 4 && !diagonal_apart) {
            // Short rows that lie wholly in the side, as a stored triangle's do, are read by a
            // loop of their own, which leaves at any other row; that row is read as any row is.
            for (int64_t i = rows.begin; i < rows.end; ++i) {
                i = rows_inside<W, Unit, BetaZero, T>(reinterpret_cast<const int32_t*>(a.start),
                                                      reinterpret_cast<const int32_t*>(a.end),
                                                      reinterpret_cast<const int32_t*>(index),
                                                      values, x_by_index, x, out, {i, rows.end},
                                                      int32_t(past), factor, beta);
                if (i < rows.end) row.template operator()<Regular, Inside>(i);
            }
        } else {
            for (int64_t i = rows.begin; i < rows.end; ++i)
                row.template operator()<Regular, Inside>(i);
        }
    };
    if constexpr (one_side) {
        if (lengths_repeat(a, rows)) {
            // Rows that only gather and mostly stay on the side, as a stored triangle's do, try
            // the counted loop first; a whole matrix's rows, which cross, do without the test.
            if constexpr (W::gather && !W::scatter) {
                const Slice sample = sample_of(rows);
                int64_t inside = 0;
                for (int64_t i = sample.begin; i < sample.end; ++i) {
                    const int64_t b = a.start[i], e = a.end[i];
                    inside +=
                        e <= b || (W::lower ? index[e - 1] < I(i + past) : index[b] > I(i + past));
                }
                if (inside * 2 > sample.size()) return each_row.template operator()<true, true>();
            }
            return each_row.template operator()<true, false>();
        }
    }
    if constexpr (diagonal_apart) {
        // Irregular rows of a mirror that mostly end at their diagonal (begin at it), as a stored
        // triangle's do, try the counted loop first; a whole matrix's rows go past it.
        const Slice sample = sample_of(rows);
        int64_t ending = 0;
        for (int64_t i = sample.begin; i < sample.end; ++i) {
            const int64_t b = a.start[i], e = a.end[i];
            ending += e > b && index[W::lower ? e - 1 : b] == I(i + past);
        }
        if (ending * 2 > sample.size()) return each_row.template operator()<false, true>();
    }
    each_row.template operator()<false, false>();
}

/// The block rows of `multiply` for blocks of up to this size.
inline constexpr int most_block = 16;

/// f(0), ..., f(size - 1): written out for a size known when compiling, so that a block's sums
/// stay in registers.
template <int Size>
[[gnu::always_inline]] inline void each(int64_t size, auto f) {
    if constexpr (Size > 0) {
        [&]<int... r>(std::integer_sequence<int, r...>) { (f(int64_t{r}), ...); }
        (std::make_integer_sequence<int, Size>());
    } else {
        for (int64_t r = 0; r < size; ++r) f(r);
    }
}

/// The block rows of `multiply`, for a reading that takes one side of the block diagonal or both.
/// Rows are cut at the block diagonal as scalar_rows cuts them. A triangle takes whole blocks; a
/// mirror cuts its diagonal blocks along the scalar diagonal.
/// `Size` is the block size, or 0 for one known only at run time.
template <class W, int Layout, int Size, Value T, Index I>
[[gnu::flatten]] void block_rows(const Compressed<T, I>& a, Slice rows, const Reading& reading,
                                 T alpha, const T* x, T beta, T* out) {
    constexpr bool one_side = W::lower != W::upper, mirrored = W::gather && W::scatter;
    const int64_t size = Size ? Size : a.block_size, length = size * size;
    // As in scalar_rows: a mirror is never direct, and its arrays are indexed by stored positions.
    const T factor = !mirrored && reading.direct ? alpha : T(1);
    const bool unit = reading.unit, beta_zero = beta == T(0);
    const I* const index = a.index ? a.index - a.base : nullptr;
    const T* const values = a.values ? a.values - a.base * length : nullptr;
    // Indexed by stored block column indices, as x_by_index is in scalar_rows.
    const T* const x_by_index = x - a.base * size;
    const auto at = [size](const T* block, int64_t r, int64_t c) {
        return block[Layout == 0 ? r * size + c : c * size + r];
    };
    for (int64_t i = rows.begin; i < rows.end; ++i) {
        T* const out_i = out + i * size;
        const T* const x_i = x + i * size;
        T sums[Size ? Size : most_block], scaled_x[Size ? Size : most_block];
        each<Size>(size, [&](int64_t r) { sums[r] = 0; });
        if constexpr (W::scatter) {
            each<Size>(size, [&](int64_t r) { scaled_x[r] = factor * x_i[r]; });
        }
        const auto take = [&](int64_t k) [[gnu::always_inline]] {
            const T* const block = values + k * length;
            if constexpr (W::gather) {
                const T* const x_j = x_by_index + index[k] * size;
                // A block row's sum starts at its first product, not at 0: the two differ only
                // in the sign of a zero, which sums[r] drops, since a sum that starts at +0 and
                // only ever adds is never -0 when rounding to nearest.
                each<Size>(size, [&](int64_t r) {
                    T sum = conjugate_if(W::conjugate_gathered, at(block, r, 0)) * x_j[0];
                    each<Size>(size, [&](int64_t c) {
                        if (c > 0)
                            sum += conjugate_if(W::conjugate_gathered, at(block, r, c)) * x_j[c];
                    });
                    sums[r] += sum;
                });
            }
            if constexpr (W::scatter) {
                T* const out_j = out + (index[k] - a.base) * size;
                each<Size>(size, [&](int64_t c) {
                    T sum = 0;
                    each<Size>(size, [&](int64_t r) {
                        sum += conjugate_if(W::conjugate_scattered, at(block, r, c)) * scaled_x[r];
                    });
                    out_j[c] += sum;
                });
            }
        };
        const auto take_diagonal = [&](int64_t k) {
            if (!mirrored) {
                if (!unit) take(k);
                return;
            }
            const T* const block = values + k * length;
            each<Size>(size, [&](int64_t r) {
                each<Size>(size, [&](int64_t c) {
                    const T v = at(block, r, c);
                    if (c == r) {
                        if (!unit) sums[r] += conjugate_if(reading.conjugate_diagonal, v) * x_i[c];
                    } else if ((c < r) == W::lower) {
                        sums[r] += conjugate_if(W::conjugate_gathered, v) * x_i[c];
                        out_i[c] += conjugate_if(W::conjugate_scattered, v) * scaled_x[r];
                    }
                });
            });
        };
        int64_t b = a.start[i], e = a.end[i];
        if constexpr (!one_side) {
            for (; b < e; ++b) take(b);
        } else {
            const I diagonal = I(i + a.base);
            // As in scalar_rows: a row that reaches the diagonal stops the scan by itself.
            const bool crosses =
                e > b && (W::lower ? index[e - 1] >= diagonal : index[b] <= diagonal);
            if constexpr (W::lower) {
                if (crosses) {
                    for (; index[b] < diagonal; ++b) take(b);
                } else {
                    for (; b < e && index[b] < diagonal; ++b) take(b);
                }
                // A second diagonal block lies in the rest, as in scalar_rows.
                if (b < e && index[b] == diagonal) take_diagonal(b++);
            } else {
                if (crosses) {
                    for (; index[e - 1] > diagonal; --e) take(e - 1);
                } else {
                    for (; e > b && index[e - 1] > diagonal; --e) take(e - 1);
                }
                for (; e > b && index[e - 1] == diagonal; --e) take_diagonal(e - 1);
            }
            if (any_strays_in_rest<W::lower>(index, {a.start[i], a.end[i]}, {b, e}, diagonal)) {
                for (int64_t k = b; k < e; ++k) {
                    if (index[k] == diagonal) {
                        take_diagonal(k);
                    } else if ((index[k] < diagonal) == W::lower) {
                        take(k);
                    }
                }
            }
        }
        if constexpr (W::gather) {
            each<Size>(size, [&](int64_t r) {
                const T sum = unit ? sums[r] + x_i[r] : sums[r];
                if constexpr (!W::scatter) {
                    out_i[r] = beta_zero ? factor * sum : factor * sum + beta * out_i[r];
                } else {
                    out_i[r] += factor * sum;
                }
            });
        } else if (unit) {
            each<Size>(size, [&](int64_t r) { out_i[r] += scaled_x[r]; });
        }
    }
}

/// Calls run.template operator()<W>() with the Way of a reading that takes one side or both;
/// false for one that takes neither, such as a diagonal.
template <Value T>
bool with_way(const Reading& reading, auto run) {
    const bool gather = reading.mirrored || !reading.transposed;
    const bool scatter = reading.mirrored || reading.transposed;
    const auto with = [&]<bool Lower, bool Upper, bool Gather, bool Scatter>() {
        const auto call = [&]<bool CG, bool CS>() {
            run.template operator()<Way<Lower, Upper, Gather, Scatter, CG, CS>>();
        };
        const bool cg = Complex<T> && Gather && reading.conjugate_gathered;
        const bool cs = Complex<T> && Scatter && reading.conjugate_scattered;
        if constexpr (Complex<T>) {
            if (cg && cs) return call.template operator()<Gather, Scatter>();
            if (cg) return call.template operator()<Gather, false>();
            if (cs) return call.template operator()<false, Scatter>();
        }
        call.template operator()<false, false>();
    };
    const auto sides = [&]<bool Gather, bool Scatter>() {
        if (reading.takes_lower && reading.takes_upper) {
            with.template operator()<true, true, Gather, Scatter>();
        } else if (reading.takes_lower) {
            with.template operator()<true, false, Gather, Scatter>();
        } else {
            with.template operator()<false, true, Gather, Scatter>();
        }
    };
    if (!reading.takes_lower && !reading.takes_upper) return false;
    if (gather && scatter) {
        sides.template operator()<true, true>();
    } else if (gather) {
        sides.template operator()<true, false>();
    } else {
        sides.template operator()<false, true>();
    }
    return true;
}

}  // namespace

template <Value T, Index I>
void multiply(const Compressed<T, I>& a, Slice rows, const Reading& reading, T alpha, const T* x,
              T beta, T* out) {
    if (a.block_size == 1 && with_way<T>(reading, [&]<class W>() {
            const auto run = [&]<bool Unit, bool BetaZero>() {
                scalar_rows<W, Unit, BetaZero>(a, rows, reading, alpha, x, beta, out);
            };
            // Only a side heeds the unit diagonal, and only a product that gathers alone beta.
            constexpr bool one_side = W::lower != W::upper, overwrites = W::gather && !W::scatter;
            const bool unit = one_side && reading.unit, beta_zero = overwrites && beta == T(0);
            if constexpr (one_side && overwrites) {
                if (unit) {
                    beta_zero ? run.template operator()<true, true>()
                              : run.template operator()<true, false>();
                } else {
                    beta_zero ? run.template operator()<false, true>()
                              : run.template operator()<false, false>();
                }
            } else if constexpr (one_side) {
                unit ? run.template operator()<true, false>()
                     : run.template operator()<false, false>();
            } else if constexpr (overwrites) {
                beta_zero ? run.template operator()<false, true>()
                          : run.template operator()<false, false>();
            } else {
                run.template operator()<false, false>();
            }
        }))
        return;
    const auto blocks = [&]<class W>() {
        const auto run = [&]<int Layout>() {
            const auto sized = a.block_size == 2   ? block_rows<W, Layout, 2, T, I>
                               : a.block_size == 3 ? block_rows<W, Layout, 3, T, I>
                                                   : block_rows<W, Layout, 0, T, I>;
            sized(a, rows, reading, alpha, x, beta, out);
        };
        a.block_layout == 0 ? run.template operator()<0>() : run.template operator()<1>();
    };
    if (a.block_size > 1 && a.block_size <= most_block && with_way<T>(reading, blocks)) return;
    const T factor = reading.direct ? alpha : T(1);
    for (int64_t i = rows.begin; i < rows.end; ++i) {
        if (reading.direct) scale(beta, out + i * a.block_size, a.block_size);
        if (a.block_size == 1) {
            add_row<false>(a, i, reading, factor, x, out);
        } else {
            add_row<true>(a, i, reading, factor, x, out);
        }
    }
}

namespace {

template <bool ByColumns, Value T, Index I>
void scalar_mv(I first, I last, I base, const I* start, const I* end, const I* index,
               const T* values, const T* x, T* out, int operation, sparse_descriptor descr, T alpha,
               T beta) {
    multiply<T, I>({last, 0, start, end, index, values, base}, {first, last},
                   {operation, descr, ByColumns}, alpha, x, beta, out);
}

template <Value T, Index I>
void block_mv(I first, I last, I base, const I* start, const I* end, const I* index,
              const T* values, const T* x, T* out, int operation, sparse_descriptor descr,
              I block_layout, I block_size, T alpha, T beta) {
    multiply<T, I>({last, 0, start, end, index, values, base, block_size, block_layout},
                   {first, last}, {operation, descr}, alpha, x, beta, out);
}

template <int Layout, Value T, Index I>
void triangle_mv(I first, I last, I block_size, I base, T* y, const T* x, const T* values,
                 const I* start, const I* index, sparse_descriptor descr, T beta, T alpha) {
    block_mv<T, I>(first, last, base, start, start + 1, index, values, x, y,
                   ZUL_SPARSE_NO_TRANSPOSE, descr, Layout, block_size, alpha, beta);
}

template <Value T, Index I>
void merge(I first, I last, I length, I count, const T* partials, T* y, T alpha, T beta) {
    if (count == 1) {
        // The one scratch vector of the default products: a loop with nothing inside it and beta
        // tested once, so that it runs on vectors. The sum starts at 0 as below, which a zero's
        // sign depends on.
        if (beta == T(0)) {
            for (int64_t i = first; i < last; ++i) y[i] = alpha * (T(0) + partials[i]) + T(0);
        } else {
            for (int64_t i = first; i < last; ++i)
                y[i] = alpha * (T(0) + partials[i]) + beta * y[i];
        }
        return;
    }
    for (int64_t i = first; i < last; ++i) {
        T sum = 0;
        for (int64_t p = 0; p < count; ++p) sum += partials[p * length + i];
        y[i] = alpha * sum + times_beta(beta, y[i]);
    }
}

template <Value T, Index I>
void merge1(I first, I last, I length, I count, const T* partials, T* y) {
    if (count > 0) merge<T, I>(first, last, length, count, partials, y, 1, 1);
}

using platform::provide;
#define ZUL_ROWS(t, T, w, I)                                            \
    provide<kernel::csr_mv_def_ker<T, I>>(scalar_mv<false, T, I>),      \
        provide<kernel::csc_mv_def_ker<T, I>>(scalar_mv<true, T, I>),   \
        provide<kernel::bsr_mv_def_ker<T, I>>(block_mv<T, I>),          \
        provide<kernel::bsr0nblt_n_mv_ker<T, I>>(triangle_mv<0, T, I>), \
        provide<kernel::bsr1nblt_n_mv_ker<T, I>>(triangle_mv<1, T, I>), \
        provide<kernel::bsr0nt_n_mv_ker<T, I>>(triangle_mv<0, T, I>),   \
        provide<kernel::bsr1nt_n_mv_ker<T, I>>(triangle_mv<1, T, I>),   \
        provide<kernel::csr_mv_merge<T, I>>(merge<T, I>),               \
        provide<kernel::csr_mv_merge1<T, I>>(merge1<T, I>),

}  // namespace
}  // namespace zul::sparse

/// The default products of value type T in both index widths.
#define ZUL_DEFAULT_MV(t, T)                                                                     \
    namespace zul::sparse {                                                                      \
    ZUL_SPARSE_INSTANCE(t, T, int32_t, multiply)                                                 \
    ZUL_SPARSE_INSTANCE(t, T, int64_t, multiply)                                                 \
    namespace {                                                                                  \
    const platform::KernelList kernels{ZUL_ROWS(t, T, i4, int32_t) ZUL_ROWS(t, T, i8, int64_t)}; \
    }                                                                                            \
    }
