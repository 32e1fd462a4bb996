// Temporary files, and the factor's store in them.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/solver/core_routines.h"

namespace zul::solver {
namespace {

/// Repeats pread or pwrite until all the bytes have moved.
template <class Byte>
bool transfer(auto call, int descriptor, Byte* memory, int64_t offset, int64_t bytes) {
    // A short transfer resumes where it stopped, and a request for zero bytes succeeds without a
    // call.
    for (int64_t done = 0; done < bytes;) {
        const ssize_t moved = call(descriptor, memory + done, bytes - done, offset + done);
        // Zero bytes moved, as at the end of the file, counts as failure; repeating the call could
        // loop forever. `errno` is consulted only after a negative result.
        if (moved > 0) {
            done += moved;
        } else if (moved == 0 || errno != EINTR) {
            return false;
        }
    }
    return true;
}

// `offset` and `count` are in items of `size` bytes, and `part` picks the file.
template <Index I>
int ooc_read(Record<I>* record, I part, void* buffer, int64_t offset, int64_t count, I size) {
    const bool done = record->factor()->files[part].read(buffer, offset * size, count * size);
    return done ? ksv_success : ksv_file_error;
}

template <Index I>
int ooc_write(Record<I>* record, I part, const void* buffer, int64_t offset, int64_t count,
              I size) {
    const bool done = record->factor()->files[part].write(buffer, offset * size, count * size);
    return done ? ksv_success : ksv_file_error;
}

}  // namespace

TemporaryFile::~TemporaryFile() {
    if (is_open()) close(descriptor_);
}

bool TemporaryFile::open(const char* folder) {
    // Only a null folder consults TMPDIR; an empty one goes straight to `P_tmpdir`.
    if (!folder) folder = std::getenv("TMPDIR");
    if (!folder || !*folder) folder = P_tmpdir;
    char name[PATH_MAX];
    if (zul_serv_sprintf_s(name, sizeof name, "%s/zul-XXXXXX", folder) < 0) return false;
    const int descriptor = mkostemp(name, O_CLOEXEC);
    if (descriptor < 0) return false;
    // The open descriptor keeps the nameless file alive, and the system frees its space once the
    // last descriptor closes, even if the process dies.
    unlink(name);
    // The earlier file is closed only now, so a failed open leaves it usable.
    if (is_open()) close(descriptor_);
    descriptor_ = descriptor;
    return true;
}

bool TemporaryFile::read(void* to, int64_t offset, int64_t bytes) const {
    return transfer(pread, descriptor_, static_cast<char*>(to), offset, bytes);
}

bool TemporaryFile::write(const void* from, int64_t offset, int64_t bytes) const {
    return transfer(pwrite, descriptor_, static_cast<const char*>(from), offset, bytes);
}

// This can lengthen the file too; the added part reads as zeros.
bool TemporaryFile::truncate(int64_t bytes) const { return ftruncate(descriptor_, bytes) == 0; }

ZUL_KSV_EXPORT_BY_BUILD(ksv_ooc_read, ooc_read<I>)
ZUL_KSV_EXPORT_BY_BUILD(ksv_ooc_write, ooc_write<I>)

}  // namespace zul::solver
