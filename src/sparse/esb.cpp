// ESB storage: its conversion from CSR, and mv and dotmv on it.
#include "dispatch/stub.h"
#include "platform/kernels/sparse_prepared.h"
#include "platform/tkr.h"
#include "sparse/drivers.h"
#include "sparse/sliced.h"
#include "support/export.h"

namespace zul::sparse {
namespace {

// Counted in elements and added to both the index and the value array. The slice starts do not
// include it, and the fill stops before it.
constexpr int64_t spare_tail = 64;
/// A part of dotmv this large is worth handing to another thread.
constexpr int64_t positions_per_part = 8192;

// Finds the width of each slice, which is the length of its longest row. Each slice writes one
// element of its own, so ranges can run in parallel. A slice whose rows are all empty gets width 0
// and takes no space.
template <Value T, Index I>
void esb_compute_rows(const Compressed<T, I> a, tkr::Range slices, I* widths) {
    for (int64_t k = slices.begin; k < slices.end; ++k) {
        int64_t longest = 0;
        for (auto [i, end] = rows_of_slice(k, a.rows); i < end; ++i)
            longest = std::max(longest, a.row(i).size());
        widths[k] = longest;
    }
}

// Copies the rows into their slices, each row in a lane of its own. The slice starts must be final
// by then, and since slices do not overlap, ranges can run in parallel.
template <Value T, Index I>
void esb_compute_vals(const Compressed<T, I> a, tkr::Range slices, const I* slice_start, I* index,
                      T* values) {
    for (int64_t k = slices.begin; k < slices.end; ++k) {
        // Rows shorter than the slice's width leave places that the copy below does not reach.
        // Clearing the slice first gives those index 0 and value 0.
        std::fill(index + slice_start[k], index + slice_start[k + 1], 0);
        std::fill(values + slice_start[k], values + slice_start[k + 1], T(0));
        for (auto [i, last] = rows_of_slice(k, a.rows); i < last; ++i) {
            // Entries next to each other in a row lie lane_count apart, so that a slice holds the
            // first entries of all its rows, then the second ones, and so on. With 8 lanes and a
            // slice starting at 32, row 10 has lane 2 and fills 34, 42, 50. The width taken from
            // the longest row keeps place inside the slice.
            int64_t place = slice_start[k] + i % lane_count;
            for (auto [e, end] = a.row(i); e < end; ++e, place += lane_count) {
                index[place] = a.column(e);
                values[place] = a.values[e];
            }
        }
    }
}

// Builds in two passes, because the arrays can be sized only once all widths are known: measure
// the slices, sum the widths into starts, allocate, then fill. On a failure esb may be partly
// filled, and the caller must discard it.
template <Value T, Index I>
int build_esb(const Compressed<T, I>& a, int operation, esb_data<T, I>& esb) {
    esb.num_slices = ceil_div(a.rows, lane_count);
    // One element more than there are slices, so that the last one holds the total. The widths are
    // written from element 1 on, which leaves slice k's width where the end of slice k belongs.
    const auto& start = esb.slice_start = new_array<I>(esb.num_slices + 1);
    if (!start) return ZUL_SPARSE_NO_MEMORY;
    const tkr::Range all{0, esb.num_slices};
    tkr::AffinityPartitioner affinity;
    tkr::parallel_for(
        all, [&](tkr::Range slices) { esb_compute_rows(a, slices, start.data() + 1); }, affinity);
    // Turns widths into positions in place: with 8 lanes, widths 3 and 5 become the starts 0, 24,
    // 64. Nothing may use start as positions before this.
    if (!sum_widths(start, lane_count)) return ZUL_SPARSE_MISSING_DATA;

    const int64_t positions = start[esb.num_slices];
    // A reference to the plain or the conjugated member, whichever suits the operation, so the
    // allocation below lands in esb itself.
    Buffer<T>& values = values_for(operation, esb.esb_values, esb.esb_values_conj);
    esb.esb_col_indx = new_array<I>(positions + spare_tail);
    values = new_array<T>(positions + spare_tail);
    esb.slice_partition = new_array<I>(slice_partition_table::size);
    if (!esb.esb_col_indx || !values || !esb.slice_partition) return ZUL_SPARSE_NO_MEMORY;
    const auto fill = [&](tkr::Range slices) {
        esb_compute_vals(a, slices, start.data(), esb.esb_col_indx.data(), values.data());
    };
    tkr::parallel_for(all, fill, affinity);

    // One part for each full 8192 positions, padding included, but no more than there are slices
    // or the table can hold. With 50000 positions the quotient is 6, and 4 slices lower it to 4;
    // 5000 positions give 0, which is raised to 1 below.
    const int64_t parts = std::min<int64_t>(
        {positions / positions_per_part, esb.num_slices, slice_partition_table::most_parts});
    fill_parts(esb.slice_partition, std::max<int64_t>(parts, 1), start);
    return ZUL_SPARSE_SUCCESS;
}

/// The arrays of an esb_data, with the values of one operation.
template <Value T, Index I>
struct Slices {
    // Nothing here is owned: the pointers belong to the form or to the caller of an exported
    // driver. The partition may be null for both products.
    I rows, height, count;
    const I* start;
    const I* index;
    const T* values;
    const I* partition;

