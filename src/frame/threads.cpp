// Thread counts: the topology, read once, and each thread's override of it.

#include "frame/threads.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>

#include "frame/environment.h"
#include "platform/services.h"
#include "support/export.h"

namespace zul::frame {
namespace {

// ---- The machine -------------------------------------------------------------------------------

struct Machine {
    int packages = 1;
    int cores_per_package = 1;
    int logical_cores = 1;
    bool multithreaded_cores = false;
    Environment environment;
};

std::mutex machine_mutex;
Machine known_machine;  ///< Published by machine_is_known.
std::atomic<bool> machine_is_known{false};

int query_count(const char* name) {
    int count = 1;
    zul_serv_sysctlbyname(name, &count);
    return std::max(count, 1);
}

[[gnu::cold]] void read_machine() {
    const std::lock_guard lock(machine_mutex);
    if (machine_is_known.load(std::memory_order_relaxed)) return;
    const int physical = query_count("hw.physicalcpu");
    const int logical = query_count("hw.logicalcpu");
    // A package without a core runs nothing, and would round the cores per package down to 0.
    const int packages = std::min(query_count("hw.packages"), physical);
    known_machine = {
        .packages = packages,
        .cores_per_package = physical / packages,
        .logical_cores = logical,
        .multithreaded_cores = logical != physical,
        .environment = read_environment(),
    };
    machine_is_known.store(true, std::memory_order_release);
}

const Machine& machine() {
    if (!machine_is_known.load(std::memory_order_acquire)) read_machine();
    return known_machine;
}

// ---- The override ------------------------------------------------------------------------------
//
// It is kept under a thread-specific key, as cheap to read as a shared library's thread_local,
// because deleting the key at clean-up drops every thread's override at once.

constexpr int64_t key_not_created = -1;
constexpr int64_t key_unavailable = -2;  ///< The system had none left: overrides have no effect.

std::mutex key_mutex;
std::atomic<int64_t> key_state{key_not_created};  ///< The key, or one of the two above.

void delete_key(void*) {
    const int64_t key = key_state.exchange(key_not_created, std::memory_order_acq_rel);
    if (key >= 0) pthread_key_delete(static_cast<pthread_key_t>(key));
}

[[gnu::cold]] int64_t create_key() {
    std::unique_lock lock(key_mutex);
    int64_t state = key_state.load(std::memory_order_acquire);
    if (state != key_not_created) return state;
    pthread_key_t key{};
    state = pthread_key_create(&key, nullptr) == 0 ? int64_t{key} : key_unavailable;
    key_state.store(state, std::memory_order_release);
    lock.unlock();  // Registering may end the process, and run clean-ups that come back here.
    zul_serv_thr_register_cleanup(delete_key, nullptr);
    return state;
}

int64_t override_key() {
    const int64_t state = key_state.load(std::memory_order_acquire);
    return state == key_not_created ? create_key() : state;
}

int read_override() {
    const int64_t key = override_key();
    if (key == key_unavailable) return 0;
    const void* stored = pthread_getspecific(static_cast<pthread_key_t>(key));
    return static_cast<int>(reinterpret_cast<intptr_t>(stored));
}

void write_override(int count) {
    const int64_t key = override_key();
    if (key == key_unavailable) return;
    pthread_setspecific(static_cast<pthread_key_t>(key), reinterpret_cast<void*>(intptr_t{count}));
}

}  // namespace

int max_threads() {
    const int count = read_override();
    return count > 0 ? count : topology_threads();
}

int topology_threads() {
    const Machine& known = machine();
    return known.packages * known.cores_per_package;
}

void forget_topology() {
    forget_processes_per_node();
    machine_is_known.store(false, std::memory_order_release);
}

}  // namespace zul::frame

using namespace zul::frame;

ZUL_EXPORT int zul_serv_get_max_threads(void) { return max_threads(); }

ZUL_EXPORT int zul_serv_set_num_threads_local(int count) {
    const int previous = read_override();
    write_override(count);
    return previous;
}

ZUL_EXPORT int zul_serv_get_ncpus(void) { return machine().packages; }
ZUL_EXPORT int zul_serv_get_ncorespercpu(void) { return machine().cores_per_package; }
ZUL_EXPORT int zul_serv_get_nlogicalcores(void) { return machine().logical_cores; }
ZUL_EXPORT int zul_serv_get_ht(void) { return machine().multithreaded_cores ? 1 : 0; }
ZUL_EXPORT int zul_serv_mpi_get_ppn(void) { return processes_per_node(); }

// The controls that are constants in this layer. Drivers rely on the exact answers: one that asks
// for its domain's count runs on the calling thread.
ZUL_EXPORT void zul_serv_set_num_threads(int) {}
ZUL_EXPORT void zul_serv_set_dynamic(int) {}
ZUL_EXPORT void zul_serv_set_num_stripes(int) {}
ZUL_EXPORT void zul_serv_mpi_safe(void) {}
ZUL_EXPORT int zul_serv_domain_set_num_threads(int, int) { return 1; }
ZUL_EXPORT int zul_serv_domain_get_max_threads(int) { return 1; }
ZUL_EXPORT int zul_serv_get_dynamic(void) { return 1; }
ZUL_EXPORT int zul_serv_get_num_stripes(void) { return 1; }
ZUL_EXPORT int zul_serv_omp_in_parallel(void) { return 0; }
ZUL_EXPORT int zul_serv_get_thread_layer(void) { return 4; }
