// zul_lapack_dag1d_*: hands out the panels and the updates of a factorization by block columns.
#include <algorithm>
#include <memory>

#include "platform/schedulers.h"
#include "support/export.h"
#include "support/split.h"

namespace zul::platform {
namespace {

using core::ColumnAssignment;

/// Lies at the start of the caller's words, and is followed by one word a block column.
struct ColumnScheduler {
    struct Column {
        int32_t applied = 0;  ///< The panels by which it has been updated.
        bool busy = false;
    };

    int64_t workers, columns, panels, merged_columns, merged_panels;
    int64_t factored = 1;

    Column& column(int64_t c) { return reinterpret_cast<Column*>(this + 1)[c - 1]; }
    bool can_update(int64_t c) { return !column(c).busy && column(c).applied < factored; }

    void commit(const ColumnAssignment& work) {
        if (work.kind <= core::work_not_ready) return;
        for (int64_t c = work.first_column; c <= work.last_column; ++c) {
            column(c) = {static_cast<int32_t>(work.last_panel), false};
        }
        if (work.kind == core::work_panel) ++factored;
    }

    ColumnAssignment take(int64_t kind, int64_t first, int64_t last, int64_t last_panel) {
        for (int64_t c = first; c <= last; ++c) column(c).busy = true;
        return {kind, column(first).applied + 1, last_panel, first, last};
    }

    /// The critical path runs through the next panel and the block column after it.
    ColumnAssignment assign() {
        const int64_t next = factored + 1;
        if (next <= panels && !column(next).busy)
            return take(core::work_panel, next, next, factored);
        if (next < columns && can_update(next + 1)) {
            const int64_t last_panel = std::min(factored, column(next + 1).applied + merged_panels);
            return take(core::work_update, next + 1, next + 1, last_panel);
        }
        return assign_oldest_update();
    }

    /// Neighbours that wait for the same panel share one product, as long as every worker can
    /// still have some.
    ColumnAssignment assign_oldest_update() {
        int64_t first = 0;
        bool finished = factored == panels;
        for (int64_t c = factored + 1; c <= columns; ++c) {
            finished &= column(c).applied == panels;
            if (can_update(c) && (!first || column(c).applied < column(first).applied)) first = c;
        }
        if (!first) return {finished ? core::work_finished : core::work_not_ready, 0, 0, 0, 0};

        const int64_t applied = column(first).applied;
        const int64_t width = std::min(merged_columns, ceil_div(columns - factored, workers));
        const int64_t limit = std::min(columns, first + width - 1);
        int64_t last = first;
        while (last < limit && can_update(last + 1) && column(last + 1).applied == applied) ++last;
        return take(core::work_update, first, last, applied + 1);
    }
};

static_assert(sizeof(ColumnScheduler) + sizeof(ColumnScheduler::Column) <=
              8 * core::dag1d_words(1));

}  // namespace

ZUL_EXPORT void zul_lapack_dag1d_init(const int64_t* workers, const int64_t* columns,
                                      const int64_t* panels, const int64_t* merged_columns,
                                      const int64_t* merged_panels, int64_t* data) {
    auto* scheduler =
        new (data) ColumnScheduler{*workers, *columns, *panels, *merged_columns, *merged_panels};
    std::uninitialized_value_construct_n(&scheduler->column(1), *columns);
}

ZUL_EXPORT int64_t zul_lapack_dag1d_task_init(const int64_t* worker, const int64_t* data,
                                              ColumnAssignment* state) {
    *state = {};
    // No two assignments share a block column, and the first column needs none.
    return *worker < reinterpret_cast<const ColumnScheduler*>(data)->columns - 1 ? 0 : -1;
}

ZUL_EXPORT int64_t zul_lapack_dag1d_task_commit_assign(const int64_t*, int64_t* data,
                                                       ColumnAssignment* state) {
    auto* scheduler = reinterpret_cast<ColumnScheduler*>(data);
    scheduler->commit(*state);
    *state = scheduler->assign();
    return state->kind;
}

ZUL_EXPORT void zul_lapack_dag1d_task_query(const ColumnAssignment* state, int64_t* first_panel,
                                            int64_t* last_panel, int64_t* first_column,
                                            int64_t* last_column) {
    *first_panel = state->first_panel;
    *last_panel = state->last_panel;
    *first_column = state->first_column;
    *last_column = state->last_column;
}

}  // namespace zul::platform
