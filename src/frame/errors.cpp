// The error callback, its default report, and the checks that follow an allocation.

#include "frame/errors.h"

#include <algorithm>
#include <array>

#include "frame/handler_slot.h"
#include "platform/services.h"
#include "support/export.h"
#include "zul/service.h"

namespace zul::frame {
namespace {

constinit HandlerSlot<zul_serv_default_xerbla> error_handler;

constexpr int longest_printed_name = 20;
constexpr size_t longest_measured_name = 4096;

void print_report(const char* routine, long long code) {
    using namespace platform;
    const auto print = [](Message message, auto... arguments) {
        zul_serv_print(channel_output, message, sizeof...(arguments), arguments...);
    };
    print(message_blank_line);
    switch (code) {
        case ZUL_ERROR_INCOMPATIBLE_OPTIONS:
            return print(message_incompatible_options, routine);
        case ZUL_ERROR_INCONSISTENT_ARGUMENTS:
            return print(message_inconsistent_arguments, routine);
        case ZUL_ERROR_OUT_OF_MEMORY:
            return print(message_out_of_memory, routine);
        case ZUL_ERROR_UNSUPPORTED_PROCESSOR:
            return print(message_unsupported_routine, routine);
        default:
            if (code > 0) return print(message_bad_argument, code, routine);
            // Negated as unsigned, since the lowest code has no signed opposite.
            return print(message_condition, static_cast<long long>(0ULL - code), routine);
    }
}

}  // namespace

void report_argument(std::string_view routine, int position) {
    const int64_t info = position;
    zul_serv_xerbla(routine.data(), &info, static_cast<int>(routine.size()));
}

}  // namespace zul::frame

using namespace zul::frame;

ZUL_EXPORT void zul_serv_xerbla(const char* name, const int64_t* info, int name_length) {
    if (name != nullptr && info != nullptr) error_handler.get()(name, info, name_length);
}

ZUL_EXPORT void zul_serv_default_xerbla(const char* name, const int64_t* info, int name_length) {
    if (name == nullptr || info == nullptr || name_length < 0) return;
    std::array<char, longest_printed_name + 1> routine{};
    zul_serv_strncpy_s(routine.data(), routine.size(), name,
                       static_cast<size_t>(std::min(name_length, longest_printed_name)));
    print_report(routine.data(), *info);
}

ZUL_EXPORT zul_xerbla_handler zul_serv_set_xerbla(zul_xerbla_handler handler) {
    return error_handler.replace(handler);
}

ZUL_EXPORT void zul_serv_set_xerbla_interface(zul_xerbla_handler handler) {
    error_handler.install_if_empty(handler);
}

ZUL_EXPORT int zul_serv_check_ptr(const void* pointer, const char* name) {
    if (pointer != nullptr) return 0;
    const int64_t code = ZUL_ERROR_OUT_OF_MEMORY;
    zul_serv_xerbla(name, &code, static_cast<int>(zul_serv_strnlen_s(name, longest_measured_name)));
    return 1;
}

// Silent despite its name: its callers have a path that needs no workspace.
ZUL_EXPORT int zul_serv_check_ptr_and_warn(const void* pointer, const char*) {
    return pointer == nullptr ? 1 : 0;
}
