// The panel cores of the panel road's factorization: the left-looking core of the panels that a
// process holds alone, the core that forms a process's contributions to a member's panels at a
// shared level, and the shared level's walk, in which each owner factors its panels and sends
// them to the members that hold later ones.
//
// The cores see the factor through windows: a process keeps only its own panels, level 0 first,
// and rows and values of a supernode lie at its global position minus an origin. A window is the
// shared-memory solver's Window (values) and a Structure whose row list starts at its origin; the
// arithmetic is the shared-memory solver's Step. Each core runs on one thread of its process: the
// team of the thread, barrier and counter arguments has one member.
#include <algorithm>
#include <utility>

#include "platform/cluster/communicator.h"
#include "platform/cluster/panel_cores.h"
#include "platform/services.h"
#include "platform/solver/core_routines.h"
#include "platform/solver/drivers.h"
#include "platform/solver/step.h"
#include "zul/service.h"

namespace zul::cluster {
namespace {

using namespace zul::solver;

/// The team barrier: the member whose index is a multiple of the team's size releases it.
template <Index I>
void panel_team_wait(zul_barrier_t* barrier, I index, I count) {
    if (count == 1) return;
    const int64_t target = barrier->released.load(std::memory_order_relaxed) + int64_t{count} - 1;
    if (index % count == 0) {
        spin_until([&] { return barrier->arrivals.load(std::memory_order_acquire) >= target; });
        barrier->released.store(target, std::memory_order_release);
    } else {
        barrier->arrivals.fetch_add(1, std::memory_order_acq_rel);
        spin_until([&] { return barrier->released.load(std::memory_order_acquire) >= target; });
    }
}

template <Index I>
I take(I slot, int64_t* current, int64_t* counters) {
    ksv::get_jpanel<double, I>(slot, current, counters);
    return I(*current);
}

/// The factor's structure as one window sees it: global row-list position g at local element
/// g - origin of the rows (and of the row offsets of variable blocks).
template <Index I>
struct Geometry {
    Structure<I> global;  ///< Its row list is not read.
    const I* rows = nullptr;
    const int64_t* row_offsets = nullptr;

    /// Position g at element g - origin: the one-based view starts 1 - origin elements in.
    Structure<I> window(int64_t origin) const {
        Structure<I> s = global;
        s.supernode_row_indices = rows + (1 - origin);
        if (row_offsets) s.vbsr.vbsr_row_offset = row_offsets + (1 - origin);
        return s;
    }
    /// The value base of a window whose first value is global position `first` (from 1) of L.
    int64_t l_values_before(int64_t first) const {
        return global.has_variable_blocks() ? first - 1
                                            : (first - 1) * global.block_size * global.block_size;
    }
    int64_t u_values_before(int64_t first) const {
        return (first - 1) * global.block_size * global.block_size;
    }
    /// The global L position of a block column's first value: blocks, or values.
    int64_t l_position(int64_t column) const {
        return global.has_variable_blocks() ? global.vbsr.vbsr_value_pointer[column]
                                            : global.factor_column_pointer[column];
    }
};

/// The arrays that the variable-block forms append; null in the plain forms.
template <Index I>
struct VariableArrays {
    const int64_t* value_pointer = nullptr;
    const int64_t* row_offset = nullptr;
    const int64_t* block_pointer = nullptr;
    const I* column_panel = nullptr;
};

template <Index I>
Geometry<I> geometry_of(I block_size, I unsymmetric, const I* supernode_first_column,
                        const int64_t* supernode_row_pointer, const I* rows,
                        const int64_t* factor_column_pointer,
                        const int64_t* factor_u_column_pointer, const VariableArrays<I>& v) {
    return {{block_size,
             unsymmetric != 0,
             supernode_first_column,
             supernode_row_pointer,
             nullptr,
             factor_column_pointer,
             factor_u_column_pointer,
             {v.value_pointer, nullptr, v.block_pointer}},
            rows,
            v.value_pointer ? v.row_offset : nullptr};
}

/// The block column (from 1) of a panel's scalar column k (from 1).
template <Index I>
int64_t block_column_of(const Structure<I>& s, const Panel<I>& panel, int64_t k) {
    int64_t block = panel.first;
    while (block < panel.last() && s.scalar_start(block + 1) - panel.start < k) ++block;
    return block;
}

/// What every core works with.
template <Value T, Index I>
struct CoreSetting {
    Geometry<I> geometry;
    Factorization<T, I> factorization;  ///< Of the target window.
    Scratch<T> scratch;

