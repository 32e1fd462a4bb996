// The generated matrices of the sparse benchmarks, and a scope that keeps both sides on one thread.
#pragma once

#include <Eigen/Core>

#include "bench/support/compare.h"
#include "platform/tkr.h"
#include "tests/support/power_law.h"
#include "zul/service.h"

namespace zul::bench {

/// Grid stencils and rows of power-law lengths, each of about a million entries.
inline std::vector<std::pair<std::string, test::Csr<double>>> generated_matrices() {
    const int64_t plane = size(333, 9), cube = size(36, 5);
    test::Random random;
    std::vector<std::pair<std::string, test::Csr<double>>> all;
    all.emplace_back("2-D 9-point", test::laplacian<double>(plane, plane, 1, test::Stencil::box));
    all.emplace_back("3-D 27-point", test::laplacian<double>(cube, cube, cube, test::Stencil::box));
    all.emplace_back("power law", test::power_law_csr<double>(random, size(90'000, 500)));
    return all;
}

/// While it lives, Zul and Eigen run on one thread.
struct OneThread {
    tkr::ConcurrencyLimit limit{1};
    int previous = zul_serv_set_num_threads_local(1);
    OneThread() { Eigen::setNbThreads(1); }
    ~OneThread() { zul_serv_set_num_threads_local(previous); }
};

}  // namespace zul::bench
