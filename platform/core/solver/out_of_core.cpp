// Road 3: the factor in the panel store. The analysis fills the store's structure streams, the
// factorization and the solve give the library's out-of-core drivers their windows, and the
// kernels and services that those drivers call.
#include <sys/time.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>

#include "core/solver/phases.h"
#include "dense/blas.h"
#include "platform/services.h"
#include "platform/solver/out_of_core.h"
#include "platform/solver/panel_store.h"
#include "platform/solver/solve_form.h"
#include "platform/testing/solver.h"
#include "platform/tkr.h"
#include "zul/blas.h"
#include "zul/service.h"

namespace zul::solver {

/// The test seam of set_out_of_core_limit_bytes.
std::atomic<int64_t> limit_override_bytes{0};

namespace {

// In MiB, and used when the memory entry is zero or negative.
constexpr int64_t default_limit_mib = 2048;
/// The bit of entry 60 that asks road 3 for LU with row interchanges only.
constexpr int64_t lu_partial_pivoting = 2;
/// Up to this many multiplications an update is formed by plain loops, and up to the second on
/// the calling thread: waking the workers costs more.
constexpr int64_t small_update = 4096;
// The bound itself still runs on one thread: 128 rows by 128 columns by 128 inner columns is
// exactly 2^21.
constexpr int64_t one_thread_update = int64_t{1} << 21;
/// From this many values a product's scatter into its panel is spread over the workers too; the
/// frame runs on one thread, and the scatter of the large updates is most of its own time.
constexpr int64_t one_thread_scatter = int64_t{1} << 16;

/// Per supernode: the start of its data in a stream, from 0.
template <Index I>
Buffer<int64_t> supernode_starts(const Record<I>& record, auto&& start_of) {
    // One entry more than there are supernodes, the last being the length of the whole stream.
    // `start_of` is therefore also called for supernode_count + 1 and must have an answer there.
    // If memory fails, the empty buffer goes back for the caller to test.
    Buffer<int64_t> starts(record.supernode_count + 1);
    if (starts) {
        for (I s = 1; s <= record.supernode_count + 1; ++s) starts[s - 1] = start_of(s);
    }
    return starts;
}

/// For each supernode, its targets: one of their columns, and its trailing rows from there on.
/// They are the update lists turned round.
template <Index I>
int list_targets(Record<I>& r, Buffer<I>& target_columns, Buffer<I>& target_rows) {
    // A counting sort by source supernode. The update lists are grouped by target and hold the
    // sources, and the result is grouped by source and holds the targets.
    const I count = r.supernode_count;
    const int64_t total = r.update_list_pointer[count];
    if (!r.allocate(r.target_list_pointer, count + 1, 0)) return ksv_no_memory;
    Counted<int64_t>& pointer = r.target_list_pointer;
    // Supernodes count from 1, so the count of supernode s lands in pointer[s] and leaves
    // pointer[0] free for the first start.
    for (int64_t e = 0; e < total; ++e) ++pointer[r.update_list_supernode[e]];
    // The sums turn the counts into starts from 1. Counts of 2, 0 and 1 give 1, 3, 3, 4, where the
    // equal pair marks a supernode without targets.
    pointer[0] = 1;
    for (I s = 1; s <= count; ++s) pointer[s] += pointer[s - 1];
    target_columns = Buffer<I>(total);
    target_rows = Buffer<I>(total);
    Buffer<int64_t> fill(count + 1);
    if (!target_columns || !target_rows || !fill) return ksv_no_memory;
    // The places advance in a copy, because the record keeps the starts themselves for the streams
    // and the drivers.
    std::copy_n(pointer.data(), count + 1, fill.data());
    // Targets are visited in ascending order, so the targets of each source come out ascending
    // too.
    for (I target = 1; target <= count; ++target) {
        for (int64_t e = r.update_list_pointer[target - 1]; e < r.update_list_pointer[target];
             ++e) {
            // `fill` counts from 1 like the pointer, and the last -1 makes the place an index from
            // 0.
            const int64_t place = fill[r.update_list_supernode[e] - 1]++ - 1;
            target_columns[place] = r.supernode_first_column[target - 1];
            target_rows[place] = r.update_list_row_count[e];
        }
    }
    return ksv_success;
}

/// Each supernode's update queue has room for all that update it.
template <Index I>
int provide_queues(Record<I>& r) {
    const I count = r.supernode_count;
    const int64_t total = r.update_list_pointer[count];
    if (!r.allocate(r.update_list_start, count + 1) || !r.allocate(r.update_list_fill, count) ||
        !r.allocate(r.update_source_column, std::max<int64_t>(total, 1)) ||
        !r.allocate(r.update_source_rows, std::max<int64_t>(total, 1))) {
        return ksv_no_memory;
    }
    // The update lists' offsets count from 0 and the queue starts from 1. Each supernode's share
    // is as long as its update list, so no queue can run into the next.
    for (I s = 0; s <= count; ++s) r.update_list_start[s] = r.update_list_pointer[s] + 1;
    return ksv_success;
}

}  // namespace

namespace {

/// The windowed schedule's level groups and windows. Each branch of a group must fit with the
/// largest panel below it; a group is as tall as that allows. Where even one level does not fit,
/// the single-panel schedule runs instead. What the limit leaves goes to the runs.
template <Index I>
int plan_windows(Record<I>& r, const PanelStore& store) {
    const I levels = r.ooc_tree_levels;
    if (levels == 0) return ksv_success;
    // Cleared first, so that a return before the end leaves the single-panel schedule chosen. The
    // last lines put the value back once the whole plan stands.
    r.ooc_tree_levels = 0;
    // The tree is binary and level 1 is its leaves: 3 levels have 4 leaves, and a part at level 2
    // stands over 2 of them.
    const int64_t leaves = int64_t{1} << (levels - 1);
    const int streams = r.unsymmetric_structure ? 3 : 2;
    // Indexed by stream number, and since streams count from 1, entry 0 is unused. The same holds
    // for the arrays of four below.
    const int64_t bytes[4] = {0, int64_t{sizeof(I)}, r.value_bytes(), r.value_bytes()};
    const int64_t work_bytes = std::max<int64_t>(r.work_size, 1) * r.value_bytes();
    // What is left for windows once the write buffer and the update work are paid for. It may come
    // out negative, and then no group fits.
    const int64_t budget = r.ooc_limit_bytes - store.write_buffer_size() - work_bytes;

    // By stream, level and block of leaves: the part's size, and the largest panel below it.
    const int64_t cells = int64_t{levels} * leaves;
    // Each level has room for a full row of leaves, although level l uses only the first leaves >>
    // (l - 1) blocks of its row.
    Buffer<int64_t> size[4], below[4], largest[4];
    for (int s = 1; s <= streams; ++s) {
        size[s] = Buffer<int64_t>::zeroed(cells);
        below[s] = Buffer<int64_t>::zeroed(cells);
        largest[s] = Buffer<int64_t>::zeroed(cells);
        if (!size[s] || !below[s] || !largest[s]) return ksv_no_memory;
    }
    const auto at = [&](I level, int64_t block) { return (level - 1) * leaves + block; };
    const auto part = [&](I level, int64_t block) {
        // The node table has one row a leaf, listing the parts from that leaf upward. Any leaf
        // under the block would do, and the first is taken: with 3 levels, block 1 at level 2
        // starts at leaf 2 and reads entry 2 * 3 + 1 = 7.
        return r.ooc_branch_nodes[(block << (level - 1)) * levels + level - 1];
    };
    for (I level = 1; level <= levels; ++level) {
        for (int64_t block = 0; block < leaves >> (level - 1); ++block) {
            const I p = part(level, block);
            // The ranges are pairs of first and last supernode, both counted from 1 and both
            // included.
            for (I j = r.ooc_part_ranges[2 * (p - 1)]; j <= r.ooc_part_ranges[2 * (p - 1) + 1];
                 ++j) {
                for (int s = 1; s <= streams; ++s) {
                    const int64_t panel = store.elements(s, j, j);
                    size[s][at(level, block)] += panel;
                    largest[s][at(level, block)] = std::max(largest[s][at(level, block)], panel);
                }
            }
            // A leaf has nothing below it, so its `below` stays zero.
            if (level == 1) continue;
            for (int s = 1; s <= streams; ++s) {
                for (int64_t child : {2 * block, 2 * block + 1}) {
                    const int64_t c = at(level - 1, child);
                    // Taking the child's own largest panel together with what lies below the child
                    // carries the maximum up from the whole subtree. Levels must be visited from
                    // the leaves for this.
                    below[s][at(level, block)] =
                        std::max({below[s][at(level, block)], below[s][c], largest[s][c]});
                }
            }
        }
    }

    // The windows that the accepted groups need so far, in elements. All groups share the same
    // windows, so these sizes only grow.
    int64_t capacity[4] = {};
    // Asks whether the levels a to b - 1 can form one group. It starts from the accepted
    // capacities and leaves in `wanted` what the windows would have to be, also when the answer is
    // no.
    const auto fits = [&](I a, I b, int64_t* wanted) {
        std::copy_n(capacity, 4, wanted);
        for (int64_t block = 0; block < leaves >> (a - 1); ++block) {
            for (int s = 1; s <= streams; ++s) {
                // A branch needs its parts on all levels of the group, plus room for one panel
                // from below. Parts of 40 and 30 elements over a largest panel of 10 need 80.
                int64_t need = below[s][at(a, block)];
                for (I level = a; level < b; ++level) {
                    // Halving the block number once a level leads to the ancestor: block 3 at
                    // level a lies under block 1 at level a + 1.
                    need += size[s][at(level, block >> (level - a))];
                }
                wanted[s] = std::max(wanted[s], need);
            }
        }
        int64_t total = 0;
        for (int s = 1; s <= streams; ++s) total += wanted[s] * bytes[s];
        // The streams are weighed together in bytes, so a large value window can be paid for by a
        // small row window.
        return total <= budget;
    };
    if (!r.allocate(r.ooc_group_bounds, levels + 1)) return ksv_no_memory;
    I groups = 0;
    r.ooc_group_bounds[0] = 1;
    for (I a = 1; a <= levels;) {
        int64_t wanted[4], taller[4];
        // Not an error: the level count is still zero here, which tells the factorization to use
        // the other schedule.
        if (!fits(a, a + 1, wanted)) return ksv_success;
        I b = a + 1;
        // `fits` overwrites `taller` even when it refuses, so the sizes are taken over only after
        // a yes.
        while (b <= levels && fits(a, b + 1, taller)) {
            ++b;
            std::copy_n(taller, 4, wanted);
        }
        std::copy_n(wanted, 4, capacity);
        // Holds the first level of each group and one past the last level. Four levels split into
        // 1 to 3 and 4 give 1, 4, 5.
        r.ooc_group_bounds[++groups] = b;
        a = b;
    }
    // The rest of the limit, in the streams' proportions, but no more than a stream holds.
    int64_t used = 0, whole = 0;
    for (int s = 1; s <= streams; ++s) {
        used += capacity[s] * bytes[s];
        whole += store.elements(s, 1, r.supernode_count) * bytes[s];
    }
    for (int s = 1; s <= streams; ++s) {
        const int64_t stream_bytes = store.elements(s, 1, r.supernode_count) * bytes[s];
        // With empty streams there are no proportions to follow, and the division is avoided.
        const double share = whole > 0 ? double(stream_bytes) / double(whole) : 0;
        // Cut down to whole elements: 1000 bytes to share, a quarter of them for this stream and 8
        // bytes an element make 31 more.
        const int64_t extra = int64_t(double(budget - used) * share) / bytes[s];
        // The planned capacity is the floor in both terms, so the cap at the stream's whole length
        // can never take away what a group needs.
        r.ooc_window_elements[s] =
            std::min(capacity[s] + std::max<int64_t>(extra, 0),
                     std::max(capacity[s], store.elements(s, 1, r.supernode_count)));
    }
    // Only now does the record say that the windowed schedule is on, with bounds, windows and
    // group count all in place.
    r.ooc_group_count = groups;
    r.ooc_tree_levels = levels;
    return ksv_success;
}

}  // namespace

template <Index I>
int64_t out_of_core_limit_bytes(const Record<I>& record) {
    // Any value but zero overrides the parameter. Relaxed order is enough, because no other data
    // is published through this number.
    if (const int64_t bytes = limit_override_bytes.load(std::memory_order_relaxed)) return bytes;
    const int64_t asked = record.parameters[entry_memory_limit];
    // The entry is in MiB and the shift makes bytes: 512 becomes 536870912. Capping it at
    // INT64_MAX >> 21 first keeps the shift from overflowing.
    return (asked > 0 ? std::min<int64_t>(asked, INT64_MAX >> 21) : default_limit_mib) << 20;
}

/// After the layout and the value map: writes the structure streams and drops their copies.
template <Index I>
int prepare_out_of_core(Record<I>& r) {
    if (r.parameters[entry_road] != road_out_of_core) return ksv_success;
    r.ooc_limit_bytes = out_of_core_limit_bytes(r);
    const char* folder = std::getenv("TMPDIR");
    // An empty TMPDIR is treated like a missing one.
    if (!folder || !*folder) folder = P_tmpdir;
    // A name as long as the array is refused as well, because strcpy also writes the terminating
    // zero.
    if (std::strlen(folder) >= sizeof r.ooc_folder) return ksv_file_error;
    std::strcpy(r.ooc_folder, folder);

    // Kept in a local until everything is written and planned. An earlier return thus never puts a
    // half-filled store into the record.
    Owned<PanelStore> store = make_owned<PanelStore>();
    if (!store) return ksv_no_memory;
    if (const int error = store->open(r.ooc_folder, r.supernode_count)) return error;

    Buffer<I> target_columns, target_rows;
    if (const int error = list_targets(r, target_columns, target_rows)) return error;
    if (const int error = provide_queues(r)) return error;

    // Holds one column more than there are supernodes, the one past the last, because the starts
    // below also ask for supernode_count + 1.
    const auto& first = r.supernode_first_column;
    const Buffer<int64_t> rows =
        supernode_starts(r, [&](I s) { return r.supernode_row_pointer[s - 1] - 1; });
    // The record's pointers count from 1 and the store's starts from 0, hence the -1 in these four
    // tables.
    const Buffer<int64_t> values =
        supernode_starts(r, [&](I s) { return r.factor_column_pointer[first[s - 1] - 1] - 1; });
    const Buffer<int64_t> entries = supernode_starts(
        r, [&](I s) { return int64_t{r.value_map_column_pointer[first[s - 1] - 1]} - 1; });
    const Buffer<int64_t> targets =
        supernode_starts(r, [&](I s) { return r.target_list_pointer[s - 1] - 1; });
    if (!rows || !values || !entries || !targets) return ksv_no_memory;

    // Positions in the factor are always 64 bits wide, whereas row, column and source numbers have
    // the width of the index type.
    const int64_t index = sizeof(I), wide = sizeof(int64_t);
    // The store learns the lengths here, since write_stream below gets nothing but a pointer. The
    // values of L are described but not written, for the factorization produces them.
    const bool described = store->describe(stream_rows, index, rows.data()) &&
                           store->describe(stream_l_values, r.value_bytes(), values.data()) &&
                           store->describe(stream_positions, wide, entries.data()) &&
                           store->describe(stream_value_indices, index, entries.data()) &&
                           store->describe(stream_target_rows, index, targets.data()) &&
                           store->describe(stream_target_counts, index, targets.data());
    if (!described) return ksv_no_memory;
    store->write_stream(stream_rows, r.supernode_row_indices.data());
    store->write_stream(stream_positions, r.value_map_position.data());
    store->write_stream(stream_value_indices, r.value_map_source.data());
    store->write_stream(stream_target_rows, target_columns.data());
    store->write_stream(stream_target_counts, target_rows.data());
    // With scaling, each entry's row scale.
    if (r.value_map_scaling_index) {
        // The scale indices run parallel to the value indices, so the same starts describe them.
        if (!store->describe(stream_scale_indices, index, entries.data())) return ksv_no_memory;
        store->write_stream(stream_scale_indices, r.value_map_scaling_index.data());
    }
    if (r.unsymmetric_structure) {
        // U12^T, and the U part's entries, which follow the L part's among the sources.
        const Buffer<int64_t> u_values = supernode_starts(
            r, [&](I s) { return r.factor_u_column_pointer[first[s - 1] - 1] - 1; });
        const Buffer<int64_t> u_entries = supernode_starts(
            r, [&](I s) { return int64_t{r.value_map_u_column_pointer[first[s - 1] - 1]} - 1; });
        if (!u_values || !u_entries ||
            !store->describe(stream_u_values, r.value_bytes(), u_values.data()) ||
            !store->describe(stream_u_positions, wide, u_entries.data()) ||
            !store->describe(stream_u_value_indices, index, u_entries.data())) {
            return ksv_no_memory;
        }
        // The pointer past the last column, less one, is the number of entries in L's part. If it
        // is 101, L has the sources 0 to 99 and U's part begins at 100.
        const int64_t l_entries = r.value_map_column_pointer[r.graph_order] - 1;
        store->write_stream(stream_u_positions, r.value_map_u_position.data());
        store->write_stream(stream_u_value_indices, r.value_map_source.data() + l_entries);
        if (r.value_map_scaling_index) {
            if (!store->describe(stream_u_scale_indices, index, u_entries.data())) {
                return ksv_no_memory;
            }
            store->write_stream(stream_u_scale_indices,
                                r.value_map_scaling_index.data() + l_entries);
        }
        // The factorization reads one panel's entries at a time, so the largest panel decides the
        // size of its buffer.
        for (I s = 1; s <= r.supernode_count; ++s) {
            r.largest_u_entry_count =
                std::max(r.largest_u_entry_count, store->elements(stream_u_positions, s, s));
        }
        r.value_map_u_position = {};
    }
    // The writes above are not tested one by one, so the store's status is read once for all of
    // them.
    if (store->status() != 0) return ksv_file_error;

    // These two maxima size the entry buffers and target buffers in FactorWindows.
    for (I s = 1; s <= r.supernode_count; ++s) {
        r.largest_entry_count =
            std::max(r.largest_entry_count, store->elements(stream_positions, s, s));
        r.largest_target_count =
            std::max(r.largest_target_count, store->elements(stream_target_rows, s, s));
    }
    const Buffer<int64_t> heights = supernode_starts(r, [&](I s) {
        // The helper also asks for the supernode past the last, where the row pointer has no next
        // entry to subtract from. It gets height 0.
        return s > r.supernode_count ? 0
                                     : r.supernode_row_pointer[s] - r.supernode_row_pointer[s - 1];
    });
    if (!heights || !store->describe_heights(heights.data())) return ksv_no_memory;
    // The plan measures parts through the store's descriptions, so it must come after them.
    if (const int error = plan_windows(r, *store)) return error;
    // The store holds them now.
    r.supernode_row_indices = {};
    r.value_map_position = {};
    r.value_map_source = {};
    r.value_map_scaling_index = {};
    r.panel_store = std::move(store);
    return ksv_success;
}

namespace {

/// The windows and scratch of one factorization, in the single-panel schedule: the panel being
/// factored, and after it the block of one updating panel. Two of the largest panels need no
/// more, so that is what the smallest limit is raised to.
template <Value T, Index I>
struct FactorWindows {
    // In the single-panel schedule the second half starts at largest_panel, the offset that
    // factor_out_of_core hands to the driver as source_panel_offset.
    Buffer<T> values, u_values;
    Buffer<I> rows;
    Buffer<int64_t> relative_rows, index_work, positions, u_positions;
    Buffer<T> update_work, input_diagonal, factor_diagonal;
    Buffer<I> value_indices, scale_indices, target_columns, target_rows, reported_column;