    /// Calls the kernel of the height over the slices [first, end).
    template <class Height4, class Height8, class AnyHeight>
    void run(I first, I end, const VectorProduct<T>& p, auto... partial) const {
        // Only a range that includes the last slice is told how many rows that slice really has;
        // others pass 0. With 21 rows, height 8 and 3 slices it is 5, and with 24 rows it is 8.
        const I last_rows = end >= count ? rows - (count - 1) * height : 0;
        // Values, indices and y are moved to the first slice of the range, while x stays whole
        // because any column may occur. The leading argument is the height, for the kernel that
        // takes any height; the trailing one is where dotmv's sum goes, and mv passes none.
        const auto call = [&](const auto& kernel, auto... leading) {
            kernel(leading..., first, end, last_rows, count, values + start[first],
                   index + start[first], start + first, start + first + 1, p.x,
                   p.y + int64_t{height} * first, partial..., 0, p.alpha, p.beta);
        };
        if (height == 4 || height == 8) return call(height == 4 ? stub<Height4> : stub<Height8>);
        call(stub<AnyHeight>, height);
    }
};

// The ESB data is used without a test, so convert_esb must have succeeded for this form and
// operation before.
template <Value T, Index I>
Slices<T, I> slices_of(const sparse_format_data<T, I>& form, int operation) {
    auto& esb = *form.optimized.esb.template get<esb_data<T, I>>();
    return {form.rows,
            esb.slice_height,
            esb.num_slices,
            esb.slice_start.data(),
            esb.esb_col_indx.data(),
            values_for(operation, esb.esb_values, esb.esb_values_conj).data(),
            esb.slice_partition.data()};
}

template <Value T, Index I>
int xesb_mv(const Slices<T, I>& a, const VectorProduct<T>& p) {
    using namespace kernel;
    const auto body = [&](tkr::Range piece) {
        a.template run<xESB_SpMV_4<T, I>, xESB_SpMV_8<T, I>, xESB_SpMV<T, I>>(piece.begin,
                                                                              piece.end, p);
    };
    tkr::AffinityPartitioner affinity;
    // With no slices the formula for the last slice's rows would have no meaning, so run is not
    // called at all.
    if (a.count > 0) tkr::parallel_for({0, a.count}, body, affinity);
    return ZUL_SPARSE_SUCCESS;
}

/// The parts' sums are added in order, so d does not depend on the threads. Without a table there
/// is one part.
template <Value T, Index I>
int xesb_dotmv(const Slices<T, I>& a, const VectorProduct<T>& p, T* d) {
    using namespace kernel;
    // Stands in for a missing table, with the same layout of bounds: a single part over all
    // slices.
    const I whole[] = {0, a.count};
    const I* bounds = a.partition ? a.partition : whole;
    const int64_t parts =
        a.partition ? std::max<I>(a.partition[slice_partition_table::part_count], 0) : 1;
    // Each part adds into an element of its own, so the threads need no lock. If this fails,
    // neither y nor d has been written.
    const auto partials = Buffer<T>::zeroed(parts, 512);
    if (!partials) return ZUL_SPARSE_NO_MEMORY;
    tkr::parallel_for_each_index(parts, [&](int64_t q) {
        a.template run<ESB_SpDOTMV_4<T, I>, ESB_SpDOTMV_8<T, I>, ESB_SpDOTMV<T, I>>(
            bounds[q], bounds[q + 1], p, &partials[q]);
    });
    *d = 0;
    for (T partial : partials) *d += partial;
    return ZUL_SPARSE_SUCCESS;
}

}  // namespace

// Gives the form that serves this operation its ESB data, or completes what an earlier call built.
template <Value T, Index I>
int convert_esb(Handle<T, I>& a, int operation) {
    auto* form = form_of(a, operation);
    if (!form) return ZUL_SPARSE_MISSING_DATA;
    // The slice layout does not depend on conjugation, so an existing conversion needs at most the
    // other set of values. The last slice start is their number, without the spare tail.
    if (auto* esb = form->optimized.esb.template get<esb_data<T, I>>()) {
        return complete_values(operation, esb->esb_values, esb->esb_values_conj,
                               esb->slice_start[esb->num_slices]);
    }
    auto esb = make_owned<esb_data<T, I>>();
    if (!esb) return ZUL_SPARSE_NO_MEMORY;
    if (const int status = build_esb(form->view(operation), operation, *esb)) return status;
    // The data is attached only when complete, so after a failure the form has no ESB data and a
    // later call can start again.
    form->optimized.esb = std::move(esb);
    return ZUL_SPARSE_SUCCESS;
}
ZUL_SPARSE_INSTANTIATE(convert_esb)

// zul_sparse_?_optimized_esb_{mv,dotmv}_{ng,tg}_i#
#define ZUL_EXECUTORS(t, T, w, I, kind, form)                                                      \
    ZUL_EXPORT int zul_sparse_##t##_optimized_esb_mv_##kind##_##w(                                 \
        hint_node*, int operation, T alpha, sparse_matrix* a, sparse_descriptor, const T* x,       \
        T beta, T* y) {                                                                            \
        return xesb_mv(slices_of(*handle_of<T, I>(a).form, operation), {alpha, x, beta, y});       \
    }                                                                                              \
    ZUL_EXPORT int zul_sparse_##t##_optimized_esb_dotmv_##kind##_##w(                              \
        hint_node*, int operation, T alpha, sparse_matrix* a, sparse_descriptor, const T* x,       \
        T beta, T* y, T* d) {                                                                      \
        return xesb_dotmv(slices_of(*handle_of<T, I>(a).form, operation), {alpha, x, beta, y}, d); \
    }
