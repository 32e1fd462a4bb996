// Reading the small text files of /proc and /sys.
#pragma once

#include <fstream>
#include <optional>
#include <string>

namespace zul::platform {

/// The number that a file starts with; nothing when there is no such file or number.
inline std::optional<long> read_number(const std::string& path) {
    long number = 0;
    if (std::ifstream(path) >> number) return number;
    return std::nullopt;
}

}  // namespace zul::platform
