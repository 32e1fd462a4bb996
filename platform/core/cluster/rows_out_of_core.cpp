// The row road out of core: each process's panel store and its transfers, the buffers of a
// factorization and of a solve, and the matrix entries that each process keeps for its panels.
#include "core/cluster/rows_out_of_core.h"

#include <atomic>

#include "platform/testing/cluster.h"

namespace zul::cluster {
namespace {

using namespace zul::solver;

/// Without entry 61, as the shared-memory solver.
constexpr int64_t default_memory_limit_mib = 2048;

/// The test seam: a chunk budget in values, or 0.
std::atomic<int64_t> forced_chunk_budget{0};

int stream_of(int part) { return part == part_l ? stream_l_values : stream_u_values; }

/// Calls visit(value) for the matrix entries of supernode s's panels in slot order: the L slots of
/// its columns, then the U slots.
template <Value T, Index I, class Visit>
void for_each_entry(const ClusterRecord<I>& r, const RowRoad<I>& road,
                    const Structure<I>& structure, int64_t s, const T* list, Visit&& visit) {
    const Panel<I> panel = structure.panel(s);
    const int64_t begin = panel.first - 1, end = begin + panel.columns;
    const bool mirrors = is_hermitian(road.matrix_type);
    const auto each = [&](const I* pointer, const int64_t* positions, const I* sources) {
        for (I slot = pointer[begin]; slot < pointer[end]; ++slot) {
            if (positions[slot] < 0) continue;
            if (!list) {
                visit(T(0));
                continue;
            }
            const I source = sources[slot];
            visit(source < 0 ? conjugate_if(mirrors, list[-int64_t{source}]) : list[source]);
        }
    };
    each(r.factor_map_pointer.data(), r.factor_map_positions.data(), r.factor_map_sources.data());
    if (road.unsymmetric()) {
        each(r.upper_factor_map_pointer.data(), r.upper_factor_map_positions.data(),
             r.upper_factor_map_sources.data());
    }
}

}  // namespace

template <Value T, Index I>
bool StoredSources<T, I>::next() {
    release();
    const I* marks = road_.ooc.update_marks.data();
    while (cursor_ < first_ && marks[cursor_ - 1] != 1) ++cursor_;
    if (cursor_ >= first_) return false;
    // A run is one transfer of consecutive stored panels, the needed ones and those between them.
    const int64_t room = road_.ooc.window(std::max<I>(r_.thread_count, 1)) - chunk_l_;
    const int64_t room_u = road_.ooc.window(std::max<I>(r_.thread_count, 1)) - chunk_u_;
    const int64_t d0 = cursor_, l0 = road_.l_place[d0], u0 = road_.u_place[d0];
    int64_t last = d0;
    for (int64_t d = d0; d < first_; ++d) {
        if (marks[d - 1] != 1) continue;
        if (road_.l_place[d] < l0 || road_.l_place[d] + l_size(d) - l0 > room ||
            road_.u_place[d] + u_size(d) - u0 > room_u) {
            break;
        }
        last = d;
    }
    if (l_size(d0) > room) {
        // Excluded before the walk: every panel fits beside a chunk.
        if (!road_.error) road_.error = ksv_no_memory;
        return false;
    }
    T* l = values_in<T>(road_.ooc.l_buffer) + chunk_l_;
    T* u = values_in<T>(road_.ooc.u_buffer) + chunk_u_;
    bool read = store_transfer(road_, true, part_l, l, l0, road_.l_place[last] + l_size(last) - l0);
    if (road_.unsymmetric()) {
        read =
            store_transfer(road_, true, part_u, u, u0, road_.u_place[last] + u_size(last) - u0) &&
            read;
    }
    begin_ = d0;
    end_ = last + 1;
    for (int64_t d = d0; d <= last; ++d) {
        if (marks[d - 1] != 1) continue;
        road_.ooc.l_resident_offset[d - 1] = chunk_l_ + road_.l_place[d] - l0;
        road_.ooc.u_resident_offset[d - 1] = chunk_u_ + road_.u_place[d] - u0;
    }
    cursor_ = last + 1;
    return read;
}

template <Index I>
bool store_transfer(RowRoad<I>& road, bool reading, int part, void* buffer, int64_t position,
                    int64_t count) {
    PanelStore* store = road.store.get();
    if (store && count > 0) {
        if (reading) {
            store->read_at(stream_of(part), position, count, buffer);
        } else {
            store->write_at(stream_of(part), position, count, buffer);
        }
    }
    if (store && store->status() == 0) return true;
    if (!road.error) {
        road.error = ksv_file_error;
        road.failed_at = 0;
    }
    return false;
}

template <Value T, Index I>
I keep_matrix_entries(const Communicator<I>& comm, const ClusterRecord<I>& r, RowRoad<I>& road,
                      const T* gathered) {
    const int me = comm.rank();
    const int64_t N = road.supernode_count;
    const Structure<I> structure = structure_of(r);
    OocBuffers<I>& ooc = road.ooc;
    bool made = provide(ooc.value_start, N + 2);
    if (made) {
        ooc.value_start[1] = 0;
        for (int64_t s = 1; s <= N; ++s) {
            int64_t count = 0;
            if (road.owner[s] == me) {
                for_each_entry<T>(r, road, structure, s, static_cast<const T*>(nullptr),
                                  [&](T) { ++count; });
            }
            ooc.value_start[s + 1] = ooc.value_start[s] + count;
        }
        made = provide(ooc.matrix_values, ooc.value_start[N + 1] * int64_t{sizeof(T)});
    }
    if (!comm.all_succeeded(made)) return ksv_no_memory;
    T* to = values_in<T>(ooc.matrix_values);
    for (int64_t s = 1; s <= N; ++s) {
        if (road.owner[s] == me)
            for_each_entry<T>(r, road, structure, s, gathered, [&](T v) { *to++ = v; });
    }
    return ksv_success;
}

namespace {

/// The sizes of this process's panels that bound the buffers.
struct PanelBounds {
    int64_t largest = 0;        ///< Of its L panels.
    int64_t largest_alone = 0;  ///< Of those at levels that it factors alone.
    int64_t alone_total = 0, total = 0;
    int64_t u_total = 0;
    int64_t largest_shared = 0;        ///< Of the L and U panels of its groups' shared nodes.
    bool alone_above_subtree = false;  ///< Whether it holds a panel alone above level 0.
    /// The most of its L values that the walk holds at once: at a level that it factors alone,
    /// its panels up to that level; at a shared level of its groups, its panels below it.
    int64_t most_held = 0;
};

template <Index I>
PanelBounds bounds_of(const ClusterRecord<I>& r, const RowRoad<I>& road, int me) {
    const Structure<I> structure = structure_of(r);
    PanelBounds b;
    for (int64_t s = 1; s <= road.supernode_count; ++s) {
        const Panel<I> panel = structure.panel(s);
        const int k = road.level[s];
        const bool shared = k > 0 && road.group_size[k] > 1;
        if (shared && road.node_first[k] <= s && s <= road.node_last[k]) {
            b.largest_shared = std::max({b.largest_shared, panel.l_size(), panel.u_size()});
        }
        if (road.owner[s] != me) continue;
        b.largest = std::max(b.largest, panel.l_size());
        b.total += panel.l_size();
        if (road.unsymmetric()) b.u_total += panel.u_size();
        if (shared) continue;
        b.largest_alone = std::max(b.largest_alone, panel.l_size());
        b.alone_total += panel.l_size();
        if (k > 0) b.alone_above_subtree = true;
    }
    int64_t below = 0;
    for (int k = 0; k < road.level_count; ++k) {
        int64_t at = 0;
        for (int64_t s = 1; s <= road.supernode_count; ++s) {
            if (road.owner[s] == me && road.level[s] == k) at += structure.panel(s).l_size();
        }
        const bool shared = k > 0 && road.group_size[k] > 1;
        if (shared && road.groups[k]) b.most_held = std::max(b.most_held, below);
        if (!shared) b.most_held = std::max(b.most_held, below + at);
        below += at;
    }
    return b;
}

/// The store of this process, made once, and the current factor's files.
template <Index I>
I open_store(const ClusterRecord<I>& r, RowRoad<I>& road) {
    auto& factor = *road.current;
    if (!road.store) {
        Owned<PanelStore> store = make_owned<PanelStore>();
        if (!store) return ksv_no_memory;
        if (const int error = store->open(nullptr, road.supernode_count)) return I(error);
        // Each stream holds this process's panels in the order of its share.
        const Structure<I> structure = structure_of(r);
        Buffer<int64_t> l_starts(int64_t{road.supernode_count} + 1, 128);
        Buffer<int64_t> u_starts(int64_t{road.supernode_count} + 1, 128);
        if (!l_starts || !u_starts) return ksv_no_memory;
        l_starts[0] = u_starts[0] = 0;
        for (int64_t s = 1; s <= road.supernode_count; ++s) {
            const bool own = road.owner[s] == r.process_rank;
            const Panel<I> panel = structure.panel(s);
            l_starts[s] = l_starts[s - 1] + (own ? panel.l_size() : 0);
            u_starts[s] = u_starts[s - 1] + (own && road.unsymmetric() ? panel.u_size() : 0);
        }
        if (!store->describe(stream_l_values, road.value_bytes(), l_starts.data()) ||
            !store->describe(stream_u_values, road.value_bytes(), u_starts.data())) {
            return ksv_no_memory;
        }
        road.store = std::move(store);
    }
    for (int part = part_l; part <= (road.unsymmetric() ? part_u : part_l); ++part) {
        if (!factor.files[part].is_open() && !factor.files[part].open()) return ksv_file_error;
    }
    road.store->use_value_files(factor.files);
    road.store->clear_status();
    return ksv_success;
}

}  // namespace

template <Index I>
I provide_out_of_core(const Communicator<I>& comm, ClusterRecord<I>& r, RowRoad<I>& road,
                      const I* parameters) {
    const I opened = open_store(r, road);
    if (const I error = agreed_failure(comm, 0, opened)) return error;

    const PanelBounds b = bounds_of(r, road, comm.rank());
    const int64_t bytes = road.value_bytes();
    const int64_t asked = parameters[entry_memory_limit];
    const int64_t mib =
        asked > 0 ? std::min<int64_t>(asked, INT64_MAX >> 20) : default_memory_limit_mib;
    const int64_t limit = (mib << 20) / bytes / (road.unsymmetric() ? 2 : 1);
    // Three quarters of the limit hold a chunk, the rest the earlier panels that update it; each
    // at least the largest panel, and no more than all of them.
    const int64_t forced = forced_chunk_budget.load(std::memory_order_relaxed);
    OocBuffers<I>& ooc = road.ooc;
    ooc.chunk_budget = forced > 0 ? forced
                                  : std::clamp(limit / 4 * 3, b.largest_alone,
                                               std::max(b.alone_total, b.largest_alone));
    ooc.update_buffer_length = b.largest_shared;
    const int64_t threads = std::max<I>(r.thread_count, 1);
    if (forced > 0) {
        // A forced budget leaves beside a chunk room for the largest panel only, so that the
        // earlier panels come in many runs.
        ooc.ooc_window_length = ooc.chunk_budget + b.largest;
    } else {
        // The walk holds a chunk and the earlier panels that update it, or the panels below a
        // shared level: never more than this process's share, nor more than it holds up to a
        // level. So the window stops there, the threads' part included. Beside a chunk it keeps
        // room for the largest panel, unless the chunk is the whole subtree, which nothing
        // outside it updates.
        const bool one_chunk = ooc.chunk_budget >= b.alone_total && !b.alone_above_subtree &&
                               road.schur_first > road.supernode_count;
        const int64_t room =
            std::max(std::min(limit / 4, std::max<int64_t>(b.most_held - ooc.chunk_budget, 0)),
                     one_chunk ? 0 : b.largest);
        const int64_t whole = std::max(ooc.chunk_budget + room, b.largest);
        ooc.ooc_window_length = std::max<int64_t>(whole - threads * ooc.update_buffer_length, 0);
    }
    const int64_t window = ooc.window(threads);
    // The U values in the window are those of the L panels there, never more than the process's
    // U share, or one panel of a shared level that another member sends.
    const int64_t u_window =
        road.unsymmetric() ? std::min(window, std::max(b.u_total, ooc.update_buffer_length)) : 0;
    const int64_t N = road.supernode_count;
    const bool made = provide(ooc.update_buffer, ooc.update_buffer_length * bytes) &&
                      provide(ooc.update_marks, N) && provide(ooc.l_resident_offset, N) &&
                      provide(ooc.u_resident_offset, N) && provide(ooc.l_buffer, window * bytes) &&
                      provide(ooc.u_buffer, u_window * bytes) &&
                      provide(road.l_contribution, road.largest_l_part * bytes) &&
                      provide(road.u_contribution, road.largest_u_part * bytes);
    if (!comm.all_succeeded(made)) return ksv_no_memory;
    std::fill_n(ooc.l_resident_offset.data(), N, -1);
    std::fill_n(ooc.u_resident_offset.data(), N, -1);
    return ksv_success;
}

template <Index I>
bool provide_solve_panels(const ClusterRecord<I>& r, RowRoad<I>& road) {
    // The solve keeps the first failure of its reads where the factorization keeps its own.
    road.error = ksv_success;
    road.failed_at = 0;
    if (open_store(r, road) != ksv_success) return false;
    const PanelBounds b = bounds_of(r, road, r.process_rank);
    int64_t largest_u = 0;
    const Structure<I> structure = structure_of(r);
    for (int64_t s = 1; s <= road.supernode_count && road.unsymmetric(); ++s) {
        if (road.owner[s] == r.process_rank)
            largest_u = std::max(largest_u, structure.panel(s).u_size());
    }
    return provide(road.ooc.l_buffer, b.largest * road.value_bytes()) &&
           provide(road.ooc.u_buffer, largest_u * road.value_bytes());
}

template <Index I>
void release_out_of_core(RowRoad<I>& road) {
    road.ooc = {};
}

#define ZUL_INSTANTIATE_KIND(T, I)                                                               \
    template class StoredSources<T, I>;                                                          \
    template I keep_matrix_entries(const Communicator<I>&, const ClusterRecord<I>&, RowRoad<I>&, \
                                   const T*);
#define ZUL_INSTANTIATE(I)                                                                 \
    ZUL_INSTANTIATE_KIND(float, I)                                                         \
    ZUL_INSTANTIATE_KIND(double, I)                                                        \
    ZUL_INSTANTIATE_KIND(complex_float, I)                                                 \
    ZUL_INSTANTIATE_KIND(complex_double, I)                                                \
    template bool store_transfer(RowRoad<I>&, bool, int, void*, int64_t, int64_t);         \
    template I provide_out_of_core(const Communicator<I>&, ClusterRecord<I>&, RowRoad<I>&, \
                                   const I*);                                              \
    template bool provide_solve_panels(const ClusterRecord<I>&, RowRoad<I>&);              \
    template void release_out_of_core(RowRoad<I>&);
ZUL_INSTANTIATE(int32_t)
ZUL_INSTANTIATE(int64_t)
#undef ZUL_INSTANTIATE
#undef ZUL_INSTANTIATE_KIND

namespace {

template <Index I>
int32_t transfer_call(ClusterRecord<I>* r, bool reading, I part, void* buffer, int64_t position,
                      int64_t count, I element_bytes) {
    RowRoad<I>* road = r ? r->numeric : nullptr;
    if (!road || !road->store || (part != part_l && part != part_u) ||
        element_bytes != road->value_bytes() || position < 0 || count < 0 ||
        (count > 0 && !buffer)) {
        return ksv_bad_input;
    }
    return store_transfer(*road, reading, part, buffer, position, count) ? ksv_success
                                                                         : ksv_file_error;
}

}  // namespace
}  // namespace zul::cluster

