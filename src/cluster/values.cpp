// The matrix values into the row road's factor: every process holds the values of its own input
// rows; the rows of the columns of its level-0 panels come to it from their holders, the rows of
// the shared levels reach every process, and each process then places the values of its own
// panels through the matrix-to-factor map, whose sources it has rebased from the whole value list
// onto what it gathered.
#include <algorithm>

#include "cluster/block_values.h"
#include "cluster/row_exchange.h"
#include "platform/cluster/steps.h"
#include "platform/cluster/values.h"
#include "platform/solver/codes.h"
#include "support/export.h"
#include "support/value.h"

namespace zul::cluster {
namespace {

using namespace zul::solver;

/// Stage of the staged allocation that provides the current factor's storage.
constexpr int stage_factor_values = -1017;

template <Index I>
using StagedAllocation = int(ClusterRecord<I>*, int);

/// Where the row of each gathered position starts in the gathered values; the total.
template <Index I>
int64_t gathered_starts(const ClusterRecord<I>& r, const RowRoad<I>& road, int64_t* start) {
    const RoadParts<I> parts{r, road};
    int64_t at = 0;
    const auto next = [&](int64_t k) {
        start[k] = at;
        at += full_row_length(r, r.permutation[k]);
    };
    parts.own(r.process_rank, next);
    parts.shared(next);
    return at;
}

/// The map's sources index the whole value list, in which the row of position k starts at
/// `ordered_pattern_pointer[k] + k` (symmetric: one diagonal a row before it) or at
/// `ordered_unsym_pattern_pointer[k]`. Those of this process's panels move onto the gathered
/// values, each keeping its sign. A symmetric slot of column c reads row c; an unsymmetric lower
/// slot reads the row that gives it, an upper slot the row of its pointer.
template <Index I>
void rebase_sources(ClusterRecord<I>& r, const RowRoad<I>& road, const int64_t* start) {
    const int64_t n = r.n;
    const bool full = r.unsymmetric != 0;
    const I* op = full ? r.ordered_unsym_pattern_pointer.data() : r.ordered_pattern_pointer.data();
    const auto rebased = [&](int64_t k, I source) {
        const int64_t magnitude = source < 0 ? -int64_t{source} : int64_t{source};
        const int64_t at = start[k] + magnitude - (full ? op[k] : op[k] + k);
        return I(source < 0 ? -at : at);
    };
    for (int64_t c = 0; c < n; ++c) {
        if (road.owner[r.column_supernode[c]] != r.process_rank) continue;
        for (I slot = r.factor_map_pointer[c]; slot < r.factor_map_pointer[c + 1]; ++slot) {
            I& source = r.factor_map_sources[slot];
            const int64_t k = full ? std::upper_bound(op, op + n + 1, source) - op - 1 : c;
            source = rebased(k, source);
        }
        if (!full) continue;
        for (I slot = r.upper_factor_map_pointer[c]; slot < r.upper_factor_map_pointer[c + 1];
             ++slot) {
            r.upper_factor_map_sources[slot] = rebased(c, r.upper_factor_map_sources[slot]);
        }
    }
}

/// The level tables of this process's share: the L (U) values of its level-0 part, and the
/// running sizes of its parts of the shared levels, as the share lays them out.
template <Index I>
bool level_tables(const ClusterRecord<I>& r, RowRoad<I>& road) {
    const int levels = road.level_count, me = r.process_rank;
    // Tables present from an earlier copy are reused.
    for (Buffer<int64_t>* table : {&road.level_l_offsets, &road.level_u_offsets}) {
        if (table->size() != levels + 1) *table = Buffer<int64_t>(levels + 1, 128);
        if (!*table) return false;
    }
    const solver::Structure<I> structure = structure_of(r);
    int64_t l_size[RowRoad<I>::most_levels] = {}, u_size[RowRoad<I>::most_levels] = {};
    for (int64_t s = 1; s <= road.supernode_count; ++s) {
        if (road.owner[s] != me) continue;
        const Panel<I> panel = structure.panel(s);
        l_size[road.level[s]] += panel.l_size();
        if (road.unsymmetric()) u_size[road.level[s]] += panel.u_size();
    }
    road.level_l_base = l_size[0];
    road.level_u_base = u_size[0];
    road.level_l_offsets[0] = road.level_u_offsets[0] = 0;
    for (int k = 1; k < levels; ++k) {
        road.level_l_offsets[k] = road.level_l_offsets[k - 1] + l_size[k];
        road.level_u_offsets[k] = road.level_u_offsets[k - 1] + u_size[k];
    }
    return true;
}

/// Each entry of the map of this process's panels takes its gathered value; one taken from the
/// transposed position (a negative source) is conjugated for the Hermitian types. U values are
/// never conjugated.
template <Value T, Index I>
void place_values(const ClusterRecord<I>& r, const RowRoad<I>& road, const T* gathered) {
    const int me = r.process_rank;
    T* l = reinterpret_cast<T*>(road.current->values.data());
    T* u = l + road.l_shares[me];
    std::fill_n(l, road.l_shares[me] + road.u_shares[me], T(0));
    const bool mirrors = is_hermitian(road.matrix_type);
    const solver::Structure<I> structure = structure_of(r);
    const auto place = [&](const I* pointer, const int64_t* positions, const I* sources, T* part,
                           int64_t c, int64_t base, bool conjugates) {
        for (I slot = pointer[c]; slot < pointer[c + 1]; ++slot) {
            if (positions[slot] < 0) continue;
            const I source = sources[slot];
            part[base + positions[slot]] =
                source < 0 ? conjugate_if(conjugates, gathered[-int64_t{source}])
                           : gathered[source];
        }
    };
    for (int64_t c = 0; c < r.n; ++c) {
        const int64_t s = r.column_supernode[c];
        if (road.owner[s] != me) continue;
        const Panel<I> panel = structure.panel(s);
        place(r.factor_map_pointer.data(), r.factor_map_positions.data(),
              r.factor_map_sources.data(), l, c, road.l_place[s] - panel.l_offset, mirrors);
        if (!road.unsymmetric()) continue;
        place(r.upper_factor_map_pointer.data(), r.upper_factor_map_positions.data(),
              r.upper_factor_map_sources.data(), u, c, road.u_place[s] - panel.u_offset, false);
    }
}

/// The copy of one numeric phase, on every process. The caller provides `local_values`,
/// `gathered_values` and, with symmetric storage, the completed rows in `u_contribution`
/// (gathered_capacity() and completed_capacity() give their sizes); the copy releases
/// `u_contribution`. Gives 0, -2 when an allocation failed on some process, or the nonzero
/// result of the staged allocation.
template <Value T, Index I>
int32_t copy_values(ClusterRecord<I>* record, StagedAllocation<I>* staged) {
    if (!record || !record->numeric || !record->numeric->current) return ksv_bad_input;
    ClusterRecord<I>& r = *record;
    RowRoad<I>& road = *r.numeric;
    const int64_t n = r.n;
    const T* local = static_cast<const T*>(road.local_values);
    T* gathered = reinterpret_cast<T*>(road.gathered_values.data());
    // The arrays that the owner provides must hold what the copy writes.
    const int64_t bytes = int64_t{sizeof(T)};
    const bool provided = (local || r.local_entry_count == 0) &&
                          road.gathered_values.size() >= gathered_capacity(r, road) * bytes &&
                          road.u_contribution.size() >= completed_capacity(r) * bytes;
    if (!Communicator<I>(r.communicator).all_succeeded(provided)) return ksv_bad_input;

    // Symmetric storage: the own rows completed from both triangles.
    const T* rows = local;
    if (!r.unsymmetric) {
        T* completed = reinterpret_cast<T*>(road.u_contribution.data());
        Accounted<I, I> counter;
        if (r.allocate(counter, n + 1)) return ksv_no_memory;
        std::fill_n(counter.data(), n + 1, I(0));
        // The own values by column, in one counting pass: the transpose's order.
        const I* tp = r.transpose_column_pointer.data();
        for (int64_t e = 0; e < r.local_entry_count; ++e) {
            const I c = r.local_column_indices[e];
            gathered[tp[c] + counter[c]++] = local[e];
        }
        if (complete_rows(r, static_cast<const T*>(gathered), local, gathered + r.local_entry_count,
                          completed)) {
            return ksv_no_memory;
        }
        rows = completed;
    }
    const int64_t written =
        exchange_rows(r, HeldRows<T, I>{r, rows}, RoadParts<I>{r, road}, r.permutation.data(),
                      r.row_level_position_owner.data(), gathered);
    road.u_contribution = {};
    if (written < 0) return ksv_no_memory;

    const bool in_core = !road.parameters || road.parameters[entry_out_of_core] == 0;
    if (in_core) {
        if (const int stage = staged(&r, stage_factor_values)) return stage;
    }
    if (r.variable_block_switch && in_core) {
        // The rows become dense blocks, which replace them, and whole blocks are placed.
        Buffer<std::byte> blocks;
        if (BlockValues<T, I>(r, road).run(gathered, in_core, blocks)) return ksv_no_memory;
        road.gathered_values = std::move(blocks);
    } else {
        // Out of core the kernels bring each panel's entries in through the map, also with
        // variable blocks: the blocks hold the same entries, and explicit zeros besides, in the
        // panels' scalar rows.
        if (!road.sources_rebased) {
            Accounted<int64_t, I> start;
            if (r.allocate(start, n + 1)) return ksv_no_memory;
            gathered_starts(r, road, start.data());
            rebase_sources(r, road, start.data());
            road.sources_rebased = true;
        }
        if (in_core) place_values(r, road, static_cast<const T*>(gathered));
    }
    if (!Communicator<I>(r.communicator).all_succeeded(level_tables(r, road))) {
        return ksv_no_memory;
    }
    return ksv_success;
}

}  // namespace
}  // namespace zul::cluster

// zul_cksv_[lp64_][sp_]copy_a2l_value_{real,cmplx}
#define ZUL_COPY_VALUES(prefix, I, kind, T)                                                    \
    ZUL_EXPORT int32_t prefix##copy_a2l_value_##kind(zul::cluster::ClusterRecord<I>* record) { \
        return zul::cluster::copy_values<T>(record, prefix##f_alloc_data);                     \
    }
#define ZUL_COPY_VALUES_OF_BUILD(prefix, I, R) \
    ZUL_COPY_VALUES(prefix, I, real, R)        \
    ZUL_COPY_VALUES(prefix, I, cmplx, std::complex<R>)
ZUL_CKSV_FOR_EACH_REAL_BUILD(ZUL_COPY_VALUES_OF_BUILD)
