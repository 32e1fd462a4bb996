// Road 1: hands the phases to the factor-and-solve members, and provides their factor storage.
#include <cstring>

#include "core/solver/solve.h"
#include "platform/solver/fused.h"
#include "zul/service.h"

namespace zul::solver {
namespace {

// Factors and solves through combined library members that take the caller's matrix arrays
// directly. factor_on_road_one loads and inspects the values, runs the member and refines if the
// phase also solves; solve_on_road_one reuses a good factor and reorders vectors around the split
// steps. Both go through RoadOne, which picks the member from the parameters and the column count,
// so begin_solve must set that count first when solving. alloc_data provides the arrays of the
// current factor on request, and the stored factor carries them from one call to the next.
template <Value T, Index I>
int alloc_data(I slot, I, ksv_data_record<I>* data) {
    Record<I>& record = data->analysis;
    StoredFactor<I>* factor = data->current_factor;
    if (!factor) return ksv_bad_input;
    const Structure<I> structure = record.structure();
    const auto provide = [&](ValueArray& array, int64_t count) {
        // An existing array is kept only if it is large enough, because the L request below
        // depends on the matrix's entry count as well as on the structure.
        return (array && array.bytes() >= count * record.value_bytes()) ||
               record.allocate_values(array, count);
    };
    if (slot == slot_u_values) {
        return provide(factor->factor_u_values, structure.u_offset(record.graph_order + 1))
                   ? ksv_success
                   : ksv_no_memory;
    }
    if (slot != slot_l_values) return ksv_bad_input;
    // The pivots and statistics have no slot of their own and come with the request for L.
    for (Counted<I>* pivots : {&factor->supernode_pivots, &factor->supernode_pivot_aux}) {
        if (!*pivots && !record.allocate(*pivots, record.scalar_order, 1)) return ksv_no_memory;
    }
    if (!factor->supernode_statistics &&
        !record.allocate(factor->supernode_statistics,
                         supernode_statistic_count * int64_t{record.supernode_count}, 0)) {
        return ksv_no_memory;
    }
    const int64_t l_values = structure.l_offset(record.graph_order + 1);
    // The L array is longer than the factor by one value per matrix entry: 1000 factor values and
    // 300 entries ask for 1300. The entry count is the one that run puts into the data record.
    return provide(factor->factor_l_values, l_values + data->matrix_entries) ? ksv_success
                                                                             : ksv_no_memory;
}

template <Index I>
int64_t block_bytes(const Record<I>& record) {
    return record.scalar_order * record.nrhs * record.value_bytes();
}

/// The counts of the whole factor, from those of its supernodes.
template <Index I>
void store_statistics(Record<I>& record, const StoredFactor<I>& factor) {
    int64_t sums[supernode_statistic_count] = {};
    for (int64_t k = 0; k < factor.supernode_statistics.size(); ++k) {
        // The counts are interleaved by supernode, so with c kinds the elements 0, c and 2c add up
        // to the first total. An empty array gives zeros.
        sums[k % supernode_statistic_count] += factor.supernode_statistics[k];
    }
    record.parameters[entry_perturbed_pivots] = sums[statistic_perturbed];
    record.parameters[entry_positive_eigenvalues] = sums[statistic_positive];
    record.parameters[entry_negative_eigenvalues] = sums[statistic_negative];
}

/// One call of the member that entries 11, 20 and 60 and the column count name.
template <Value T, Index I>
class RoadOne {
public:
    RoadOne(Record<I>& record, const Call<I>& call) : r_(record), call_(call) {}

