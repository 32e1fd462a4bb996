// Counts packages, cores and logical processors within the affinity mask and the cgroup quota.

#include "core/topology.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>

#include "core/system_files.h"
#include "platform/services.h"
#include "platform/testing.h"
#include "support/export.h"

namespace zul::platform {
namespace {

struct Topology {
    int packages = 1;
    int physical = 1;
    int logical = 1;
};

// ---- The cgroup quota, in whole processors -----------------------------------------------------

constexpr int unlimited = INT_MAX;

/// One group's own quota, rounded up. Version 2 keeps "quota period" in one file, with "max" for no
/// limit; version 1 keeps two files, with -1.
int quota_of_group(const std::string& folder) {
    long quota = 0;
    long period = 0;
    if (!(std::ifstream(folder + "/cpu.max") >> quota >> period)) {
        quota = read_number(folder + "/cpu.cfs_quota_us").value_or(0);
        period = read_number(folder + "/cpu.cfs_period_us").value_or(0);
    }
    if (quota <= 0 || period <= 0) return unlimited;
    return static_cast<int>(std::min<long>((quota - 1) / period + 1, unlimited));
}

/// The tightest quota of a group and its ancestors. A container often shows the host's path for its
/// group but has that group mounted as the top, which the walk reaches last.
int quota_along_path(const std::string& mount, std::string_view path) {
    int quota = quota_of_group(mount);
    for (; path.starts_with('/'); path = path.substr(0, path.rfind('/'))) {
        quota = std::min(quota, quota_of_group(mount + std::string(path)));
    }
    return quota;
}

/// The quota of this process, from /proc and /sys below `root`.
int processor_quota(const std::string& root) {
    int quota = unlimited;
    std::ifstream groups(root + "/proc/self/cgroup");
    // Each line is "number:controllers:path". Version 2 lists no controllers.
    for (std::string number, controllers, path; std::getline(groups, number, ':') &&
                                                std::getline(groups, controllers, ':') &&
                                                std::getline(groups, path);) {
        if (controllers.empty()) {
            quota = std::min(quota, quota_along_path(root + "/sys/fs/cgroup", path));
        } else if ((',' + controllers + ',').find(",cpu,") != std::string::npos) {
            quota = std::min(quota, quota_along_path(root + "/sys/fs/cgroup/cpu", path));
        }
    }
    return quota;
}

// ---- The processors ----------------------------------------------------------------------------

constexpr int most_processors = 8192;  // The kernel's own limit.

/// Counts what the affinity mask covers. That is the main thread's mask: the thread that happens to
/// ask first may be pinned to one processor.
Topology topology_in_mask() {
    std::array<cpu_set_t, size_t{most_processors} / CPU_SETSIZE> mask{};
    if (sched_getaffinity(getpid(), sizeof(mask), mask.data()) != 0) return {};

    std::set<long> packages;
    std::set<long> cores;
    int logical = 0;
    for (size_t cpu = 0; cpu < size_t{most_processors}; ++cpu) {
        if (!CPU_ISSET_S(cpu, sizeof(mask), mask.data())) continue;
        const std::string folder = "/sys/devices/system/cpu/cpu" + std::to_string(cpu);
        packages.insert(read_number(folder + "/topology/physical_package_id").value_or(0));
        // A core goes by its first sibling, since core_id repeats between packages and dies.
        cores.insert(read_number(folder + "/topology/thread_siblings_list").value_or(cpu));
        ++logical;
    }
    return {static_cast<int>(packages.size()), static_cast<int>(cores.size()), logical};
}

/// ZUL_TOPOLOGY="cores", "packages,cores" or "packages,cores,logical" stands for the machine that
/// this one is taken to be, cores and logical processors counted over all packages. Anything else
/// is no such machine.
std::optional<Topology> stated_topology() {
    const char* text = std::getenv("ZUL_TOPOLOGY");
    if (text == nullptr) return std::nullopt;
    long counts[3] = {};
    int given = 0;
    char* end = nullptr;
    for (const char* next = text;; next = end + 1) {
        const long count = std::strtol(next, &end, 10);
        if (end == next || count < 1 || count > most_processors) return std::nullopt;
        counts[given++] = count;
        if (*end == '\0') break;
        if (*end != ',' || given == 3) return std::nullopt;
    }
    const int last = given - 1;
    const Topology topology{given == 1 ? 1 : int(counts[0]), int(counts[std::min(last, 1)]),
                            int(counts[last])};
    if (topology.packages > topology.physical || topology.physical > topology.logical) {
        return std::nullopt;
    }
    return topology;
}

Topology read_topology() noexcept {
    try {
        if (const std::optional<Topology> stated = stated_topology()) return *stated;
        Topology topology = topology_in_mask();
        const int quota = processor_quota("");
        topology.logical = std::clamp(topology.logical, 1, quota);
        // A quota is time on any package. Dividing it among them would only round it down.
        if (quota < topology.physical) topology.packages = 1;
        topology.physical = std::clamp(topology.physical, 1, topology.logical);
        topology.packages = std::clamp(topology.packages, 1, topology.physical);
        return topology;
    } catch (const std::exception&) {
        return {};
    }
}

const Topology& real_topology() {
    static const Topology topology = read_topology();
    return topology;
}

std::mutex pretence_mutex;
std::optional<Topology> pretended_topology;

void pretend(std::optional<Topology> topology) {
    const std::lock_guard lock(pretence_mutex);
    pretended_topology = topology;
}

Topology reported_topology() {
    const std::lock_guard lock(pretence_mutex);
    return pretended_topology ? *pretended_topology : real_topology();
}

}  // namespace

int usable_processors() { return real_topology().logical; }

}  // namespace zul::platform

using namespace zul::platform;

ZUL_EXPORT int zul_serv_sysctlbyname(const char* name, int* value) {
    if (name == nullptr || value == nullptr) return -1;
    const std::string_view item = name;
    const Topology topology = reported_topology();
    if (item == "hw.packages") {
        *value = topology.packages;
    } else if (item == "hw.physicalcpu") {
        *value = topology.physical;
    } else if (item == "hw.logicalcpu") {
        *value = topology.logical;
    } else {
        return -1;
    }
    return 0;
}

namespace zul::testing {

void set_topology(int packages, int physical, int logical) {
    pretend(Topology{packages, physical, logical});
}

void reset_topology() { pretend(std::nullopt); }

int processor_quota_below(const char* root) { return processor_quota(root); }

}  // namespace zul::testing
