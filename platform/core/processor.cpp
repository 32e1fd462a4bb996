// What the processor can do, and the reproducibility setting that limits its use.

#include <atomic>

#include "core/system_files.h"
#include "platform/services.h"
#include "platform/testing.h"
#include "support/export.h"

namespace zul::platform {
namespace {

constexpr auto relaxed = std::memory_order_relaxed;

std::atomic<int> pretended_code{0};
std::atomic<bool> is_tolan{true};
std::atomic<bool> is_strict{false};
std::atomic<int> branch_code{1};

/// The compiler's feature tests count a vector extension only when the system saves its registers.
ProcessorCode detect_processor() {
    __builtin_cpu_init();
    if (!__builtin_cpu_supports("avx")) return processor_baseline;
    if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma")) return processor_avx;
    const bool avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
                        __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl");
    return avx512 ? processor_avx512 : processor_avx2;
}

double read_gigahertz() noexcept {
    try {
        const auto kilohertz = read_number("/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq");
        if (kilohertz) return static_cast<double>(*kilohertz) * 1e-6;

        // Virtual machines have no frequency driver, and show only the present rate.
        std::ifstream info("/proc/cpuinfo");
        for (std::string line; std::getline(info, line);) {
            long megahertz = 0;
            if (std::sscanf(line.c_str(), "cpu MHz : %ld", &megahertz) == 1) {
                return static_cast<double>(megahertz) * 1e-3;
            }
        }
        return 0.0;
    } catch (const std::exception&) {
        return 0.0;
    }
}

}  // namespace
}  // namespace zul::platform

using namespace zul::platform;

ZUL_EXPORT int zul_serv_cpu_detect(void) {
    static const int detected = detect_processor();
    const int pretended = pretended_code.load(relaxed);
    return pretended != 0 ? pretended : detected;
}

ZUL_EXPORT int zul_serv_tolan_cpu(void) { return is_tolan.load(relaxed) ? 1 : 0; }

ZUL_EXPORT int zul_serv_cbwr_get(int query) {
    const bool strict = query == reproducibility_word && is_strict.load(relaxed);
    return branch_code.load(relaxed) | (strict ? strict_reproducibility_bit : 0);
}

ZUL_EXPORT double zul_serv_get_max_cpu_frequency(void) {
    static const double gigahertz = read_gigahertz();
    return gigahertz;
}

namespace zul::testing {

void set_processor_code(int code) { pretended_code.store(code, relaxed); }

void set_tolan_cpu(bool tolan) { is_tolan.store(tolan, relaxed); }

void set_strict_reproducibility(bool strict) { is_strict.store(strict, relaxed); }

void set_reproducibility_code(int code) { branch_code.store(code, relaxed); }

}  // namespace zul::testing
