// Sparse test matrices for the direct solver. Free of GoogleTest, so the benchmarks use them too.
#pragma once

#include <map>
#include <vector>

#include "platform/solver/codes.h"
#include "tests/support/badly_scaled.h"
#include "tests/support/matrix.h"
#include "tests/support/weak_diagonal.h"

namespace zul::solver {

using test::Matrix;
using test::Random;

/// A matrix with both its triangles, whatever its type.
template <Value T>
struct SparseMatrix {
    int type;
    std::vector<std::map<int64_t, T>> rows;

    SparseMatrix(int type, int64_t n) : type(type), rows(n) {}
    int64_t order() const { return std::ssize(rows); }

    /// For a symmetric type this also sets the mirrored entry.
    void set(int64_t i, int64_t j, T value) {
        if (i == j && is_hermitian(type)) value = std::real(value);
        rows[i][j] = value;
        if (!is_unsymmetric(type)) rows[j][i] = conjugate_if(is_hermitian(type), value);
    }

    /// Calls visit(i, j, value) for each entry, row by row.
    void for_each(auto visit) const {
        for (int64_t i = 0; i < order(); ++i) {
            for (const auto& [j, value] : rows[i]) visit(i, j, value);
        }
    }

    Matrix<T> dense() const {
        Matrix<T> a(order(), order());
        for (int64_t i = 0; i < order(); ++i) {
            for (const auto& [j, value] : rows[i]) a(i, j) = value;
        }
        return a;
    }
};

/// The matrix types whose values are T.
template <Value T>
std::vector<int> matrix_types() {
    if (Real<T>) return {real_positive_definite, real_indefinite, real_unsymmetric};
    return {hermitian_positive_definite, hermitian_indefinite, complex_symmetric,
            complex_unsymmetric};
}

/// A square grid whose nodes have several unknowns, all coupled with those of the four neighbours.
struct Grid {
    int64_t side;
    /// The unknowns of successive nodes, repeated.
    std::vector<int64_t> unknowns = {2};
    /// Whether a node's large entries lie beside the diagonal, which asks for row interchanges and
    /// 2 x 2 pivots. Otherwise they lie on it, in mixed sizes and signs.
    bool weak_diagonal = false;
    uint64_t seed = 1;
};

template <Value T>
SparseMatrix<T> grid_matrix(int type, const Grid& grid) {
    std::vector<int64_t> first = {0};
    for (int64_t node = 0; node < grid.side * grid.side; ++node) {
        first.push_back(first.back() + grid.unknowns[node % grid.unknowns.size()]);
    }
    SparseMatrix<T> a(type, first.back());
    Random random(grid.seed);
    const auto couple = [&](int64_t p, int64_t q) {
        for (int64_t i = first[p]; i < first[p + 1]; ++i) {
            for (int64_t j = first[q]; j < first[q + 1]; ++j) {
                a.set(i, j, random.value<T>());
                // Leaves the pattern of an unsymmetric matrix unsymmetric.
                if (is_unsymmetric(type) && random.below(16) != 0) a.set(j, i, random.value<T>());
            }
        }
    };
    const double dominant = 8.0 * *std::ranges::max_element(grid.unknowns);
    const auto large = [&] {
        const double size = dominant * (2 + random.value());
        if (is_definite(type)) return T(size);
        return test::scalar<T>(random.below(2) ? size : -size, size * random.value());
    };
    for (int64_t node = 0; node < grid.side * grid.side; ++node) {
        couple(node, node);
        if (node % grid.side != 0) couple(node - 1, node);
        if (node >= grid.side) couple(node - grid.side, node);
        for (int64_t i = first[node]; i < first[node + 1]; ++i) {
            const bool beside = grid.weak_diagonal && !is_definite(type);
            const int64_t j = beside ? first[node] + first[node + 1] - 1 - i : i;
            a.set(i, j, large());
        }
    }
    return a;
}

/// An unsymmetric matrix with a weak diagonal (tests/support/weak_diagonal.h), of type 11 or 13.
template <Value T>
SparseMatrix<T> weak_diagonal_matrix(const test::WeakDiagonal& shape) {
    SparseMatrix<T> a(Real<T> ? real_unsymmetric : complex_unsymmetric, shape.order());
    const auto rows = test::weak_diagonal_matrix<T>(shape);
    for (int64_t i = 0; i < a.order(); ++i) {
        for (const auto& [j, value] : rows[i]) a.set(i, j, value);
    }
    return a;
}

/// A grid matrix of the type (grid_matrix) scaled deep into the value type's range
/// (tests/support/badly_scaled.h), alike on both sides for a symmetric type.
template <Value T>
SparseMatrix<T> badly_scaled_matrix(int type, const Grid& grid) {
    SparseMatrix<T> a = grid_matrix<T>(type, grid);
    a.rows = test::badly_scaled(std::move(a.rows),
                                test::BadScaling::deep<T>(!is_unsymmetric(type), grid.seed));
    return a;
}

/// A matrix as the entry takes it: of a symmetric one, the upper triangle.
template <Value T, Index I>
struct CompressedRows {
    I n;
    std::vector<I> row_pointer;
    std::vector<I> columns;
    std::vector<T> values;

    /// Blocks lie by columns for base 1, and by rows for base 0.
    explicit CompressedRows(const SparseMatrix<T>& a, I base = 1, int64_t block = 1)
        : n(a.order() / block), row_pointer{base} {
        for (int64_t row = 0; row < n; ++row) {
            std::map<int64_t, std::vector<T>> blocks;
            for (int64_t i = 0; i < block; ++i) {
                for (const auto& [j, value] : a.rows[row * block + i]) {
                    if (j / block < row && !is_unsymmetric(a.type)) continue;
                    std::vector<T>& entries =
                        blocks.try_emplace(j / block, block * block).first->second;
                    entries[base == 1 ? j % block * block + i : i * block + j % block] = value;
                }
            }
            for (const auto& [column, entries] : blocks) {
                columns.push_back(column + base);
                values.insert(values.end(), entries.begin(), entries.end());
            }
            row_pointer.push_back(columns.size() + base);
        }
    }
};

}  // namespace zul::solver
