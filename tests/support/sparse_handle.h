// Sparse handles for tests: awkward arrays in any format, and the dense matrices they stand for.
#pragma once

#include <dlfcn.h>

#include <algorithm>
#include <memory>
#include <string>

#include "platform/sparse/forms.h"
#include "platform/sparse/handle.h"
#include "support/name.h"
#include "tests/support/checks.h"
#include "tests/support/sparse.h"

namespace zul::test {

using sparse::sparse_format;

template <Value V, Index W>
struct Form {
    using T = V;
    using I = W;
};
using SparseForms =
    ::testing::Types<Form<float, int32_t>, Form<double, int32_t>, Form<complex_float, int32_t>,
                     Form<complex_double, int32_t>, Form<float, int64_t>, Form<double, int64_t>,
                     Form<complex_float, int64_t>, Form<complex_double, int64_t>>;

/// Calls the exported zul_sparse_?_<name>_i# that no header declares. The arguments must have
/// exactly the types of its parameters.
template <Value T, Index I, class... Args>
int call_export(const std::string& name, Args... args) {
    const std::string full = typed<T>("zul_sparse_?_").text + name + typed<T, I>("_i#").text;
    void* function = dlsym(RTLD_DEFAULT, full.c_str());
    EXPECT_NE(function, nullptr) << full;
    return function ? reinterpret_cast<int (*)(Args...)>(function)(args...) : -1;
}

struct DestroyHandle {
    void operator()(sparse_matrix* a) const { zul_sparse_destroy_i4(a); }
};
using OwnedHandle = std::unique_ptr<sparse_matrix, DestroyHandle>;

inline constexpr int all_operations[] = {10, 11, 12};
inline Op to_op(int operation) {
    return operation == 10 ? Op::none : operation == 11 ? Op::trans : Op::conj_trans;
}

/// Every descriptor that means something of its own, apart from the full fill mode.
inline std::vector<sparse_descriptor> all_descriptors() {
    std::vector<sparse_descriptor> all{{20, 0, 0}};
    for (int diag : {50, 51}) {
        for (int type : {21, 22, 23, 25})
            all.insert(all.end(), {{type, 40, diag}, {type, 41, diag}});
        for (int type : {24, 26}) all.push_back({type, 0, diag});
    }
    return all;
}

/// The matrix that the entries of `stored` stand for.
template <Value T>
Matrix<T> meaning(const Matrix<T>& stored, sparse_descriptor d, int64_t block_size = 1) {
    const int type = d.matrix_type;
    if (type == 20) return stored;
    const bool mirrored = type == 21 || type == 22, diagonal = type == 24 || type == 26;
    const int64_t size = mirrored ? 1 : block_size;
    Matrix<T> a(stored.rows, stored.cols);
    a.for_each([&](int64_t i, int64_t j, T& x) {
        if (i / size == j / size) {
            x = d.diag_type == 51 ? T(i == j) : stored(i, j);
        } else if (!diagonal && (j < i) == (d.fill_mode == 40)) {
            x = stored(i, j);
        } else if (mirrored) {
            x = conjugate_if(type == 22, stored(j, i));
        }
    });
    return a;
}

enum class Rows {
    packed,     ///< one pointer array that starts at the base
    offset,     ///< one pointer array that starts further on
    scattered,  ///< starts and ends: out of order, with gaps
};

struct Storage {
    sparse_format format = sparse_format::csr;
    int rows = 7, cols = 7;  ///< in blocks
    int base = 0;
    Rows arrangement = Rows::packed;
    int block_size = 1;
    int block_layout = 0;
    bool real_diagonal = false;  ///< as a Hermitian matrix needs
    bool repeats = true;         ///< some positions are stored twice
    bool empty = false;

