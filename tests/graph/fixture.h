// Small graph operands whose types are chosen at run time, and plain references for their products.
#pragma once

#include <optional>
#include <vector>

#include "graph/services.h"
#include "tests/support/machine.h"

namespace zul::graph::test {

using namespace zul::test;

inline constexpr Type Bool = ZUL_GRAPH_BOOL, I32 = ZUL_GRAPH_INT32, I64 = ZUL_GRAPH_INT64,
                      F32 = ZUL_GRAPH_FP32, F64 = ZUL_GRAPH_FP64;
inline constexpr Type index_types[] = {I32, I64};
inline constexpr Type value_types[] = {I32, I64, F32, F64, Bool};

using Numbers = std::vector<double>;

Numbers read(const void* array, Type type, i64 count);

/// Numbers stored as an array of some type.
struct Typed {
    Typed() = default;
    Typed(Type type, const Numbers& numbers);

    void* data() const { return const_cast<char*>(bytes.data()); }
    Numbers numbers() const { return read(data(), type, count); }

    Type type = Bool;
    i64 count = 0;
    std::vector<char> bytes;
};

/// A vector or a matrix with every position spelt out; a position may hold no entry.
using Line = std::vector<std::optional<double>>;
using Grid = std::vector<Line>;

/// Small values that `type` holds exactly: zeros too, negative ones, and halves where it can.
Numbers random_numbers(i64 count, Type type, int seed);
Grid random_grid(i64 rows, i64 columns, Type type, int seed, int percent = 40);
Grid transpose(const Grid& grid);
/// The same pattern with every value 1.
Grid ones(Grid grid);
Numbers present(const Line& line);

/// Operands are truncated first when the output is an integer.
Grid reference_product(const Grid& a, const Grid& b, Type output);
/// Keeps the positions where the mask has an entry that is not zero, or with `complement` the
/// others.
Grid masked(Grid grid, const Grid& mask, bool complement = false);

enum class Ring { plus_times, any_times, min_plus };

/// Checks y = A x, folded with `old` if that is given. y has nothing for a row without entries,
/// unless there is an old value.
void expect_mxv(const Line& y, Ring ring, Type output, const Grid& a, bool pattern,
                const Numbers& x, const Numbers* old = nullptr);

struct Types {
    Type pointer = I64, index = I64, value = I32;
};

/// The CSR arrays of a grid. Scrambled ones start at position 3, and their rows are not sorted.
struct Arrays {
    Arrays() = default;
    Arrays(const Grid& grid, Types types, bool scrambled = false);

    Typed pointers, indices, values;
};

Grid to_grid(i64 rows, i64 columns, Types types, const void* pointers, const void* indices,
             const void* values, bool expect_sorted = false);

enum class Held { as_csr, as_csc, as_both };
inline constexpr Held all_held[] = {Held::as_csr, Held::as_csc, Held::as_both};

/// A matrix handle, with the arrays that it borrows.
class TestMatrix {
public:
    TestMatrix();
    TestMatrix(const Grid& grid, Types types = {}, Held held = Held::as_csr,
               bool scrambled = false);
    TestMatrix(const TestMatrix&) = delete;
    ~TestMatrix();

    void set(Side side, const Grid& grid, Types types = {}, bool scrambled = false);
    void set_dense_mask(const Grid& grid, Type type);
    Grid grid(bool expect_sorted = false) const;

    operator Matrix*() const { return handle_; }
    Matrix* operator->() const { return handle_; }

    Arrays arrays[2];

private:
    Matrix* handle_ = nullptr;
};

class TestVector {
public:
    TestVector();
    TestVector(Type type, const Numbers& dense);
    TestVector(const TestVector&) = delete;
    ~TestVector();

    Line line() const;

    operator Vector*() const { return handle_; }
    Vector* operator->() const { return handle_; }

    Typed values;

private:
    Vector* handle_ = nullptr;
};

/// For a scope, the vendor test gives this answer.
struct Vendor {
    [[nodiscard]] explicit Vendor(bool tolan) { zul::testing::set_tolan_cpu(tolan); }
    ~Vendor() { zul::testing::set_tolan_cpu(true); }
};

inline Status mxm(Matrix* c, Matrix* mask, Semiring semiring, Matrix* a, Matrix* b,
                  Descriptor flags = {}) {
    return zul_graph_mxm_internal(c, mask, 0, semiring, a, b, &flags, 0, 0);
}

inline Status mxv(Vector* w, Semiring semiring, Matrix* a, Vector* u, Accumulator accumulator = 0) {
    return zul_graph_mxv_internal(w, nullptr, accumulator, semiring, a, u, nullptr, 0, 0);
}

}  // namespace zul::graph::test
