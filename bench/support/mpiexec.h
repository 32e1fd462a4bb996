// Starting this benchmark program again under mpiexec, for cases that run on several processes.
#pragma once

#include <string>
#include <vector>

namespace zul::bench {

/// The words of `mpiexec` (its path) that start `processes` copies of this program, each free to
/// run on any core, also as root and with more processes than cores; the program's arguments
/// follow. Empty when the program cannot find itself.
std::vector<std::string> mpiexec_words(const char* mpiexec, int processes);

}  // namespace zul::bench
