// The row road's kernels out of core: where a panel lies in the buffers, the matrix's entries that
// each process keeps for its own panels, the earlier panels that a chunk reads from the store, and
// the buffers of a factorization and of a solve.
#pragma once

#include "core/cluster/rows.h"
#include "platform/solver/step.h"
#include "platform/solver/substitution.h"

namespace zul::cluster {

template <Value T>
T* values_in(const Buffer<std::byte>& bytes) {
    return reinterpret_cast<T*>(bytes.data());
}

/// Out of core, a panel is either in the chunk buffers (its resident offset is set) or, at a
/// shared level, in the contribution buffers, placed as in its owner's part of the level.
template <Value T, Index I>
solver::Window<T> stored_window(const RowRoad<I>& road, const solver::Panel<I>& panel, int64_t s) {
    const OocBuffers<I>& ooc = road.ooc;
    if (ooc.l_resident_offset[s - 1] >= 0) {
        return {values_in<T>(ooc.l_buffer) + ooc.l_resident_offset[s - 1],
                values_in<T>(ooc.u_buffer) + ooc.u_resident_offset[s - 1], panel.l_offset,
                panel.u_offset};
    }
    const int64_t first = road.part(road.owner[s], road.level[s]).first;
    return {values_in<T>(road.l_contribution) + (road.l_place[s] - road.l_place[first]),
            values_in<T>(road.u_contribution) + (road.u_place[s] - road.u_place[first]),
            panel.l_offset, panel.u_offset};
}

/// Whether a panel is in memory: always in core; out of core, when it is in the chunk buffers.
template <Index I>
bool is_resident(const RowRoad<I>& road, int64_t s) {
    return !road.out_of_core() || road.ooc.l_resident_offset[s - 1] >= 0;
}

/// Adds this process's matrix entries of supernode s to its panels.
template <Value T, Index I>
void add_matrix_entries(const ClusterRecord<I>& r, const RowRoad<I>& road,
                        const solver::Supernode<T, I>& target) {
    const T* values = values_in<T>(road.ooc.matrix_values) + road.ooc.value_start[target.number];
    const int64_t begin = target.first - 1, end = begin + target.columns;
    const auto add = [&](const I* pointer, const int64_t* positions, T* panel, int64_t offset) {
        for (I slot = pointer[begin]; slot < pointer[end]; ++slot) {
            if (positions[slot] >= 0) panel[positions[slot] - offset] += *values++;
        }
    };
    add(r.factor_map_pointer.data(), r.factor_map_positions.data(), target.l, target.l_offset);
    if (road.unsymmetric()) {
        add(r.upper_factor_map_pointer.data(), r.upper_factor_map_positions.data(), target.u,
            target.u_offset);
    }
}

/// The earlier panels of this process that update a chunk first..last at `level`, read from the
/// store in runs that fit the window behind the chunk. Each run's panels are resident while it is
/// the current one.
template <Value T, Index I>
class StoredSources {
public:
    StoredSources(const ClusterRecord<I>& r, RowRoad<I>& road, int64_t first, int64_t last,
                  int level, int64_t chunk_l, int64_t chunk_u)
        : r_(r),
          road_(road),
          structure_(structure_of(r)),
          first_(first),
          chunk_l_(chunk_l),
          chunk_u_(chunk_u) {
        I* marks = road_.ooc.update_marks.data();
        std::fill_n(marks, first - 1, I(0));
        const int me = r.process_rank;
        for (int64_t s = first; s <= last; ++s) {
            if (!road_.in_part(s, me, level)) continue;
            for (int64_t q = r.update_source_pointer[s - 1]; q < r.update_source_pointer[s]; ++q) {
                const int64_t d = r.update_sources[q];
                if (d < first && road_.owner[d] == me && road_.updates_now(d)) marks[d - 1] = 1;
            }
        }
    }
    ~StoredSources() { release(); }

    /// Reads the next run; false when none is left, or when the store failed.
    bool next();

private:
    int64_t l_size(int64_t s) const { return structure_.panel(s).l_size(); }
    int64_t u_size(int64_t s) const {
        return road_.unsymmetric() ? structure_.panel(s).u_size() : 0;
    }
    void release() {
        for (int64_t d = begin_; d < end_; ++d) {
            road_.ooc.l_resident_offset[d - 1] = road_.ooc.u_resident_offset[d - 1] = -1;
        }
        begin_ = end_ = 0;
    }

    const ClusterRecord<I>& r_;
    RowRoad<I>& road_;
    const solver::Structure<I> structure_;
    const int64_t first_, chunk_l_, chunk_u_;
    int64_t cursor_ = 1, begin_ = 0, end_ = 0;
};

/// Moves values between a buffer and the current factor's store; false when this or an earlier
/// transfer failed, which also becomes the process's error.
template <Index I>
bool store_transfer(RowRoad<I>& road, bool reading, int part, void* buffer, int64_t position,
                    int64_t count);

/// Out of core, each process keeps the matrix entries of its own panels in slot order, taken
/// from `gathered` (the rows that the copy of the values gathered, which the map's sources index)
/// and conjugated where the map says; its kernels add them when a panel is first brought in.
template <Value T, Index I>
I keep_matrix_entries(const Communicator<I>& comm, const ClusterRecord<I>& r, RowRoad<I>& road,
                      const T* gathered);

/// The buffers of a factorization out of core, sized from entry 61 and never below what the walk
/// needs, and the current factor's store. Collective: gives 0, -2 or -11 on every process.
template <Index I>
I provide_out_of_core(const Communicator<I>& comm, ClusterRecord<I>& r, RowRoad<I>& road,
                      const I* parameters);
/// Out of core, the buffers of a solve, in which it reads one panel at a time. Not collective.
template <Index I>
bool provide_solve_panels(const ClusterRecord<I>& r, RowRoad<I>& road);
template <Index I>
void release_out_of_core(RowRoad<I>& road);

/// Reads the panels of supernode s into the solve's buffers.
template <Value T, Index I>
solver::PanelValues<T> stored_panel(RowRoad<I>& road, const solver::Panel<I>& panel, int64_t s) {
    T* l = values_in<T>(road.ooc.l_buffer);
    T* u = values_in<T>(road.ooc.u_buffer);
    store_transfer(road, true, solver::part_l, l, road.l_place[s], panel.l_size());
    if (road.unsymmetric())
        store_transfer(road, true, solver::part_u, u, road.u_place[s], panel.u_size());
    return {l, u};
}

}  // namespace zul::cluster
