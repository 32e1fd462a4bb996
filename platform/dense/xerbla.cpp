// Sends the argument errors of OpenBLAS's routines to the library's error service.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "zul/service.h"

extern "C" void xerbla_(const char* name, const std::int64_t* position, std::size_t length) {
    // Its C routines pass a 32-bit length that may count the closing zero; Fortran pads with
    // blanks.
    std::string_view routine(name, static_cast<std::uint32_t>(length));
    routine = routine.substr(0, routine.find_first_of(std::string_view(" \0", 2)));
    zul_serv_xerbla(routine.data(), position, static_cast<int>(routine.size()));
}