    int run(int64_t phase, T* solution, const T* rhs) {
        // The records are built by the constructor, which cannot return a status, so their failure
        // is reported here.
        if (!records_) return ksv_no_memory;
        // Taking the difference makes the count independent of the index base. A solve may come
        // without row pointers and then has 0 entries.
        records_.data.matrix_entries =
            call_.row_pointer ? call_.row_pointer[r_.input_order] - call_.row_pointer[0] : 0;
        const I* p = r_.parameters;
        ContextDriver<T, I>* member =
            fused_member<T, I>(r_.matrix_type, p[entry_pivoting], p[entry_transposition],
                               p[entry_test_switch] == 1, r_.nrhs > 1);
        // A combination of type, pivoting, transposition and column count for which there is no
        // member is refused before anything runs.
        if (!member) return ksv_bad_input;
        // The record numbers matrices from 0 and the member from 1, so matrix_number 0 is passed
        // as 1.
        const I number = r_.matrix_number + 1, code = phase;
        const real_t<T> threshold = r_.pivot_threshold;
        I error = ksv_success;
        member(&number, &code, r_.parameters, call_.row_pointer, call_.columns,
               static_cast<const T*>(call_.values), &threshold, call_.permutation, solution, rhs,
               &records_.context, &r_.message_level, &error);
        return error;
    }

    /// Entry 7 steps, whose corrections the members solve.
    int refine() {
        if (r_.parameters[entry_refinement_steps] <= 0) return ksv_success;
        // The residual needs the original matrix, which is loaded only when steps are asked for
        // and released after the iteration, whether that succeeds or not.
        if (const int error = load_residual_matrix<I>(r_, call_.values, 0)) return error;
        const bool sequential = r_.parameters[entry_test_switch] == 1;
        const bool many = r_.nrhs > 1;
        const int error = records_.template call<T>(
            many ? (sequential ? ksv::iter_ref_seq_nrhs<T, I> : ksv::iter_ref_par_nrhs<T, I>)
                 : (sequential ? ksv::iter_ref_seq<T, I> : ksv::iter_ref_par<T, I>));
        r_.residual_matrix = {};
        return error;
    }

