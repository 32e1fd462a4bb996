// The panel routines, written once over the width of a vector and compiled for three levels.
#include "kernels/blas/packed/panels.h"

#include <immintrin.h>

#include <cstring>

#include "core/kernel_list.h"

namespace zul::platform {
namespace {

template <class E, int Bytes>
struct VectorOf {
    using type [[gnu::vector_size(Bytes)]] = E;
};
template <class E, int Bytes>
using Vector = typename VectorOf<E, Bytes>::type;

// sum += the products of neighbouring 16-bit lanes, added in pairs.
void add_pair_products(Vector<uint32_t, 16>& sum, const Vector<uint32_t, 16>& a,
                       const Vector<uint32_t, 16>& b) {
    sum += Vector<uint32_t, 16>(_mm_madd_epi16(__m128i(a), __m128i(b)));
}
[[ZUL_TARGET_AVX2]] void add_pair_products(Vector<uint32_t, 32>& sum, const Vector<uint32_t, 32>& a,
                                           const Vector<uint32_t, 32>& b) {
    sum += Vector<uint32_t, 32>(_mm256_madd_epi16(__m256i(a), __m256i(b)));
}
[[ZUL_TARGET_AVX512]] void add_pair_products(Vector<uint32_t, 64>& sum,
                                             const Vector<uint32_t, 64>& a,
                                             const Vector<uint32_t, 64>& b) {
    sum += Vector<uint32_t, 64>(_mm512_madd_epi16(__m512i(a), __m512i(b)));
}

// sum += the products of the unsigned bytes of u and the signed bytes of s, four to a lane: one
// instruction for what the widened bytes take two halves of pair products for.
#define ZUL_TARGET_VNNI \
    gnu::target("avx512f,avx512dq,avx512bw,avx512vl,avx512vnni,fma,prefer-vector-width=512")
[[ZUL_TARGET_VNNI]] void add_byte_products(Vector<uint32_t, 64>& sum, const Vector<uint32_t, 64>& u,
                                           const Vector<uint32_t, 64>& s) {
    sum = Vector<uint32_t, 64>(_mm512_dpbusd_epi32(__m512i(sum), __m512i(u), __m512i(s)));
}

/// The product of one micro-panel of A and one of B, held in registers. `Dots`: bytes are
/// multiplied four at a time, as they are packed, without being widened.
template <class F, int Bytes, bool Dots = false>
struct Tile {
    using A = typename F::A;
    using B = typename F::B;
    using C = typename F::C;
    /// Unsigned, so that integer sums wrap.
    using Sum = std::conditional_t<F::integer, uint32_t, C>;
    using Sums = Vector<Sum, Bytes>;
    /// One step of one line.
    using Word = std::conditional_t<F::narrow, uint32_t, C>;
    using Words = Vector<Word, Bytes>;

    /// bf16 and bytes are widened in two halves, which takes twice the registers for A.
    static constexpr bool halved = std::same_as<F, BF16> || std::same_as<F, S8U8>;
    static constexpr int lanes = Bytes / sizeof(C);
    static constexpr int vectors = F::narrow ? 2 : 3;
    static constexpr int mr = vectors * lanes;
    static constexpr int nr = Bytes == 64 ? 8 : 4;
    static constexpr int kr = Panels<F>::kr;
    /// A step reads this many bytes of A; they are asked for eight steps ahead.
    static constexpr int step_bytes = mr * kr * sizeof(A);
    static constexpr int prefetch_distance = 8 * step_bytes;

    /// Keeps the even (half 0) or the odd elements of each word, widened.
    template <class Element>
    static void widen(Words& words, int half) {
        if constexpr (std::same_as<F, BF16>) {
            words = half ? words & 0xffff0000 : words << 16;
        } else if constexpr (halved) {
            using Unsigned = Vector<uint16_t, Bytes>;
            if constexpr (std::is_signed_v<Element>) {
                words = Words(
                    Vector<int16_t, Bytes>(half ? Unsigned(words) : Unsigned(words) << 8) >> 8);
            } else {
                words = half ? Words(Unsigned(words) >> 8) : words & 0x00ff00ff;
            }
        }
    }

