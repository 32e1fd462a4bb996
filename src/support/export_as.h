// Exporting an instance of a template under a C name, without spelling its parameters again.
//
//     ZUL_EXPORT_AS(zul_ksv_upd_real_block, decltype(zul_ksv_upd_real_block), update<double>)
//
// The name becomes a jump to the function, so a list of sixty arguments is neither repeated nor
// copied. A function that does not have the stated type does not compile.
#pragma once

#include "support/export.h"

/// As a statement, for a macro that first declares aliases which the function's name uses. The
/// enclosing function must be [[gnu::used]], hold no second such statement, and never be called.
#define ZUL_EXPORT_JUMP(name, Type, ...)                                                \
    asm(".pushsection .text.exports, \"ax\", @progbits\n.globl " #name "\n.type " #name \
        ", @function\n" #name ": jmp %P0\n.size " #name ", . - " #name "\n.popsection"  \
        :                                                                               \
        : "X"(static_cast<Type*>(__VA_ARGS__)))

#define ZUL_EXPORT_AS(name, Type, ...) \
    [[gnu::used]] static void export_##name() { ZUL_EXPORT_JUMP(name, Type, __VA_ARGS__); }
