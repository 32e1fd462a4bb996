// The one road by which the core's text reaches a stream.
#pragma once

#include <cstdarg>
#include <cstdio>

namespace zul::platform {

/// The stream behind a Channel.
FILE* stream_of(int channel);

/// vfprintf and a flush with no other thread's text between them, so that a message survives a
/// crash that follows it. Gives the number of characters, or a negative value.
int print_whole(FILE* stream, const char* format, va_list arguments);

}  // namespace zul::platform
