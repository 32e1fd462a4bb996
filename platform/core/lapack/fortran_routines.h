// The routines of OpenBLAS on which the core's own LAPACK routines stand.
#pragma once

#include "dense/blas.h"
#include "platform/lapack.h"

namespace zul::platform::lapack {

using core::Info, core::Letter, core::Size, core::Unread;

ZUL_FORTRAN(scal)
ZUL_FORTRAN_NAMED(iamax, isamax, idamax, icamax, izamax)
ZUL_FORTRAN_NAMED(gerc, sger, dger, cgerc, zgerc)

ZUL_FORTRAN(potrf)
ZUL_FORTRAN(potf2)
ZUL_FORTRAN(lasyf)
ZUL_FORTRAN_NAMED(lahef, slasyf, dlasyf, clahef, zlahef)
ZUL_FORTRAN(larfg)
ZUL_FORTRAN(larft)
ZUL_FORTRAN(gelq2)
ZUL_FORTRAN(geql2)
ZUL_FORTRAN(gbbrd)
ZUL_FORTRAN_NAMED(sbtrd, ssbtrd, dsbtrd, chbtrd, zhbtrd)
ZUL_FORTRAN(lasr)

}  // namespace zul::platform::lapack
