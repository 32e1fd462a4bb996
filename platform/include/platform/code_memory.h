// The core's services for generated code: its memory, and its release when the process ends.
#pragma once

#include "zul/types.h"

/// Page-aligned memory that is writable and not executable, or null.
ZUL_API void* zul_serv_jit_alloc(size_t bytes);

/// Takes the size that was asked for. Accepts null.
ZUL_API void zul_serv_jit_free(void* address, size_t bytes);

/// Makes such memory executable (flag 1) or writable (flag 0), never both. Gives 0 on failure.
ZUL_API int zul_serv_jit_set_exec(void* address, size_t bytes, int flag);

/// Has `function` called when the process ends, the latest first, while both libraries are still
/// mapped. No flags are defined. Gives 0, or 1 when the table is full.
ZUL_API int zul_serv_core_register_cleanup(void (*function)(void), int flags);