    CoreSetting(const Geometry<I>& g, const int64_t* counts_pointer, const I* update_count,
                const int64_t* descendant_pointer, const I* descendant_panels,
                const I* descendant_row_counts, const I* column_panel, I* pivots, I* pivot_aux,
                real_t<T> threshold, I option_a, I option_b, I option_c, I work_blocks, T* work,
                int64_t* row_map, int64_t* relative_rows)
        : geometry(g),
          factorization{.structure = g.global,
                        .map = {},
                        .updates = {update_count, descendant_pointer, descendant_panels,
                                    descendant_row_counts},
                        .column_supernode = column_panel,
                        .factor_l_values = nullptr,
                        .factor_u_values = nullptr,
                        .supernode_pivots = pivots,
                        .supernode_pivot_aux = pivot_aux,
                        .pivot_threshold = threshold,
                        .kernel_option = option_a,
                        .pivoting_option = option_b,
                        .work_size = work_blocks},
          scratch{work, row_map, relative_rows} {
        (void)counts_pointer;
        factorization.map.conjugation_sign = option_c;
    }

    /// Values whose first L and U positions are `l_first` and `u_first`.
    Window<T> window(T* l, T* u, int64_t l_first, int64_t u_first) const {
        return {l, u, geometry.l_values_before(l_first), geometry.u_values_before(u_first)};
    }

    /// A factorization whose rows are those of the window at `origin`.
    Factorization<T, I> at(int64_t origin) const {
        Factorization<T, I> f = factorization;
        f.structure = geometry.window(origin);
        return f;
    }
};

/// The steps of a left-looking core: on its targets, and on its sources at level 0 and in the
/// distributed levels, each in its row window.
template <Value T, Index I>
struct WindowSteps {
    WindowSteps(const CoreSetting<T, I>& s, int64_t target_origin, int64_t local_origin,
                int64_t shared_origin)
        : target_f(s.at(target_origin)),
          local_f(s.at(local_origin)),
          shared_f(s.at(shared_origin)),
          step(target_f, s.scratch),
          local(local_f, s.scratch),
          shared(shared_f, s.scratch) {}
    WindowSteps(const WindowSteps&) = delete;

    const Factorization<T, I> target_f, local_f, shared_f;
    Step<T, I> step;
    const Step<T, I> local, shared;
};

/// Progress of rank 0's thread 0, and the translation of a panel kernel's result.
template <Index I>
struct Report {
    I print_flag;
    int64_t total;
    int64_t* done;
    int32_t* last_percent;

