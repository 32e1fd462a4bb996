// The default products in single-precision complex.
#include "default_mv.h"

ZUL_DEFAULT_MV(c, zul_complex_float)
