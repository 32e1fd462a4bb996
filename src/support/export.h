// Marks the definitions that a library exports. All other names are hidden.
#pragma once

#include "zul/types.h"

#define ZUL_EXPORT ZUL_API

/// For the C++ names of the platform's interface.
#define ZUL_VISIBLE __attribute__((visibility("default")))
