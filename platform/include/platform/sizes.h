// The core's arithmetic on sizes.
#pragma once

#include "zul/types.h"

/// Cuts [0, total) into consecutive parts whose lengths differ by at most one. Returns the start of
/// a part and stores its length, which may be 0.
ZUL_API int64_t zul_serv_divbythreads(const int64_t* part, const int64_t* parts,
                                      const int64_t* total, int64_t* length);
/// The same in units of `granule`.
ZUL_API int64_t zul_serv_divbythreadsnb(const int64_t* part, const int64_t* parts,
                                        const int64_t* total, const int64_t* granule,
                                        int64_t* length);

/// The least floating-point number that is not below the size.
ZUL_API float zul_serv_int2f_ceil(const int64_t* size);
ZUL_API double zul_serv_int2d_ceil(const int64_t* size);
