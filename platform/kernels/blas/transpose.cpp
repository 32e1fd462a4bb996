// The copying kernels: zul_trans_zul_{s,d,c,z}{omatcopy,omatcopy2_seq},
// zul_trans_zul_{c,z}imatcopy.
#include <optional>

#include "core/kernel_list.h"
#include "core/strided_copy.h"
#include "platform/kernels/transpose.h"
#include "platform/tkr.h"
#include "support/buffer.h"
#include "support/options.h"
#include "support/triangle.h"
#include "zul/service.h"

namespace zul::platform {
namespace {

constexpr int bad_argument = 3;

/// Below this many elements one thread moves them faster than a team starts.
constexpr int64_t threaded_elements = 1 << 16;

/// Runs body(Slice) on an even split of `length` among the threads, for arrays of `elements`.
void share(int64_t length, int64_t elements, const auto& body) {
    const int64_t parts =
        elements < threaded_elements ? 1 : std::min<int64_t>(length, zul_serv_get_max_threads());
    if (parts <= 1) return body(Slice{0, length});
    tkr::parallel_for_each_index(parts,
                                 [&](int64_t part) { body(even_split(length, parts, part)); });
}

/// A request in column-major terms.
struct Request {
    int64_t rows, cols;
    bool transposes, conjugates;
};

std::optional<Request> parse(char ordering, char trans, int64_t rows, int64_t cols) {
    const auto is = [&](char letter) { return is_letter(&trans, letter); };
    if (is_letter(&ordering, 'R')) {
        std::swap(rows, cols);
    } else if (!is_letter(&ordering, 'C')) {
        return {};
    }
    if (!is('N') && !is('T') && !is('C') && !is('R')) return {};
    return Request{rows, cols, is('T') || is('C'), is('C') || is('R')};
}

template <Value T>
int omatcopy2(char ordering, char trans, int64_t rows, int64_t cols, T alpha, const T* a,
              int64_t lda, int64_t stride_a, T* b, int64_t ldb, int64_t stride_b) {
    const auto request = parse(ordering, trans, rows, cols);
    if (!request) return bad_argument;
    if (rows <= 0 || cols <= 0) return 0;
    const Strided<T> stored{b, stride_b, ldb};
    const auto copy = [&](auto map) {
        strided_copy<T>(request->rows, request->cols, {a, stride_a, lda},
                        request->transposes ? stored.transposed() : stored, map);
    };
    // A complex product with 1 would turn an infinite part into NaN.
    const bool conjugates = request->conjugates;
    if (alpha == T(1)) {
        copy([=](T x) { return conjugate_if(conjugates, x); });
    } else {
        copy([=](T x) { return alpha * conjugate_if(conjugates, x); });
    }
    return 0;
}

template <Value T>
int omatcopy(char ordering, char trans, int64_t rows, int64_t cols, T alpha, const T* a,
             int64_t lda, T* b, int64_t ldb) {
    return omatcopy2(ordering, trans, rows, cols, alpha, a, lda, 1, b, ldb, 1);
}

/// Swaps tiles through two copies on the stack, since the columns of a tile may all fall into one
/// cache set. Tile column j swaps its tiles from the diagonal down with those of tile row j, so
/// the tile columns of different workers touch different tiles.
template <Value T>
void transpose_square(int64_t n, T* data) {
    constexpr int64_t tile = 32;
    const Strided<T> a{data, 1, n};
    const auto swap_tile_columns = [&](Slice tile_columns) {
        T lower_values[tile * tile], upper_values[tile * tile];
        const Strided<T> lower{lower_values, 1, tile}, upper{upper_values, 1, tile};
        for (int64_t j = tile_columns.begin * tile; j < std::min(n, tile_columns.end * tile);
             j += tile) {
            for (int64_t i = j; i < n; i += tile) {
                const int64_t rows = std::min(tile, n - i);
                const int64_t cols = std::min(tile, n - j);
                strided_copy<T>(rows, cols, a.from(i, j), lower);
                strided_copy<T>(cols, rows, a.from(j, i), upper);
                strided_copy<T>(cols, rows, lower.transposed(), a.from(j, i));
                strided_copy<T>(rows, cols, upper.transposed(), a.from(i, j));
            }
        }
    };
    const int64_t tiles = ceil_div(n, tile);
    const int64_t parts =
        n * n < threaded_elements ? 1 : std::min<int64_t>(tiles, zul_serv_get_max_threads());
    if (parts <= 1) return swap_tile_columns({0, tiles});
    // Tile column j holds tiles - j pairs: the lower triangle of the tiles.
    tkr::parallel_for_each_index(parts, [&](int64_t part) {
        swap_tile_columns(triangle_split(Uplo::lower, tiles, parts, part));
    });
}

/// Through a copy, for a large matrix when there is memory for one: the threads share both passes.
template <Value T>
bool transpose_through_copy(int64_t rows, int64_t cols, T* data) {
    const int64_t elements = rows * cols;
    if (elements < threaded_elements) return false;
    const Buffer<T> copy(elements);
    if (!copy) return false;
    const Strided<T> a{data, 1, rows}, transposed = Strided<T>{copy.data(), 1, cols}.transposed();
    share(cols, elements, [&](Slice columns) {
        strided_copy<T>(rows, columns.size(), a.from(0, columns.begin),
                        transposed.from(0, columns.begin));
    });
    share(elements, elements, [&](Slice part) {
        std::copy(copy.data() + part.begin, copy.data() + part.end, data + part.begin);
    });
    return true;
}

/// Rotates each cycle of the permutation once, from its lowest position.
template <Value T>
void transpose_by_cycles(int64_t rows, int64_t cols, T* data) {
    const auto destination = [=](int64_t p) { return p % rows * cols + p / rows; };
    for (int64_t start = 1; start < rows * cols - 1; ++start) {
        int64_t p = destination(start);
        while (p > start) p = destination(p);
        if (p < start) continue;
        for (p = destination(start); p != start; p = destination(p))
            std::swap(data[start], data[p]);
    }
}

template <Value T>
int imatcopy(char ordering, char trans, int64_t rows, int64_t cols, T alpha, T* ab, int64_t lda,
             int64_t ldb) {
    const auto request = parse(ordering, trans, rows, cols);
    if (!request || lda != request->rows || ldb != (request->transposes ? request->cols : lda)) {
        return bad_argument;
    }
    if (alpha != T(1) || request->conjugates) {
        omatcopy(ordering, request->conjugates ? 'R' : 'N', rows, cols, alpha, ab, lda, ab, lda);
    }
    if (!request->transposes) return 0;
    if (rows == cols) {
        transpose_square(rows, ab);
    } else if (!transpose_through_copy(request->rows, request->cols, ab)) {
        transpose_by_cycles(request->rows, request->cols, ab);
    }
    return 0;
}

#define ZUL_OUT_OF_PLACE(t, T) \
    provide<kernel::omatcopy<T>>(omatcopy<T>), provide<kernel::omatcopy2_seq<T>>(omatcopy2<T>),
#define ZUL_IN_PLACE(t, T) provide<kernel::imatcopy<T>>(imatcopy<T>),
const KernelList kernels{ZUL_FOR_EACH_VALUE(ZUL_OUT_OF_PLACE) ZUL_FOR_EACH_COMPLEX(ZUL_IN_PLACE)};

}  // namespace
}  // namespace zul::platform