    /// In the windowed schedule, the windows that the analysis planned.
    bool provide(const Record<I>& r) {
        const int64_t n = r.graph_order;
        const int64_t work = std::max<int64_t>(int64_t{r.work_size}, 1);
        // plan_windows leaves the level count at zero when it gives up, so this one number tells
        // which schedule was chosen.
        const bool windowed = r.ooc_tree_levels > 0;
        const int64_t* planned = r.ooc_window_elements;
        values = Buffer<T>(windowed ? planned[stream_l_values] : 2 * r.largest_panel);
        rows = Buffer<I>(windowed ? planned[stream_rows] : 2 * r.largest_height);
        // One entry for each row number of the matrix, not for each row of a panel: ldindx
        // addresses it by row number.
        relative_rows = Buffer<int64_t>(n);
        index_work = Buffer<int64_t>(n);
        update_work = Buffer<T>(work);
        positions = Buffer<int64_t>(std::max<int64_t>(r.largest_entry_count, 1));
        // Room for L's entries and for U's in one buffer, because the drivers get a single pointer
        // for both.
        value_indices =
            Buffer<I>(std::max<int64_t>(r.largest_entry_count, 1) + r.largest_u_entry_count);
        if (r.scaling_factors) {
            // As long as the value indices, since each entry brings its own scale. Without scaling
            // the buffer stays empty.
            scale_indices = Buffer<I>(value_indices.size());
            if (!scale_indices) return false;
        }
        if (r.unsymmetric_structure) {
            // A U panel is never larger than its L panel.
            u_values = Buffer<T>(windowed ? planned[stream_u_values] : 2 * r.largest_panel);
            u_positions = Buffer<int64_t>(std::max<int64_t>(r.largest_u_entry_count, 1));
            if (!u_values || !u_positions) return false;
        }
        target_columns = Buffer<I>(std::max<int64_t>(r.largest_target_count, 1));
        target_rows = Buffer<I>(std::max<int64_t>(r.largest_target_count, 1));
        reported_column = Buffer<I>(n);
        if (!values || !rows || !relative_rows || !index_work || !update_work || !positions ||
            !value_indices || !target_columns || !target_rows || !reported_column) {
            return false;
        }
        // The numbers 1 to n. The definite driver gets them where the others get the input's
        // column numbers, so it names columns by the factor's own numbering.
        std::iota(reported_column.begin(), reported_column.end(), I(1));
        return true;
    }