    /// `b` is one step of a micro-panel of B, or with `Widened` that step as widen_b lays it out.
    template <bool Widened, class Right>
    static void add_step(Sums (&sums)[nr][vectors], const A* a, const Right* b, int half) {
        Words left[vectors];
#pragma GCC unroll 4
        for (int v = 0; v < vectors; ++v) {
            std::memcpy(&left[v], a + v * lanes * kr, Bytes);
            widen<A>(left[v], half);
        }
#pragma GCC unroll 8
        for (int j = 0; j < nr; ++j) {
            Word word;
            Words right;
            if constexpr (Widened) {
                std::memcpy(&word, b + half * nr + j, sizeof word);
                right = word - Words{};
            } else {
                std::memcpy(&word, b + j * kr, sizeof word);
                right = word - Words{};
                widen<B>(right, half);
            }
#pragma GCC unroll 4
            for (int v = 0; v < vectors; ++v) {
                if constexpr (F::integer) {
                    add_pair_products(sums[j][v], left[v], right);
                } else {
                    sums[j][v] += Sums(left[v]) * Sums(right);
                }
            }
        }
    }

    /// The step of `add_step` with whole words of bytes: B unsigned, A signed.
    static void add_dots(Sums (&sums)[nr][vectors], const A* a, const B* b) {
        Words left[vectors];
#pragma GCC unroll 4
        for (int v = 0; v < vectors; ++v) std::memcpy(&left[v], a + v * lanes * kr, Bytes);
#pragma GCC unroll 8
        for (int j = 0; j < nr; ++j) {
            Word word;
            std::memcpy(&word, b + j * kr, sizeof word);
            const Words right = word - Words{};
#pragma GCC unroll 4
            for (int v = 0; v < vectors; ++v) add_byte_products(sums[j][v], right, left[v]);
        }
    }

    /// Widens a bf16 micro-panel of B once for all the tiles that read it, so that the product
    /// reads each value ready-made: for each step, the nr values of its first k, then its second.
    static void widen_b(const B* b, int64_t steps, Word* wide) {
        for (int64_t p = 0; p < steps; ++p, b += nr * kr, wide += nr * kr) {
            for (int q = 0; q < kr; ++q) {
                for (int j = 0; j < nr; ++j) wide[q * nr + j] = Word(b[j * kr + q]) << 16;
            }
        }
    }

