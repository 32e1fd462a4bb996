// A private file without a name, which disappears when it is closed or its process ends.
#pragma once

#include <cstdint>

#include "support/export.h"

namespace zul::solver {

class TemporaryFile {
public:
    TemporaryFile() = default;
    TemporaryFile(const TemporaryFile&) = delete;
    ZUL_VISIBLE ~TemporaryFile();

    bool is_open() const { return descriptor_ >= 0; }

    /// Makes the file in `folder`; for null in TMPDIR, or else in the system's temporary folder.
    [[nodiscard]] ZUL_VISIBLE bool open(const char* folder = nullptr);

    /// Both move all the bytes or fail. Reading past the end fails.
    [[nodiscard]] ZUL_VISIBLE bool read(void* to, int64_t offset, int64_t bytes) const;
    [[nodiscard]] ZUL_VISIBLE bool write(const void* from, int64_t offset, int64_t bytes) const;
    /// Cuts the file, or lengthens it with zeros.
    [[nodiscard]] ZUL_VISIBLE bool truncate(int64_t bytes) const;

private:
    int descriptor_ = -1;
};

}  // namespace zul::solver
