// Formatted printing to the two channels and to files.

#include "core/printing.h"

#include <climits>

#include "platform/services.h"
#include "platform/testing.h"
#include "support/export.h"

namespace zul::platform {
namespace {

char verbose_file[PATH_MAX];

}  // namespace

FILE* stream_of(int channel) { return channel == channel_output ? stdout : stderr; }

int print_whole(FILE* stream, const char* format, va_list arguments) {
    if (stream == nullptr || format == nullptr) return -1;
    flockfile(stream);
    const int written = std::vfprintf(stream, format, arguments);
    const bool flushed = std::fflush(stream) == 0;
    funlockfile(stream);
    return flushed ? written : -1;
}

}  // namespace zul::platform

using namespace zul::platform;

ZUL_EXPORT void zul_serv_format_print(int channel, const char* format, int count, ...) {
    va_list arguments;
    va_start(arguments, count);
    print_whole(stream_of(channel), format, arguments);
    va_end(arguments);
}

ZUL_EXPORT void zul_serv_file_format_print(FILE* file, const char* format, int count, ...) {
    va_list arguments;
    va_start(arguments, count);
    print_whole(file, format, arguments);
    va_end(arguments);
}

ZUL_EXPORT int zul_serv_printf_s(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const int written = print_whole(stdout, format, arguments);
    va_end(arguments);
    return written;
}

ZUL_EXPORT FILE* zul_serv_fopen(const char* name, const char* mode) {
    return name && mode ? std::fopen(name, mode) : nullptr;
}

ZUL_EXPORT int zul_serv_fclose(FILE* file) { return file ? std::fclose(file) : EOF; }

ZUL_EXPORT const char* zul_serv_verbose_output_file_mode(void) { return verbose_file; }

namespace zul::testing {

void set_verbose_file(const char* name) {
    zul_serv_strncpy_s(verbose_file, sizeof(verbose_file), name, sizeof(verbose_file));
}

}  // namespace zul::testing
