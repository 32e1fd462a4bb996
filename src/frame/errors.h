// Reporting a caller's mistake to the error handler.
#pragma once

#include <string_view>

namespace zul::frame {

/// Reports that the argument at one-based `position` of `routine`, say "DGETRF", is invalid.
void report_argument(std::string_view routine, int position);

}  // namespace zul::frame
