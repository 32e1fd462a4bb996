// Test seams of the direct solver's panel store. Every setting is process-wide and stays until it
// is changed back.
#pragma once

#include <cstdint>

#pragma GCC visibility push(default)

namespace zul::testing {

/// Makes the n-th read and the n-th write of any panel store from now fail, each counted from 1;
/// 0 switches either off.
void fail_panel_transfer(int64_t nth_read, int64_t nth_write);

/// What the store of a handle has moved since its analysis. All zero when it has none.
struct PanelStoreTraffic {
    int64_t reads = 0, writes = 0, bytes_read = 0, bytes_written = 0;
    int64_t panel_writes = 0;  ///< Whole panels of the values.
    int64_t window_bytes = 0;  ///< The windows of the last factorization or solve.
    // The windowed factorization: its tree and level groups, the branches and runs it placed, the
    // longest branch and the most runs of one branch. No levels in the single-panel schedule.
    int64_t tree_levels = 0, level_groups = 0;
    int64_t branches = 0, runs = 0, longest_branch = 0, most_runs = 0;
};
/// I is the handle's integer width.
template <class I>
PanelStoreTraffic panel_store_traffic(void* const* handle);

/// Sets the memory limit of road 3 in bytes, in place of entry 61; 0 switches this off.
void set_out_of_core_limit_bytes(int64_t bytes);

}  // namespace zul::testing

#pragma GCC visibility pop
