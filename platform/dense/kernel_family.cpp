// The family of kernels that OpenBLAS runs. It picks them by the processor's model number, and a
// model newer than its release falls to its oldest kernels, some of which read past the end of an
// operand. For such a processor the newest family that its instructions can run is chosen here,
// before OpenBLAS sets itself up; a family that the caller names in OPENBLAS_CORETYPE stands.
#include <strings.h>

#include <cstdlib>
#include <initializer_list>

#include "platform/services.h"

extern "C" {
void gotoblas_init(void);
void gotoblas_dynamic_init(void);
void gotoblas_dynamic_quit(void);
char* openblas_get_corename(void);
}

namespace zul::dense {
namespace {

using namespace zul::platform;

constexpr const char* variable = "OPENBLAS_CORETYPE";

/// The newest family that the processor's instructions can run, or null below AVX.
const char* family_by_instructions() {
    switch (zul_serv_cpu_detect()) {
        case processor_avx512:
            return "SkylakeX";
        case processor_avx2:
            return "Haswell";
        case processor_avx:
            return "SandyBridge";
        default:
            return nullptr;
    }
}

/// The families that OpenBLAS falls back to, which use no AVX.
bool is_fallback(const char* family) {
    for (const char* old :
         {"Prescott", "Core2", "Penryn", "Dunnington", "Nehalem", "Atom", "Katmai", "Coppermine",
          "Northwood", "Banias", "Opteron", "Opteron_SSE3", "Barcelona", "Athlon", "Unknown"}) {
        if (strcasecmp(family, old) == 0) return true;
    }
    return false;
}

// Priorities run before the plain constructors, among them OpenBLAS's own, which then finds
// itself set up.
__attribute__((constructor(101))) void choose_kernel_family() {
    gotoblas_init();
    if (std::getenv(variable)) return;
    const char* family = family_by_instructions();
    if (!family || !is_fallback(openblas_get_corename())) return;
    gotoblas_dynamic_quit();
    setenv(variable, family, 0);
    gotoblas_dynamic_init();
    unsetenv(variable);
}

}  // namespace
}  // namespace zul::dense
