// The loader: looks names up in the lists that the platform's files have linked together.
#include "platform/loader.h"

#include <cstring>
#include <string_view>
#include <utility>

#include "core/kernel_list.h"
#include "support/export.h"

namespace zul::platform {
namespace {

constinit const KernelLink* first_link = nullptr;

/// The entry named head + tail. A stub asks once, so a scan is quick enough and needs no memory.
const KernelEntry* find(Naming naming, std::string_view head, const char* tail = "") {
    for (const KernelLink* link = first_link; link; link = link->next) {
        for (const KernelEntry& entry : link->entries) {
            if (entry.naming == naming && std::strncmp(entry.name, head.data(), head.size()) == 0 &&
                std::strcmp(entry.name + head.size(), tail) == 0) {
                return &entry;
            }
        }
    }
    return nullptr;
}

/// The entry whose name at the given level is `name`.
const KernelEntry* find_at_level(const char* name, std::string_view level) {
    const std::string_view whole = name;
    const std::size_t last = whole.rfind('_');
    if (last == whole.npos) return nullptr;
    if (whole.substr(last + 1) == level) return find(Naming::suffix, whole.substr(0, last));

    const std::size_t family = whole.find('_', whole.find('_') + 1) + 1;
    const std::size_t end = whole.find('_', family);
    if (end == whole.npos || whole.substr(family, end - family) != level) return nullptr;
    return find(Naming::infix, whole.substr(0, family), name + end + 1);
}

}  // namespace

KernelLink::KernelLink(std::span<const KernelEntry> entries)
    : entries(entries), next(std::exchange(first_link, this)) {}

// The lists are complete once this library is loaded.
ZUL_EXPORT int zul_serv_load_dll() { return 0; }
ZUL_EXPORT int zul_serv_load_lapack_dll() { return 0; }

ZUL_EXPORT void* zul_serv_load_fun(const char* name) {
    for (std::size_t i = 0; i < std::size(all_levels); ++i) {
        if (const auto* entry = find_at_level(name, level_name(all_levels[i])))
            return entry->at_level[i];
    }
    return nullptr;
}

ZUL_EXPORT void* zul_serv_load_lapack_fun(const char* name) {
    const KernelEntry* entry = find(Naming::core, name);
    return entry ? entry->at_level[0] : nullptr;
}

}  // namespace zul::platform
