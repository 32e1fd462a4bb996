// The callbacks of the direct solvers: progress reports and the replacement of small pivots.

#include <cstdarg>

#include "frame/handler_slot.h"
#include "support/export.h"
#include "zul/service.h"

namespace {

constinit zul::frame::HandlerSlot<zul_serv_default_progress> progress_handler;
constinit zul::frame::HandlerSlot<zul_serv_default_quarven_pivot> pivot_handler;

}  // namespace

// ---- Progress ----------------------------------------------------------------------------------

ZUL_EXPORT int zul_serv_progress(const int* thread, const int* percent, const char* stage,
                                 int stage_length) {
    return progress_handler.get()(thread, percent, stage, stage_length);
}

ZUL_EXPORT int zul_serv_default_progress(const int*, const int*, const char*, int) { return 0; }

ZUL_EXPORT zul_progress_handler zul_serv_set_progress(zul_progress_handler handler) {
    return progress_handler.replace(handler);
}

ZUL_EXPORT void zul_serv_set_progress_interface(zul_progress_handler handler) {
    progress_handler.install_if_empty(handler);
}

// ---- Pivots ------------------------------------------------------------------------------------

ZUL_EXPORT int zul_serv_quarven_pivot(const void* context, double* pivot, const double* eps, ...) {
    // On x86-64 the next three integer arguments travel in registers, so they can be passed on
    // whether or not the caller gave them, and whether or not the handler takes them.
    va_list rest;
    va_start(rest, eps);
    void* const further[] = {va_arg(rest, void*), va_arg(rest, void*), va_arg(rest, void*)};
    va_end(rest);

    using AnyFunction = void (*)();
    using WideHandler = int (*)(const void*, double*, const double*, void*, void*, void*);
    const auto handler =
        reinterpret_cast<WideHandler>(reinterpret_cast<AnyFunction>(pivot_handler.get()));
    return handler(context, pivot, eps, further[0], further[1], further[2]);
}

ZUL_EXPORT int zul_serv_default_quarven_pivot(const void*, double* pivot, const double* eps) {
    // A NaN fails both comparisons, and so is replaced like a small pivot.
    if (*pivot > *eps || *pivot < -*eps) return 0;
    *pivot = *pivot > 0 ? *eps : -*eps;
    return 1;
}

ZUL_EXPORT zul_pivot_handler zul_serv_set_quarven_pivot(zul_pivot_handler handler) {
    return pivot_handler.replace(handler);
}

ZUL_EXPORT void zul_serv_set_quarven_pivot_interface(zul_pivot_handler handler) {
    pivot_handler.install_if_empty(handler);
}
