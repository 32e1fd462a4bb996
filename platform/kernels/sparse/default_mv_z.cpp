// The default products in double-precision complex.
#include "default_mv.h"

ZUL_DEFAULT_MV(z, zul_complex_double)
