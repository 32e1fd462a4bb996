// The distributed solver's entry: every process of a communicator calls it alike. The matrix is
// brought whole to rank 0, which runs the analysis; every process gets the same error word.
#include "platform/cluster/entry.h"

#include "core/handle_words.h"
#include "core/kernel_list.h"
#include "platform/cluster/handle.h"
#include "platform/cluster/steps.h"
#include "platform/solver/record.h"
#include "zul/cluster.h"
#include "zul/service.h"

namespace zul::cluster {
namespace {

using namespace zul::solver;

/// Entries of the parameters that only this entry reads.
enum cluster_parameters : int {
    entry_input_place = 39,  ///< 0: the matrix on rank 0; 1 to 3: rows by process
    entry_first_row = 40,
    entry_last_row = 41,
};

template <Index I>
using Handle = platform::HandleWords<DistributedRecord<I>>;

/// The scalars and parameters that every process must pass alike.
template <Index I>
struct Agreement {
    static constexpr int count = 6 + parameter_count;
    I words[count] = {};
    I present = 1;

    Agreement(const I* max_factors, const I* factor, const I* type, const I* phase, const I* n,
              const I* message_level, const I* parameters) {
        const I* scalars[] = {max_factors, factor, type, phase, n, message_level};
        for (int k = 0; k < 6; ++k) {
            if (scalars[k]) words[k] = *scalars[k];
            present &= scalars[k] != nullptr || k == 5;
        }
        if (parameters) std::copy_n(parameters, parameter_count, words + 6);
        present &= parameters != nullptr;
        words[6 + entry_first_row] = words[6 + entry_last_row] = 0;
    }

    /// Whether all processes passed what rank 0 passed.
    bool holds(const Communicator<I>& comm) const {
        I root[count];
        std::copy_n(words, count, root);
        comm.broadcast(root, count);
        const bool same = present && std::equal(words, words + count, root);
        return comm.all_succeeded(same);
    }
};

/// Whether the parameters ask for what this entry serves.
template <Index I>
bool is_served(const I* p) {
    return p[entry_changed_rows] == 0 && p[entry_invert_diagonal_blocks] == 0 &&
           p[entry_cgs] == 0 && p[entry_road] == 0 && p[entry_input_place] >= 0 &&
           p[entry_input_place] <= 3;
}

/// The arguments of phase 11.
template <Index I>
struct Analysis {
    const I *max_factors, *factor, *type, *phase, *n;
    const void* values;
    const I *row_pointer, *columns, *permutation;
    I* parameters;
    const I* message_level;
    void* x;
};

/// The matrix on rank 0: the caller's, or the sum of the processes' rows.
template <Index I>
struct WholeMatrix {
    I* row_pointer = nullptr;
    I* columns = nullptr;
    void* values = nullptr;

    WholeMatrix() = default;
    WholeMatrix(const WholeMatrix&) = delete;
    ~WholeMatrix() {
        for (void* array : {static_cast<void*>(row_pointer), static_cast<void*>(columns), values}) {
            if (array) zul_serv_free(array);
        }
    }
};

template <Index I>
I assemble(const Communicator<I>& comm, const Analysis<I>& a, WholeMatrix<I>& whole) {
    const int32_t handle = int32_t(comm.handle());
    const bool single = a.parameters[entry_single_precision] == 1;
    // Scaling reads the values already in the analysis.
    const I phase = a.parameters[entry_scaling] > 0 && !is_definite(*a.type)
                        ? I(phase_analyse_factor)
                        : I(phase_analyse);
    I error = 0;
    const auto call = [&](auto assemble_csr, auto* values) {
        using R = std::remove_const_t<std::remove_pointer_t<decltype(values)>>;
        R* out_values = nullptr;
        assemble_csr(nullptr, a.n, a.type, a.parameters, a.row_pointer, a.columns, values,
                     &whole.row_pointer, &whole.columns, &out_values, nullptr, nullptr, nullptr,
                     &phase, &handle, &error);
        whole.values = out_values;
    };
    if constexpr (sizeof(I) == 8) {
        if (single)
            call(zul_ksv_sp_assemble_csr_full, static_cast<const float*>(a.values));
        else
            call(zul_ksv_assemble_csr_full, static_cast<const double*>(a.values));
    } else {
        if (single)
            call(zul_ksv_lp64_sp_assemble_csr_full, static_cast<const float*>(a.values));
        else
            call(zul_ksv_lp64_assemble_csr_full, static_cast<const double*>(a.values));
    }
    // The processes that ran out of memory hold a count of them.
    return error > 0 ? I(ksv_no_memory) : error;
}

/// The symmetric adjacency of rank 0's pattern, without the diagonal: n + 1 starts from 0.
template <Index I>
struct Adjacency {
    Buffer<I> pointer, indices;

