// The default products in double precision.
#include "default_mv.h"

ZUL_DEFAULT_MV(d, double)
