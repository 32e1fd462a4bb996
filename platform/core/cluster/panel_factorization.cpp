// The panel road's factorization: rank 0 loads the values and lays out what the library's panel
// factorization driver reads, and every process calls the driver of its build, which deals the
// panels, factors them level by level and agrees on the outcome.
#include "core/cluster/panels.h"

#include "core/solver/analysis.h"
#include "platform/cluster/handle.h"
#include "platform/cluster/panel_cores.h"
#include "platform/solver/drivers.h"
#include "platform/solver/step.h"

namespace zul::cluster {
namespace {

using namespace zul::solver;

/// What only rank 0 gives the driver, in the driver's terms.
template <Index I>
struct RootInputs {
    Buffer<I> matrix_row_pointer;  ///< One-based.
    Buffer<I> value_columns;       ///< With variable blocks: the scalar column of each value.
    Buffer<int64_t> value_offsets;
    // Holds one start per supernode and a closing one, counted from 1: the list of supernode d
    // runs from element d - 1 up to, but not including, element d.
    Buffer<int64_t> ancestor_pointer;
    Buffer<I> ancestor_columns, ancestor_counts;
    int64_t value_count = 0;
};

// Factors one numbered factor, with rank 0 preparing inputs the others lack. The object borrows
// the record, road and factor, so these must outlive it, and parameters_ must be set before run,
// because the statistics are written through it.
template <Value T, Index I>
class PanelFactorization {
public:
    PanelFactorization(DistributedRecord<I>& record, PanelRoad<I>& road,
                       typename PanelRoad<I>::Factor& factor)
        : record_(record), road_(road), factor_(factor), comm_(record.comm) {}

    // Processes must enter this together, since the broadcasts, the agreements and the driver all
    // wait for the others. Each failure before the driver is therefore shared first, and then
    // every process returns the same code.
    I run(const void* values, I* parameters) {
        // Cleared before anything can fail, so a run that stops early leaves a factor that
        // solve_panels refuses, even if an earlier run had succeeded.
        factor_.factored = false;
        // Kept with the factor because the solve reads it again as its pivoting option, possibly
        // after the caller has changed the parameter.
        factor_.kernel_option = kernel_option_of(parameters[entry_pivoting]);
        I error = ksv_success;
        if (comm_.is_root()) {
            Record<I>& inner = analysed(record_);
            error = I(load_values(inner, values));
            if (!error) error = I(inspect_loaded_values(inner));
            // Variable blocks are read from dense block rows.
            if (!error) error = I(ksv::ksv_copy_a2l_value_omp<T, I>(&inner));
            if (!error && !lay_out_root_inputs(inner)) error = ksv_no_memory;
        }
        // Only rank 0 can have failed so far. Without this broadcast the others would go on to the
        // next agreement and wait there for a process that had left.
        comm_.broadcast(&error, 1);
        if (error) return release(error);
        if (!comm_.all_succeeded(provide_storage())) return release(ksv_no_memory);
        const OwnedScratch<T> scratch(road_.n, int64_t{road_.work_size} * area());
        // The tables are indexed by factor number, so they need number + 1 slots. For factor 2
        // that is three slots, of which the first two stay null and the last points to this
        // factor's values.
        auto l_table = Buffer<T*>::filled(int64_t{factor_.number} + 1, nullptr);
        auto u_table = Buffer<T*>::filled(int64_t{factor_.number} + 1, nullptr);
        // At least two elements, because call_driver writes flags[0] and flags[1] on rank 0 even
        // when there is a single supernode.
        const auto flags = Buffer<I>::filled(std::max<I>(road_.supernode_count, 2), I(0));
        if (!comm_.all_succeeded(scratch && l_table && u_table && flags)) {
            return release(ksv_no_memory);
        }
        l_table[factor_.number] = l_values();
        u_table[factor_.number] = u_values();
        void** const arrays = road_.process_arrays;
        arrays[slot_local_factor_l_table] = l_table.data();
        arrays[slot_local_factor_u_table] = u_table.data();

        error = call_driver(scratch.view(), flags.data());
        // The tables are local to this call, so the road's slots are emptied before they are
        // destroyed; otherwise the road would keep dangling pointers.
        arrays[slot_local_factor_l_table] = arrays[slot_local_factor_u_table] = nullptr;
        if (error == ksv_success) keep_pivots();
        // A failing pivot's position is that of a definite factor.
        if (error > 0) error = ksv_not_positive_definite;
        factor_.factored = error == ksv_success;
        return release(error);
    }

private:
    /// Rank 0's loaded values go with the call.
    I release(I error) {
        // Only rank 0 has an analysed record to empty. The code passes through unchanged, so each
        // exit after loading can return through here.
        if (comm_.is_root()) {
            Record<I>& inner = analysed(record_);
            inner.input_values = nullptr;
            inner.arranged_values = {};
            inner.block_values = {};
        }
        return error;
    }

