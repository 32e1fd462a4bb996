// The C entries that pass their call to one routine of the core, zul_lapack_<letter><stem>.
#include "lapack/entry.h"

namespace zul::lapack {

// The target is written out apart from the stem, since the two can differ: sytd3 runs sytd2.
// Nothing is checked on the way.
#define ZUL_ROW(t, T, stem, count, target) ZUL_LAPACK_ENTRY(t, stem, count, stub<core::target<T>>)

// A row is the stem, the number of parameters and the target.
#define ZUL_REAL(...) ZUL_FOR_EACH_REAL_WITH(ZUL_ROW, __VA_ARGS__)
#define ZUL_COMPLEX(...) ZUL_FOR_EACH_COMPLEX_WITH(ZUL_ROW, __VA_ARGS__)
// One count and one target serve both stems. The row for sytrd and hetrd gives ssytrd, dsytrd,
// chetrd and zhetrd, all on xsytrd with their own T. Where the counts differ, as for pttrs with 7
// and 8, two separate rows are needed.
#define ZUL_PAIR(real, complex, ...) ZUL_REAL(real, __VA_ARGS__) ZUL_COMPLEX(complex, __VA_ARGS__)
#define ZUL_ALL(stem, ...) ZUL_PAIR(stem, stem, __VA_ARGS__)

// The count must match the target's parameters for every type in the row.
ZUL_ALL(laswp, 7, xlaswp)
ZUL_ALL(lacpy, 7, xlacpy)
ZUL_ALL(laset, 7, xlaset)
ZUL_ALL(lange, 6, xlange)
ZUL_ALL(lansy, 6, xlansy)
ZUL_COMPLEX(lanhe, 6, xlanhe)

ZUL_ALL(gbtrs, 11, xgbtrs)
ZUL_ALL(gttrs, 11, xgttrs)
ZUL_ALL(pbtrs, 9, xpbtrs)
ZUL_REAL(pttrs, 7, xpttrs)
ZUL_COMPLEX(pttrs, 8, xpttrs)
ZUL_ALL(sptrs, 8, xsptrs)
ZUL_ALL(sytrs, 9, xsytrs)
ZUL_COMPLEX(hptrs, 8, xhptrs)
ZUL_COMPLEX(hetrs, 9, xhetrs)
ZUL_ALL(tbtrs, 11, xtbtrs)
ZUL_ALL(tptrs, 9, xtptrs)
ZUL_ALL(spffrt2, 4, xspffrt2)
ZUL_ALL(spffrtx, 4, xspffrtx)

ZUL_PAIR(sytrd, hetrd, 10, xsytrd)
ZUL_PAIR(sytd3, hetd3, 8, sytd2)
ZUL_PAIR(sbrdbm, hbrdbm, 13, sbrdb)
ZUL_PAIR(orglq, unglq, 9, xorglq)
ZUL_PAIR(orgql, ungql, 9, xorgql)
ZUL_PAIR(orgrq, ungrq, 9, xorgrq)
ZUL_ALL(labrd, 13, xlabrd)
ZUL_ALL(laeh2, 7, xlaeh2)
ZUL_COMPLEX(laed0, 11, xlaed0)
ZUL_REAL(laed2, 17, xlaed2)
ZUL_REAL(laed3, 14, xlaed3)
ZUL_COMPLEX(gghrd, 14, xgghrd)
ZUL_COMPLEX(hgeqz, 20, xhgeqz)

ZUL_REAL(lasr3_csd, 13, xlasr3_csd)
ZUL_COMPLEX(gghrd_applycr, 6, xgghrd_applycr)
ZUL_COMPLEX(hgeqz_applycr, 6, xhgeqz_applycr)

}  // namespace zul::lapack