    /// Gives false when the handler asks to stop.
    bool after_panel(int64_t work, bool counted, bool reports) const {
        if (!counted) return true;
        *done += work;
        if (!reports) return true;
        static constexpr char stage[] = "Quarven for Clusters: factorization phase";
        static_assert(sizeof stage == 42);
        const int thread = 0;
        const int32_t mode = ksv::progress_percent;
        int percent = int(int32_t(*done * 100 / std::max<int64_t>(total, 1)));
        const bool stop = zul_serv_progress(&thread, &percent, stage, int(sizeof stage)) != 0;
        if (percent > *last_percent) {
            if (print_flag != 0) {
                const int32_t shown = percent;
                printer(&mode, &shown);
            }
            *last_percent = percent;
        }
        return !stop;
    }
    void (*printer)(const int32_t*, const int32_t*);
};

/// A failing pivot at scalar column k of a symmetric factor without pivots becomes the block
/// column where it lies; other failures read -1. The other factors keep what the kernel gave.
template <Index I>
I translate(I info, const Structure<I>& s, const Panel<I>& panel, I unsymmetric, I option_b) {
    if (info == 0 || unsymmetric != 0 || option_b != 0) return info;
    return info > 0 ? I(block_column_of(s, panel, info)) : I(-1);
}

template <Value T, Index I>
void add_counters(const Step<T, I>& step, I* statistic_1, I* statistic_2, I* statistic_3) {
    *statistic_1 += step.counters[statistic_perturbed];
    *statistic_3 += step.counters[statistic_positive];
    *statistic_2 += step.counters[statistic_negative];
}

/// The work of a panel for the progress count: block rows times scalar columns.
template <Index I>
int64_t panel_work(const Panel<I>& panel) {
    return panel.row_count * panel.width;
}

template <Value T, Index I>
auto printer_of() {
    return ksv::prints_per_cent<real_t<T>, I>;
}

// The cores' arguments of the same names, as the factor's geometry, and in the two left-looking
// cores the steps on their targets and sources and the window of the level-0 sources.
#define ZUL_CORE_GEOMETRY                                                                        \
    const VariableArrays<I> v{variable...};                                                      \
    const Geometry<I> g =                                                                        \
        geometry_of(block_size, unsymmetric_flag, supernode_first_column, supernode_row_pointer, \
                    supernode_row_indices, factor_column_pointer, factor_u_column_pointer, v)
#define ZUL_LEFT_LOOKING_SETTING                                                                 \
    const CoreSetting<T, I> setting(                                                             \
        g, factor_column_pointer, supernode_update_count, descendant_pointer, descendant_panels, \
        descendant_row_counts, v.column_panel, supernode_pivots, secondary_pivots,               \
        panel_factor_scalar, kernel_option_a, kernel_option_b, kernel_option_c,                  \
        work_buffer_blocks, work_buffer, row_position_map, relative_row_indices);                \
    WindowSteps<T, I> steps(setting, panel_row_origin - panel_row_shift, row_origin_local,       \
                            row_origin_distributed);                                             \
    Step<T, I>& step = steps.step;                                                               \
    const Factorization<T, I>& target_f = steps.target_f;                                        \
    const Window<T> local_window =                                                               \
        setting.window(factor_l_values, factor_u_values, l_origin_local, u_origin_local)

// ---- The left-looking core of a range that the process holds alone ----

template <Value T, Index I, class... Variable>
void local_core(ZUL_PANEL_CORE_LOCAL_PARAMETERS, real_t<T> panel_factor_scalar,
                Variable... variable) {
    ZUL_CORE_GEOMETRY;
    (void)kernel_thread_index, (void)kernel_barrier, (void)kernel_thread_count;
    (void)block_column_count, (void)tree_level, (void)factor_u_column_pointer;
    ZUL_LEFT_LOOKING_SETTING;
    const Window<T> target_window =
        setting.window(factor_l_values, factor_u_values, panel_l_origin - panel_l_shift,
                       panel_u_origin - panel_u_shift);
    // Sources of a distributed level lie against the range's first column.
    const int64_t fp = supernode_first_column[first_panel - 1];
    const Window<T> shared_window{
        factor_l_values, factor_u_values,
        g.l_values_before(g.l_position(fp) - l_origin_distributed),
        unsymmetric_flag ? g.u_values_before(factor_u_column_pointer[fp - 1] - u_origin_distributed)
                         : 0};
    const Report<I> report{progress_print_flag, progress_total, progress_done,
                           progress_last_percent, printer_of<T, I>()};
    const I top = tree_level_count - 1;
    const OneBased<I> done = panel_done_flags;
    I error = 0;

    panel_counters[panel_counter_slot] = first_panel;
    panel_team_wait(entry_barrier, thread_index, thread_count);
    for (;;) {
        const I j = panel_follower_flag == 0
                        ? take(I(panel_counter_slot + 1), current_panel, panel_counters)
                        : I(*current_panel);
        if (j > last_panel) break;
        if (error != 0) {
            done[j] = 1;
            continue;
        }
        const Supernode<T, I> target = step.begin(j, target_window);
        const UpdateLists<I>& lists = target_f.updates;
        if (lists.supernode_update_count[j] != 0) {
            for (int64_t e = lists.update_list_pointer[j]; e < lists.update_list_pointer[j + 1];
                 ++e) {
                I d = lists.update_list_supernode[e];
                I level = 0;
                const I owner = ksv::rank_of_panel<I>(&d, panel_distribution, &process_count,
                                                      &level, &top, &tree_level_count);
                if (owner != process_rank) continue;
                const Supernode<T, I> source = level == 0 ? steps.local.locate(d, local_window)
                                                          : steps.shared.locate(d, shared_window);
                // With one thread a source of the range is already done.
                if (d >= first_panel) spin_until([&] { return int32_t(done[d]) != 0; });
                step.update(target, source, lists.update_list_row_count[e]);
            }
        }
        error = step.factor(target);
        error = translate(error, target_f.structure, target, unsymmetric_flag, kernel_option_b);
        done[j] = 1;
        if (!report.after_panel(panel_work(target), process_rank == 0, thread_index == 0)) {
            error = -1;
        }
    }
    add_counters(step, panel_statistic_1, panel_statistic_2, panel_statistic_3);
    *error_word = error;
}

// ---- A process's contributions to one member's range at a shared level ----

template <Value T, Index I, class... Variable>
void update_core(ZUL_PANEL_CORE_UPDATE_PARAMETERS, real_t<T> panel_factor_scalar,
                 Variable... variable) {
    ZUL_CORE_GEOMETRY;
    (void)kernel_thread_index, (void)kernel_barrier, (void)kernel_thread_count;
    (void)block_column_count, (void)panel_statistic_1, (void)panel_statistic_2;
    (void)panel_statistic_3, (void)factor_u_column_pointer;
    ZUL_LEFT_LOOKING_SETTING;
    const Window<T> target_window =
        setting.window(range_l_values, range_u_values, panel_l_origin - panel_l_shift,
                       panel_u_origin - panel_u_shift);
    /// A source at level k >= 1 lies against this process's first panel there.
    const auto shared_window = [&](I k) {
        const int64_t first =
            panel_distribution[2 * (int64_t{panel_counter_slot} * tree_level_count + k)];
        const int64_t fc = supernode_first_column[first - 1];
        const int64_t l_first = g.l_position(fc) - l_origin_distributed - level_l_shifts[k - 1];
        const int64_t u_first = unsymmetric_flag ? factor_u_column_pointer[fc - 1] -
                                                       u_origin_distributed - level_u_shifts[k - 1]
                                                 : 1;
        return Window<T>{factor_l_values, factor_u_values, g.l_values_before(l_first),
                         g.u_values_before(u_first)};
    };
    const I top = tree_level_count - 1;
    I error = 0;

    panel_counters[0] = first_panel;
    panel_team_wait(entry_barrier, thread_index, thread_count);
    for (;;) {
        const I j = panel_follower_flag == 0 ? take(I(1), current_panel, panel_counters)
                                             : I(*current_panel);
        if (j > last_panel) break;
        if (error != 0) continue;
        const Supernode<T, I> target = step.begin(j, target_window);
        const UpdateLists<I>& lists = target_f.updates;
        if (lists.supernode_update_count[j] == 0) continue;
        for (int64_t e = lists.update_list_pointer[j]; e < lists.update_list_pointer[j + 1]; ++e) {
            I d = lists.update_list_supernode[e];
            if (d == 0) continue;
            I level = 0;
            const I owner = ksv::rank_of_panel<I>(&d, panel_distribution, &process_count, &level,
                                                  &top, &tree_level_count);
            if (owner != panel_counter_slot || level >= tree_level) continue;
            const Supernode<T, I> source = level == 0
                                               ? steps.local.locate(d, local_window)
                                               : steps.shared.locate(d, shared_window(level));
            step.update(target, source, lists.update_list_row_count[e]);
        }
    }
    *error_word = error;
}

// ---- The walk of a shared level ----

template <Value T, Index I, class... Variable>
void right_core(ZUL_PANEL_CORE_RIGHT_PARAMETERS, real_t<T> panel_factor_scalar,
                Variable... variable) {
    ZUL_CORE_GEOMETRY;
    (void)kernel_thread_index, (void)kernel_barrier, (void)kernel_thread_count;
    const auto pair = [&](int64_t rank) {
        const int64_t at = 2 * (rank * tree_level_count + tree_level);
        return std::pair<I, I>{panel_distribution[at], panel_distribution[at + 1]};
    };
    const auto [own_first, own_last] = pair(panel_counter_slot);
    const bool own_empty = own_first > own_last;
    I error = 0;
    if (thread_index != 0 && own_empty) {
        *error_word = error;
        return;
    }
    // The walk's communicator: at first the processes that own panels of the range; at each change
    // of owner the one whose panels are done leaves, and the communicator that it was split from
    // is freed at once. The owner of the panel being walked is its rank 0.
    Communicator<I> walk = Communicator<I>::borrowed(level_communicator).split(own_empty, 0);
    if (own_empty) {
        *error_word = error;
        return;
    }

    const CoreSetting<T, I> setting(
        g, factor_column_pointer, nullptr, nullptr, nullptr, nullptr, column_panel,
        supernode_pivots, secondary_pivots, panel_factor_scalar, kernel_option_a, kernel_option_b,
        kernel_option_c, work_buffer_blocks, work_buffer, row_position_map, relative_row_indices);
    const int64_t source_origin = tree_level == 0 ? row_origin_local : row_origin_distributed;
    const Factorization<T, I> target_f = setting.at(panel_row_origin - panel_row_shift);
    const Factorization<T, I> source_f = setting.at(source_origin);
    Step<T, I> step(target_f, setting.scratch);
    const Step<T, I> sources(source_f, setting.scratch);
    const Window<T> own_window{factor_l_values, factor_u_values,
                               g.l_values_before(panel_l_origin - panel_l_shift),
                               g.u_values_before(panel_u_origin - panel_u_shift)};
    const Report<I> report{progress_print_flag, progress_total, progress_done,
                           progress_last_percent, printer_of<T, I>()};

    I level = tree_level;
    I panel = first_panel;
    const I first_owner = ksv::rank_of_panel<I>(&panel, panel_distribution, &process_count, &level,
                                                &tree_level, &tree_level_count);
    level = tree_level;
    (void)first_owner;
    const auto empty_at = [&](int64_t rank) {
        const auto [f, l] = pair(rank);
        return f > l;
    };
    int32_t position = int32_t(panel_counter_slot);
    for (int64_t r = first_owner; r < panel_counter_slot; ++r) position -= empty_at(r);
    int64_t owner_cursor = first_owner + 1, skipped = 0;
    const auto next_boundary = [&]() -> int64_t {
        int64_t r = owner_cursor + skipped;
        while (r < process_count && empty_at(r)) ++skipped, ++r;
        return r < process_count ? int64_t{pair(r).first} : int64_t{block_column_count} + 1;
    };
    int64_t boundary = next_boundary();
    I last_panel_copy = last_panel;
    level = tree_level;
    const I last_owner = ksv::rank_of_panel<I>(&last_panel_copy, panel_distribution, &process_count,
                                               &level, &tree_level, &tree_level_count);
    const I last_owner_first = pair(last_owner).first;
    // Set when the group has learnt of a failure: the walk goes on without work.
    bool stopped = false;

    for (I j = first_panel; j <= last_panel; ++j) {
        panel_team_wait(entry_barrier, thread_index, thread_count);
        if (j == boundary) {
            if (thread_index == 0) walk = walk.split(owner_cursor <= position, 0);
            ++owner_cursor;
            boundary = next_boundary();
        }
        if (owner_cursor - 1 > position) break;
        level = 0;
        I jj = j;
        const I owner = ksv::rank_of_panel<I>(&jj, panel_distribution, &process_count, &level,
                                              &tree_level, &tree_level_count);
        const bool owns = owner == panel_counter_slot;
        const Panel<I> geometry = target_f.structure.panel(j);
        Supernode<T, I> source{};
        if (owns) {
            source = step.locate(j, own_window);
            if (error == 0 && !stopped) {
                error = step.factor(source);
                if (!report.after_panel(panel_work(geometry), process_rank == 0,
                                        thread_index == 0)) {
                    error = -1;
                }
                error = translate(error, target_f.structure, geometry, unsymmetric_flag,
                                  kernel_option_b);
            }
        }
        // The owner tells the members whether it still factors; a member that hears of a failure
        // stops its work too but keeps to the walk, so that no one waits for a panel.
        const bool sends = level_group_size > 1 && j < last_owner_first;
        if (sends && thread_index == 0 && panel_follower_flag == 0) {
            I status = owns ? I(error != 0 || stopped) : I(0);
            walk.broadcast(&status, 1);
            stopped |= status != 0;
            if (!stopped) {
                const int64_t l_count = geometry.l_size();
                T* const l = owns ? source.l : exchange_l_values;
                walk.broadcast(l, l_count);
                if (kernel_option_b == 2 || unsymmetric_flag != 0) {
                    walk.broadcast(supernode_pivots + geometry.start, geometry.width);
                }
                if (unsymmetric_flag != 0) {
                    walk.broadcast(secondary_pivots + geometry.start, geometry.width);
                    walk.broadcast(owns ? source.u : exchange_u_values, geometry.u_size());
                }
            }
        }
        if (owns) panel_done_flags[j - 1] = 1;
        if (error != 0 || stopped) continue;
        if (!owns) {
            // A foreign panel lies at the start of the exchange buffers.
            source =
                Supernode<T, I>{sources.locate(j, Window<T>{exchange_l_values, exchange_u_values,
                                                            geometry.l_offset, geometry.u_offset})};
        } else {
            source = sources.locate(j, own_window);
        }
        if (j == last_panel) break;
        panel_counters[0] = ancestor_pointer[j - 1];
        panel_team_wait(entry_barrier, thread_index, thread_count);
        for (;;) {
            const I e = panel_follower_flag == 0 ? take(I(1), current_panel, panel_counters)
                                                 : I(*current_panel);
            if (e >= ancestor_pointer[j]) break;
            const I k = column_panel[ancestor_columns[e - 1] - 1];
            if (k < own_first || k > own_last) continue;
            const Supernode<T, I> target = step.begin(k, own_window);
            step.update(target, source, ancestor_row_counts[e - 1]);
        }
    }
    add_counters(step, panel_statistic_1, panel_statistic_2, panel_statistic_3);
    *error_word = error;
}

}  // namespace
}  // namespace zul::cluster