    // Counts the windows and the update work. The index scratch and the entry buffers are left out
    // of the figure.
    int64_t bytes() const {
        return (values.size() + u_values.size()) * int64_t{sizeof(T)} +
               rows.size() * int64_t{sizeof(I)} + update_work.size() * int64_t{sizeof(T)};
    }
};

/// The kernels' coding of entry 11: 1 for a solve with A^T, which differs from A for a Hermitian
/// matrix.
template <Index I>
I transposition_code(const Record<I>& r) {
    return is_hermitian(r.matrix_type) && r.parameters[entry_transposition] == solve_transposed;
}

/// The entry's error from the driver's error word and the record's.
int entry_error(int64_t error, int64_t record_error) {
    // A file error wins, because whatever the driver computed after a failed read or write means
    // nothing. Otherwise any positive word, such as 7, becomes the one code for a matrix that is
    // not positive definite, and a negative one passes through.
    if (record_error == ksv_file_error) return ksv_file_error;
    if (error > 0) return ksv_not_positive_definite;
    return int(error);
}

}  // namespace

/// After a factorization: the store's last writes, and the entry's error.
template <Index I>
int finish_factor(Record<I>& r, PanelStore& store, ooc_solver_record& record, int64_t error,
                  bool fused) {
    // Must come before the status is read, or a failure in the last buffered writes would go
    // unnoticed.
    store.flush();
    (void)store.keep_tail(0);
    if (store.status() != 0) record.error_word = ksv_file_error;
    const int result = entry_error(error, record.error_word);
    // Only a complete factorization may hand its forward step to the solve. In all other cases the
    // gathered right-hand side is dropped on the next line.
    r.ooc_forward_ready = fused && result == ksv_success;
    if (!r.ooc_forward_ready) r.ooc_forward_rhs = {};
    return result;
}

template <Value T, Index I>
int factor_out_of_core(Record<I>& r, StoredFactor<I>& factor, const Call<I>& call) {
    {
        PanelStore& store = *r.panel_store;
        // The files belong to the factor and not to the store. They are opened once, and a later
        // factorization into the same factor writes over them.
        for (int part = part_l; part <= (r.unsymmetric_structure ? part_u : part_l); ++part) {
            if (!factor.files[part].is_open() && !factor.files[part].open(r.ooc_folder)) {
                return ksv_file_error;
            }
        }
        // A failure left from an earlier call must not count against this one.
        store.clear_status();
        store.use_value_files(factor.files);
        // Allocated on the first factorization and reused afterwards, since its length depends on
        // the analysis alone.
        if (!factor.supernode_pivots && !r.allocate(factor.supernode_pivots, r.scalar_order, 1)) {
            return ksv_no_memory;
        }
        FactorWindows<T, I> w;
        if (!w.provide(r)) return ksv_no_memory;
        // What the limit leaves beside the windows keeps the panels written last, from which
        // the updates of their ancestors are read.
        const int64_t l_bytes =
            store.elements(stream_l_values, 1, r.supernode_count) * int64_t{sizeof(T)};
        const bool windowed = r.ooc_tree_levels > 0;
        // The windowed schedule has already given the rest of the limit to its windows. In the
        // single-panel one the difference may be negative, which is why the byte count below takes
        // at least zero.
        const int64_t tail =
            windowed ? 0
                     : std::min(r.ooc_limit_bytes - w.bytes() - store.write_buffer_size(), l_bytes);
        if (!store.keep_tail(tail)) return ksv_no_memory;
        r.ooc_window_bytes = w.bytes() + std::max<int64_t>(tail, 0);

        OocCoreItems items;
        // D: two values a column for Bunch-Kaufman. An LDL factor keeps it for its solves; the
        // others' diagonal is dropped after the factorization.
        Buffer<T> pivot_values;
        if (!r.unsymmetric_structure && !is_definite(r.matrix_type)) {
            if (!factor.factor_d_values &&
                !r.allocate_values(factor.factor_d_values, 2 * r.scalar_order)) {
                return ksv_no_memory;
            }
            // The pointer leads into the factor itself, where the solve will find D again.
            items.column_pivot_values = factor.factor_d_values.template as<T>();
        } else {
            // Lives until this function returns, which covers the driver's whole run.
            pivot_values = Buffer<T>(r.scalar_order);
            if (!pivot_values) return ksv_no_memory;
            items.column_pivot_values = pivot_values.data();
        }

        // The fused forward step works on b gathered into the factor's order, which the first
        // solve of the call takes over.
        r.ooc_forward_ready = false;
        // Scaled b is formed by the solve.
        const bool fused =
            (r.phase == phase_analyse_factor_solve || r.phase == phase_factor_solve) && call.nrhs &&
            *call.nrhs == 1 && call.b && !r.scaling_factors;
        // b is copied in the factor's order, entry i coming from b[permutation[i]], so the
        // caller's array stays as it was during the factorization.
        if (fused) {
            if (!r.allocate_values(r.ooc_forward_rhs, r.scalar_order)) return ksv_no_memory;
            const I* permutation = r.scalar_permutation();
            const T* b = static_cast<const T*>(call.b);
            T* gathered = r.ooc_forward_rhs.template as<T>();
            for (int64_t i = 0; i < r.scalar_order; ++i) gathered[i] = b[permutation[i]];
        }

        ooc_solver_record& record = r.ooc_record;
        // Starts from an empty record, so that no error word or panel state of an earlier
        // factorization or solve is seen.
        record = {};
        // The updating panel lies behind the one being factored, so these offsets must agree with
        // the halves that FactorWindows provides.
        record.source_panel_offset = r.largest_panel;
        record.source_index_offset = r.largest_height;
        record.phase = r.phase;
        record.fused_forward_off = !fused;
        record.panel_state.rhs_scratch_rows = r.largest_height;
        record.panel_state.ooc_mode = ooc_single_panel;
        record.panel_state.store = &store;
        record.core_structure = &items;
        const I* part_ranges = r.tree_part_ranges.data();
        if (windowed) {
            record.panel_state.ooc_mode = ooc_windowed;
            record.panel_state.level_group_count = r.ooc_group_count;
            record.tree_levels = r.ooc_tree_levels;
            // The order of the five tables matters: from_c_structure finds a table by the distance
            // of its code from item_level_group_bounds.
            items.tree_tables[0] = r.ooc_group_bounds.data();
            items.tree_tables[1] = r.ooc_branch_nodes.data();
            items.tree_tables[2] = r.ooc_final_marks.data();
            items.tree_tables[3] = r.ooc_first_leaf.data();
            items.tree_tables[4] = r.ooc_subtree_height.data();
            // The windowed schedule cuts the supernodes into its own parts, so the ranges in the
            // driver's call must change with it.
            part_ranges = r.ooc_part_ranges.data();
            // Capacities are in elements, not in bytes.
            store.windows[stream_rows].capacity = w.rows.size();
            store.windows[stream_l_values].capacity = w.values.size();
            store.windows[stream_u_values].capacity = w.u_values.size();
        }

        const T* f = static_cast<const T*>(r.input_values);
        // nrhs is 1 with the fused forward step and 0 without it. These constants exist as
        // variables because the drivers take their arguments by address.
        const I n = r.graph_order, nrhs = fused, value_size = sizeof(T), zero = 0;
        const I work_length = I(w.update_work.size()), type = r.matrix_type;
        const int64_t total = r.factor_column_pointer[n] - 1;
        const I print = r.message_level != 0;
        I error = 0;
        // Chosen while compiling, so only the driver that exists for this value type is
        // instantiated. The same pattern returns below for each kind of factor.
        constexpr auto factorization = [] {
            if constexpr (Complex<T>)
                return ksv::ch_blkl_ooc_omp_quarven<T, I>;
            else
                return ksv::blkl_ooc_omp_quarven<T, I>;
        }();
        const I code = transposition_code(r);
        if (r.unsymmetric_structure) {
            if (!factor.supernode_pivot_aux &&
                !r.allocate(factor.supernode_pivot_aux, r.scalar_order, 1)) {
                return ksv_no_memory;
            }
            const I mode = I(mode_of(r.parameters[entry_transposition]));
            // The driver counts into this local through `items`, and the count reaches the
            // parameters only after the call.
            int64_t perturbed = 0;
            items.pivot_threshold = r.pivot_threshold;
            items.perturbed = &perturbed;
            // Complete pivoting inside the blocks, unless entry 60 asks for rows alone.
            constexpr auto partial = [] {
                if constexpr (Real<T>)
                    return ksv::blklu_ooc_omp_quarven<T, I>;
                else
                    return ksv::c_blklu_ooc_omp_quarven<T, I>;
            }();
            constexpr auto complete = [] {
                if constexpr (Real<T>)
                    return ksv::blklu_unsym_ooc_omp_quarven<T, I>;
                else
                    return ksv::c_blklu_unsym_ooc_omp_quarven<T, I>;
            }();
            // Looks at one bit, so an entry of 2 or 3 asks for row interchanges alone and an entry
            // of 1 does not.
            const bool rows_only = r.parameters[entry_test_switch] & lu_partial_pivoting;
// The arguments that both LU lists share: 3 to 25, 27 to 41 and the 13 from the queue starts on.
#define ZUL_OOC_LU_FROM_3                                                                      \
    f, &r.supernode_count, &zero, &n, &total, nullptr, r.supernode_row_pointer.data(),         \
        w.rows.data(), r.factor_column_pointer.data(), w.values.data(), &mode,                 \
        w.relative_rows.data(), w.index_work.data(), &work_length, w.update_work.data(),       \
        r.supernode_update_count.data(), r.update_list_fill.data(), r.column_supernode.data(), \
        r.supernode_first_column.data(), factor.supernode_pivots.data(),                       \
        r.value_map_column_pointer.data(), w.positions.data(), w.value_indices.data()
// The lists are split here because argument 26 differs: the complete driver gets the input's
// column numbers there and the partial one a null pointer.
#define ZUL_OOC_LU_FROM_27                                                                  \
    nullptr, part_ranges, nullptr, &print, &error, nullptr, nullptr, nullptr, &zero, &type, \
        nullptr, r.factor_u_column_pointer.data(), w.u_values.data(),                       \
        r.value_map_u_column_pointer.data(), w.u_positions.data()
#define ZUL_OOC_LU_QUEUES                                                             \
    r.update_list_start.data(), nullptr, nullptr, r.target_list_pointer.data(),       \
        w.target_columns.data(), w.target_rows.data(), r.update_source_column.data(), \
        r.update_source_rows.data(), &record
            if (rows_only) {
                partial(nullptr, nullptr, ZUL_OOC_LU_FROM_3, nullptr, ZUL_OOC_LU_FROM_27, nullptr,
                        ZUL_OOC_LU_QUEUES, factor.supernode_pivot_aux.data(), &nrhs,
                        r.ooc_forward_rhs.template as<T>(), &value_size);
            } else {
                // The flag goes beside the pointer to the factors, so the driver need not judge
                // from the pointer whether to scale.
                const I scaled = bool(r.scaling_factors);
                I kernel_counter = 0;
                complete(nullptr, r.matrix_column_indices.data(), ZUL_OOC_LU_FROM_3,
                         r.column_input_index.data(), ZUL_OOC_LU_FROM_27,
                         factor.supernode_pivot_aux.data(), &kernel_counter, nullptr,
                         r.scaling_factors.template as<real_t<T>>(), &scaled,
                         w.scale_indices.data(), ZUL_OOC_LU_QUEUES, nullptr, &nrhs,
                         r.ooc_forward_rhs.template as<T>(), &value_size);
            }
#undef ZUL_OOC_LU_FROM_3
#undef ZUL_OOC_LU_FROM_27
#undef ZUL_OOC_LU_QUEUES
            r.parameters[entry_perturbed_pivots] = I(perturbed);
            // Remembers which of the two drivers made this factor. solve_out_of_core picks its
            // kernel by this flag, so the two must stay in step.
            factor.supernode_pivot_aux_identity = rows_only;
            return finish_factor(r, store, record, error, fused);
        }
        if (!is_definite(r.matrix_type)) {
            const real_t<T> threshold = r.pivot_threshold;
            // For a real matrix the mode is zero, whatever the transposition entry says.
            const I mode =
                is_complex(r.matrix_type) ? I(mode_of(r.parameters[entry_transposition])) : 0;
            constexpr auto ldl = [] {
                if constexpr (Real<T>)
                    return ksv::blkldl_ooc_omp_quarven<T, I>;
                else
                    return ksv::c_blkl_ooc_omp_quarven<T, I>;
            }();
            // For real values this names the same driver as `ldl`, so that the choice below
            // compiles for every type although it is made at run time.
            constexpr auto hermitian_ldl = [] {
                if constexpr (Real<T>)
                    return ksv::blkldl_ooc_omp_quarven<T, I>;
                else
                    return ksv::ch_blkldl_ooc_omp_quarven<T, I>;
            }();
            {
                const auto factorization = is_hermitian(r.matrix_type) ? hermitian_ldl : ldl;
                const I switch_off = 0, scaled = bool(r.scaling_factors);
                // The perturbed pivots and the eigenvalue counts are passed as addresses in the
                // record's parameters, so the driver reports them there without a copy afterwards.
                factorization(
                    nullptr, r.matrix_column_indices.data(), f, &r.supernode_count, &zero, &n,
                    &total, nullptr, r.supernode_row_pointer.data(), w.rows.data(),
                    r.factor_column_pointer.data(), w.values.data(), &mode, w.relative_rows.data(),
                    w.index_work.data(), &work_length, w.update_work.data(),
                    r.supernode_update_count.data(), r.update_list_fill.data(),
                    r.column_supernode.data(), r.supernode_first_column.data(),
                    factor.supernode_pivots.data(), r.value_map_column_pointer.data(),
                    w.positions.data(), w.value_indices.data(), r.column_input_index.data(),
                    nullptr, part_ranges, nullptr, &print, &error, nullptr, nullptr, nullptr,
                    &switch_off, &type, &r.parameters[entry_perturbed_pivots], &threshold,
                    r.scaling_factors.template as<real_t<T>>(), &factor.kernel_option, &scaled,
                    &r.parameters[entry_negative_eigenvalues],
                    &r.parameters[entry_positive_eigenvalues], w.scale_indices.data(),
                    r.update_list_start.data(), nullptr, nullptr, r.target_list_pointer.data(),
                    w.target_columns.data(), w.target_rows.data(), r.update_source_column.data(),
                    r.update_source_rows.data(), &record, nullptr, &nrhs,
                    r.ooc_forward_rhs.template as<T>(), &value_size);
                return finish_factor(r, store, record, error, fused);
            }
        }
        // What is left is the definite case. It keeps no pivots, so a zero stands in their place,
        // and the identity numbering takes the place of the input's columns.
        factorization(nullptr, nullptr, f, &r.supernode_count, &zero, &n, &total, nullptr,
                      r.supernode_row_pointer.data(), w.rows.data(), r.factor_column_pointer.data(),
                      w.values.data(), &code, w.relative_rows.data(), w.index_work.data(),
                      &work_length, w.update_work.data(), r.supernode_update_count.data(),
                      r.update_list_fill.data(), r.column_supernode.data(),
                      r.supernode_first_column.data(), &zero, r.value_map_column_pointer.data(),
                      w.positions.data(), w.value_indices.data(), w.reported_column.data(), nullptr,
                      part_ranges, nullptr, &print, &error, nullptr, nullptr, nullptr, &zero, &type,
                      nullptr, r.update_list_start.data(), nullptr, nullptr,
                      r.target_list_pointer.data(), w.target_columns.data(), w.target_rows.data(),
                      r.update_source_column.data(), r.update_source_rows.data(), &record, nullptr,
                      &nrhs, r.ooc_forward_rhs.template as<T>(), &value_size);
        return finish_factor(r, store, record, error, fused);
    }
}

/// x, in the factor's order, becomes the solution of the step: forward, backward or both.
template <Value T, Index I>
int solve_out_of_core(Record<I>& r, T* x, I step) {
    {
        StoredFactor<I>& factor = *r.factor();
        PanelStore& store = *r.panel_store;
        store.clear_status();
        // The store keeps the structure, while the values lie in the files of the factor being
        // solved with, so they have to be chosen anew for each call.
        store.use_value_files(factor.files);
        // What the limit leaves beside the work block is shared by the windows of L, U and the
        // rows in the proportions of what they hold, and each holds its largest panel at least.
        const int64_t l_total = r.factor_column_pointer[r.graph_order] - 1;
        const int64_t u_total =
            r.unsymmetric_structure ? r.factor_u_column_pointer[r.graph_order] - 1 : 0;
        const int64_t row_total = r.supernode_row_pointer[r.supernode_count] - 1;
        // One block of the tallest panel's height for each right-hand side. It is paid for before
        // the windows share the rest.
        const int64_t work_size = std::max<int64_t>(r.largest_height * r.nrhs, 1);
        const int64_t stored =
            (l_total + u_total) * int64_t{sizeof(T)} + row_total * int64_t{sizeof(I)};
        // The share of the stored factor that fits in memory: 600 MB left for 1000 MB stored gives
        // 0.6. The clamp turns an overdrawn limit into 0 and a generous one into 1.
        const double kept = std::clamp(double(r.ooc_limit_bytes - work_size * int64_t{sizeof(T)}) /
                                           double(std::max<int64_t>(stored, 1)),
                                       0.0, 1.0);
        const auto capacity = [kept](int64_t total, int64_t least) {
            // The upper bound takes `least` into account because clamp needs its bounds in order.
            // With a share of 0.25, a total of 1000 and a largest panel of 300, the window gets
            // 300 elements and not 250.
            return std::clamp(int64_t(double(total) * kept), least, std::max(total, least));
        };
        const int64_t value_capacity = capacity(l_total, r.largest_panel);
        const int64_t row_capacity = capacity(row_total, r.largest_height);
        Buffer<T> values(value_capacity);
        Buffer<I> rows(row_capacity);
        Buffer<T> work(work_size);
        if (!values || !rows || !work) return ksv_no_memory;
        // The store reads ahead within these capacities, so they must be the lengths of the
        // buffers just allocated.
        store.windows[stream_rows].capacity = row_capacity;
        store.windows[stream_l_values].capacity = value_capacity;
        r.ooc_window_bytes = values.size() * int64_t{sizeof(T)} + rows.size() * int64_t{sizeof(I)};

        OocCoreItems items;
        // The first solve after a fused factorization starts from its forward step.
        const bool fused = std::exchange(r.ooc_forward_ready, false) && r.nrhs == 1 &&
                           (step == step_all || step == step_forward);
        // Overwrites the right-hand side in x with the result of the forward step. The exchange
        // above clears the flag even when this solve cannot use it, so a later solve never picks
        // up an old result.
        if (fused) std::copy_n(r.ooc_forward_rhs.template as<T>(), r.scalar_order, x);
        // Dropped in either case, for no later solve may start from it.
        r.ooc_forward_rhs = {};

        ooc_solver_record& record = r.ooc_record;
        record = {};
        record.phase = r.phase;
        // The sense is inverted: false tells the driver that the forward step has been done
        // already.
        record.fused_forward_off = !fused;
        record.panel_state.store = &store;
        record.core_structure = &items;
        // The work block's leading dimension stays at least 1, even for a factor without rows.
        const I ld = I(r.scalar_order), work_ld = I(std::max<int64_t>(r.largest_height, 1));
        const int64_t solve_step = step;
        constexpr auto solve = [] {
            if constexpr (Complex<T>)
                return ksv::ch_blkslvs_ooc_quarven<T, I>;
            else
                return ksv::blkslvs_ooc_quarven<T, I>;
        }();
        const I code = transposition_code(r);
        if (r.unsymmetric_structure) {
            const I mode = I(mode_of(r.parameters[entry_transposition]));
            // U takes the same share as L and the rows. Its window is allocated here, as the other
            // kinds of factor have none.
            const int64_t u_capacity = capacity(u_total, r.largest_panel);
            Buffer<T> u_values(u_capacity);
            if (!u_values) return ksv_no_memory;
            store.windows[stream_u_values].capacity = u_capacity;
            r.ooc_window_bytes += u_values.size() * int64_t{sizeof(T)};
            constexpr auto partial = [] {
                if constexpr (Real<T>)
                    return ksv::blkslv_ooc_quarven<T, I>;
                else
                    return ksv::c_blkslv_ooc_quarven<T, I>;
            }();
            constexpr auto complete = [] {
                if constexpr (Real<T>)
                    return ksv::blkslv_unsym_ooc_quarven<T, I>;
                else
                    return ksv::c_blkslv_unsym_ooc_quarven<T, I>;
            }();
            // The flag was set by the factorization. The complete form also needs the second pivot
            // array, which the partial form is not given.
            if (factor.supernode_pivot_aux_identity) {
                partial(&ld, &r.nrhs, &work_ld, nullptr, &r.supernode_count, nullptr,
                        r.supernode_first_column.data(), r.supernode_row_pointer.data(),
                        rows.data(), r.factor_column_pointer.data(), values.data(),
                        r.factor_u_column_pointer.data(), u_values.data(), &mode,
                        factor.supernode_pivots.data(), x, work.data(), nullptr, nullptr,
                        &solve_step, &record);
            } else {
                complete(&ld, &r.nrhs, &work_ld, nullptr, &r.supernode_count, nullptr,
                         r.supernode_first_column.data(), r.supernode_row_pointer.data(),
                         rows.data(), r.factor_column_pointer.data(), values.data(),
                         r.factor_u_column_pointer.data(), u_values.data(), &mode,
                         factor.supernode_pivots.data(), factor.supernode_pivot_aux.data(), x,
                         work.data(), nullptr, nullptr, &solve_step, &record);
            }
            // A failed read outranks whatever the driver reported, since its result rests on that
            // data.
            if (store.status() != 0) record.error_word = ksv_file_error;
            return record.error_word == 0 ? ksv_success : int(record.error_word);
        }
        if (!is_definite(r.matrix_type)) {
            const I mode =
                is_complex(r.matrix_type) ? I(mode_of(r.parameters[entry_transposition])) : 0;
            constexpr auto ldl = [] {
                if constexpr (Real<T>)
                    return ksv::blkldlslvs_ooc_quarven<T, I>;
                else
                    return ksv::c_blkslvs_ooc_quarven<T, I>;
            }();
            constexpr auto hermitian_ldl = [] {
                if constexpr (Real<T>)
                    return ksv::blkldlslvs_ooc_quarven<T, I>;
                else
                    return ksv::ch_blkldlslvs_ooc_quarven<T, I>;
            }();
            {
                // D as the factorization left it in the factor. The drivers fetch it through
                // from_c_structure, not from their argument lists.
                items.column_pivot_values = factor.factor_d_values.template as<T>();
                const auto solve_ldl = is_hermitian(r.matrix_type) ? hermitian_ldl : ldl;
                solve_ldl(&ld, &r.nrhs, &work_ld, nullptr, &r.supernode_count, nullptr,
                          r.supernode_first_column.data(), r.supernode_row_pointer.data(),
                          rows.data(), r.factor_column_pointer.data(), values.data(), &mode,
                          factor.supernode_pivots.data(), x, work.data(), &factor.kernel_option,
                          nullptr, nullptr, &solve_step, &record);
                if (store.status() != 0) record.error_word = ksv_file_error;
                return record.error_word == 0 ? ksv_success : int(record.error_word);
            }
        }
        solve(&ld, &r.nrhs, &work_ld, nullptr, &r.supernode_count, nullptr,
              r.supernode_first_column.data(), r.supernode_row_pointer.data(), rows.data(),
              r.factor_column_pointer.data(), values.data(), &code, nullptr, x, work.data(),
              nullptr, nullptr, &solve_step, &record);
        if (store.status() != 0) record.error_word = ksv_file_error;
        return record.error_word == ksv_file_error ? ksv_file_error : ksv_success;
    }
}

// ---- Services and kernels that the drivers call ----

namespace {

template <Index I>
void* pmalloc(const int64_t* bytes) {
    // A request for zero bytes still gets a block, so a null result means a negative size or a
    // failed allocation.
    return *bytes < 0 ? nullptr : zul_serv_malloc(std::max<int64_t>(*bytes, 1), 128);
}

template <Index I>
void pfree(void** block) {
    zul_serv_free(*block);
    *block = nullptr;
}

template <Index I>
void pimovxy(const I* count, const int64_t* from, int64_t* to) {
    // A negative count copies nothing. The target must not begin inside the source.
    std::copy_n(from, std::max<I>(*count, 0), to);
}

template <Index I>
void timer(double* clock) {
    timeval now{};
    gettimeofday(&now, nullptr);
    *clock = double(now.tv_sec) + 1e-6 * double(now.tv_usec);
}

template <Index I>
void* from_c_structure(const I* code, OocCoreItems* const* cell) {
    // The second argument is the address of a cell that holds the structure, and the cell may be
    // empty.
    if (!*cell) return nullptr;
    if (*code == item_column_pivot_values) return (*cell)->column_pivot_values;
    // This range test and the subtraction below rely on the five table codes being consecutive.
    if (*code < item_level_group_bounds || *code > item_subtree_height) return nullptr;
    return const_cast<void*>((*cell)->tree_tables[*code - item_level_group_bounds]);
}

template <Index I>
void ldindx(const I* rows, const I* row_list, int64_t* map) {
    // Writes for each row of the panel its place, from 1: rows 4 and 9 set map[3] = 1 and map[8] =
    // 2. Other entries keep what an earlier panel left there, so only rows of this panel may be
    // looked up.
    for (I i = 0; i < *rows; ++i) map[row_list[i] - 1] = i + 1;
}

/// Where each taken row of panel k lies in panel j, from 0, read from j's map once an update.
template <Index I>
const int64_t* place_rows(int64_t m, const I* k_row, const int64_t* relative, int64_t* places) {
    // Both numberings from 1 end here. Continuing with rows 4 and 9 in panel j, a taken row 9
    // gives relative[8] = 2 and so place 1. Every taken row has to be a row of panel j.
    for (int64_t i = 0; i < m; ++i) places[i] = relative[k_row[i] - 1] - 1;
    return places;
}

/// Calls column(c) for each of the q columns of an update, each of which moves about `rows`
/// values; the columns land in distinct columns of j, so large updates take them on as many
/// threads as the caller allows the library, as the threaded products do.
void for_each_update_column(int64_t q, int64_t rows, auto&& column) {
    // A single column cannot be split, and below the bound the calling thread does it all.
    const int threads = q < 2 || q * rows < one_thread_scatter ? 1 : zul_serv_get_max_threads();
    if (threads < 2) {
        for (int64_t c = 0; c < q; ++c) column(c);
        return;
    }
    const tkr::ConcurrencyLimit limit(threads);
    // Pieces of about 8192 values, but at least one column: at 1000 rows a column, a piece is 8
    // columns.
    const int64_t grain = std::max<int64_t>(1, one_thread_scatter / 8 / std::max<int64_t>(rows, 1));
    tkr::parallel_for(tkr::Range{0, q, grain}, [&](const tkr::Range& piece) {
        for (int64_t c = piece.begin; c < piece.end; ++c) column(c);
    });
}

/// j(places(i), k_row(c) - j_first) -= product(i, c) for the rows i >= c: the lower trapezoid
/// of a symmetric update, column c being the one of j that taken row c names. With `clear` the
/// whole m x q product is left zero, for the next update to add into.
template <Value T, Index I>
void subtract_lower(int64_t m, int64_t q, T* product, const int64_t* places, const I* k_row,
                    int64_t j_first, T* j, int64_t j_ld, bool clear) {
    // Column c touches only its own columns of j and of the product, so the threads need no lock.
    for_each_update_column(q, m, [&](int64_t c) {
        T* const column = j + (k_row[c] - j_first) * j_ld;
        T* const from = product + c * m;
        // Starting at i = c skips the part above the diagonal, which the general products compute
        // but a symmetric factor does not store.
        for (int64_t i = c; i < m; ++i) column[places[i]] -= from[i];
        // Clears the whole column and not just the part used, because the general products fill
        // the rows above c as well.
        if (clear) std::fill_n(from, m, T(0));
    });
}

/// C = A B^H + beta C, or A B^T + beta C, on all cores.
template <Value T>
void threaded_product(int64_t rows, int64_t cols, int64_t inner, const T* a, int64_t lda, T* c,
                      const T* b, int64_t ldb, bool adjoint, T beta = 0) {
    // The constant called `zero` holds beta: 0 unless the caller passes another, and 1 for kmodj.
    const T one = 1, zero = beta;
    const int64_t result_ld = rows;
    // For real values the adjoint is the plain transpose.
    const char* op = adjoint && Complex<T> ? "C" : "T";
    if constexpr (Complex<T>) {
        using C = std::conditional_t<std::same_as<T, complex_float>, zul_complex_float,
                                     zul_complex_double>;
        const auto gemm = for_type<T>(nullptr, nullptr, zul_blas_cgemm, zul_blas_zgemm);
        // Turns pointers to the C++ complex type into pointers to the library's own complex
        // structure, without touching the values.
        const auto cast = [](auto* x) { return reinterpret_cast<const C*>(x); };
        gemm("N", op, &rows, &cols, &inner, cast(&one), cast(a), &lda, cast(b), &ldb, cast(&zero),
             reinterpret_cast<C*>(c), &result_ld);
    } else {
        const auto gemm = for_type<T>(zul_blas_sgemm, zul_blas_dgemm, nullptr, nullptr);
        gemm("N", op, &rows, &cols, &inner, &one, a, &lda, b, &ldb, &zero, c, &result_ld);
    }
}

/// work = K K_inside^H for the trailing rows K of panel k, of which the first q lie in j's
/// columns; then each product entry leaves its place in j. The frame zeroes the work before its
/// first update and each update leaves it zero, so the products add into it: a product that
/// overwrote its result would first have to clear it, a pass over memory as long as the scatter.
template <Value T, Index I>
void kmodj(ZUL_KSV_KMODJ_PARAMETERS(T)) {
    // The drivers' positions count from 1, which the -1 in the pointers below takes back.
    const int64_t m = *k_rows, width = *k_columns, ld = *k_leading_dimension;
    const T* k = value_window + *k_value_position - 1;
    const I* k_row = index_window + *k_index_position - 1;
    T* j = value_window + *j_value_position - 1;
    const int64_t j_ld = *j_rows;
    // The taken rows ascend, so those inside j's columns come first. Rows 5, 7 and 12 with a last
    // column of 8 give q = 2.
    int64_t q = 0;
    while (q < m && k_row[q] <= *j_last) ++q;
    // Without a row inside j's columns the update would change nothing.
    if (q == 0) return;
    // Tested before anything is written, so a refused update leaves both j and the work as they
    // were.
    if (m * q > *update_work_length) {
        *error = ksv_no_memory;
        return;
    }
    if (m * q * width <= small_update) {
        // Forms the lower trapezoid alone. Assigning instead of adding is equivalent here, because
        // the work is zero on entry.
        for (int64_t c = 0; c < q; ++c) {
            for (int64_t i = c; i < m; ++i) {
                T sum = 0;
                for (int64_t l = 0; l < width; ++l) {
                    sum += k[i + l * ld] * conjugate(k[c + l * ld]);
                }
                update_work[i + c * m] = sum;
            }
        }
    } else if (m * q * width <= one_thread_update) {
        const MatrixView<const T> taken{k, m, width, ld};
        // Adds into the work, with 1 as the last factor, relying on the zeros that the previous
        // update left.
        dense::gemm<T>(Op::none, Complex<T> ? Op::conj_trans : Op::trans, T(1), taken,
                       taken.row_block({0, q}), T(1), MatrixView<T>{update_work, m, q, m});
    } else {
        threaded_product(m, q, width, k, ld, update_work, k, ld, true, T(1));
    }
    // The final `true` puts the zeros back. Without it the next product would be added to this one
    // and subtracted again.
    subtract_lower(m, q, update_work, place_rows(m, k_row, relative_index_work, update_index_work),
                   k_row, *j_first, j, j_ld, true);
}

/// work = K S^T with S = cj(K_inside) D^T, cj conjugating for a Hermitian factor, which makes it
/// K D K_inside^H; D of panel k comes from item 58: one value a column for diagonal pivots, and
/// for Bunch-Kaufman two, the second being D's entry below the diagonal where a 2 x 2 block
/// begins, as its pivots mark it.
template <Value T, Index I, bool Hermitian>
void kmodjdl(ZUL_KSV_KMODJDL_PARAMETERS(T)) {
    const int64_t m = *k_rows, width = *k_columns, ld = *k_leading_dimension;
    const T* k = value_window + *k_value_position - 1;
    const I* k_row = index_window + *k_index_position - 1;
    T* j = value_window + *j_value_position - 1;
    // The work is split in two: the product goes to the first half and the scaled rows S to the
    // second.
    const int64_t j_ld = *j_rows, half = *update_work_length / 2;
    int64_t q = 0;
    while (q < m && k_row[q] <= *j_last) ++q;
    if (q == 0) return;
    // Both must fit, the m x q product in one half and the q x width matrix S in the other.
    if (m * q > half || q * width > half) {
        *error = ksv_no_memory;
        return;
    }
    const auto cj = [](T x) { return conjugate_if(Hermitian, x); };
    T* const scaled = update_work + half;
    const bool bunch_kaufman = *pivoting_switch == 0;
    // Pivots and D are stored for the whole factor, so both pointers move to panel k's first
    // column. For column 5 that skips 8 values of D with Bunch-Kaufman and 4 without.
    const I* pivots = supernode_pivots + *k_first - 1;
    const T* d = column_pivot_values + (bunch_kaufman ? 2 : 1) * (*k_first - 1);
    for (int64_t l = 0; l < width; ++l) {
        // A negative pivot marks the first column of a 2 x 2 block. The width test keeps a block
        // from reaching past the panel.
        const bool pair = bunch_kaufman && l + 1 < width && pivots[l] < 0;
        if (!pair) {
            const T value = d[bunch_kaufman ? 2 * l : l];
            for (int64_t c = 0; c < q; ++c) scaled[c + l * q] = value * cj(k[c + l * ld]);
            continue;
        }
        // D = [first, cj(below); below, second]
        const T first = d[2 * l], below = d[2 * l + 1], second = d[2 * l + 2];
        // Multiplies both columns by the block at once. In real numbers, a block with 2 and 3 on
        // the diagonal and 1 below turns the row (1, 4) into (6, 13).
        for (int64_t c = 0; c < q; ++c) {
            const T left = cj(k[c + l * ld]), right = cj(k[c + (l + 1) * ld]);
            scaled[c + l * q] = first * left + cj(below) * right;
            scaled[c + (l + 1) * q] = below * left + second * right;
        }
        // The second column of the block is done, so the loop must step over it.
        ++l;
    }
    const MatrixView<const T> taken{k, m, width, ld};
    const MatrixView<const T> s{scaled, q, width, q};
    const MatrixView<T> product{update_work, m, q, m};
    if (m * q * width <= one_thread_update) {
        // A plain transpose also for Hermitian factors, since S has been conjugated already. The
        // factor 0 overwrites what the work held before.
        dense::gemm<T>(Op::none, Op::trans, T(1), taken, s, T(0), product);
    } else {
        threaded_product(m, q, width, k, ld, update_work, scaled, q, false);
    }
    // No clearing is needed, because the products here overwrite the work instead of adding to it.
    subtract_lower(m, q, update_work, place_rows(m, k_row, relative_index_work, update_index_work),
                   k_row, *j_first, j, j_ld, false);
}

/// C = A B^T, on one thread or on all.
template <Value T>
void product_of(int64_t rows, int64_t cols, int64_t inner, const T* a, int64_t lda, const T* b,
                int64_t ldb, T* c) {
    // Happens when all taken rows lie inside j's columns, so that no row beyond is left for U.
    if (rows == 0 || cols == 0) return;
    if (rows * cols * inner <= one_thread_update) {
        dense::gemm<T>(Op::none, Op::trans, T(1), MatrixView<const T>{a, rows, inner, lda},
                       MatrixView<const T>{b, cols, inner, ldb}, T(0),
                       MatrixView<T>{c, rows, cols, rows});
    } else {
        threaded_product(rows, cols, inner, a, lda, c, b, ldb, false);
    }
}

/// The LU update by the taken rows of L(k) and of U(k)^T, of which the first q lie in j's
/// columns: L(j) -= L(k) U(k)(:, inside), and U(j)^T -= U(k)(:, beyond)^T L(k)(inside, :)^T.
template <Value T, Index I>
void kmodju(ZUL_KSV_KMODJU_PARAMETERS(T)) {
    // The panel of U is stored transposed, so its rows match the rows of L and one list of taken
    // rows serves both.
    const int64_t m = *k_rows, width = *k_columns, ld = *k_leading_dimension;
    const int64_t u_ld = *k_u_leading_dimension;
    const T* l = value_window + *k_value_position - 1;
    const T* u = u_window + *k_u_position - 1;
    const I* k_row = index_window + *k_index_position - 1;
    T* j = value_window + *j_value_position - 1;
    T* j_u = u_window + *j_u_position - 1;
    // U^T has no rows for the diagonal block, which the panel of L holds. With 10 rows and the
    // columns 5 to 8, j_width is 4 and j_u_ld is 6.
    const int64_t j_ld = *j_rows, j_width = *j_last - *j_first + 1, j_u_ld = j_ld - j_width;
    const int64_t half = *update_work_length / 2;
    int64_t q = 0;
    while (q < m && k_row[q] <= *j_last) ++q;
    if (q == 0) return;
    // One test covers both halves, since the product for U has m - q rows and is never the larger
    // one.
    if (m * q > half) {
        *error = ksv_no_memory;
        return;
    }
    T* const lower = update_work;
    T* const upper = update_work + half;
    product_of(m, q, width, l, ld, u, u_ld, lower);
    // Starts at row q of U, because the rows inside j's columns have already been handled through
    // the panel of L.
    product_of(m - q, q, width, u + q, u_ld, l, ld, upper);
    const int64_t* const places = place_rows(m, k_row, relative_index_work, update_index_work);
    // Each column moves m values in L and m - q in U, and this sum decides about the threads.
    for_each_update_column(q, 2 * m - q, [&](int64_t c) {
        const int64_t column = k_row[c] - *j_first;
        T* const l_column = j + column * j_ld;
        const T* const from = lower + c * m;
        // All rows and not just those from c on: the matrix is unsymmetric, so the diagonal block
        // needs its upper part too.
        for (int64_t i = 0; i < m; ++i) l_column[places[i]] -= from[i];
        // U^T's rows start below j's diagonal block.
        T* const u_column = j_u + column * j_u_ld;
        const T* const from_u = upper + c * (m - q);
        // Rows from q on lie past j's last column, so their place is at least j_width and the
        // difference does not go below zero.
        for (int64_t i = q; i < m; ++i) u_column[places[i] - j_width] -= from_u[i - q];
    });
}

}  // namespace

// The names do not tell the templates apart: c_kmodj is the LDL product without conjugation, while
// ch_kmodj conjugates and has no D.
ZUL_KSV_EXPORT_BY_BUILD(kmodju, kmodju<T, I>)
ZUL_KSV_EXPORT_BY_BUILD(c_kmodju, kmodju<std::complex<T>, I>)
ZUL_KSV_EXPORT_BY_BUILD(kmodjdl, kmodjdl<T, I, false>)
ZUL_KSV_EXPORT_BY_BUILD(c_kmodj, kmodjdl<std::complex<T>, I, false>)
ZUL_KSV_EXPORT_BY_BUILD(ch_kmodjdl, kmodjdl<std::complex<T>, I, true>)
ZUL_KSV_EXPORT_BY_WIDTH(pmalloc, pmalloc<I>)
ZUL_KSV_EXPORT_BY_WIDTH(pfree, pfree<I>)
ZUL_KSV_EXPORT_BY_BUILD(pimovxy, pimovxy<I>)
ZUL_KSV_EXPORT_BY_WIDTH(timer_quarven, timer<I>)
ZUL_KSV_EXPORT_BY_BUILD(get_from_c_structure, from_c_structure<I>)
ZUL_KSV_EXPORT_BY_WIDTH(ldindx_quarven, ldindx<I>)
ZUL_KSV_EXPORT_BY_BUILD(kmodj, kmodj<T, I>)
ZUL_KSV_EXPORT_BY_BUILD(ch_kmodj, kmodj<std::complex<T>, I>)

#define ZUL_INSTANTIATE_OUT_OF_CORE(I)                                                             \
    template int prepare_out_of_core(Record<I>&);                                                  \
    template int64_t out_of_core_limit_bytes(const Record<I>&);                                    \
    template int factor_out_of_core<float>(Record<I>&, StoredFactor<I>&, const Call<I>&);          \
    template int factor_out_of_core<double>(Record<I>&, StoredFactor<I>&, const Call<I>&);         \
    template int factor_out_of_core<complex_float>(Record<I>&, StoredFactor<I>&, const Call<I>&);  \
    template int factor_out_of_core<complex_double>(Record<I>&, StoredFactor<I>&, const Call<I>&); \
    template int solve_out_of_core(Record<I>&, float*, I);                                         \
    template int solve_out_of_core(Record<I>&, double*, I);                                        \
    template int solve_out_of_core(Record<I>&, complex_float*, I);                                 \
    template int solve_out_of_core(Record<I>&, complex_double*, I);
ZUL_INSTANTIATE_OUT_OF_CORE(int32_t)
ZUL_INSTANTIATE_OUT_OF_CORE(int64_t)

}  // namespace zul::solver

