// The process's environment, clock and end, and the version of the library in it.

#include <chrono>
#include <climits>
#include <cstdlib>

#include "platform/services.h"
#include "support/export.h"

namespace zul::platform {
namespace {

const char* describe_processor(int code) {
    switch (code) {
        case processor_avx512:
            return "processors with AVX-512";
        case processor_avx2:
            return "processors with AVX2";
        case processor_avx:
            return "processors with AVX";
        default:
            return "processors";
    }
}

}  // namespace
}  // namespace zul::platform

ZUL_EXPORT int zul_serv_getenv(const char* name, char* buffer, int capacity) {
    if (name == nullptr || buffer == nullptr || capacity <= 0) return 0;
    const char* value = std::getenv(name);
    const auto size = static_cast<size_t>(capacity);
    zul_serv_strncpy_s(buffer, size, value, size - 1);
    return static_cast<int>(zul_serv_strnlen_s(value, INT_MAX));
}

ZUL_EXPORT double zul_serv_dsecnd(void) {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration<double>(now).count();
}

ZUL_EXPORT void zul_serv_get_version(zul_version* version) {
    *version = {
        .major = 1,
        .minor = 0,
        .update = 0,
        .status = "Development",
        .build = "1",
        .processor = zul::platform::describe_processor(zul_serv_cpu_detect()),
        .architecture = "x86-64",
    };
}

ZUL_EXPORT void zul_serv_exit(int code) { std::exit(code); }
