/* All of Zul. Each area's header can also be included alone. */
#ifndef ZUL_ZUL_H
#define ZUL_ZUL_H

#include "zul/blas.h"
#include "zul/cluster.h"
#include "zul/domains.h"
#include "zul/eigen.h"
#include "zul/graph.h"
#include "zul/jit.h"
#include "zul/lapack.h"
#include "zul/orthogonal.h"
#include "zul/packed.h"
#include "zul/poisson.h"
#include "zul/service.h"
#include "zul/solver.h"
#include "zul/sparse.h"
#include "zul/sparse_qr.h"
#include "zul/spblas.h"

#endif
