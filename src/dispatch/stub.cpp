// Resolving a stub: from the processor code to the name that the loader knows.
#include "dispatch/stub.h"

#include <cstdio>
#include <cstring>
#include <utility>

#include "platform/services.h"

namespace zul::dispatch {
namespace {

constinit const StubBase* first_stub = nullptr;

/// An older processor that the portable kernels still serve, except those named by suffix.
constexpr int legacy_processor_code = 1;

Level processor_level(Naming naming) {
    const int code = zul_serv_cpu_detect();
    for (Level level : all_levels) {
        if (code == static_cast<int>(level)) return level;
    }
    if (code == legacy_processor_code && naming == Naming::infix) return Level::lv3;
    zul_serv_print(0, platform::message_unsupported_processor, 1, code);
    zul_serv_exit(naming == Naming::infix ? 1 : 2);
}

void* load_kernel(const char* name, Naming naming) {
    zul_serv_load_dll();
    const char* level = level_name(processor_level(naming));
    char full[256];
    if (naming == Naming::suffix) {
        std::snprintf(full, sizeof full, "%s_%s", name, level);
    } else {
        const char* routine = std::strchr(std::strchr(name, '_') + 1, '_');
        std::snprintf(full, sizeof full, "%.*s_%s%s", int(routine - name), name, level, routine);
    }
    return zul_serv_load_fun(full);
}

void* load_core_entry(const char* name) {
    zul_serv_load_lapack_dll();
    return zul_serv_load_lapack_fun(name);
}

}  // namespace

StubBase::StubBase(const char* name, Naming naming)
    : name_(name), naming_(naming), next_(std::exchange(first_stub, this)) {}

const StubBase* StubBase::first() { return first_stub; }

void* StubBase::resolve() const {
    void* found = naming_ == Naming::core ? load_core_entry(name_) : load_kernel(name_, naming_);
    cached_.store(found, std::memory_order_relaxed);
    return found;
}

}  // namespace zul::dispatch