    // The values in one block, for example 9 for block size 3. The first operand is widened so
    // that the product is formed in 64 bits.
    int64_t area() const { return int64_t{road_.block_size} * road_.block_size; }
    bool variable() const { return road_.has_variable_blocks(); }
    // The unit in which the driver is told the size of L: single values with variable blocks,
    // whole blocks otherwise. A share of 900 values is passed as 900 in the first case, and as 100
    // with block size 3 in the second.
    int64_t l_area() const { return variable() ? 1 : area(); }

    // L and U share one allocation, with U directly after L. Shares of 100 and 40 doubles take
    // 1120 bytes, and U starts at value 100, which is where u_values points. The pivot arrays have
    // one element per scalar row, not per block row.
    bool provide_storage() {
        const int64_t bytes = (road_.l_share + road_.u_share) * int64_t{sizeof(T)};
        return provide(factor_.values, bytes) && provide(factor_.pivots, road_.scalar_order()) &&
               provide(factor_.pivot_aux, road_.scalar_order());
    }

    T* l_values() const { return reinterpret_cast<T*>(factor_.values.data()); }
    T* u_values() const { return l_values() + road_.l_share; }

    /// The row pointer of the entries; with variable blocks each value of the dense block rows is
    /// an entry. Each supernode's ancestors, from the update lists: the first column of a later
    /// supernode that it updates, and how many of its rows reach it.
    bool lay_out_root_inputs(const Record<I>& inner) {
        RootInputs<I>& in = inputs_;
        const int64_t n = road_.n, N = road_.supernode_count;
        in.matrix_row_pointer = Buffer<I>(n + 1, 128);
        if (!in.matrix_row_pointer) return false;
        if (variable()) {
            for (int64_t b = 0; b <= n; ++b) in.matrix_row_pointer[b] = inner.work_array_2[b] + 1;
            in.value_count = inner.block_value_count;
            // Both arrays are sized by the record's count, while the loops below fill them from
            // the block pattern without a bounds check, so the two must agree.
            in.value_columns = Buffer<I>(in.value_count, 128);
            in.value_offsets = Buffer<int64_t>(in.value_count, 128);
            if (!in.value_columns || !in.value_offsets) return false;
            const bool general = inner.unsymmetric_structure;
            const I* pointer =
                (general ? inner.block_pattern_pointer : inner.symmetric_block_pointer).data();
            const I* index =
                (general ? inner.block_pattern_index : inner.symmetric_block_index).data();
            const I* first_row = inner.block_first_row.data();
            // Values are numbered along whole scalar rows across all blocks of the block row, not
            // block by block. A block row of two scalar rows, with blocks over columns 0 to 1 and
            // column 4, gives the columns 1, 2, 5, 1, 2, 5. The offsets simply count up from 0.
            int64_t next = 0;
            for (int64_t block = 0; block < n; ++block) {
                for (I row = first_row[block]; row < first_row[block + 1]; ++row) {
                    for (I k = pointer[block]; k < pointer[block + 1]; ++k) {
                        for (I c = first_row[index[k]]; c < first_row[index[k] + 1]; ++c) {
                            in.value_offsets[next] = next;
                            in.value_columns[next++] = c + 1;
                        }
                    }
                }
            }
        } else {
            for (int64_t i = 0; i <= n; ++i) {
                in.matrix_row_pointer[i] = inner.input_row_pointer[i] + 1;
            }
            // The last row pointer counts blocks, so it is multiplied by the block's values: 5
            // blocks of size 2 make 20.
            in.value_count = int64_t{inner.input_row_pointer[n]} * area();
        }

        // This counts entries of zero or less too, which both passes below skip, so the ancestor
        // arrays may be longer than what is filled.
        const int64_t entries = road_.update_list_supernode.size();
        in.ancestor_pointer = Buffer<int64_t>::filled(N + 1, 0, 128);
        in.ancestor_columns = Buffer<I>(entries, 128);
        in.ancestor_counts = Buffer<I>(entries, 128);
        Buffer<int64_t> next(N + 1, 128);
        if (!in.ancestor_pointer || !in.ancestor_columns || !in.ancestor_counts || !next) {
            return false;
        }
        // Element d - 1 is where the list of supernode d begins, from 1.
        for (int64_t q = 0; q < entries; ++q) {
            const int64_t d = road_.update_list_supernode[q];
            if (d > 0) ++in.ancestor_pointer[d];
        }
        in.ancestor_pointer[0] = 1;
        for (int64_t d = 1; d <= N; ++d) in.ancestor_pointer[d] += in.ancestor_pointer[d - 1];
        // Placing an entry advances its list's position, so it works on a copy and leaves the
        // starts intact.
        std::copy_n(in.ancestor_pointer.data(), N + 1, next.data());
        // Going through s in rising order leaves each ancestor list in rising order as well. In
        // the example above, supernode 1 gets the first columns of 2 and then 3.
        for (int64_t s = 1; s <= N; ++s) {
            for (int64_t q = road_.update_list_pointer[s - 1]; q < road_.update_list_pointer[s];
                 ++q) {
                const int64_t d = road_.update_list_supernode[q];
                if (d <= 0) continue;
                // Positions count from 1 like the starts, and the final - 1 makes them array
                // indices.
                const int64_t at = next[d - 1]++ - 1;
                in.ancestor_columns[at] = road_.supernode_first_column[s - 1];
                in.ancestor_counts[at] = road_.update_list_row_count[q];
            }
        }
        return true;
    }

