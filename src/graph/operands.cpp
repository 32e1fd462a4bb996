// Checking the inputs of a matrix product and choosing the forms to read.
#include "graph/operands.h"

#include "graph/services.h"

namespace zul::graph {
namespace {

// CSR wins when both forms can be read, so the type check may compare the CSR form of one matrix
// with the CSC form of the other.
const Form* usable_form(const Matrix& a, bool pattern) {
    for (Side side : {csr, csc}) {
        if (a.usable(side, pattern)) return &a.form[side];
    }
    return nullptr;
}

/// The pointer and index types of the first of these forms that has both.
FormTypes inherited_types(std::initializer_list<const Form*> forms, Type output) {
    for (const Form* form : forms) {
        if (form->has_pattern()) return {form->pointers.type, form->indices.type, output};
    }
    return {tag<i64>, tag<i64>, output};
}

}  // namespace

bool same_widths(const Form& x, const Form& y) {
    return x.pointers.type == y.pointers.type && x.indices.type == y.indices.type;
}

bool same_types(const Form& x, const Form& y) {
    return same_widths(x, y) && x.values.type == y.values.type;
}

Status zul_graph_check_that_matrices_types_are_equal_thr(const Matrix* a, const Matrix* b,
                                                         i32 a_pattern, i32 b_pattern) {
    // Each operand is looked up by its own flag, but one pattern flag is enough to leave the value
    // types out of the comparison for both. An unreadable matrix gives invalid_value, a type
    // mismatch not_supported.
    const Form* x = usable_form(*a, a_pattern == 1);
    const Form* y = usable_form(*b, b_pattern == 1);
    if (!x || !y) return invalid_value;
    return (a_pattern || b_pattern ? same_widths(*x, *y) : same_types(*x, *y)) ? success
                                                                               : not_supported;
}

Status zul_graph_check_if_matrix_needs_transposition_thr(const Matrix* a, i32 by_columns,
                                                         i32 transpose, i32 pattern,
                                                         i32* must_build, i32* reads_csc) {
    // The columns of a transpose are the rows of the stored matrix, so the two flags cancel:
    // by_columns 1 with transpose 1 reads CSR.
    if (!must_build || !reads_csc) return invalid_value;
    *reads_csc = (by_columns != 0) != (transpose != 0);
    *must_build = !a->usable(*reads_csc ? csc : csr, pattern == 1);
    return success;
}

Status Operand::build(Side side) const {
    if (has(side)) return success;
    const bool wide = matrix.form[other(side)].indices.type == tag<i64>;
    const Status status =
        zul_graph_create_transposed_format_thr(&matrix, other(side), wide, pattern);
    return status == success || status == invalid_value ? status : internal_error;
}

Form Operand::read(Side side) const {
    // The copy shares the matrix's arrays and carries their owned flags, so it is for reading;
    // installing it in a record would give the arrays two owners.
    Form form = matrix.form[side];
    if (pattern) form.values = {};
    return form;
}

Status check_operands(const Operand& a, const Operand& b) {
    if (a.columns() != b.rows()) return invalid_value;
    for (const Operand& x : {a, b}) {
        // An entry count of 0 also arises when arrays were set without pointers, so that case is
        // refused rather than treated as an empty operand.
        if (x.empty() ? lacks_pointers(x.matrix) : !usable_form(x.matrix, x.pattern))
            return invalid_value;
    }
    if (a.empty() || b.empty()) return success;
    return zul_graph_check_that_matrices_types_are_equal_thr(&a.matrix, &b.matrix, a.pattern,
                                                             b.pattern);
}

void install_product(Matrix& c, const Operand& a, const Operand& b, Side side, NewForm&& form,
                     i64 entries) {
    // c must not be an operand here, as its shape is overwritten before b.columns() is read.
    c.rows = a.rows();
    c.columns = b.columns();
    c.entries = entries;
    replace_form(c, side, form.release());
}

Status install_empty_product(Matrix& c, const Operand& a, const Operand& b, Type output) {
    const FormTypes types = inherited_types(
        {&a.matrix.form[csr], &a.matrix.form[csc], &b.matrix.form[csr], &b.matrix.form[csc]},
        output);
    // Every row pointer is 0, so each row is an empty range; indices and values have no elements
    // and only carry their types.
    NewForm form{NewArray::zeroed(a.rows() + 1, types.pointer), {0, types.index}, {0, output}};
    if (!form) return no_memory;
    install_product(c, a, b, csr, std::move(form), 0);
    return success;
}

}  // namespace zul::graph
