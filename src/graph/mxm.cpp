// Choosing the road of a matrix product by its mask: a sparse mask is honoured inside the product,
// a dense one is applied to the unmasked result.
#include "graph/operands.h"
#include "graph/services.h"

namespace zul::graph {
namespace {

struct Drivers {
    Type output;
    MxmDriver* dot;
    MxmDriver* gustavson;
};

Status check_dense_mask(const Matrix& mask, Type output, const Operand& a, const Operand& b,
                        const Descriptor& flags) {
    // The support check looks at A's types, which mean nothing when it has no entries.
    Matrix empty;
    empty.form[csr].values.type = output;
    if (const Status status = zul_graph_is_supported_apply_matrix_mask_thr(
            a.empty() ? &empty : &a.matrix, &mask, ZUL_GRAPH_ACCUMULATOR_NONE, &flags))
        return status;
    if (mask.form[csr].values.type != output) return not_supported;
    return fits(mask, a, b) ? success : invalid_value;
}

Status multiply(const Drivers& drivers, Matrix* product, Matrix* mask, Accumulator accumulator,
                Matrix* a, Matrix* b, const Descriptor& flags) {
    if (!mask || mask->rows < 0) return drivers.gustavson(product, mask, accumulator, a, b, &flags);
    if (!is_dense_mask(*mask)) return drivers.dot(product, mask, accumulator, a, b, &flags);

    if (const Status status =
            check_dense_mask(*mask, drivers.output, {*a, flags.first}, {*b, flags.second}, flags))
        return status;
    if (const Status status = drivers.gustavson(product, nullptr, accumulator, a, b, &flags))
        return status;
    return zul_graph_apply_matrix_mask_thr(product, mask, accumulator, &flags, 0);
}

/// The product grows in a record of its own, so c may be an operand and survives a failure.
Status dispatch(const Drivers& drivers, Matrix* c, Matrix* mask, Accumulator accumulator, Matrix* a,
                Matrix* b, const Descriptor* descriptor, i32 reserved1, i32 reserved2) {
    if (reserved1 != 0 || reserved2 != 0) return not_supported;
    Matrix product;
    const Status status =
        multiply(drivers, &product, mask, accumulator, a, b, flags_of(descriptor));
    if (status == success) std::swap(*c, product);
    clear(product);
    return status;
}

}  // namespace

// zul_graph_mxm_plus_times_{fp32,int32,int64}_dispatch_thr
#define ZUL_DISPATCH(name, o)                                                          \
    Status zul_graph_mxm_plus_times_##name##_dispatch_thr(                             \
        Matrix* c, Matrix* mask, Accumulator accumulator, Matrix* a, Matrix* b,        \
        const Descriptor* descriptor, i32 reserved1, i32 reserved2) {                  \
        return dispatch({tag<o>, zul_graph_mxm_plus_times_##name##_dot_thr,            \
                         zul_graph_mxm_plus_times_##name##_gus_thr},                   \
                        c, mask, accumulator, a, b, descriptor, reserved1, reserved2); \
    }
ZUL_GRAPH_MXM_DRIVERS(ZUL_DISPATCH)

}  // namespace zul::graph
