// The threading table that the Fourier kernels find on every node, and its functions.
#include <algorithm>

#include "platform/dft.h"
#include "platform/tkr.h"
#include "support/export.h"
#include "zul/service.h"

namespace zul::dft {
namespace {

static_assert(sizeof(dft_threading_table) == 14 * sizeof(void*));

/// A team's reduction: runs its members and merges their statuses.
struct TKRManager {
    int64_t size;
    ttl_team_body body;
    void* argument;

    /// The largest positive status, or else the lowest.
    static int64_t join(int64_t a, int64_t b) {
        return a > 0 || b > 0 ? std::max(a, b) : std::min(a, b);
    }

    int64_t operator()(const tkr::Range& members, int64_t status) const {
        for (int64_t i = members.begin; i < members.end; ++i) {
            status = join(status, body(i, size, argument));
        }
        return status;
    }
};

}  // namespace

ZUL_EXPORT int getDynamic() { return zul_serv_get_dynamic(); }
ZUL_EXPORT void setDynamic(int dynamic) { zul_serv_set_dynamic(dynamic); }
ZUL_EXPORT int getMaxThreadsDFT() { return zul_serv_get_max_threads(); }
ZUL_EXPORT int getNumCoresPerSocket() { return zul_serv_get_ncorespercpu(); }
ZUL_EXPORT int getNumSockets() { return zul_serv_get_ncpus(); }
ZUL_EXPORT int isSequentialZUL() { return 0; }

ZUL_EXPORT int64_t ttl_parallel_team(int64_t n, ttl_team_body body, void* argument) {
    if (n < 2) return body(0, 1, argument);
    return tkr::parallel_reduce({0, n}, int64_t{0}, TKRManager{n, body, argument},
                                TKRManager::join);
}

ZUL_EXPORT int64_t ttl_parallel_dynamic_team(int64_t n, ttl_team_body body, void* argument) {
    return ttl_parallel_team(n, body, argument);
}

ZUL_EXPORT int64_t ttl_parallel_syncable_team(int64_t, ttl_syncable_body body, void* argument) {
    return body(0, 0, 1, argument);
}

ZUL_EXPORT int64_t ttl_parallel_syncable_dynamic_team(int64_t n, ttl_syncable_body body,
                                                      void* argument) {
    return ttl_parallel_syncable_team(n, body, argument);
}

ZUL_EXPORT int64_t ttl_parallel_syncable_nested_team(int64_t, int64_t, int64_t,
                                                     ttl_nested_body body, void* argument) {
    return body(0, 1, 0, 1, 0, argument);
}

ZUL_EXPORT int64_t ttl_lib_specific_dispatcher(int64_t, int64_t, ttl_team_body body,
                                               void* argument) {
    return body(0, 1, argument);
}

// The teams that may synchronise have one member.
ZUL_EXPORT void ttl_barrier() {}

ZUL_EXPORT dft_threading_table* zul_dft_bless_node_thr(dft_descriptor_node* node) {
    dft_threading_table* const table = node->threading_table;
    if (table->get_dynamic.load(std::memory_order_acquire)) return table;
    const auto fill = [](auto& slot, auto function) {
        slot.store(function, std::memory_order_relaxed);
    };
    fill(table->set_dynamic, setDynamic);
    fill(table->max_threads, getMaxThreadsDFT);
    fill(table->cores_per_socket, getNumCoresPerSocket);
    fill(table->sockets, getNumSockets);
    fill(table->team, ttl_parallel_team);
    fill(table->dynamic_team, ttl_parallel_dynamic_team);
    fill(table->syncable_team, ttl_parallel_syncable_team);
    fill(table->syncable_dynamic_team, ttl_parallel_syncable_dynamic_team);
    fill(table->syncable_nested_team, ttl_parallel_syncable_nested_team);
    fill(table->barrier, ttl_barrier);
    fill(table->is_sequential, isSequentialZUL);
    fill(table->dispatcher, ttl_lib_specific_dispatcher);
    // Last, since it marks the table as filled.
    table->get_dynamic.store(getDynamic, std::memory_order_release);
    return table;
}

}  // namespace zul::dft
