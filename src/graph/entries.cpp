// The operations that callers see. Each checks its arguments and hands them to one driver.
//
// A semiring that ignores an operand's values runs as the plain product with that operand marked as
// a pattern, in a copy of the descriptor. A transposed matrix is swapped in place for the call.
#include <algorithm>
#include <span>
#include <utility>

#include "graph/arrays.h"
#include "graph/mxspv.h"
#include "graph/services.h"

namespace zul::graph {
namespace {

// One row of a routing table: the semiring a caller names, the driver that runs it, and the flags
// that make the driver's plain product give that semiring's result.
template <class Driver>
struct Route {
    Semiring semiring;
    Driver* driver;
    /// Flags for the descriptor's two input words.
    std::uint32_t first = 0, second = 0;

    // Works on a copy, so the caller's descriptor is not changed. The flags are added to the
    // caller's own, so an operand already marked as a pattern stays one.
    Descriptor adapt(const Descriptor* descriptor) const {
        Descriptor flags = flags_of(descriptor);
        flags.first |= first;
        flags.second |= second;
        return flags;
    }
};

// For entries 3 and 5, plus-times adds 15, plus-first 3, plus-second 5 and plus-pair 1. The flags
// get these from one driver by hiding the second value, the first, or both.
constexpr Route<MxmDispatch> mxm_routes[] = {
    {ZUL_GRAPH_PLUS_TIMES_FP32, zul_graph_mxm_plus_times_fp32_dispatch_thr},
    {ZUL_GRAPH_PLUS_FIRST_FP32, zul_graph_mxm_plus_times_fp32_dispatch_thr, 0, only_structure},
    {ZUL_GRAPH_PLUS_SECOND_FP32, zul_graph_mxm_plus_times_fp32_dispatch_thr, only_structure},
    {ZUL_GRAPH_PLUS_TIMES_INT32, zul_graph_mxm_plus_times_int32_dispatch_thr},
    {ZUL_GRAPH_PLUS_PAIR_INT32, zul_graph_mxm_plus_times_int32_dispatch_thr, only_structure,
     only_structure},
    {ZUL_GRAPH_PLUS_TIMES_INT64, zul_graph_mxm_plus_times_int64_dispatch_thr},
    {ZUL_GRAPH_PLUS_PAIR_INT64, zul_graph_mxm_plus_times_int64_dispatch_thr, only_structure,
     only_structure},
};

// The semirings differ from those for sparse vectors: plus-second and min-second are found only
// here, and any-pair only there. A semiring that is missing from the table in use ends as
// not_supported.
constexpr Route<MxvDriver> dense_vector_routes[] = {
    {ZUL_GRAPH_PLUS_TIMES_FP32, zul_graph_mxv_plus_times_fp32_thr},
    {ZUL_GRAPH_PLUS_SECOND_FP32, zul_graph_mxv_plus_times_fp32_thr, only_structure},
    {ZUL_GRAPH_PLUS_TIMES_INT32, zul_graph_mxv_plus_times_int32_thr},
    {ZUL_GRAPH_MIN_PLUS_INT32, zul_graph_mxv_min_plus_int32_thr},
    {ZUL_GRAPH_MIN_SECOND_INT32, zul_graph_mxv_min_plus_int32_thr, only_structure},
    {ZUL_GRAPH_ANY_SECOND_FP32, zul_graph_mxv_any_times_fp32_thr, only_structure},
    {ZUL_GRAPH_ANY_SECOND_INT32, zul_graph_mxv_any_times_int32_thr, only_structure},
};

// any-pair hides the values of both operands, so its result depends on the patterns alone.
constexpr Route<MxvDriver> sparse_vector_routes[] = {
    {ZUL_GRAPH_PLUS_TIMES_FP32, zul_graph_mxspv_plus_times_fp32_thr},
    {ZUL_GRAPH_PLUS_TIMES_INT32, zul_graph_mxspv_plus_times_int32_thr},
    {ZUL_GRAPH_MIN_PLUS_INT32, zul_graph_mxspv_min_plus_int32_thr},
    {ZUL_GRAPH_ANY_SECOND_FP32, zul_graph_mxspv_any_times_fp32_thr, only_structure},
    {ZUL_GRAPH_ANY_SECOND_INT32, zul_graph_mxspv_any_times_int32_thr, only_structure},
    {ZUL_GRAPH_ANY_PAIR_BOOL, zul_graph_mxspv_any_pair_bool_thr, only_structure, only_structure},
};

// Returns null when the semiring has no row. Otherwise the pointer leads into one of the constant
// tables above, so it stays valid after the call.
template <class Driver>
const Route<Driver>* find_route(std::span<const Route<Driver>> routes, Semiring semiring) {
    const auto found = std::ranges::find(routes, semiring, &Route<Driver>::semiring);
    return found == routes.end() ? nullptr : &*found;
}

// Any storage other than dense uses the sparse table.
const Route<MxvDriver>* find_mxv_route(const Vector& u, Semiring semiring) {
    return u.storage == Storage::dense ? find_route<MxvDriver>(dense_vector_routes, semiring)
                                       : find_route<MxvDriver>(sparse_vector_routes, semiring);
}

bool is_one_of(Semiring semiring, std::initializer_list<Semiring> list) {
    return std::ranges::find(list, semiring) != list.end();
}

/// While it lives, the matrix is its own transpose.
class Transposed {
public:
    // Without a wish to transpose, a_ is null and both ends do nothing. Otherwise the caller's own
    // matrix is changed until the destructor runs, so no other call may use it meanwhile.
    Transposed(Matrix& a, bool wanted) : a_(wanted ? &a : nullptr) {
        if (a_) swap_with_transpose(*a_);
    }
    // A second swap undoes the first. Doing it here covers the early returns as well.
    ~Transposed() {
        if (a_) swap_with_transpose(*a_);
    }
    // A copy would swap once more when it ends and leave the matrix transposed.
    Transposed(const Transposed&) = delete;

private:
    Matrix* a_;
};

// An accumulator combines the product with what w already holds. So w must have a length, be
// dense, and not share its values with u, which is still being read. Plus then goes with
// plus-second alone, and min with the two min semirings.
bool accumulator_fits(Accumulator accumulator, Semiring semiring, const Vector& w,
                      const Vector& u) {
    if (accumulator == ZUL_GRAPH_ACCUMULATOR_NONE) return true;
    if (w.length == 0 || w.values.data == u.values.data || w.storage != Storage::dense)
        return false;
    if (accumulator == ZUL_GRAPH_ACCUMULATOR_PLUS) return semiring == ZUL_GRAPH_PLUS_SECOND_FP32;
    return accumulator != ZUL_GRAPH_ACCUMULATOR_MIN ||
           is_one_of(semiring, {ZUL_GRAPH_MIN_PLUS_INT32, ZUL_GRAPH_MIN_SECOND_INT32});
}

// The types have to agree only where the matrix's values are read. They are not when it has no
// entries, is marked as a pattern, or the semiring ignores them. A match with either of its two
// forms is enough.
bool value_types_fit(Semiring semiring, const Matrix& a, const Vector& u, const Descriptor& flags) {
    return u.values.type == a.form[csr].values.type || u.values.type == a.form[csc].values.type ||
           a.entries == 0 || (flags.first & only_structure) ||
           is_one_of(semiring, {ZUL_GRAPH_PLUS_SECOND_FP32, ZUL_GRAPH_ANY_SECOND_INT32,
                                ZUL_GRAPH_ANY_PAIR_BOOL, ZUL_GRAPH_MIN_SECOND_INT32});
}

/// In vxm a second semiring takes A's values, which mxv on the swapped matrix reads as its first
/// operand's: the plain product of the same monoid runs with u's values replaced by the identity of
/// its product, 1 for times and 0 for plus, in A's value type.
bool takes_matrix_values_in_vxm(Semiring semiring) {
    // Example: u = (2, 3) and a column (5, 7) of A give 5 + 7 = 12 under plus-second. With u
    // replaced by ones, plus-times gives 5 * 1 + 7 * 1 = 12.
    return is_one_of(semiring, {ZUL_GRAPH_PLUS_SECOND_FP32, ZUL_GRAPH_MIN_SECOND_INT32,
                                ZUL_GRAPH_ANY_SECOND_FP32, ZUL_GRAPH_ANY_SECOND_INT32});
}

/// u with the same entries, each holding the identity of the semiring's product.
class IdentityVector {
public:
    IdentityVector(const Vector& u, const Matrix& a, Semiring semiring) : vector_(u) {
        const Type type = a.form[csr].values ? a.form[csr].values.type : a.form[csc].values.type;
        // A dense vector has a value for each position, a sparse one for each entry.
        const i64 count = u.storage == Storage::dense ? u.length : u.entries;
        // A matrix without usable values has no type to follow, so fp32 is used.
        values_ = NewArray(count, is_value_type(type) ? type : tag<fp32>);
        if (!values_) return;
        // min-second runs on the min-plus driver, whose product is an addition, so the neutral
        // value is 0. The other semirings sent here run on times.
        const int one = semiring == ZUL_GRAPH_MIN_SECOND_INT32 ? 0 : 1;
        fill(values_.data(), count, values_.type(), one);
        // vector_ only points at the new values. values_ holds the buffer, so the pointer from
        // get() is good for as long as this object lives.
        vector_.values = {values_.data(), 0, values_.type()};
        vector_.indices.owned = 0;
    }

