// The table of standard routines, which OpenBLAS's LAPACK computes.
#include "core/kernel_list.h"
#include "dense/fortran.h"
#include "platform/lapack_orthogonal.h"

namespace zul::platform {

// Declares the Fortran symbols of the standard routines and builds tables that map the core's
// kernel types to them. The same routine lists are expanded first with the declaring macros and
// then with those that make rows, so a routine added to a list gets both. Each row goes through
// `with_hidden_lengths`, which forwards the arguments to `call_fortran`.
#define ZUL_DECLARE_PAIR(alias, prefix, real, complex, ...) \
    extern "C" dense::FortranRoutine s##real##_, d##real##_, c##complex##_, z##complex##_;
#define ZUL_DECLARE(alias, prefix, stem, ...) ZUL_DECLARE_PAIR(alias, prefix, stem, stem)
ZUL_STANDARD_ROUTINES(ZUL_DECLARE, ZUL_DECLARE_PAIR)
ZUL_ORTHOGONAL_ROUTINES(ZUL_DECLARE, ZUL_DECLARE_PAIR)
ZUL_STANDARD_REAL_ROUTINES(ZUL_DECLARE)
ZUL_STANDARD_COMPLEX_ROUTINES(ZUL_DECLARE)

namespace {

// The routine is a template argument, so each one gets a plain function of its own. Result cannot
// be deduced from the arguments; it comes from the function type that `provide` expects.
template <dense::FortranRoutine* Routine, class Result, class... Args>
Result with_hidden_lengths(Args... args) {
    return dense::call_fortran<Result>(Routine, args...);
}

template <class K, dense::FortranRoutine* Routine>
KernelEntry row() {
    return provide<K>(with_hidden_lengths<Routine>);
}

#define ZUL_REAL(alias, prefix, stem, ...) \
    row<core::alias<float>, s##stem##_>(), row<core::alias<double>, d##stem##_>(),
#define ZUL_COMPLEX(alias, prefix, stem, ...) \
    row<core::alias<complex_float>, c##stem##_>(), row<core::alias<complex_double>, z##stem##_>(),
// Takes two stems for routines whose real and complex forms differ in name, such as sptrd and
// hptrd.
#define ZUL_PAIR(alias, prefix, real, complex, ...) \
    ZUL_REAL(alias, prefix, real) ZUL_COMPLEX(alias, prefix, complex)
#define ZUL_ALL(alias, prefix, stem, ...) ZUL_PAIR(alias, prefix, stem, stem)

const KernelList routines{ZUL_STANDARD_ROUTINES(ZUL_ALL, ZUL_PAIR)};
const KernelList orthogonal_routines{ZUL_ORTHOGONAL_ROUTINES(ZUL_ALL, ZUL_PAIR)};
const KernelList real_routines{ZUL_STANDARD_REAL_ROUTINES(ZUL_REAL)};
const KernelList complex_routines{ZUL_STANDARD_COMPLEX_ROUTINES(ZUL_COMPLEX)};

// Standard routines that serve under another name.
const KernelList renamed{ZUL_PAIR(sptd2, "", sptrd, hptrd) ZUL_ALL(xlaeh2, "x", laev2)};

}  // namespace
}  // namespace zul::platform