ZUL_SPARSE_FOR_EACH_FORM_WITH(ZUL_EXECUTORS, ng, primary)
ZUL_SPARSE_FOR_EACH_FORM_WITH(ZUL_EXECUTORS, tg, transposed)

// zul_sparse_?_xesb0ng___{mv,dotmv}_i#
#define ZUL_DRIVERS(t, T, w, I)                                                                    \
    ZUL_EXPORT int zul_sparse_##t##_xesb0ng___mv_##w(I rows, I, I height, I count, const I* start, \
                                                     const I* index, const T* values, const T* x,  \
                                                     T* y, const I* partition, T alpha, T beta) {  \
        return xesb_mv<T, I>({rows, height, count, start, index, values, partition},               \
                             {alpha, x, beta, y});                                                 \
    }                                                                                              \
    ZUL_EXPORT int zul_sparse_##t##_xesb0ng___dotmv_##w(                                           \
        I rows, I, I height, I count, const I* start, const I* index, const T* values, const T* x, \
        T* y, T* d, const I* partition, T alpha, T beta) {                                         \
        return xesb_dotmv<T, I>({rows, height, count, start, index, values, partition},            \
                                {alpha, x, beta, y}, d);                                           \
    }
ZUL_SPARSE_FOR_EACH_FORM(ZUL_DRIVERS)

}  // namespace zul::sparse
