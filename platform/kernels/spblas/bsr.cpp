// The BSR products and solves: zul_spblas_[lp64_][cspblas_]?bsrmm*, ?bs{r,c}_[cspblas_]gauss,
// ?bsr_[cspblas_]invdiag and the range kernels ?bsr<code>__{gemvout,mvout}_par.
#include <limits>

#include "kernels/spblas/eliminate.h"
#include "kernels/spblas/family.h"
#include "kernels/spblas/rows.h"
#include "platform/sparse/reciprocal.h"
#include "support/buffer.h"

namespace zul::platform::spblas {
namespace {

template <Value T>
struct Block {
    const T* data;
    int64_t size, row_step, col_step;

    T operator()(int64_t r, int64_t s) const { return data[r * row_step + s * col_step]; }
    Block transposed_if(bool wanted) const {
        return wanted ? Block{data, size, col_step, row_step} : *this;
    }
};

template <Value T, Index I>
struct BlockRows {
    CsrRows<T, I> rows;
    int64_t size;
    bool row_major;

    /// There must be at least one block row.
    BlockRows(Variant v, int64_t lb, ZUL_CSR_ARGS)
        : rows{val, indices, starts, ends, starts[0], v.one_based},
          size(lb),
          row_major(v.row_major) {}

    /// Calls f(j, block) for each block of block row i.
    void visit(int64_t i, auto f) const {
        const Slice row = rows.positions(i);
        for (int64_t p = row.begin; p < row.end; ++p) {
            const Block<T> block{rows.val + p * size * size, size, 1, size};
            f(rows.column(p), block.transposed_if(row_major));
        }
    }
};

/// Block row `to` of C += alpha block (block row `from` of B).
template <Value T, class B, class C>
[[gnu::flatten]] void add_block(const Share<T>& share, Block<T> block, B b, int64_t from, C c,
                                int64_t to) {
    if (!share.active) return;
    for (int64_t r = 0; r < block.size; ++r) {
        typename C::Row sum;
        for (int64_t s = 0; s < block.size; ++s) {
            sum += share.value(block(r, s)) * b.load(from * block.size + s);
        }
        c.add(to * block.size + r, share.alpha * sum);
    }
}

/// Adds the shares of the blocks of block row i that are off the diagonal or of a general matrix.
/// Calls on_diagonal(block) for the diagonal blocks that remain.
template <Value T, Index I>
void add_block_row(const BlockRows<T, I>& a, int64_t i, const Reading<T>& reading, auto b, auto c,
                   auto on_diagonal) {
    a.visit(i, [&](int64_t j, Block<T> block) {
        if (reading.keeps(i, j)) {
            add_block(reading.gather, block, b, j, c, i);
            add_block(reading.scatter, block.transposed_if(true), b, i, c, j);
        } else if (i == j) {
            on_diagonal(block);
        }
    });
}

// ---- Products ----

/// Adds to C what these block rows contribute. A unit diagonal is left to the caller.
template <Value T, Index I>
[[gnu::noinline]] void add_product(Variant v, BlockRows<T, I> a, Slice rows, T alpha,
                                   const Operands<T>& operands) {
    const Reading<T> reading(v, alpha);
    operands.for_each_panel([&](auto b, auto c) {
        for (int64_t i = rows.begin; i < rows.end; ++i) {
            add_block_row(a, i, reading, b, c, [&](Block<T> block) {
                if (!is_mirrored(v.structure)) {
                    return add_block(reading.on_diagonal, block.transposed_if(v.transposed), b, i,
                                     c, i);
                }
                for (int64_t r = 0; r < a.size; ++r) {
                    for (int64_t s = 0; s < a.size; ++s) {
                        reading.add_entry(i * a.size + r, i * a.size + s, block(r, s), b, c);
                    }
                }
            });
        }
    });
}

template <Value T, Index I>
void mv(Variant v, ZUL_RANGE_ARGS, ZUL_BSR_MV_ARGS, T* y) {
    if (*m <= 0 || *lb <= 0) return;
    add_product<T, I>(v, {v, *lb, val, indices, starts, ends}, range(first, last), *alpha,
                      Operands<T>::vectors(x, y));
}

template <Value T, Index I>
void gemv(Variant v, ZUL_RANGE_ARGS, ZUL_BSR_MV_ARGS, const T* beta, T* y) {
    if (*m <= 0 || *lb <= 0) return;
    const Slice rows = range(first, last);
    Operands<T>::vectors(x, y).scale({rows.begin * *lb, rows.end * *lb}, *beta);
    mv(v, first, last, m, lb, alpha, val, indices, starts, ends, x, y);
}

/// Completes a variant with what the kernel's name and its flags say.
Variant with_flags(Variant v, bool row_major, int64_t flags) {
    v.row_major = row_major;
    v.one_based = row_major == ((flags & names::other_base) != 0);
    v.conjugated |= (flags & names::conjugate_blocks) != 0;
    v.transposed |= v.structure == Structure::diagonal && flags & names::transpose_diagonal_blocks;
    return v;
}

template <Value T, Index I>
[[gnu::noinline]] void mm(Variant v, bool row_major, ZUL_BSR_MM_ARGS) {
    if (*m <= 0 || *lb <= 0) return;
    v = with_flags(v, row_major, *flags);
    const Operands<T> operands{b, *ldb, c, *ldc, row_major, {0, *n}};
    if (v.unit && !is_mirrored(v.structure) && !(*flags & names::omit_unit_diagonal)) {
        operands.add_identity({0, int64_t{*m} * *lb}, *alpha);
    }
    if (v.unit && v.structure == Structure::diagonal) return;
    add_product<T, I>(v, {v, *lb, val, indices, starts, ends}, {0, *m}, *alpha, operands);
}

// ---- Solves ----

/// The sum of the diagonal blocks of block row i under the variant's operation, row-major.
template <Value T, Index I>
void gather_diagonal(Variant v, const BlockRows<T, I>& a, int64_t i, T* d) {
    std::fill_n(d, a.size * a.size, T(0));
    a.visit(i, [&](int64_t j, Block<T> stored) {
        if (i != j) return;
        const Block<T> block = stored.transposed_if(v.transposed);
        for (int64_t r = 0; r < a.size; ++r) {
            for (int64_t s = 0; s < a.size; ++s) {
                d[r * a.size + s] += conjugate_if(v.conjugated, block(r, s));
            }
        }
    });
}

// One right-hand side with blocks of a few rows is the common solve, and the general loop spends
// most of its time on its own bookkeeping there: the block size and the layout are not known to
// it. These solve the same way, with every loop of a fixed length.

/// Blocks of up to this many rows are solved with their size fixed.
constexpr int64_t largest_fixed_block = 8;

/// The blocks lie in the order in which the substitution reads them, and each block row waits for
/// the unknowns of the one before, which keeps the processor from asking for them early enough by
/// itself. As a row is solved, the bytes that lie so far ahead of its blocks are asked for.
constexpr int64_t prefetch_distance = 8192;

#define ZUL_UNROLLED _Pragma("GCC unroll 8")

// Along a substitution each block row waits for the unknowns of the one before, and the last of
// them to be found is the first of its block. The loops below take the unknowns of a block from
// the last to the first, so that the first comes in last, and keep quotients off that path.

/// Solves d x = x by elimination with partial pivoting. Spoils d. The rows are swapped by fixed
/// positions, so that x can stay in registers.
template <int B, Value T>
[[gnu::always_inline]] inline void eliminate_fixed(T (&d)[B][B], T (&x)[B]) {
    T inverse[B];
    ZUL_UNROLLED for (int s = 0; s < B; ++s) {
        int best = s;
        real_t<T> largest = abs1(d[s][s]);
        ZUL_UNROLLED for (int r = s + 1; r < B; ++r) {
            const real_t<T> size = abs1(d[r][s]);
            if (size > largest) {
                best = r;
                largest = size;
            }
        }
        ZUL_UNROLLED for (int r = s + 1; r < B; ++r) {
            if (r != best) continue;
            ZUL_UNROLLED for (int t = 0; t < B; ++t) std::swap(d[s][t], d[r][t]);
            std::swap(x[s], x[r]);
        }
        inverse[s] = T(1) / d[s][s];
        ZUL_UNROLLED for (int r = s + 1; r < B; ++r) {
            const T factor = sparse::solved_by(d[r][s], d[s][s], inverse[s]);
            ZUL_UNROLLED for (int t = s + 1; t < B; ++t) d[r][t] -= factor * d[s][t];
            x[r] -= factor * x[s];
        }
    }
    ZUL_UNROLLED for (int r = B - 1; r >= 0; --r) {
        ZUL_UNROLLED for (int s = B - 1; s > r; --s) x[r] -= d[r][s] * x[s];
        x[r] = sparse::solved_by(x[r], d[r][r], inverse[r]);
    }
}

/// The solve of `sm` for one contiguous column c and a triangular variant, with blocks of B rows
/// whose entry (r, s) stands at r * B + s (RowMajor) or at s * B + r.
template <int B, bool RowMajor, Value T, Index I>
[[gnu::noinline]] void solve_fixed(Variant v, const CsrRows<T, I>& a, int64_t m, T* c) {
    constexpr int64_t area = B * B;
    const auto at = [](const T* block, int r, int s) {
        return RowMajor ? block[r * B + s] : block[s * B + r];
    };
    const Reading<T> minus(v, -1);
    const Conjugation<T> gathered = minus.gather.value, scattered = minus.scatter.value;
    const Conjugation<T> conjugated(v.conjugated);
    /// The diagonal block under the variant's operation.
    const auto diagonal_entry = [&](const T* block, int r, int s) {
        return conjugated(v.transposed ? at(block, s, r) : at(block, r, s));
    };
    const bool forward = v.lower != v.transposed;
    for (int64_t step = 0; step < m; ++step) {
        const int64_t i = forward ? step : m - 1 - step;
        const Slice row = a.positions(i);
        const auto first = reinterpret_cast<uintptr_t>(a.val + row.begin * area);
        const auto last = reinterpret_cast<uintptr_t>(a.val + row.end * area);
        for (uintptr_t q = first; q < last; q += 64) {
            __builtin_prefetch(reinterpret_cast<const void*>(forward ? q + prefetch_distance
                                                                     : q - prefetch_distance));
        }
        T x[B];
        ZUL_UNROLLED for (int r = 0; r < B; ++r) x[r] = c[i * B + r];
        // A block row usually holds one diagonal block, which is then read where it lies.
        const T* diagonal = nullptr;
        int64_t diagonals = 0;
        const auto note_diagonal = [&](int64_t p, int64_t j) {
            if (j != i) return;
            diagonal = a.val + p * area;
            ++diagonals;
        };
        if (!v.transposed) {
            for (int64_t p = row.begin; p < row.end; ++p) {
                const int64_t j = a.column(p);
                if (!minus.keeps(i, j)) {
                    note_diagonal(p, j);
                    continue;
                }
                const T* block = a.val + p * area;
                ZUL_UNROLLED for (int r = 0; r < B; ++r) {
                    ZUL_UNROLLED for (int s = B - 1; s >= 0; --s) {
                        x[r] -= gathered(at(block, r, s)) * c[j * B + s];
                    }
                }
            }
        } else if (!v.unit) {
            for (int64_t p = row.begin; p < row.end; ++p) note_diagonal(p, a.column(p));
        }
        if (!v.unit) {
            T d[B][B];
            ZUL_UNROLLED for (int r = 0; r < B; ++r) {
                ZUL_UNROLLED for (int s = 0; s < B; ++s) {
                    d[r][s] = diagonals == 1 ? diagonal_entry(diagonal, r, s) : T(0);
                }
            }
            // Blocks that stand for the same one are summed.
            for (int64_t p = row.begin; diagonals > 1 && p < row.end; ++p) {
                if (a.column(p) != i) continue;
                ZUL_UNROLLED for (int r = 0; r < B; ++r) {
                    ZUL_UNROLLED for (int s = 0; s < B; ++s) {
                        d[r][s] += diagonal_entry(a.val + p * area, r, s);
                    }
                }
            }
            eliminate_fixed<B>(d, x);
        }
        ZUL_UNROLLED for (int r = 0; r < B; ++r) c[i * B + r] = x[r];
        if (!v.transposed) continue;
        // By columns: the unknowns just found leave the rows still to come.
        for (int64_t p = row.begin; p < row.end; ++p) {
            const int64_t j = a.column(p);
            if (!minus.keeps(i, j)) continue;
            const T* block = a.val + p * area;
            ZUL_UNROLLED for (int r = 0; r < B; ++r) {
                ZUL_UNROLLED for (int s = 0; s < B; ++s) {
                    c[j * B + r] -= scattered(at(block, s, r)) * x[s];
                }
            }
        }
    }
}

#undef ZUL_UNROLLED

/// Runs the fixed solve of this block size, if there is one; false if there is none.
template <Value T, Index I, int B = 1>
bool solve_fixed_size(Variant v, bool row_major, const CsrRows<T, I>& a, int64_t size, int64_t m,
                      T* c) {
    if constexpr (B > largest_fixed_block) {
        return false;
    } else {
        if (size != B) return solve_fixed_size<T, I, B + 1>(v, row_major, a, size, m, c);
        row_major ? solve_fixed<B, true>(v, a, m, c) : solve_fixed<B, false>(v, a, m, c);
        return true;
    }
}

template <Value T, Index I>
[[gnu::noinline]] void sm(Variant v, bool row_major, ZUL_BSR_SM_ARGS) {
    if (*m <= 0 || *n <= 0 || *lb <= 0) return;
    v = with_flags(v, row_major, *flags);
    const BlockRows<T, I> a(v, *lb, val, indices, starts, ends);
    // One column, as a vector: a row-major column lies apart unless its leading dimension is 1.
    if (*n == 1 && (!row_major || *ldc == 1) && v.structure == Structure::triangular &&
        solve_fixed_size<T, I>(v, row_major, a.rows, a.size, *m, c)) {
        return;
    }
    const auto operands = Operands<T>::in_place(c, *ldc, row_major, {0, *n});

    // Only a very large block needs memory. With no status to give, a refusal shows as NaN.
    constexpr int64_t largest_on_stack = 32;
    alignas(T) char on_stack[largest_on_stack * largest_on_stack * sizeof(T)];
    const bool large = !v.unit && a.size > largest_on_stack;
    const Buffer<T> on_heap = large ? Buffer<T>(a.size * a.size) : Buffer<T>();
    T* const d = large ? on_heap.data() : reinterpret_cast<T*>(on_stack);
    if (!d) return operands.scale({0, *m * a.size}, std::numeric_limits<real_t<T>>::quiet_NaN());

    const Reading<T> minus(v, -1);
    const auto subtract_row = [&](int64_t i) {
        operands.for_each_panel(
            [&](auto x, auto y) { add_block_row(a, i, minus, x, y, [](Block<T>) {}); });
    };
    for (int64_t step = 0; step < *m; ++step) {
        const int64_t i = v.lower != v.transposed ? step : *m - 1 - step;
        if (minus.gather.active) subtract_row(i);
        if (!v.unit) {
            gather_diagonal(v, a, i, d);
            eliminate(d, a.size, i * a.size, operands);
        }
        if (minus.scatter.active) subtract_row(i);
    }
}

// ---- The named kernels. `rest` is what mm or sm takes. ----

template <class T, class I, bool RowMajor>
struct BlockKernels {
    using enum Structure;