    std::string name() const {
        std::string text = "format, rows, cols, base, arrangement, block size, block layout:";
        for (int n : {int(format), rows, cols, base, int(arrangement), block_size, block_layout})
            text += " " + std::to_string(n);
        return text;
    }
};

/// Every format, base, arrangement and block layout at one size.
inline std::vector<Storage> all_storages(int rows, int cols) {
    std::vector<Storage> all;
    for (int base : {0, 1}) {
        all.push_back({sparse_format::coo, rows, cols, base});
        for (Rows how : {Rows::packed, Rows::offset, Rows::scattered}) {
            all.push_back({sparse_format::csr, rows, cols, base, how});
            all.push_back({sparse_format::csc, rows, cols, base, how});
            all.push_back(
                {sparse_format::bsr, rows, cols, base, how, how == Rows::offset ? 5 : 3, base});
        }
        all.push_back({sparse_format::bsr, rows, cols, base, Rows::packed, 2, 1 - base});
    }
    return all;
}

/// A handle with its arrays. Rows are unsorted, and places that belong to no row hold NaN. The
/// diagonal blocks dominate, and those larger than 1 need row exchanges.
template <Value T, Index I>
struct Stored {
    Storage storage;
    std::vector<I> start, end, index;  ///< For COO, `start` holds the row indices.
    std::vector<T> values;
    Matrix<T> dense;
    OwnedHandle owner;

    explicit Stored(const Storage& s, std::uint64_t seed = 1)
        : storage(s), dense(s.rows * s.block_size, s.cols * s.block_size) {
        Random random(seed);
        const bool by_columns = s.format == sparse_format::csc;
        std::vector<int> lines(by_columns ? s.cols : s.rows);
        std::iota(lines.begin(), lines.end(), 0);
        if (s.arrangement == Rows::scattered) random.shuffle(lines.data(), std::ssize(lines));
        start.resize(lines.size() + 1);
        end.resize(lines.size() + 1);

        std::vector<I> row_of_entry;
        if (s.arrangement == Rows::offset) leave_gap();
        for (int i : lines) {
            if (s.arrangement == Rows::scattered) leave_gap();
            start[i] = index.size() + s.base;
            for (int j : pick_columns(random, i, by_columns ? s.rows : s.cols)) {
                add_block(random, by_columns ? j : i, by_columns ? i : j);
                index.push_back(j + s.base);
                row_of_entry.push_back(i + s.base);
            }
            end[i] = index.size() + s.base;
        }
        start.back() = index.size() + s.base;
        if (s.format == sparse_format::coo) start = row_of_entry;
        create();
    }

    operator sparse_matrix*() const { return owner.get(); }
    sparse::Handle<T, I>& handle() const { return sparse::handle_of<T, I>(owner.get()); }

    /// op(A) under a descriptor.
    /// A Hermitian matrix is its own conjugate transpose, its stored diagonal included, even where
    /// that diagonal is not real.
    Matrix<T> means(int operation, sparse_descriptor d = sparse::general) const {
        if (d.matrix_type == 22 && operation == 12) operation = 10;
        return test::apply(to_op(operation), meaning(dense, d, storage.block_size));
    }

private:
    void leave_gap() {
        index.insert(index.end(), 2, 1 << 28);
        values.insert(values.end(), 2 * storage.block_size * storage.block_size, nan<T>);
    }

    /// The diagonal and a random choice of other columns, out of order wherever a line holds two;
    /// every fifth line holds the diagonal alone. The first line holds its neighbour as well, so
    /// that the arrays are unsorted whatever the draw, and a call that sorts them must copy them.
    std::vector<int> pick_columns(Random& random, int i, int count) const {
        std::vector<int> columns;
        for (int j = 0; j < count && !storage.empty; ++j) {
            const bool kept = j == i || (i == 0 && j == 1);
            if (!kept && (i % 5 == 4 || random.below(2))) continue;
            columns.insert(columns.end(), storage.repeats && random.below(4) == 0 ? 2 : 1, j);
        }
        random.shuffle(columns.data(), std::ssize(columns));
        if (std::is_sorted(columns.begin(), columns.end()) && !columns.empty() &&
            columns.front() != columns.back()) {
            std::reverse(columns.begin(), columns.end());
        }
        return columns;
    }