namespace zul::testing {

// Zero gives the choice back to the parameter. An analysis stores the limit in its record, so a
// change is seen from the next analysis on.
void set_out_of_core_limit_bytes(int64_t bytes) { solver::limit_override_bytes = bytes; }

template <class I>
ZUL_VISIBLE PanelStoreTraffic panel_store_traffic(void* const* handle) {
    // The handle does not say how wide its indices are, so the caller must instantiate this with
    // the width that the solver was run with.
    const auto* record = static_cast<const solver::Record<I>*>(handle[0]);
    // Without a record or a store all the figures come back as zero.
    if (!record || !record->panel_store) return {};
    const solver::PanelStoreCounters& c = record->panel_store->counters;
    PanelStoreTraffic traffic{c.reads,         c.writes,       c.bytes_read,
                              c.bytes_written, c.panel_writes, record->ooc_window_bytes};
    traffic.tree_levels = record->ooc_tree_levels;
    traffic.level_groups = record->ooc_group_count;
    traffic.branches = c.branches;
    traffic.runs = c.runs;
    traffic.longest_branch = c.longest_branch;
    traffic.most_runs = c.most_runs;
    return traffic;
}

// The body is visible in this source alone, so both widths have to be instantiated here for the
// tests to link.
template ZUL_VISIBLE PanelStoreTraffic panel_store_traffic<int32_t>(void* const*);
template ZUL_VISIBLE PanelStoreTraffic panel_store_traffic<int64_t>(void* const*);

}  // namespace zul::testing
