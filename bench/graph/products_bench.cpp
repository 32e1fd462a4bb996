// The graph products against GraphBLAS. All values are small integers, so sums agree exactly.
#include <numeric>

#include "bench/graph/operands.h"
#include "bench/support/compare.h"
#include "zul/service.h"

namespace zul::bench {
namespace {

ZUL_BENCH(mxv) {
    set_peer_threads(zul_serv_get_max_threads());
    Graph a(power_law_graph(size(20, 10)));
    const int64_t n = a.rows.count();
    zul_graph_optimize_mxv_internal(a.ours);

    std::vector<float> x(n), y(n);
    zul_graph_vector_t u, w;
    GrB_Vector peer_u, peer_w;
    GrB_Vector_new(&peer_u, GrB_FP32, n);
    GrB_Vector_new(&peer_w, GrB_FP32, n);
    // The assignment inside the call fills both operands in one pass. The zeros are stored entries
    // for GraphBLAS too, so peer_u has n entries, like the dense u.
    for (int64_t i = 0; i < n; ++i) GrB_Vector_setElement_FP32(peer_u, x[i] = i % 5, i);
    GrB_Vector_wait(peer_u, GrB_MATERIALIZE);
    zul_graph_vector_create_internal(&u);
    zul_graph_vector_create_internal(&w);
    zul_graph_vector_set_dense_internal(u, n, x.data(), ZUL_GRAPH_FP32);

    compare({.name = "mxv fp32 n=" + std::to_string(n),
             .peer = "GraphBLAS",
             .aim = 0.8,
             .run_zul =
                 [&] {
                     // Attaches y again before each product, so that w starts every run as a dense
                     // vector over this buffer; the check below reads the results from y itself.
                     zul_graph_vector_set_dense_internal(w, n, y.data(), ZUL_GRAPH_FP32);
                     zul_graph_mxv_internal(w, nullptr, 0, ZUL_GRAPH_PLUS_TIMES_FP32, a.ours, u,
                                            nullptr, 0, 0);
                 },
             .run_peer =
                 [&] {
                     GrB_mxv(peer_w, nullptr, nullptr, GrB_PLUS_TIMES_SEMIRING_FP32, a.theirs,
                             peer_u, nullptr);
                     // In nonblocking mode GrB_mxv may put work off; the wait makes it finish
                     // inside run_peer.
                     GrB_Vector_wait(peer_w, GrB_MATERIALIZE);
                 },
             .agree =
                 [&] {
                     int64_t entries = 0;
                     double total = 0;
                     zul_graph_vector_get_property_internal(w, ZUL_GRAPH_PROPERTY_ENTRIES,
                                                            &entries);
                     GrB_Vector_reduce_FP64(&total, nullptr, GrB_PLUS_MONOID_FP64, peer_w, nullptr);
                     // Sums the first `entries` values of y, so it relies on the product leaving
                     // its values packed at the front when some rows have no result. The start
                     // value 0.0 makes the sum a double, exact for integers up to 2^53.
                     return total == std::accumulate(y.begin(), y.begin() + entries, 0.0);
                 },
             .rounds = 7});
    zul_graph_vector_destroy_internal(&u);
    zul_graph_vector_destroy_internal(&w);
    GrB_Vector_free(&peer_u);
    GrB_Vector_free(&peer_w);
}

/// The two results of a matrix product whose values are T.
template <class T>
struct Results {
    // type must be the GraphBLAS type of T, as GrB_FP32 is for float and GrB_INT64 for int64_t:
    // agree reads our values as T through an untyped pointer.
    Results(int64_t n, GrB_Type type) {
        zul_graph_matrix_create_internal(&ours);
        GrB_Matrix_new(&theirs, type, n, n);
    }
    ~Results() {
        zul_graph_matrix_destroy_internal(&ours);
        GrB_Matrix_free(&theirs);
    }

