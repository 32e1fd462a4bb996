// The core's services: memory, the processor, locks, messages, bounded text functions and time.
// Any thread may call any of them, and none throws.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "zul/types.h"

// ---- Memory ------------------------------------------------------------------------------------
//
// An allocation gives null when the memory cannot be had or the size is above PTRDIFF_MAX, as a
// negative one is once converted. A request for 0 bytes gives a block that can be released. The
// alignment is rounded up to a power of two; 0 or less means 64.

ZUL_API void* zul_serv_malloc(size_t bytes, int alignment);
ZUL_API void* zul_serv_allocate(size_t bytes, int alignment);

/// A zeroed block of count * size bytes; null also when that product overflows.
ZUL_API void* zul_serv_calloc(size_t count, size_t size, int alignment);

/// Resizes a block, keeping its contents and its alignment; a null block is allocated afresh.
/// On failure the result is null and the block is untouched.
ZUL_API void* zul_serv_realloc(void* block, size_t bytes);

/// Either function releases a block from any of the above, and accepts null.
ZUL_API void zul_serv_free(void* block);
ZUL_API void zul_serv_deallocate(void* block);

/// 0 while released memory is kept for reuse, which it always is.
ZUL_API int zul_serv_get_fast_mm_status(void);

// ---- The processor -----------------------------------------------------------------------------

namespace zul::platform {

/// The answers of zul_serv_cpu_detect.
enum ProcessorCode : int {
    processor_baseline = 3,
    processor_avx = 4,
    processor_avx2 = 5,    ///< With FMA.
    processor_avx512 = 7,  ///< F, DQ, BW and VL.
};

/// The questions that zul_serv_cbwr_get answers.
enum ReproducibilityQuery : int {
    reproducibility_word = -1,  ///< The code together with strict_reproducibility_bit.
    reproducibility_code = 1,   ///< The code alone: 1, "off".
};

inline constexpr int strict_reproducibility_bit = 0x10000;

}  // namespace zul::platform

/// The widest ProcessorCode that both the processor and the operating system support. Cached.
ZUL_API int zul_serv_cpu_detect(void);

/// 1 on the processors for which the vendor-tuned paths are built: every supported one.
ZUL_API int zul_serv_tolan_cpu(void);

/// The reproducibility setting; see ReproducibilityQuery.
ZUL_API int zul_serv_cbwr_get(int query);

/// The highest clock rate in GHz, or 0 when the system does not tell.
ZUL_API double zul_serv_get_max_cpu_frequency(void);

/// Stores the count named "hw.packages", "hw.physicalcpu" or "hw.logicalcpu", within the affinity
/// mask and the cgroup quota, and gives 0. Any other name gives -1 and leaves the value alone.
ZUL_API int zul_serv_sysctlbyname(const char* name, int* value);

// ---- Locks -------------------------------------------------------------------------------------

/// A lock that needs no construction or destruction: all zero is unlocked. Not recursive.
struct zul_lock {
    int32_t state;
};

ZUL_API void zul_serv_lock(zul_lock* lock);
ZUL_API void zul_serv_unlock(zul_lock* lock);

/// Offers the processor to another thread.
ZUL_API void zul_serv_thread_yield(void);

// ---- Messages and printing ---------------------------------------------------------------------

namespace zul::platform {

enum Channel : int {
    channel_output = 0,   ///< Standard output.
    channel_warning = 1,  ///< Standard error.
};

/// The message catalogue, with each message's arguments. The texts are in core/messages.cpp.
enum Message : int {
    message_blank_line = 0,
    message_bad_argument = 6,            ///< long long position, const char* routine
    message_condition = 7,               ///< long long condition, const char* routine
    message_incompatible_options = 8,    ///< const char* routine
    message_inconsistent_arguments = 9,  ///< const char* routine
    message_no_kernel_library = 758,
    message_missing_kernel_service = 759,  ///< const char* service
    message_out_of_memory = 1089,          ///< const char* routine
    message_unsupported_routine = 1212,    ///< const char* routine
    message_unsupported_processor = 1213,  ///< int processor code
    message_empty_subspace = 1415,
};

}  // namespace zul::platform

// Each of these writes its text in one piece and flushes it. `count` is the number of arguments
// that follow.

/// Prints a Message on a Channel, as one line.
ZUL_API void zul_serv_print(int channel, int message, int count, ...);

ZUL_API void zul_serv_format_print(int channel, const char* format, int count, ...)
    __attribute__((format(printf, 2, 4)));
ZUL_API void zul_serv_file_format_print(FILE* file, const char* format, int count, ...)
    __attribute__((format(printf, 2, 4)));

/// printf to standard output: the number of characters written, or a negative value.
ZUL_API int zul_serv_printf_s(const char* format, ...) __attribute__((format(printf, 1, 2)));

/// fopen and fclose, except that a null argument is a failure and not a crash.
ZUL_API FILE* zul_serv_fopen(const char* name, const char* mode);
ZUL_API int zul_serv_fclose(FILE* file);

/// The file that verbose lines are appended to; empty for standard output.
ZUL_API const char* zul_serv_verbose_output_file_mode(void);

// ---- Bounded copies and text -------------------------------------------------------------------
//
// `capacity` is the size of the destination in bytes, a text's terminator included. A copy gives
// 0, or else EINVAL (a null pointer) or ERANGE (no room) and copies nothing.

/// Copying 0 bytes succeeds whatever the pointers. The two ranges may overlap.
ZUL_API int zul_serv_memcpy_s(void* to, size_t capacity, const void* from, size_t bytes);
ZUL_API int zul_serv_memmove_s(void* to, size_t capacity, const void* from, size_t bytes);

/// Copies at most `count` characters and terminates them. A failure leaves the empty text.
ZUL_API int zul_serv_strncpy_s(char* to, size_t capacity, const char* from, size_t count);

/// The length of a text, at most `limit`; 0 for null.
ZUL_API size_t zul_serv_strnlen_s(const char* text, size_t limit);

/// Formats at most `count` characters and a terminator. Gives the number of characters written,
/// or -1 when the text had to be cut.
ZUL_API int zul_serv_vsnprintf_s(char* to, size_t capacity, size_t count, const char* format,
                                 va_list arguments) __attribute__((format(printf, 4, 0)));
ZUL_API int zul_serv_sprintf_s(char* to, size_t capacity, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

/// 1 when the first characters are the same but for case, else 0. The lengths are not used.
ZUL_API int zul_serv_lsame(const char* a, const char* b, int a_length, int b_length);

// ---- The process -------------------------------------------------------------------------------

/// Copies an environment variable's value and gives its length; 0 when it is absent or empty.
/// A length of `capacity` or more means that the copy was cut. The buffer is always terminated.
ZUL_API int zul_serv_getenv(const char* name, char* buffer, int capacity);

/// Seconds since an arbitrary moment, on a clock that never steps back.
ZUL_API double zul_serv_dsecnd(void);

struct zul_version {
    int32_t major;
    int32_t minor;
    int32_t update;
    const char* status;  ///< The kind of release.
    const char* build;
    const char* processor;  ///< The processor level in use.
    const char* architecture;
};

ZUL_API void zul_serv_get_version(zul_version* version);

/// Ends the process as exit() does.
ZUL_API __attribute__((noreturn)) void zul_serv_exit(int code);
