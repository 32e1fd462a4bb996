// Starting this benchmark program again under mpiexec.
#include "bench/support/mpiexec.h"

#include <unistd.h>

namespace zul::bench {

std::vector<std::string> mpiexec_words(const char* mpiexec, int processes) {
    char self[4096] = {};
    // readlink writes no terminator; the zeroed buffer, with its last byte held back, supplies one
    // even when the path fills the rest.
    if (readlink("/proc/self/exe", self, sizeof self - 1) < 0) return {};
    return {mpiexec,
            "--allow-run-as-root",
            "--oversubscribe",
            "--bind-to",
            "none",
            "-n",
            std::to_string(processes),
            self};
}

}  // namespace zul::bench
