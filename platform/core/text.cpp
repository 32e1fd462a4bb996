// Copies, lengths and formatting that stay inside a stated capacity, and the option-letter test.

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/services.h"
#include "support/export.h"

namespace {

/// Not toupper, whose answer depends on the application's locale.
constexpr char upper_case(char letter) {
    // Only the ASCII letters a to z change; any other character comes back as it is.
    return letter >= 'a' && letter <= 'z' ? static_cast<char>(letter - 'a' + 'A') : letter;
}

}  // namespace

ZUL_EXPORT int zul_serv_memmove_s(void* to, size_t capacity, const void* from, size_t bytes) {
    // Tested first, so a null pointer is accepted when there is nothing to copy.
    if (bytes == 0) return 0;
    if (to == nullptr || from == nullptr) return EINVAL;
    // The second test also refuses a negative length that became a huge size_t, even if the
    // capacity is as large.
    if (bytes > capacity || bytes > PTRDIFF_MAX) return ERANGE;
    std::memmove(to, from, bytes);
    return 0;
}

ZUL_EXPORT int zul_serv_memcpy_s(void* to, size_t capacity, const void* from, size_t bytes) {
    return zul_serv_memmove_s(to, capacity, from, bytes);
}

ZUL_EXPORT size_t zul_serv_strnlen_s(const char* text, size_t limit) {
    return text ? strnlen(text, limit) : 0;
}

ZUL_EXPORT int zul_serv_strncpy_s(char* to, size_t capacity, const char* from, size_t count) {
    if (to == nullptr) return EINVAL;
    if (capacity == 0) return ERANGE;
    // The scan stops at the capacity, so a length equal to it means no room for the terminator.
    // With capacity 4, "abcdef" and count 3 store "abc", while count 4 stores an empty string and
    // returns ERANGE.
    const size_t length = zul_serv_strnlen_s(from, std::min(count, capacity));
    if (from == nullptr || length == capacity) {
        to[0] = '\0';
        return from ? ERANGE : EINVAL;
    }
    std::memmove(to, from, length);
    to[length] = '\0';
    return 0;
}

ZUL_EXPORT int zul_serv_vsnprintf_s(char* to, size_t capacity, size_t count, const char* format,
                                    va_list arguments) {
    if (to == nullptr || capacity == 0) return -1;
    const size_t room = std::min(count, capacity - 1);
    // The result is the untruncated length. With capacity 8 and count 3, "12345" leaves "123" in
    // place but returns -1.
    const int length = format ? std::vsnprintf(to, room + 1, format, arguments) : -1;
    if (length < 0) to[0] = '\0';
    return length >= 0 && static_cast<size_t>(length) <= room ? length : -1;
}

ZUL_EXPORT int zul_serv_sprintf_s(char* to, size_t capacity, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    // Passing the capacity as the count leaves capacity - 1 as the only limit.
    const int length = zul_serv_vsnprintf_s(to, capacity, capacity, format, arguments);
    va_end(arguments);
    return length;
}

ZUL_EXPORT int zul_serv_lsame(const char* a, const char* b, int, int) {
    // Only the first character of each argument is read, so neither may be null.
    return upper_case(*a) == upper_case(*b) ? 1 : 0;
}