    bool build(int64_t n, const I* row_pointer, const I* columns, I base) {
        pointer = Buffer<I>::filled(n + 1, 0, 128);
        if (!pointer) return false;
        const auto for_each_pair = [&](auto visit) {
            for (int64_t i = 0; i < n; ++i) {
                for (int64_t e = row_pointer[i] - base; e < row_pointer[i + 1] - base; ++e) {
                    const int64_t j = columns[e] - base;
                    if (j != i && j >= 0 && j < n) visit(i, j), visit(j, i);
                }
            }
        };
        for_each_pair([&](int64_t i, int64_t) { ++pointer[i + 1]; });
        for (int64_t i = 0; i < n; ++i) pointer[i + 1] += pointer[i];
        Buffer<I> next = Buffer<I>::copy_of(pointer.data(), n, 128);
        indices = Buffer<I>(pointer[n], 128);
        if (!next || !indices) return false;
        for_each_pair([&](int64_t i, int64_t j) { indices[next[i]++] = I(j); });
        // Sorted rows without repeats, packed in place.
        I kept = 0;
        for (int64_t i = 0; i < n; ++i) {
            I* row = indices.data() + pointer[i];
            I* end = indices.data() + pointer[i + 1];
            std::sort(row, end);
            end = std::unique(row, end);
            pointer[i] = kept;
            for (I* k = row; k < end; ++k) indices[kept++] = *k;
        }
        pointer[n] = kept;
        return true;
    }
};

/// Every process takes the pattern and the order from rank 0, counts the factor's columns from
/// its own block of rows, and lays out the supernodal factor.
template <Index I>
I lay_out(DistributedRecord<I>& record, I n, I type, const I* row_pointer, const I* columns, I base,
          const I* order, bool single, I message_level) {
    const Communicator<I>& comm = record.comm;
    Adjacency<I> adjacency;
    const bool built = !comm.is_root() || adjacency.build(n, row_pointer, columns, base);
    if (!comm.all_succeeded(built)) return ksv_no_memory;
    I entries = comm.is_root() ? adjacency.pointer[n] : 0;
    comm.broadcast(&entries, 1);

    Owned<ClusterRecord<I>> owned = make_owned<ClusterRecord<I>>();
    if (!comm.all_succeeded(owned && owned->make_report_tables())) return ksv_no_memory;
    ClusterRecord<I>& r = *owned;
    r.communicator = int32_t(comm.handle());
    r.process_rank = comm.rank();
    r.process_count = comm.size();
    r.message_level = message_level;
    r.n = n;
    r.unsymmetric = is_unsymmetric(type);
    r.first_row = I(int64_t{comm.rank()} * n / comm.size());
    r.last_row = I(int64_t{comm.rank() + 1} * n / comm.size() - 1);
    r.local_row_count = r.last_row - r.first_row + 1;
    Accounted<I, I> pointer, indices;
    for (auto [array, size] : {std::pair{&pointer, int64_t{n} + 1},
                               {&indices, int64_t{entries}},
                               {&r.permutation, int64_t{n}},
                               {&r.inverse_permutation, int64_t{n}},
                               {&r.ordered_pattern_pointer, int64_t{n} + 1},
                               {&r.ordered_pattern_indices, int64_t{entries}},
                               {&r.tree_ranges, int64_t{2}},
                               {&r.parent, int64_t{n}},
                               {&r.column_count, int64_t{n}},
                               {&r.work_array_1, int64_t{n} + 1},
                               {&r.work_array_2, int64_t{n} + 1},
                               {&r.work_array_4, int64_t{n} + 1},
                               {&r.graph_row_pointer, int64_t{r.local_row_count} + 1}}) {
        if (r.allocate(*array, size)) return ksv_no_memory;
    }
    if (comm.is_root()) {
        std::copy_n(adjacency.pointer.data(), n + 1, pointer.data());
        std::copy_n(adjacency.indices.data(), entries, indices.data());
        std::copy_n(order, n, r.permutation.data());
    }
    comm.broadcast(pointer.data(), int64_t{n} + 1);
    comm.broadcast(indices.data(), entries);
    comm.broadcast(r.permutation.data(), n);

    const I own_begin = pointer[r.first_row], own_entries = pointer[r.last_row + 1] - own_begin;
    if (r.allocate(r.graph_column_indices, own_entries)) return ksv_no_memory;
    for (I v = r.first_row; v <= r.last_row + 1; ++v) {
        r.graph_row_pointer[v - r.first_row] = pointer[v] - own_begin;
    }
    std::copy_n(indices.data() + own_begin, own_entries, r.graph_column_indices.data());
    I at = 0;
    r.ordered_pattern_pointer[0] = 0;
    for (I k = 0; k < n; ++k) {
        const I v = r.permutation[k];
        r.inverse_permutation[v] = k;
        for (I e = pointer[v]; e < pointer[v + 1]; ++e)
            r.ordered_pattern_indices[at++] = indices[e];
        r.ordered_pattern_pointer[k + 1] = at;
    }
    r.tree_ranges[0] = 0;
    r.tree_ranges[1] = n - 1;

    const Steps<I> step = steps_of<I>(single);
    step.parent(&r);
    if (step.counts(&r)) return ksv_no_memory;
    if (!comm.all_succeeded(r.find_supernodes() == 0)) return ksv_no_memory;
    const int64_t N = r.supernode_count;
    for (auto* array : {&r.factor_column_pointer, &r.supernode_row_pointer}) {
        if (r.allocate(*array, array == &r.factor_column_pointer ? int64_t{n} + 1 : N + 1)) {
            return ksv_no_memory;
        }
    }
    if ((r.unsymmetric && r.allocate(r.upper_column_pointer, int64_t{n} + 1)) ||
        r.allocate(r.supernode_update_count, N) || r.allocate(r.work_array_3, N)) {
        return ksv_no_memory;
    }
    if (step.symbolic(&r)) return ksv_no_memory;
    step.updates(&r);
    record.layout = std::move(owned);
    return ksv_success;
}

/// The zero-based row at each position of rank 0's analysis.
template <Index I>
const I* final_order(const void* inner_record) {
    const auto& record = *static_cast<const Record<I>*>(inner_record);
    return record.vbsr_switch ? record.vbsr_permutation.data() : record.permutation.data();
}

template <Index I>
I analyse(DistributedRecord<I>& record, const Analysis<I>& a) {
    const Communicator<I>& comm = record.comm;
    WholeMatrix<I> whole;
    const bool distributed = a.parameters[entry_input_place] != 0;
    if (distributed) {
        if (const I error = assemble(comm, a, whole)) return error;
    }
    I error = 0;
    if (comm.is_root()) {
        I parameters[parameter_count];
        std::copy_n(a.parameters, parameter_count, parameters);
        parameters[entry_input_place] = parameters[entry_first_row] = 0;
        parameters[entry_last_row] = parameters[entry_test_switch] = 0;
        // The assembled matrix is one-based.
        if (distributed) parameters[entry_zero_based] = 0;
        const void* values = distributed ? whole.values : a.values;
        const I* row_pointer = distributed ? whole.row_pointer : a.row_pointer;
        const I* columns = distributed ? whole.columns : a.columns;
        const I nrhs = 1;
        // A build without the shared-memory solver has no analysis to run.
        if (auto* analysis = DistributedRecord<I>::analysis()) {
            analysis(record.inner, a.max_factors, a.factor, a.type, a.phase, a.n, values,
                     row_pointer, columns, a.permutation, &nrhs, parameters, a.message_level,
                     nullptr, nullptr, &error);
        } else {
            error = ksv_bad_input;
        }
        if (!error && a.parameters[entry_test_switch] == 1) {
            if (a.x) {
                std::copy_n(final_order<I>(record.inner[0]), *a.n, static_cast<I*>(a.x));
            } else {
                error = ksv_bad_input;
            }
        }
    }
    comm.broadcast(&error, 1);
    if (error) return error;
    const bool on_root_whole = comm.is_root();
    const I base = distributed ? 1 : 1 - (a.parameters[entry_zero_based] == 1);
    return lay_out(record, *a.n, *a.type,
                   on_root_whole ? (distributed ? whole.row_pointer : a.row_pointer) : nullptr,
                   on_root_whole ? (distributed ? whole.columns : a.columns) : nullptr, base,
                   comm.is_root() ? final_order<I>(record.inner[0]) : nullptr,
                   a.parameters[entry_single_precision] == 1,
                   a.message_level ? *a.message_level : 0);
}

template <Index I>
void cquarven(void** words, const I* max_factors, const I* factor, const I* type, const I* phase,
              const I* n, const void* values, const I* row_pointer, const I* columns,
              const I* permutation, const I* nrhs, I* parameters, const I* message_level, void*,
              void* x, const int32_t* handle, I* error) {
    (void)nrhs;
    if (!error) return;
    *error = ksv_bad_input;
    if (!words || !handle) return;
    const Communicator<I> caller(*handle);
    // Without a communicator this process cannot reach the others.
    if (!caller.valid()) return;
    Handle<I> own(words);
    const int previous_threads = zul_serv_set_num_threads_local(1);

    // The phase first, so that processes that disagree on it still make the same calls.
    const Agreement<I> agreement(max_factors, factor, type, phase, n, message_level, parameters);
    I root_phase = phase ? *phase : 0;
    caller.broadcast(&root_phase, 1);
    const bool same_phase = caller.all_succeeded(phase && *phase == root_phase);
    if (same_phase && root_phase == phase_release) {
        const bool ours = own.is_of_this_build();
        if (ours) own.reset();
        *error = caller.all_succeeded(ours) ? I(ksv_success) : I(ksv_bad_input);
    } else if (same_phase && root_phase == phase_analyse && agreement.holds(caller)) {
        const bool fit = own.is_of_this_build() && is_served(parameters);
        if (caller.all_succeeded(fit)) {
            own.reset();
            Owned<DistributedRecord<I>> fresh = make_owned<DistributedRecord<I>>(caller.copy());
            const bool made = fresh && fresh->comm.valid();
            if (!caller.all_succeeded(made)) {
                *error = ksv_no_memory;
            } else {
                *error = analyse(*fresh, {max_factors, factor, type, phase, n, values, row_pointer,
                                          columns, permutation, parameters, message_level, x});
                if (!*error) own.reset(std::move(fresh));
            }
        }
    }
    zul_serv_set_num_threads_local(previous_threads);
}

using platform::provide;
const platform::KernelList entries{provide<kernel::cquarven<int32_t>>(cquarven<int32_t>),
                                   provide<kernel::cquarven<int64_t>>(cquarven<int64_t>)};

}  // namespace
}  // namespace zul::cluster
