// The message catalogue. To add a message, name it in platform::Message and give it a row here.

#include <algorithm>
#include <array>

#include "core/printing.h"
#include "platform/services.h"
#include "support/export.h"

namespace zul::platform {
namespace {

struct Entry {
    Message message;
    int arguments;
    const char* format;
};

constexpr std::array catalogue = std::to_array<Entry>({
    {message_blank_line, 0, "\n"},
    {message_bad_argument, 2, "Zul error: argument %lld of %s is invalid.\n"},
    {message_condition, 2, "Zul error: condition %lld was detected in %s.\n"},
    {message_incompatible_options, 1, "Zul error: the options given to %s are incompatible.\n"},
    {message_inconsistent_arguments, 1, "Zul error: the arguments of %s are inconsistent.\n"},
    {message_no_kernel_library, 0, "Zul fatal error: no kernel library is loaded.\n"},
    {message_missing_kernel_service, 1, "Zul fatal error: the kernel library lacks %s.\n"},
    {message_out_of_memory, 1, "Zul error: %s could not allocate its workspace.\n"},
    {message_unsupported_routine, 1, "Zul error: %s does not support this processor.\n"},
    {message_unsupported_processor, 1, "Zul fatal error: processor code %d is not supported.\n"},
    {message_empty_subspace, 0, "Zul error: The estimated search interval holds no eigenvalues.\n"},
});

}  // namespace
}  // namespace zul::platform

using namespace zul::platform;

ZUL_EXPORT void zul_serv_print(int channel, int message, int count, ...) {
    const auto entry = std::ranges::find(catalogue, message, &Entry::message);
    if (entry == catalogue.end() || count < entry->arguments) {
        zul_serv_format_print(channel, "Zul: message %d.\n", 1, message);
        return;
    }
    va_list arguments;
    va_start(arguments, count);
    print_whole(stream_of(channel), entry->format, arguments);
    va_end(arguments);
}