    /// Every process calls the driver of its build with the same list; rank 0's arrays count.
    I call_driver(Scratch<T> scratch, I* flags) {
        const bool root = comm_.is_root();
        // Null away from rank 0, so every use below has to be guarded by root.
        const Record<I>* inner = root ? &analysed(record_) : nullptr;
        const int64_t N = road_.supernode_count;
        const I n = road_.n, supernodes = I(N), block = road_.block_size;
        const I parts = I(road_.leaves), work = road_.work_size;
        const I unsymmetric = road_.unsymmetric();
        const I mode = is_definite(road_.matrix_type) ? I(pivoting_none) : I(pivoting_in_block);
        const I conjugation = I(conjugation_sign_of(road_.matrix_type));
        const I number = factor_.number, option = factor_.kernel_option;
        const bool scaled = root && inner->scaling_factors;
        I scaling = scaled;
        // Only rank 0's record tells whether the factor is scaled, yet every process passes this
        // to the driver.
        comm_.broadcast(&scaling, 1);
        const I message_level = root ? inner->message_level : I(0);
        const int64_t l_size = road_.l_share / l_area(), u_size = road_.u_share / area();
        const int64_t descendants = road_.update_list_supernode.size();
        const real_t<T> threshold = root ? real_t<T>(inner->pivot_threshold) : real_t<T>(0);
        if (root) {
            // The other processes keep the zeros the array was filled with.
            flags[0] = inner->index_base() == 0;
            flags[1] = 0;
        }
        const int32_t handle = int32_t(comm_.handle());
        I error = 0, statistics[3] = {};

        const auto arg = [&](const auto& counted) { return root ? counted.data() : nullptr; };
        const ValueMap<T, I> map = root ? value_map_of<T>(*inner) : ValueMap<T, I>{};
        const void* const values = root ? static_cast<const void*>(map.matrix_values) : nullptr;
        // One argument list serves both drivers; the variable-block arrays follow the handle.
        // Arguments are matched by position and many are addresses of locals, so their order must
        // not change and the locals must live until the driver returns.
        const auto call = [&](auto driver, auto... variable_blocks) {
            driver(road_.process_arrays, arg(inputs_.matrix_row_pointer),
                   root ? (variable()
                               ? inputs_.value_columns.data()
                               : (inner->matrix_column_indices ? inner->matrix_column_indices.data()
                                                               : inner->input_column_index.data()))
                        : nullptr,
                   static_cast<const T*>(values), nullptr, &n, &supernodes, &l_size, nullptr,
                   road_.supernode_row_pointer.data(), road_.supernode_row_indices.data(),
                   road_.factor_column_pointer.data(), l_values(), scratch.supernode_index_map,
                   scratch.relative_row_indices, &work, scratch.work,
                   road_.supernode_update_count.data(), road_.update_list_pointer.data(),
                   road_.column_supernode.data(), road_.supernode_first_column.data(),
                   factor_.pivots.data(), root ? map.value_map_column_pointer.data() : nullptr,
                   root ? map.value_map_position.data() : nullptr,
                   root ? map.value_map_source.data() : nullptr,
                   root ? map.column_input_index.data() : nullptr, nullptr,
                   root ? inner->tree_distribution.data() : nullptr, &parts, &message_level, &error,
                   &u_size, road_.factor_u_column_pointer.data(), u_values(),
                   root ? map.value_map_u_column_pointer.data() : nullptr,
                   root ? map.value_map_u_position.data() : nullptr, factor_.pivot_aux.data(),
                   &statistics[0], &threshold, root ? map.scaling_factors.data() : nullptr, &option,
                   &scaling, &statistics[1], &statistics[2],
                   root ? map.value_map_scaling_index.data() : nullptr, &descendants, flags,
                   arg(inputs_.ancestor_pointer), arg(inputs_.ancestor_columns),
                   arg(inputs_.ancestor_counts), road_.update_list_supernode.data(),
                   road_.update_list_row_count.data(), &unsymmetric, &mode, &conjugation, &number,
                   &block, &handle, variable_blocks...);
        };
        if (variable()) {
            // The count was laid out on rank 0 alone and is still 0 elsewhere.
            comm_.broadcast(&inputs_.value_count, 1);
            call(ksv::blkl_cquarven_vbsr<T, I>, road_.vbsr_value_pointer.data(),
                 road_.vbsr_row_offset.data(), arg(inputs_.value_offsets),
                 road_.vbsr_block_first_column.data(), &inputs_.value_count);
        } else {
            call(ksv::blkl_cquarven<T, I>);
        }
        // Runs after a failed factorization too. It communicates, so no process may skip it on
        // account of its own error code.
        statistics_to(statistics, mode == 2);
        return error;
    }

