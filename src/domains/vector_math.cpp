// The vector-math threaders: a caller's kernel runs on parts of its vectors, and each part's thread
// takes over the caller's settings.
#include <dlfcn.h>

#include <atomic>
#include <tuple>

#include "platform/services.h"
#include "platform/tkr.h"
#include "support/export.h"
#include "zul/domains.h"

namespace zul::vml {
namespace {

constexpr int32_t shortest_threaded = 100;
constexpr float work_per_part = 10000;

/// A service of the kernel library, with the signature of the platform's own.
template <class Signature>
struct Service {
    void* address = nullptr;

    auto operator()(auto... args) const { return reinterpret_cast<Signature*>(address)(args...); }
};

struct Services {
    Service<decltype(zul_vml_kernel_GetErrorCallBack)> VMLGetErrorCallBack;
    Service<decltype(zul_vml_kernel_SetErrorCallBack)> VMLSetErrorCallBack;
    Service<decltype(zul_vml_kernel_GetMode)> VMLGetMode;
    Service<decltype(zul_vml_kernel_SetMode)> VMLSetMode;
    Service<decltype(zul_vml_kernel_SetInterfInputVectorPointer)> VMLSetInputPointer;
    Service<decltype(zul_vml_kernel_GetErrStatus)> VMLGetErrStatus;
    Service<decltype(zul_vml_kernel_SetErrStatus)> VMLSetErrStatus;

    explicit Services(void* handle) {
        zul_vml_serv_LoadFunctions(handle, &VMLGetErrorCallBack.address,
                                   &VMLSetErrorCallBack.address, &VMLGetMode.address,
                                   &VMLSetMode.address, &VMLSetInputPointer.address,
                                   &VMLGetErrStatus.address, &VMLSetErrStatus.address);
    }
};

[[noreturn]] void give_up(platform::Message message, auto... arguments) {
    zul_serv_print(platform::channel_warning, message, sizeof...(arguments), arguments...);
    zul_serv_exit(2);
}

int32_t grain_of(float cost) {
    const float grain = work_per_part / cost;
    if (!(grain >= 1)) return 1;
    return grain < float(INT32_MAX) ? int32_t(grain) : INT32_MAX;
}

/// The one cache of every entry, loaded by the first threaded call: only its handle counts.
const Services& services_of(void* handle) {
    static const Services services(handle);
    return services;
}

/// Runs a body (a VmlThreader) on the parts of 0..n, each part on its thread with the caller's
/// settings.
template <class Body>
void run_parts(const Body& body, int32_t n, void* handle, float cost) {
    const Services& services = services_of(handle);
    void* const error_callback = services.VMLGetErrorCallBack();
    const uint32_t mode = services.VMLGetMode();
    std::atomic<int32_t> status = 0;  // Relaxed: read only after the loop.

    const auto run_part = [&](const tkr::Range& part) {
        services.VMLSetErrorCallBack(error_callback);
        services.VMLSetMode(mode);
        services.VMLSetInputPointer(body.first_input());
        services.VMLSetErrStatus(0);
        body(part);
        if (services.VMLGetErrStatus() != 0) {
            status.store(services.VMLGetErrStatus(), std::memory_order_relaxed);
        }
    };
    tkr::parallel_for({0, n, grain_of(cost)}, run_part, Body::partitioner);

    services.VMLSetInputPointer(nullptr);
    services.VMLSetErrStatus(status.load(std::memory_order_relaxed));
}

/// A call of a kernel on a part of its vectors, whatever its shape. Args are the kernel's arguments
/// after the count: vectors, scalars and, in the increment forms, an integer behind every vector.
template <class... Args>
class VmlThreader {
    static constexpr bool has_increments = (std::is_integral_v<Args> || ...);

public:
    using Kernel = void (*)(int32_t, Args...);

    static constexpr tkr::Partitioner partitioner = has_increments ? tkr::Static : tkr::Auto;

    VmlThreader(Kernel kernel, std::tuple<Args...> args) : kernel_(kernel), args_(args) {}

    /// The whole first input, which every part announces.
    const void* first_input() const { return std::get<0>(args_); }

    void operator()(const tkr::Range& part) const {
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            kernel_(part.size(), advanced<I>(part.begin)...);
        }
        (std::index_sequence_for<Args...>{});
    }

private:
    template <std::size_t I>
    auto advanced(int64_t begin) const {
        const auto argument = std::get<I>(args_);
        if constexpr (!std::is_pointer_v<decltype(argument)>) {
            return argument;
        } else if constexpr (has_increments) {
            return argument + begin * std::get<I + 1>(args_);
        } else {
            return argument + begin;
        }
    }

    Kernel kernel_;
    std::tuple<Args...> args_;
};

template <class... Args>
void run(void (*kernel)(int32_t, Args...), int32_t n, void* handle, float cost, Args... args) {
    if (n < shortest_threaded) return kernel(n, args...);
    run_parts(VmlThreader<Args...>(kernel, {args...}), n, handle, cost);
}

}  // namespace

ZUL_EXPORT int32_t zul_vml_serv_GetMinN(int32_t* n) { return *n = 1; }

ZUL_EXPORT void zul_vml_serv_LoadFunctions(void* handle, void** get_error_callback,
                                           void** set_error_callback, void** get_mode,
                                           void** set_mode, void** set_input_pointer,
                                           void** get_err_status, void** set_err_status) {
    if (!handle) give_up(platform::message_no_kernel_library);
    dlerror();  // An earlier failure of this thread is not ours.
    const auto load = [&](void** slot, const char* symbol, const char* printed) {
        *slot = dlsym(handle, symbol);
        if (dlerror()) give_up(platform::message_missing_kernel_service, printed);
    };
#define ZUL_LOAD(slot, stem) load(slot, "zul_vml_kernel_" #stem, "_vml" #stem)
    ZUL_LOAD(get_error_callback, GetErrorCallBack);
    ZUL_LOAD(set_error_callback, SetErrorCallBack);
    ZUL_LOAD(get_mode, GetMode);
    ZUL_LOAD(set_mode, SetMode);
    ZUL_LOAD(set_input_pointer, SetInterfInputVectorPointer);
    ZUL_LOAD(get_err_status, GetErrStatus);
    ZUL_LOAD(set_err_status, SetErrStatus);
}

// zul_vml_serv_threader_{s,d,c,z}_<shape>, such as zul_vml_serv_threader_s_1i_1o
#define ZUL_THREADER(name, parameters, names)                                                      \
    ZUL_EXPORT void zul_vml_serv_threader_##name(void (*kernel)(int32_t, ZUL_VML_LIST parameters), \
                                                 int32_t n, ZUL_VML_LIST parameters, void* handle, \
                                                 float cost) {                                     \
        run(kernel, n, handle, cost, ZUL_VML_LIST names);                                          \
    }
ZUL_VML_FOR_EACH_THREADER(ZUL_THREADER)

}  // namespace zul::vml