    void add_block(Random& random, int i, int j) {
        const int size = storage.block_size;
        for (int e = 0; e < size * size; ++e) {
            const int r = storage.block_layout ? e % size : e / size,
                      c = storage.block_layout ? e / size : e % size;
            T value = random.value<T>() / T(2 * size);
            if (i == j && c == (r + 1) % size) value += scalar<T>(4, 1);
            if (i == j && r == c && size > 1 && r == 0) value = 0;
            if (i == j && r == c && storage.real_diagonal) value = std::real(value);
            values.push_back(value);
            dense(i * size + r, j * size + c) += value;
        }
    }

    void create() {
        const Storage& s = storage;
        I* ends = s.arrangement == Rows::scattered ? end.data() : start.data() + !start.empty();
        sparse_matrix* a = nullptr;
        int status = 0;
        if (s.format == sparse_format::coo) {
            status = ZUL_SPARSE_ENTRY(T, I, create_coo)(&a, s.base, s.rows, s.cols, index.size(),
                                                        start.data(), index.data(), values.data());
        } else if (s.format == sparse_format::bsr) {
            status = ZUL_SPARSE_ENTRY(T, I, create_bsr)(&a, s.base, 101 + s.block_layout, s.rows,
                                                        s.cols, s.block_size, start.data(), ends,
                                                        index.data(), values.data());
        } else {
            const auto create = s.format == sparse_format::csr ? ZUL_SPARSE_ENTRY(T, I, create_csr)
                                                               : ZUL_SPARSE_ENTRY(T, I, create_csc);
            status =
                create(&a, s.base, s.rows, s.cols, start.data(), ends, index.data(), values.data());
        }
        EXPECT_EQ(status, 0) << s.name();
        owner.reset(a);
    }
};

/// A handle that borrows the arrays of `a`.
template <Value T, Index I>
OwnedHandle handle_over(Csr<T, I>& a) {
    sparse_matrix* handle = nullptr;
    EXPECT_EQ(
        ZUL_SPARSE_ENTRY(T, I, create_csr)(&handle, a.base, a.rows, a.cols, a.start.data(),
                                           a.start.data() + 1, a.index.data(), a.values.data()),
        0);
    return OwnedHandle(handle);
}

/// The dense matrix of compressed arrays, read by plain loops.
template <Value T, Index I>
Matrix<T> to_dense(const sparse::Compressed<T, I>& a) {
    const int64_t size = a.block_size;
    Matrix<T> dense(a.rows * size, a.cols * size);
    for (int64_t i = 0; i < a.rows; ++i) {
        for (int64_t k = a.start[i] - a.base; k < a.end[i] - a.base; ++k) {
            for (int64_t e = 0; e < size * size; ++e) {
                const int64_t r = a.block_layout ? e % size : e / size,
                              c = a.block_layout ? e / size : e % size;
                dense(i * size + r, (a.index[k] - a.base) * size + c) +=
                    a.values[k * size * size + e];
            }
        }
    }
    return dense;
}

/// Of a CSR or BSR handle.
template <Value T, Index I>
Matrix<T> to_dense(sparse_matrix* a) {
    return to_dense(sparse::handle_of<T, I>(a).primary->view());
}

/// A dense operand in either layout, with padding that holds NaN. It is never null.
template <Value T>
struct DenseOperand {
    int layout;
    Matrix<T> stored;

    DenseOperand(const Matrix<T>& a, int layout, int64_t padding = 2)
        : layout(layout),
          stored(layout == 101 ? a.cols : a.rows, layout == 101 ? a.rows : a.cols, padding) {
        stored.for_each([&](int64_t i, int64_t j, T& x) { x = layout == 101 ? a(j, i) : a(i, j); });
        stored.values.reserve(1);
    }

    T* data() { return stored.data(); }
    int64_t ld() const { return stored.ld; }

    ::testing::AssertionResult is(const Matrix<T>& expected, double roundings = 200) const {
        return near(stored, layout == 101 ? test::apply(Op::trans, expected) : expected, roundings);
    }
};

}  // namespace zul::test
