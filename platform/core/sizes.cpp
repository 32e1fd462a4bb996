// Splitting a count among threads, and storing one in a floating-point number.
#include "platform/sizes.h"

#include <cmath>

#include "support/export.h"
#include "support/split.h"

namespace zul::platform {
namespace {

template <class R>
R rounded_up(int64_t size) {
    const R nearest = static_cast<R>(size);
    // A long double holds every 64-bit integer.
    const bool short_of = static_cast<long double>(nearest) < static_cast<long double>(size);
    return short_of ? std::nextafter(nearest, R(INFINITY)) : nearest;
}

}  // namespace

ZUL_EXPORT int64_t zul_serv_divbythreads(const int64_t* part, const int64_t* parts,
                                         const int64_t* total, int64_t* length) {
    const int64_t granule = 1;
    return zul_serv_divbythreadsnb(part, parts, total, &granule, length);
}

ZUL_EXPORT int64_t zul_serv_divbythreadsnb(const int64_t* part, const int64_t* parts,
                                           const int64_t* total, const int64_t* granule,
                                           int64_t* length) {
    const Slice units = even_split(ceil_div(*total, *granule), *parts, *part);
    const int64_t begin = std::min(units.begin * *granule, *total);
    *length = std::min(units.end * *granule, *total) - begin;
    return begin;
}

ZUL_EXPORT float zul_serv_int2f_ceil(const int64_t* size) { return rounded_up<float>(*size); }
ZUL_EXPORT double zul_serv_int2d_ceil(const int64_t* size) { return rounded_up<double>(*size); }

}  // namespace zul::platform