namespace zul::solver {

using cluster::local_core;
using cluster::right_core;
using cluster::update_core;

// zul_ksv_[lp64_][sp_]blklcore_{omp,update,right}_cquarven[_vbsr]_{real,cmplx}
ZUL_KSV_EXPORT_BY_VALUE(blklcore_omp_cquarven_real, blklcore_omp_cquarven_cmplx, local_core<T, I>)
ZUL_KSV_EXPORT_BY_VALUE(blklcore_update_cquarven_real, blklcore_update_cquarven_cmplx,
                        update_core<T, I>)
ZUL_KSV_EXPORT_BY_VALUE(blklcore_right_cquarven_real, blklcore_right_cquarven_cmplx,
                        right_core<T, I>)
ZUL_KSV_EXPORT_BY_VALUE(blklcore_omp_cquarven_vbsr_real, blklcore_omp_cquarven_vbsr_cmplx,
                        local_core<T, I>)
ZUL_KSV_EXPORT_BY_VALUE(blklcore_update_cquarven_vbsr_real, blklcore_update_cquarven_vbsr_cmplx,
                        update_core<T, I>)
ZUL_KSV_EXPORT_BY_VALUE(blklcore_right_cquarven_vbsr_real, blklcore_right_cquarven_vbsr_cmplx,
                        right_core<T, I>)

}  // namespace zul::solver
