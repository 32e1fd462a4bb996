// Each thread's vector-math settings, and the handle by which the threaders find these services.
#include <dlfcn.h>

#include <utility>

#include "support/export.h"
#include "zul/domains.h"

namespace zul::platform {
namespace {

// Keeps four settings for each thread, which the exported functions read or replace without locks,
// and hands out one process-wide handle to the library that contains this code.
struct Settings {
    void* error_callback = nullptr;
    const void* input = nullptr;
    uint32_t mode = 0;
    int32_t status = 0;
};

constinit thread_local Settings settings;

// Looks up the file that holds this very function. RTLD_NOLOAD yields a handle only if that file
// is already loaded, so no second copy can appear.
void* open_this_library() {
    Dl_info library;
    if (!dladdr(reinterpret_cast<void*>(open_this_library), &library)) return nullptr;
    return dlopen(library.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
}

}  // namespace

ZUL_EXPORT void* zul_vml_kernel_GetErrorCallBack() { return settings.error_callback; }
ZUL_EXPORT uint32_t zul_vml_kernel_GetMode() { return settings.mode; }
ZUL_EXPORT int32_t zul_vml_kernel_GetErrStatus() { return settings.status; }

// Like the other setters, returns the previous value, so that a caller can restore it later.
ZUL_EXPORT void* zul_vml_kernel_SetErrorCallBack(void* callback) {
    return std::exchange(settings.error_callback, callback);
}
ZUL_EXPORT uint32_t zul_vml_kernel_SetMode(uint32_t mode) {
    return std::exchange(settings.mode, mode);
}
ZUL_EXPORT int32_t zul_vml_kernel_SetErrStatus(int32_t status) {
    return std::exchange(settings.status, status);
}
ZUL_EXPORT const void* zul_vml_kernel_SetInterfInputVectorPointer(const void* input) {
    return std::exchange(settings.input, input);
}

// Opened once, on the first call; a null result is kept too.
ZUL_EXPORT void* zul_vml_library_handle() {
    static void* const handle = open_this_library();
    return handle;
}

}  // namespace zul::platform