    explicit operator bool() const { return bool(values_); }
    Vector* get() { return &vector_; }

private:
    // At most one of these tests holds. 0 and 1 can be represented exactly in all five types.
    static void fill(void* data, i64 count, Type type, int value) {
        if (type == tag<i32>) std::fill_n(static_cast<i32*>(data), count, value);
        if (type == tag<i64>) std::fill_n(static_cast<i64*>(data), count, value);
        if (type == tag<fp32>) std::fill_n(static_cast<fp32*>(data), count, value);
        if (type == tag<fp64>) std::fill_n(static_cast<fp64*>(data), count, value);
        if (type == tag<bl>) std::fill_n(static_cast<bl*>(data), count, value);
    }

    Vector vector_;
    NewArray values_;
};

/// The semiring that gives the same products with the operands exchanged.
Semiring with_vector_second(Semiring semiring) {
    // In u A the first operand is u. Once the product is written as A^T u, u is the second, so
    // "first" becomes "second". Times, plus and pair do not depend on the order, and semirings
    // that already say "second" are handled by takes_matrix_values_in_vxm.
    switch (semiring) {
        case ZUL_GRAPH_PLUS_FIRST_FP32:
            return ZUL_GRAPH_PLUS_SECOND_FP32;
        case ZUL_GRAPH_ANY_FIRST_FP32:
            return ZUL_GRAPH_ANY_SECOND_FP32;
        case ZUL_GRAPH_ANY_FIRST_INT32:
            return ZUL_GRAPH_ANY_SECOND_INT32;
        case ZUL_GRAPH_MIN_FIRST_INT32:
            return ZUL_GRAPH_MIN_SECOND_INT32;
        default:
            return semiring;
    }
}

}  // namespace

// The bare numbers are semirings that have an output type but that no operation accepts.
Type zul_graph_compute_semiring_data_type_thr(Semiring semiring) {
    if (is_one_of(semiring,
                  {ZUL_GRAPH_PLUS_TIMES_INT32, ZUL_GRAPH_MIN_PLUS_INT32, ZUL_GRAPH_ANY_FIRST_INT32,
                   ZUL_GRAPH_ANY_SECOND_INT32, ZUL_GRAPH_PLUS_PAIR_INT32,
                   ZUL_GRAPH_MIN_SECOND_INT32, ZUL_GRAPH_MIN_FIRST_INT32, 11, 28}))
        return tag<i32>;
    if (is_one_of(semiring, {ZUL_GRAPH_PLUS_TIMES_INT64, ZUL_GRAPH_PLUS_PAIR_INT64, 8, 12, 25, 27}))
        return tag<i64>;
    if (is_one_of(semiring, {ZUL_GRAPH_ANY_PAIR_BOOL, 6})) return tag<bl>;
    // Whatever no list names counts as fp32, so a new semiring with another output type must be
    // added to a list above.
    return is_one_of(semiring, {1, 10, 14}) ? tag<fp64> : tag<fp32>;
}

ZUL_EXPORT Status zul_graph_mxm_internal(Matrix* c, Matrix* mask, Accumulator accumulator,
                                         Semiring semiring, Matrix* a, Matrix* b,
                                         Descriptor* descriptor, i32 reserved1, i32 reserved2) {
    // The mask may be null and is passed on as it is.
    if (!c || !a || !b) return null_pointer;
    if (accumulator != ZUL_GRAPH_ACCUMULATOR_NONE) return not_supported;
    if (a->rows < 0 || b->rows < 0) return invalid_value;
    const auto* route = find_route<MxmDispatch>(mxm_routes, semiring);
    if (!route) return not_supported;
    // A local copy that the driver gets by address, so it must live until the driver returns.
    const Descriptor flags = route->adapt(descriptor);
    return route->driver(c, mask, accumulator, a, b, &flags, reserved1, reserved2);
}

namespace {

/// Which operand's values a product takes where the semiring takes one.
enum class Reads { as_mxv, matrix_for_vxm };

/// mxv, once the descriptor's words are those of mxv.
Status multiply(Vector* w, Vector* mask, Accumulator accumulator, Semiring semiring, Matrix* a,
                Vector* u, Descriptor flags, i32 reserved1, i32 reserved2, Reads reads) {
    if (!w || !a || !u) return null_pointer;
    // Tested before any swap made here, so these are the rows of the matrix as it was passed in.
    if (u->length == 0 || a->rows == 0) return invalid_value;
    // From here on rows and columns mean those of op(A). On return the matrix is as it was on
    // entry.
    const Transposed oriented(*a, flags.first & transposed);
    // The swap has done the transposition; if the flag stayed, the driver would be asked for it
    // again.
    flags.first &= ~transposed;

    // A 2 by 3 matrix read as transposed is 3 by 2, so u needs length 2 and w length 3. A w of
    // length 0 has no shape yet and passes.
    if (u->length != a->columns || (w->length > 0 && w->length != a->rows)) return invalid_value;
    // A mask of length 0 counts as no mask.
    if (mask && mask->length != 0 && u->storage == Storage::dense) return not_supported;
    if (!accumulator_fits(accumulator, semiring, *w, *u)) return not_supported;
    // The driver is chosen by semiring and not by w's type, so a w that has a length must already
    // hold the semiring's output type.
    if (w->length > 0 && w->values.type != zul_graph_compute_semiring_data_type_thr(semiring))
        return not_supported;
    const auto* route = find_mxv_route(*u, semiring);
    if (reads == Reads::matrix_for_vxm) {
        if (!route) return not_supported;
        // Stays in scope until the driver has returned, since the driver reads its values.
        IdentityVector identity(*u, *a, semiring);
        if (!identity) return no_memory;
        // The flags go without route->adapt, which would mark the matrix as a pattern and hide the
        // very values wanted here.
        return route->driver(w, mask, accumulator, a, identity.get(), &flags, reserved1, reserved2);
    }
    // Comes after the branch above because an IdentityVector takes its type from the matrix,
    // whatever type u has.
    if (!value_types_fit(semiring, *a, *u, flags)) return not_supported;
    if (!route) return not_supported;
    flags = route->adapt(&flags);
    return route->driver(w, mask, accumulator, a, u, &flags, reserved1, reserved2);
}

}  // namespace

ZUL_EXPORT Status zul_graph_mxv_internal(Vector* w, Vector* mask, Accumulator accumulator,
                                         Semiring semiring, Matrix* a, Vector* u,
                                         Descriptor* descriptor, i32 reserved1, i32 reserved2) {
    return multiply(w, mask, accumulator, semiring, a, u, flags_of(descriptor), reserved1,
                    reserved2, Reads::as_mxv);
}

ZUL_EXPORT Status zul_graph_vxm_internal(Vector* w, Vector* mask, Accumulator accumulator,
                                         Semiring semiring, Vector* u, Matrix* a,
                                         Descriptor* descriptor, i32 reserved1, i32 reserved2) {
    // Checked here because the swap below dereferences it; multiply checks the vectors.
    if (!a) return null_pointer;
    // u A = A^T u
    Descriptor flags = flags_of(descriptor);
    // In vxm the first word describes u and the second A. multiply expects the matrix's word
    // first.
    std::swap(flags.first, flags.second);
    // If the caller also asks for A transposed, multiply swaps a second time and the product runs
    // on A as stored. The two destructors then undo both swaps.
    const Transposed oriented(*a, true);
    // A matrix marked as a pattern contributes u's values, as in every other product.
    const bool matrix_values =
        takes_matrix_values_in_vxm(semiring) && !(flags.first & only_structure);
    // `matrix_values` was decided from the caller's semiring, before the renaming. Plus-first
    // becomes plus-second here and must still take u's values, not the matrix's.
    return multiply(w, mask, accumulator, with_vector_second(semiring), a, u, flags, reserved1,
                    reserved2, matrix_values ? Reads::matrix_for_vxm : Reads::as_mxv);
}

ZUL_EXPORT Status zul_graph_transpose_internal(Matrix* c, Matrix* mask, Accumulator accumulator,
                                               Matrix* a, Descriptor* descriptor) {
    if (!c || !a) return null_pointer;
    if (a->rows == 0) return invalid_value;
    // Works in place only: the result has to be the operand itself. A mask with 0 rows counts as
    // none.
    if ((mask && mask->rows != 0) || accumulator != ZUL_GRAPH_ACCUMULATOR_NONE || c != a)
        return not_supported;
    // The rows are preferred as the source when both forms are usable.
    const Side source = a->usable(csr) ? csr : csc;
    if (!a->usable(source)) return invalid_value;
    const Descriptor flags = flags_of(descriptor);
    const bool pattern = (flags.first | flags.output) & only_structure;
    // The other form must be there before the swap exchanges the two. On failure the function
    // returns with the matrix not swapped.
    if (const Status status = zul_graph_create_transposed_format_thr(a, source, 0, pattern))
        return status;
    swap_with_transpose(*a);
    return success;
}

// Null is turned away here, and the driver's status is returned unchanged.
ZUL_EXPORT Status zul_graph_optimize_mxm_internal(Matrix* a) {
    return a ? zul_graph_optimize_mxm_thr(a) : null_pointer;
}
ZUL_EXPORT Status zul_graph_optimize_mxv_internal(Matrix* a) {
    return a ? zul_graph_optimize_mxv_thr(a) : null_pointer;
}

}  // namespace zul::graph
