#include "tests/graph/fixture.h"

#include <algorithm>
#include <cmath>
#include <random>

#include "tests/support/seed.h"

namespace zul::graph::test {
namespace {

void with_type(Type type, auto body) {
    if (type == I32) body(i32{});
    if (type == I64) body(i64{});
    if (type == F32) body(fp32{});
    if (type == F64) body(fp64{});
    if (type == Bool) body(bl{});
}

double as_output(double x, Type output) { return output == F32 ? x : std::trunc(x); }

}  // namespace

Numbers read(const void* array, Type type, i64 count) {
    Numbers numbers(count);
    with_type(type, [&]<class T>(T) {
        std::copy_n(static_cast<const T*>(array), count, numbers.begin());
    });
    return numbers;
}

Typed::Typed(Type type, const Numbers& numbers)
    : type(type), count(numbers.size()), bytes(std::max<i64>(1, count * width_of(type))) {
    with_type(type, [&]<class T>(T) { std::ranges::copy(numbers, static_cast<T*>(data())); });
}

Numbers random_numbers(i64 count, Type type, int seed) {
    std::mt19937 random(zul::test::shifted_seed(seed));
    Numbers numbers(count);
    for (double& x : numbers) {
        const double step = type == F32 || type == F64 ? 0.5 : 1;
        x = type == Bool ? random() % 3 : (int(random() % 9) - 3) * step;
    }
    return numbers;
}

Grid random_grid(i64 rows, i64 columns, Type type, int seed, int percent) {
    std::mt19937 random(zul::test::shifted_seed(seed + 1000));
    const Numbers values = random_numbers(rows * columns, type, seed);
    Grid grid(rows, Line(columns));
    for (i64 k = 0; k < rows * columns; ++k) {
        if (int(random() % 100) < percent) grid[k / columns][k % columns] = values[k];
    }
    return grid;
}

Grid transpose(const Grid& grid) {
    Grid result(grid[0].size(), Line(grid.size()));
    for (size_t i = 0; i < grid.size(); ++i) {
        for (size_t j = 0; j < result.size(); ++j) result[j][i] = grid[i][j];
    }
    return result;
}

Grid ones(Grid grid) {
    for (Line& line : grid) {
        for (auto& x : line) x = x ? 1 : x;
    }
    return grid;
}

Numbers present(const Line& line) {
    Numbers numbers;
    for (const auto& x : line) {
        if (x) numbers.push_back(*x);
    }
    return numbers;
}

Grid reference_product(const Grid& a, const Grid& b, Type output) {
    Grid c(a.size(), Line(b[0].size()));
    for (size_t i = 0; i < a.size(); ++i) {
        for (size_t k = 0; k < b.size(); ++k) {
            for (size_t j = 0; a[i][k] && j < b[k].size(); ++j) {
                if (b[k][j])
                    c[i][j] = c[i][j].value_or(0) +
                              as_output(*a[i][k], output) * as_output(*b[k][j], output);
            }
        }
    }
    return c;
}

Grid masked(Grid grid, const Grid& mask, bool complement) {
    for (size_t i = 0; i < grid.size(); ++i) {
        for (size_t j = 0; j < grid[i].size(); ++j) {
            if ((mask[i][j].value_or(0) != 0) == complement) grid[i][j].reset();
        }
    }
    return grid;
}

void expect_mxv(const Line& y, Ring ring, Type output, const Grid& a, bool pattern,
                const Numbers& x, const Numbers* old) {
    ASSERT_EQ(y.size(), a.size());
    for (size_t i = 0; i < a.size(); ++i) {
        Numbers terms;
        if (old) terms.push_back((*old)[i]);
        for (size_t j = 0; j < x.size(); ++j) {
            if (!a[i][j]) continue;
            const double left = as_output(*a[i][j], output), right = as_output(x[j], output);
            terms.push_back(pattern ? right : ring == Ring::min_plus ? left + right : left * right);
        }
        ASSERT_EQ(y[i].has_value(), !terms.empty()) << "row " << i;
        if (terms.empty()) continue;
        if (ring == Ring::any_times) {
            ASSERT_NE(std::ranges::find(terms, *y[i]), terms.end()) << "row " << i;
        } else {
            ASSERT_EQ(*y[i], ring == Ring::min_plus
                                 ? std::ranges::min(terms)
                                 : std::accumulate(terms.begin(), terms.end(), 0.0))
                << "row " << i;
        }
    }
}

Arrays::Arrays(const Grid& grid, Types types, bool scrambled) {
    std::mt19937 random(zul::test::shifted_seed(7));
    const size_t base = scrambled ? 3 : 0;
    Numbers starts{double(base)}, columns(base), numbers(base);
    for (const Line& line : grid) {
        const size_t first = columns.size();
        for (size_t j = 0; j < line.size(); ++j) {
            if (line[j]) columns.push_back(j);
        }
        if (scrambled) std::shuffle(columns.begin() + first, columns.end(), random);
        for (size_t k = first; k < columns.size(); ++k) numbers.push_back(*line[columns[k]]);
        starts.push_back(columns.size());
    }
    pointers = {types.pointer, starts};
    indices = {types.index, columns};
    values = {types.value, numbers};
}

Grid to_grid(i64 rows, i64 columns, Types types, const void* pointers, const void* indices,
             const void* values, bool expect_sorted) {
    Grid grid(rows, Line(columns));
    if (!pointers) return grid;
    const Numbers starts = read(pointers, types.pointer, rows + 1);
    const Numbers js = read(indices, types.index, starts[rows]);
    const Numbers numbers =
        values ? read(values, types.value, starts[rows]) : Numbers(js.size(), 1);
    for (i64 i = 0; i < rows; ++i) {
        EXPECT_TRUE(!expect_sorted ||
                    std::is_sorted(js.begin() + starts[i], js.begin() + starts[i + 1]));
        for (i64 k = starts[i]; k < starts[i + 1]; ++k) {
            if (js[k] < 0) continue;
            EXPECT_FALSE(grid[i].at(js[k])) << "a position is stored twice";
            grid[i][js[k]] = numbers[k];
        }
    }
    return grid;
}

TestMatrix::TestMatrix() { EXPECT_EQ(zul_graph_matrix_create_internal(&handle_), success); }
TestMatrix::~TestMatrix() { zul_graph_matrix_destroy_internal(&handle_); }

TestMatrix::TestMatrix(const Grid& grid, Types types, Held held, bool scrambled) : TestMatrix() {
    if (held != Held::as_csc) set(csr, grid, types, scrambled);
    if (held != Held::as_csr) set(csc, grid, types, scrambled);
}

void TestMatrix::set(Side side, const Grid& grid, Types types, bool scrambled) {
    Arrays fresh(side == csr ? grid : transpose(grid), types, scrambled);
    const auto setter =
        side == csr ? zul_graph_matrix_set_csr_internal : zul_graph_matrix_set_csc_internal;
    EXPECT_EQ(setter(handle_, grid.size(), grid[0].size(), fresh.pointers.data(), types.pointer,
                     fresh.indices.data(), types.index, fresh.values.data(), types.value),
              success);
    arrays[side] = std::move(fresh);
}

void TestMatrix::set_dense_mask(const Grid& grid, Type type) {
    Numbers numbers;
    for (const Line& line : grid) {
        for (const auto& x : line) numbers.push_back(x.value_or(0));
    }
    arrays[csr].values = {type, numbers};
    EXPECT_EQ(zul_graph_matrix_set_csr_internal(handle_, grid.size(), grid[0].size(), nullptr, 0,
                                                nullptr, 0, arrays[csr].values.data(), type),
              success);
}

Grid TestMatrix::grid(bool expect_sorted) const {
    i64 rows = 0, columns = 0, entries = 0;
    Types types;
    void *pointers = nullptr, *indices = nullptr, *values = nullptr;
    EXPECT_EQ(zul_graph_matrix_get_csr_internal(handle_, &rows, &columns, &pointers, &types.pointer,
                                                &indices, &types.index, &values, &types.value),
              success);
    const Grid grid = to_grid(rows, columns, types, pointers, indices, values, expect_sorted);
    for (const Line& line : grid) entries += present(line).size();
    EXPECT_EQ(handle_->entries, entries);
    return grid;
}

TestVector::TestVector() { EXPECT_EQ(zul_graph_vector_create_internal(&handle_), success); }
TestVector::~TestVector() { zul_graph_vector_destroy_internal(&handle_); }

TestVector::TestVector(Type type, const Numbers& dense) : TestVector() {
    values = {type, dense};
    EXPECT_EQ(zul_graph_vector_set_dense_internal(handle_, dense.size(), values.data(), type),
              success);
}

Line TestVector::line() const {
    i64 length = 0, entries = 0;
    void *indices = nullptr, *data = nullptr;
    Type index_type = 0, type = 0;
    if (zul_graph_vector_get_dense_internal(handle_, &length, &data, &type) == success) {
        const Numbers numbers = read(data, type, length);
        return Line(numbers.begin(), numbers.end());
    }
    EXPECT_EQ(zul_graph_vector_get_sparse_internal(handle_, &length, &entries, &indices,
                                                   &index_type, &data, &type),
              success);
    const Typed pointers(I64, {0, double(entries)});
    return to_grid(1, length, {I64, index_type, type}, pointers.data(), indices, data, true)[0];
}

}  // namespace zul::graph::test