    /// c = alpha a b + beta c for a whole mr by nr tile.
    template <bool Widened = false, class Right>
    static void multiply(Sum alpha, const A* a, const Right* b, int64_t steps, Sum beta, C* c,
                         int64_t ldc) {
        Sums sums[nr][vectors] = {};
        for (int j = 0; j < nr; ++j) {
            for (int i = 0; i < mr; i += 64 / sizeof(C)) __builtin_prefetch(c + i + j * ldc, 1);
        }
#pragma GCC unroll 4
        for (int64_t p = 0; p < steps; ++p, a += mr * kr, b += nr * kr) {
#pragma GCC unroll 4
            for (int q = 0; q < step_bytes; q += 64)
                __builtin_prefetch(reinterpret_cast<const char*>(a) + prefetch_distance + q);
            if constexpr (Dots) {
                // Bytes are never widened ahead, so B is always as packed.
                if constexpr (std::same_as<Right, B>) add_dots(sums, a, b);
            } else {
                add_step<Widened>(sums, a, b, 0);
                if constexpr (halved) add_step<Widened>(sums, a, b, 1);
            }
        }
#pragma GCC unroll 8
        for (int j = 0; j < nr; ++j) {
#pragma GCC unroll 4
            for (int v = 0; v < vectors; ++v) {
                C* target = c + v * lanes + j * ldc;
                Sums result = alpha * sums[j][v];
                if (beta != 0) {
                    Sums old;
                    std::memcpy(&old, target, Bytes);
                    result += beta * old;
                }
                std::memcpy(target, &result, Bytes);
            }
        }
    }
};

template <class F, int Bytes, bool Dots = false>
void multiply(typename F::C alpha, const typename F::A* a, const typename F::B* b, int64_t depth,
              typename F::C beta, MatrixView<typename F::C> c) {
    using T = Tile<F, Bytes, Dots>;
    using C = typename F::C;
    // So many rows of A stay in the second-level cache while all of B passes.
    constexpr int64_t band = 192;
    static_assert(band % T::mr == 0 && T::mr <= Panels<F>::widest);
    const int64_t steps = ceil_div(depth, T::kr);
    const int64_t padded = steps * T::kr;
    typename F::C edge[T::mr * T::nr] = {};
    // Widening bf16 B in the tile takes a move, a broadcast and a shift for each product of a row
    // of A, on the pipes the products need. Up to the usual block depth each micro-panel of B is
    // widened once for all the tiles of a band instead; the values, and so C, are the same.
    constexpr bool bf16 = std::same_as<F, BF16>;
    constexpr int64_t wide_steps = bf16 ? 256 : 0;
    alignas(64) typename T::Word wide[std::max<int64_t>(wide_steps, 1) * T::kr * T::nr];
    const bool widened = bf16 && steps <= wide_steps;

    for (int64_t top = 0; top < c.rows; top += band) {
        // The first pass over a band waits for A from memory, and the others find it in the
        // second-level cache; they ask for the next band, a piece each tile.
        const int64_t next = std::min(top + band, c.rows);
        const int64_t next_rows = round_up(std::min(band, c.rows - next), int64_t{T::mr});
        const auto* ahead = reinterpret_cast<const char*>(a + next * padded);
        const auto* ahead_end = ahead + next_rows * padded * sizeof(typename F::A);
        const int64_t later_tiles = (ceil_div(c.cols, T::nr) - 1) * ceil_div(next - top, T::mr);
        const int64_t piece =
            later_tiles > 0 ? round_up(ceil_div(ahead_end - ahead, later_tiles), 64) : 0;
        for (int64_t j = 0; j < c.cols; j += T::nr) {
            if constexpr (bf16) {
                if (widened) T::widen_b(b + j * padded, steps, wide);
            }
            for (int64_t i = top; i < next; i += T::mr) {
                for (int64_t q = 0; j > 0 && q < piece && ahead < ahead_end; q += 64, ahead += 64)
                    __builtin_prefetch(ahead, 0, 2);
                // A ragged tile goes through a whole one on the stack.
                const int64_t rows = std::min<int64_t>(T::mr, c.rows - i);
                const int64_t cols = std::min<int64_t>(T::nr, c.cols - j);
                const bool ragged = rows < T::mr || cols < T::nr;
                for (int64_t q = 0; ragged && beta != 0 && q < cols; ++q)
                    std::copy_n(&c(i, j + q), rows, edge + q * T::mr);
                C* target = ragged ? edge : &c(i, j);
                const int64_t ld = ragged ? T::mr : c.ld;
                if (widened) {
                    T::template multiply<bf16>(alpha, a + i * padded, wide, steps, beta, target,
                                               ld);
                } else {
                    T::multiply(alpha, a + i * padded, b + j * padded, steps, beta, target, ld);
                }
                for (int64_t q = 0; ragged && q < cols; ++q)
                    std::copy_n(edge + q * T::mr, rows, &c(i, j + q));
            }
        }
    }
}

/// One step of 16 lines of bytes that lie next to each other, four columns `stride` apart: each
/// line's four bytes are put together by two rounds of interleaving.
inline void interleave_bytes(const void* from, int64_t stride, void* to) {
    const auto* bytes = static_cast<const char*>(from);
    __m128i column[4];
    for (int q = 0; q < 4; ++q)
        column[q] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + q * stride));
    const __m128i low01 = _mm_unpacklo_epi8(column[0], column[1]);
    const __m128i high01 = _mm_unpackhi_epi8(column[0], column[1]);
    const __m128i low23 = _mm_unpacklo_epi8(column[2], column[3]);
    const __m128i high23 = _mm_unpackhi_epi8(column[2], column[3]);
    auto* out = static_cast<__m128i*>(to);
    _mm_storeu_si128(out, _mm_unpacklo_epi16(low01, low23));
    _mm_storeu_si128(out + 1, _mm_unpackhi_epi16(low01, low23));
    _mm_storeu_si128(out + 2, _mm_unpacklo_epi16(high01, high23));
    _mm_storeu_si128(out + 3, _mm_unpackhi_epi16(high01, high23));
}