    // Compares the number of entries first and then the sum of the values, not their places. Two
    // empty results agree, at 0 entries and a sum of 0.
    bool agree() const {
        int64_t entries = 0;
        GrB_Index peer_entries = 0;
        void* values = nullptr;
        double total = 0;
        zul_graph_matrix_get_property_internal(ours, ZUL_GRAPH_PROPERTY_ENTRIES, &entries);
        zul_graph_matrix_get_csr_internal(ours, 0, 0, 0, 0, 0, 0, &values, 0);
        GrB_Matrix_nvals(&peer_entries, theirs);
        GrB_Matrix_reduce_FP64(&total, nullptr, GrB_PLUS_MONOID_FP64, theirs, nullptr);
        const T* begin = static_cast<const T*>(values);
        return entries == int64_t(peer_entries) &&
               total == std::accumulate(begin, begin + entries, 0.0);
    }

    zul_graph_matrix_t ours = nullptr;
    GrB_Matrix theirs = nullptr;
};

ZUL_BENCH(mxm) {
    set_peer_threads(1);
    Graph a(power_law_graph(size(14, 8)));
    Results<float> c(a.rows.count(), GrB_FP32);
    compare({.name = "A A fp32 n=" + std::to_string(a.rows.count()),
             .peer = "GraphBLAS, one thread",
             .aim = 0.7,
             .run_zul =
                 [&] {
                     zul_graph_mxm_internal(c.ours, nullptr, 0, ZUL_GRAPH_PLUS_TIMES_FP32, a.ours,
                                            a.ours, nullptr, 0, 0);
                 },
             .run_peer =
                 [&] {
                     GrB_mxm(c.theirs, nullptr, nullptr, GrB_PLUS_TIMES_SEMIRING_FP32, a.theirs,
                             a.theirs, nullptr);
                     GrB_Matrix_wait(c.theirs, GrB_MATERIALIZE);
                 },
             .agree = [&] { return c.agree(); }});
}

// C<L> = L L^T
ZUL_BENCH(triangles) {
    set_peer_threads(1);
    // C[i][j] counts the columns that rows i and j of L share, and the mask keeps it just where i
    // and j are joined, so each triangle counts once, at its two highest vertices. For vertices 0,
    // 1, 2 all joined, rows 1 = {0} and 2 = {0, 1} share column 0, so C[2][1] = 1 and the sum is
    // 1.
    Graph l(power_law_graph(size(17, 9), true));
    Results<int64_t> c(l.rows.count(), GrB_INT64);
    zul_graph_descriptor_t flags;
    zul_graph_descriptor_create_internal(&flags);
    zul_graph_descriptor_set_field_internal(flags, ZUL_GRAPH_FIELD_MASK, ZUL_GRAPH_ONLY_STRUCTURE);
    zul_graph_descriptor_set_field_internal(flags, ZUL_GRAPH_FIELD_SECOND_INPUT,
                                            ZUL_GRAPH_TRANSPOSE);
    compare({.name = "triangles n=" + std::to_string(l.rows.count()),
             .peer = "GraphBLAS, one thread",
             .aim = 0.6,
             .run_zul =
                 [&] {
                     zul_graph_mxm_internal(c.ours, l.ours, 0, ZUL_GRAPH_PLUS_PAIR_INT64, l.ours,
                                            l.ours, flags, 0, 0);
                 },
             .run_peer =
                 [&] {
                     // GrB_DESC_RST1 asks for the same structural mask and transposed second input
                     // as flags does, and also drops old entries of the result outside the mask.
                     GrB_mxm(c.theirs, l.theirs, nullptr, GxB_PLUS_PAIR_INT64, l.theirs, l.theirs,
                             GrB_DESC_RST1);
                     GrB_Matrix_wait(c.theirs, GrB_MATERIALIZE);
                 },
             .agree = [&] { return c.agree(); }});
    zul_graph_descriptor_destroy_internal(&flags);
}

}  // namespace
}  // namespace zul::bench