    /// Between the split steps the vector is kept in the caller's order, by the permutation.
    void carry(T* from, T* to, bool into_factor_order) const {
        const int64_t n = r_.scalar_order;
        // The permutation is one-based. With perm 3, 1, 2 the vector a, b, c is gathered into c,
        // a, b, and the other direction scatters it back. from and to must not overlap, and
        // columns lie n elements apart.
        const I* perm = r_.column_input_index.data();
        for (int64_t j = 0; j < r_.nrhs; ++j) {
            for (int64_t i = 0; i < n; ++i) {
                if (into_factor_order) {
                    to[i + j * n] = from[perm[i] - 1 + j * n];
                } else {
                    to[perm[i] - 1 + j * n] = from[i + j * n];
                }
            }
        }
    }

private:
    Record<I>& r_;
    const Call<I>& call_;
    // Declared after r_ because its initializer uses that reference.
    DriverRecords<I> records_{r_, true};
};

template <Index I>
void begin_solve(Record<I>& record, const Call<I>& call, int64_t phase) {
    record.parameters[entry_steps_done] = 0;
    record.phase = phase;
    // A missing column count means one right-hand side. The value must be set before the member is
    // chosen and before block_bytes is used.
    record.nrhs = call.nrhs ? *call.nrhs : 1;
    record.rhs = call.b;
    record.solution = call.x;
}

template <Index I>
bool over_rhs(const Record<I>& record) {
    return record.parameters[entry_solution_over_rhs] != 0;
}

}  // namespace

template <Index I>
int factor_on_road_one(Record<I>& record, const Call<I>& call, int64_t phase) {
    I* parameters = record.parameters;
    StoredFactor<I>* factor = provide_factor(record);
    if (!factor) return ksv_no_memory;
    const I kernel_option = kernel_option_of(parameters[entry_pivoting]);
    // Other pivots make another factor, which no saved value describes.
    if (factor->kernel_option != kernel_option) factor->has_saved_values = false;
    factor->kernel_option = kernel_option;
    factor->schur_mode = schur_none;
    parameters[entry_perturbed_pivots] = 0;
    const bool solves = phase == phase_analyse_factor_solve || phase == phase_factor_solve;
    if (solves) {
        begin_solve(record, call, phase);
        // Dividing tests the product of order and columns without forming it. The bound is 2^47 -
        // 1, so an order of 1000000 admits 140737488 columns.
        if (record.nrhs > (INT64_MAX >> 16) / record.scalar_order) return ksv_no_memory;
    }

    int error = load_values(record, call.values);
    // The member reads the caller's matrix structure itself, so the arranged values alone are not
    // enough.
    if (!error && !call.row_pointer) error = ksv_bad_input;
    // Sets the pivot_threshold that run passes on.
    if (!error) error = inspect_loaded_values(record);
    if (!error) {
        error = record.with_value_type([&]<Value T>(T) {
            RoadOne<T, I> road(record, call);
            // Read before the run, since a refused call must restore this state and not report a
            // new factor.
            const bool was_good = record.factor()->good;
            int status = road.run(phase, static_cast<T*>(call.x), static_cast<const T*>(call.b));
            // A list that is refused leaves the factor as it was.
            record.factor()->good = status == ksv_success || (status == ksv_bad_input && was_good);
            if (status == ksv_bad_input) return status;
            // Refinement follows only a successful solve. Its own failure is returned but does not
            // clear the good flag that was just set.
            if (status == ksv_success && solves) status = road.refine();
            return status;
        });
        store_statistics(record, *record.factor());
    }
    if (error != ksv_success && error != ksv_bad_input) {
        record.factor()->has_saved_values = false;
        // When the phase solves, the factor may be sound although the refinement failed, so the
        // flag stands. A failed phase without a solve leaves no usable factor.
        record.factor()->good = solves && record.factor()->good;
    }
    record.input_values = nullptr;
    record.arranged_values = {};
    // Translated only now, so that the state above is settled first. It also returns before the
    // copy over the right-hand side.
    if (error > 0) return ksv_not_positive_definite;
    if (!error && solves && over_rhs(record)) std::memcpy(call.b, call.x, block_bytes(record));
    return error;
}

template <Index I>
int solve_on_road_one(Record<I>& record, const Call<I>& call, int64_t phase) {
    const StoredFactor<I>* factor = record.factor();
    if (!factor || !factor->good) return ksv_bad_input;
    begin_solve(record, call, phase);
    // run picks the member by this entry, so it must name the pivoting the factor was made with,
    // even if the caller has changed the parameter since.
    record.parameters[entry_pivoting] = factor->kernel_option == bunch_kaufman_pivots;
    if (record.nrhs > (INT64_MAX >> 16) / record.scalar_order ||
        !provide_bytes(record, record.solve_work, block_bytes(record))) {
        return ksv_no_memory;
    }
    return record.with_value_type([&]<Value T>(T) {
        RoadOne<T, I> road(record, call);
        T* const b = static_cast<T*>(call.b);
        T* const x = static_cast<T*>(call.x);
        T* const work = record.solve_work.template as<T>();
        int error = ksv_success;
        if (phase == phase_solve) {
            error = road.run(phase, x, b);
            if (!error) error = road.refine();
        } else {
            // The member works on the vector in the factor's order.
            if (phase != phase_forward) road.carry(b, work, true);
            error = road.run(phase, work, b);
            if (phase == phase_backward) {
                // The backward result is copied without a permutation, whereas results of the
                // other split steps go back through carry, so that the next step can gather them
                // again.
                std::memcpy(x, work, block_bytes(record));
            } else if (!error) {
                road.carry(work, x, false);
            }
        }
        // x is filled in either case, and b receives a second copy only after success.
        if (!error && over_rhs(record)) std::memcpy(b, x, block_bytes(record));
        return error;
    });
}

template int factor_on_road_one(Record<int32_t>&, const Call<int32_t>&, int64_t);
template int factor_on_road_one(Record<int64_t>&, const Call<int64_t>&, int64_t);
template int solve_on_road_one(Record<int32_t>&, const Call<int32_t>&, int64_t);
template int solve_on_road_one(Record<int64_t>&, const Call<int64_t>&, int64_t);

// zul_ksv_[lp64_][sp_]alloc_data
ZUL_KSV_EXPORT_BY_BUILD(alloc_data, alloc_data<T, I>)

}  // namespace zul::solver
