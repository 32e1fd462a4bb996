// The CSR and BSR product executors: each hands one storage form to a driver.
#include "sparse/executors.h"

#include "sparse/drivers.h"
#include "support/export.h"

namespace zul::sparse {
namespace {

// Product is deduced from the driver's signature, not from p, so ZUL_MM can pass a braced list
// that has no type of its own.
template <Value T, Index I, class Product>
int run(int (*driver)(const Compressed<T, I>&, const Product&), const Operand<T, I>& a,
        const same<Product>& p) {
    // Without a form, a.arrays is only default-built, so the driver must not see it; the output
    // stays untouched.
    return a.form ? driver(a.arrays, p) : ZUL_SPARSE_MISSING_DATA;
}

// The two driver types select the run_mv overload: ZUL_MV writes one call, and the signature of
// the driver it names decides whether a partition and a descriptor go along.
template <Value T, Index I>
using GeneralDriver = int(const Compressed<T, I>&, const VectorProduct<T>&);
template <Value T, Index I>
using TriangleDriver = int(const Compressed<T, I>&, const I*, sparse_descriptor,
                           const VectorProduct<T>&);

template <Value T, Index I>
int run_mv(GeneralDriver<T, I>* driver, const Operand<T, I>& a, Source, sparse_descriptor,
           const VectorProduct<T>& p) {
    return run(driver, a, p);
}

template <Value T, Index I>
int run_mv(TriangleDriver<T, I>* driver, const Operand<T, I>& a, Source source,
           sparse_descriptor descr, const VectorProduct<T>& p) {
    // This test cannot be left to run, because the partitions are read through a.form before the
    // driver is called.
    if (!a.form) return ZUL_SPARSE_MISSING_DATA;
    // Entry (3, 1) of a lower triangle sits at (1, 3) in the transposed arrays, so the triangle
    // must change sides before it selects a partition.
    if (source == Source::transposed) descr = flipped(descr);
    const auto& prepared = a.form->optimized;
    // The partition and descr must name the same triangle, so both follow the descriptor as
    // flipped above.
    return driver(a.arrays,
                  (is_lower(descr) ? prepared.lower_partition : prepared.upper_partition).data(),
                  descr, p);
}

template <Value T, Index I>
int run_dotmv(auto driver, const Operand<T, I>& a, const VectorProduct<T>& p, T* d) {
    // The form is tested first because it holds row_partition; without one, y and d stay as they
    // were.
    return a.form ? driver(a.arrays, a.form->optimized.row_partition.data(), p, d)
                  : ZUL_SPARSE_MISSING_DATA;
}

}  // namespace

// zul_sparse_?_optimized_{csr,bsr}_{mv,dotmv,mm}_*_i#
#define ZUL_MV(t, T, w, I, name, driver, source)                                                \
    ZUL_EXPORT int zul_sparse_##t##_##name##_##w(hint_node* node, int operation, T alpha,       \
                                                 sparse_matrix* a, sparse_descriptor descr,     \
                                                 const T* x, T beta, T* y) {                    \
        return run_mv<T, I>(driver<T, I>, {Source::source, node, operation, a}, Source::source, \
                            descr, {alpha, x, beta, y});                                        \
    }
#define ZUL_DOTMV(t, T, w, I, name, driver, source)                                               \
    ZUL_EXPORT int zul_sparse_##t##_##name##_##w(hint_node* node, int operation, T alpha,         \
                                                 sparse_matrix* a, sparse_descriptor, const T* x, \
                                                 T beta, T* y, T* d) {                            \
        return run_dotmv<T, I>(driver<T, I>, {Source::source, node, operation, a},                \
                               {alpha, x, beta, y}, d);                                           \
    }
// The call's own descriptor is ignored. For the _sym entries Operand picks the view by the fill
// mode of the node.
#define ZUL_MM(t, T, w, I, name, driver, source)                                                  \
    ZUL_EXPORT int zul_sparse_##t##_##name##_##w(                                                 \
        hint_node* node, int operation, T alpha, sparse_matrix* a, sparse_descriptor, int layout, \
        const T* b, I columns, I ldb, T beta, T* c, I ldc) {                                      \
        return run<T, I>(&driver<T, I>, {Source::source, node, operation, a},                     \
                         {alpha, layout, b, columns, ldb, beta, c, ldc});                         \
    }
// Each form gets 11 + 4 + 6 = 21 functions from the lists in executors.h, which also declare them.
#define ZUL_EXECUTORS(...)                             \
    ZUL_SPARSE_MV_EXECUTORS(ZUL_MV, __VA_ARGS__)       \
    ZUL_SPARSE_DOTMV_EXECUTORS(ZUL_DOTMV, __VA_ARGS__) \
    ZUL_SPARSE_MM_EXECUTORS(ZUL_MM, __VA_ARGS__)
ZUL_SPARSE_FOR_EACH_FORM(ZUL_EXECUTORS)

}  // namespace zul::sparse