    /// Entries 13, 21 and 22 on every process: the sums, which mode 2 leaves on rank 0.
    void statistics_to(const I* statistics, bool summed) {
        I totals[3] = {};
        // Once rank 0 holds the sums, adding again would count the other processes' shares twice,
        // so its totals replace theirs. Otherwise each process holds its part: 3 and 4 on two
        // processes give 7 on both.
        if (summed) {
            std::copy_n(statistics, 3, totals);
            comm_.broadcast(totals, 3);
        } else {
            comm_.allreduce_sum(statistics, totals, 3);
        }
        parameters_[entry_perturbed_pivots] = totals[0];
        // The driver's order differs from the entries': element 1 is the negative count and
        // element 2 the positive one.
        parameters_[entry_positive_eigenvalues] = totals[2];
        parameters_[entry_negative_eigenvalues] = totals[1];
    }

    /// The pivots of the other processes' own panels are in their records' copies.
    void keep_pivots() {
        if (comm_.is_root()) return;
        const int64_t n = road_.scalar_order();
        // An empty slot leaves the factor's array as the driver left it. The copy takes the full
        // length, though a process may hold only its own panels' pivots; the solve picks those out
        // by owner when it gathers them.
        if (const auto* pivots =
                static_cast<const I*>(road_.process_arrays[slot_supernode_pivots])) {
            std::copy_n(pivots, n, factor_.pivots.data());
        }
        if (const auto* aux =
                static_cast<const I*>(road_.process_arrays[slot_supernode_pivots_u])) {
            std::copy_n(aux, n, factor_.pivot_aux.data());
        }
    }

public:
    // The same array that run receives; factor_panels sets it between construction and the call.
    I* parameters_ = nullptr;

private:
    DistributedRecord<I>& record_;
    PanelRoad<I>& road_;
    typename PanelRoad<I>::Factor& factor_;
    const Communicator<I>& comm_;
    // Filled on rank 0 by lay_out_root_inputs and kept as a member so that the buffers last
    // through the driver call.
    RootInputs<I> inputs_;
};

}  // namespace

// Every process calls this with the same number. A process that cannot provide the factor makes
// all of them return ksv_no_memory before any values are loaded.
template <Index I>
I factor_panels(DistributedRecord<I>& record, I number, const void* values, I* parameters) {
    PanelRoad<I>& road = *record.panels;
    auto* factor = road.provide_factor(number);
    if (!record.comm.all_succeeded(factor != nullptr)) return ksv_no_memory;
    // The road's value type is known only at run time; the lambda's unnamed argument serves just
    // to carry it as T.
    return with_value_type(road, [&]<Value T>(T) {
        PanelFactorization<T, I> factorization(record, road, *factor);
        factorization.parameters_ = parameters;
        return factorization.run(values, parameters);
    });
}

// The template is defined in this source file, so callers elsewhere can link only to the index
// widths instantiated here.
template int32_t factor_panels(DistributedRecord<int32_t>&, int32_t, const void*, int32_t*);
template int64_t factor_panels(DistributedRecord<int64_t>&, int64_t, const void*, int64_t*);

}  // namespace zul::cluster