namespace zul::testing {

void set_row_chunk_budget(int64_t values) {
    cluster::forced_chunk_budget.store(values, std::memory_order_relaxed);
}

}  // namespace zul::testing

// zul_cksv_[lp64_][sp_]cksv_ooc_{read,write}; see platform/cluster/out_of_core.h.
#define ZUL_ROW_STORE_CALLS(prefix, I)                                                             \
    ZUL_API int32_t prefix##cksv_ooc_read(zul::cluster::ClusterRecord<I>* r, I part, void* buffer, \
                                          int64_t position, int64_t count, I element_bytes) {      \
        return zul::cluster::transfer_call(r, true, part, buffer, position, count, element_bytes); \
    }                                                                                              \
    ZUL_API int32_t prefix##cksv_ooc_write(zul::cluster::ClusterRecord<I>* r, I part,              \
                                           const void* buffer, int64_t position, int64_t count,    \
                                           I element_bytes) {                                      \
        return zul::cluster::transfer_call(r, false, part, const_cast<void*>(buffer), position,    \
                                           count, element_bytes);                                  \
    }
ZUL_ROW_STORE_CALLS(zul_cksv_, int64_t)
ZUL_ROW_STORE_CALLS(zul_cksv_sp_, int64_t)
ZUL_ROW_STORE_CALLS(zul_cksv_lp64_, int32_t)
ZUL_ROW_STORE_CALLS(zul_cksv_lp64_sp_, int32_t)
#undef ZUL_ROW_STORE_CALLS
