// The default products in single precision.
#include "default_mv.h"

ZUL_DEFAULT_MV(s, float)
