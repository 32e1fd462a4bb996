// Least-squares problems for the tests and the benchmark.
#pragma once

#include "tests/support/sparse.h"

namespace zul::test {

/// The differences along every edge of a grid, stacked on the identity.
template <Value T, Index I>
Csr<T, I> gradient_on_identity(int64_t nx, int64_t ny, int64_t nz = 1) {
    const Csr<T, I> edges = laplacian<T, I>(nx, ny, nz).filtered(std::less<>());
    Csr<T, I> a(edges.cols);
    edges.for_each([&](int64_t i, int64_t j, T) {
        a.push(i, -1);
        a.push(j, 1);
        a.end_row();
    });
    for (int64_t i = 0; i < edges.cols; ++i) {
        a.push(i, 1);
        a.end_row();
    }
    return a;
}

}  // namespace zul::test
