// The inputs of a matrix product, as its two drivers read them.
#pragma once

#include "graph/arrays.h"

namespace zul::graph {

/// A matrix with the descriptor's flags for it: op(X).
struct Operand {
    Operand(Matrix& matrix, std::uint32_t flags)
        : matrix(matrix), transpose(flags & transposed), pattern(flags & only_structure) {}

    /// The forms that hold the rows and the columns of op(X).
    Side by_rows() const { return transpose ? csc : csr; }
    Side by_columns() const { return other(by_rows()); }

    i64 rows() const { return matrix.outer(by_rows()); }
    i64 columns() const { return matrix.outer(by_columns()); }
    bool empty() const { return matrix.entries == 0; }
    bool has(Side side) const { return matrix.usable(side, pattern); }

    /// Builds a missing form at the matrix's own index width. That releases a form of that side
    /// without values, so operands that may be one record are all built before any is read.
    Status build(Side side) const;

    /// A form, without its values when they are not to be read.
    Form read(Side side) const;

    Matrix& matrix;
    bool transpose, pattern;
};

/// Whether the product of a and b has the shape of the mask.
inline bool fits(const Matrix& mask, const Operand& a, const Operand& b) {
    return mask.rows == a.rows() && mask.columns == b.columns();
}

/// Checks the inner dimension, and that the operands can be read and agree in their types. The
/// types of an operand without entries do not count.
Status check_operands(const Operand& a, const Operand& b);

/// Whether one instance can read both forms.
bool same_widths(const Form& x, const Form& y);
bool same_types(const Form& x, const Form& y);

/// Gives c, which holds nothing, the product's shape and a form.
void install_product(Matrix& c, const Operand& a, const Operand& b, Side side, NewForm&& form,
                     i64 entries);

/// The same for a product without entries.
Status install_empty_product(Matrix& c, const Operand& a, const Operand& b, Type output);

}  // namespace zul::graph