template <class F, class E, int Width>
void pack(const Lines<E>& source, typename F::Scalar scale, E* __restrict panels) {
    constexpr int kr = Panels<F>::kr;
    const Lines<E> lines = source;
    // Bytes of lines that lie next to each other, as A is stored, are interleaved 16 lines at once.
    constexpr bool interleaved = sizeof(E) == 1 && kr == 4 && Width % 16 == 0;
    const auto fill_step = [&](auto element) {
        for (int r = 0; r < Width; ++r) {
            for (int q = 0; q < kr; ++q)
                panels[r * kr + q] = Panels<F>::scaled(scale, element(r, q));
        }
        panels += Width * kr;
    };
    for (int64_t first = 0; first < lines.count; first += Width) {
        // Whole steps, with the unit stride known to the compiler, and then the padded ones.
        const int64_t whole = first + Width <= lines.count ? lines.depth / kr * kr : 0;
        for (int64_t p = 0; p < whole; p += kr) {
            const E* from = lines.data + first * lines.line_stride + p * lines.depth_stride;
            if (interleaved && lines.line_stride == 1) {
                for (int r = 0; r < Width; r += 16)
                    interleave_bytes(from + r, lines.depth_stride, panels + r * kr);
                panels += Width * kr;
            } else if (lines.line_stride == 1) {
                fill_step([&](int r, int q) { return from[r + q * lines.depth_stride]; });
            } else {
                fill_step([&](int r, int q) { return from[r * lines.line_stride + q]; });
            }
        }
        for (int64_t p = whole; p < lines.depth; p += kr) {
            fill_step([&](int r, int q) {
                return first + r < lines.count && p + q < lines.depth ? lines(first + r, p + q)
                                                                      : E(0);
            });
        }
    }
}

/// Function as compiled for vectors of this many bytes.
template <int Bytes, auto Function>
constexpr auto compiled() {
    if constexpr (Bytes == 64) {
        return Widened<Function>::avx512;
    } else if constexpr (Bytes == 32) {
        return Widened<Function>::avx2;
    } else {
        return Function;
    }
}

template <class F, int Bytes, class T = Tile<F, Bytes>>
constexpr Panels<F> panels{T::mr, T::nr, compiled<Bytes, pack<F, typename F::A, T::mr>>(),
                           compiled<Bytes, pack<F, typename F::B, T::nr>>(),
                           compiled<Bytes, multiply<F, Bytes>>()};

/// The byte product with the dot-product instructions of the widest level, on the same panels.
template <auto Function, class = decltype(Function)>
struct WithDots;
template <auto Function, class R, class... Args>
struct WithDots<Function, R (*)(Args...)> {
    [[ZUL_TARGET_VNNI, gnu::flatten]] static R run(Args... args) { return Function(args...); }
};
using ByteTile = Tile<S8U8, 64, true>;
constexpr Panels<S8U8> byte_dots{ByteTile::mr, ByteTile::nr, panels<S8U8, 64>.pack_a,
                                 panels<S8U8, 64>.pack_b, WithDots<multiply<S8U8, 64, true>>::run};

bool has_byte_dots() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512vnni");
}

}  // namespace

template <class F>
const Panels<F>& Panels<F>::at(int processor_code) {
    switch (Level(processor_code)) {
        case Level::avx512:
            if constexpr (std::same_as<F, S8U8>) {
                static const bool dots = has_byte_dots();
                if (dots) return byte_dots;
            }
            return panels<F, 64>;
        case Level::avx2:
            return panels<F, 32>;
        default:
            return panels<F, 16>;
    }
}

template struct Panels<F64>;
template struct Panels<F32>;
template struct Panels<BF16>;
template struct Panels<S16>;
template struct Panels<S8U8>;

}  // namespace zul::platform
