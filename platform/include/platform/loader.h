// Finding kernels and the core's own entry points by name.
#pragma once

#include "support/name.h"
#include "zul/types.h"

/// Make the kernels and the core's entries ready for look-up. Both return 0.
ZUL_API int zul_serv_load_dll(void);
ZUL_API int zul_serv_load_lapack_dll(void);

/// The kernel of a name that carries a processor level, or null.
ZUL_API void* zul_serv_load_fun(const char* name);
/// The core's entry of a plain name, or null.
ZUL_API void* zul_serv_load_lapack_fun(const char* name);

namespace zul {

/// The processor levels. Their values are the codes of zul_serv_cpu_detect.
enum class Level { lv3 = 3, avx = 4, avx2 = 5, avx512 = 7 };

inline constexpr Level all_levels[] = {Level::lv3, Level::avx, Level::avx2, Level::avx512};

constexpr const char* level_name(Level level) {
    return level == Level::lv3    ? "lv3"
           : level == Level::avx  ? "avx"
           : level == Level::avx2 ? "avx2"
                                  : "avx512";
}

/// Where the level goes in the name by which a function is looked up.
enum class Naming {
    infix,   ///< after the family: zul_blas_avx2_xdgemm
    suffix,  ///< at the end, for sparse-handle and graph kernels: zul_graph_..._avx2
    core,    ///< nowhere: an entry of the core that the library forwards to
};

/// A kernel's name and signature, declared once for both its stub and its definition.
template <Name Text, class Function, Naming Rule = Naming::infix>
struct Kernel {
    using Signature = Function;
    static constexpr const char* name = Text.text;
    static constexpr Naming naming = Rule;
};

}  // namespace zul