    static constexpr auto gen = [](const I* op, auto... rest) {
        mm<T, I>({.structure = general,
                  .transposed = *op != names::block_none,
                  .conjugated = *op == names::block_conj_trans},
                 RowMajor, rest...);
    };
    static constexpr auto tr = [](const I* notrans, const I* lower, const I* nonunit,
                                  auto... rest) {
        mm<T, I>({.structure = triangular,
                  .transposed = !*notrans,
                  .lower = !!*lower,
                  .unit = !*nonunit},
                 RowMajor, rest...);
    };
    static constexpr auto sym = [](const I* conj, const I* lower, const I* nonunit, auto... rest) {
        mm<T, I>(
            {.structure = symmetric, .conjugated = !!*conj, .lower = !!*lower, .unit = !*nonunit},
            RowMajor, rest...);
    };
    static constexpr auto her = [](const I* trans, const I* lower, const I* nonunit, auto... rest) {
        mm<T, I>(
            {.structure = hermitian, .transposed = !!*trans, .lower = !!*lower, .unit = !*nonunit},
            RowMajor, rest...);
    };
    static constexpr auto skew = [](const I* lower, auto... rest) {
        mm<T, I>({.structure = antisymmetric, .lower = !!*lower}, RowMajor, rest...);
    };
    static constexpr auto diag = [](const I* nonunit, auto... rest) {
        mm<T, I>({.structure = diagonal, .unit = !*nonunit}, RowMajor, rest...);
    };
    static constexpr auto by_rows = [](const I* lower, const I* nonunit, auto... rest) {
        sm<T, I>({.structure = triangular, .lower = !!*lower, .unit = !*nonunit}, RowMajor,
                 rest...);
    };
    static constexpr auto by_columns = [](const I* lower, const I* nonunit, auto... rest) {
        sm<T, I>({.structure = triangular, .transposed = true, .lower = !*lower, .unit = !*nonunit},
                 RowMajor, rest...);
    };
    static constexpr auto invdiag = [](auto... rest) {
        sm<T, I>({.structure = diagonal}, RowMajor, rest...);
    };

    KernelList<9> list{provide<names::bsrmmgen<T, I, RowMajor>>(gen),
                       provide<names::bsrmmtr<T, I, RowMajor>>(tr),
                       provide<names::bsrmmsym<T, I, RowMajor>>(sym),
                       provide<names::bsrmmher<T, I, RowMajor>>(her),
                       provide<names::bsrmmskew<T, I, RowMajor>>(skew),
                       provide<names::bsrmmdiag<T, I, RowMajor>>(diag),
                       provide<names::bsr_gauss<T, I, RowMajor>>(by_rows),
                       provide<names::bsc_gauss<T, I, RowMajor>>(by_columns),
                       provide<names::bsr_invdiag<T, I, RowMajor>>(invdiag)};
};

template <class T, class I>
struct Kernels {
    ProvidedFamily<names::bsr_gemvout_par<T, I>, gemv<T, I>> gemvout_par;
    ProvidedFamily<names::bsr_mvout_par<T, I>, mv<T, I>> mvout_par;
    BlockKernels<T, I, false> one_based;
    BlockKernels<T, I, true> zero_based;
};
const ForAllForms<Kernels> kernels;

}  // namespace
}  // namespace zul::platform::spblas
