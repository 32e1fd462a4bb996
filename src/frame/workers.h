// Running a driver's body once for each worker index.
#pragma once

#include <cstdint>

#include "platform/tkr.h"
#include "zul/blas.h"

namespace zul::frame {

/// zul_blas_invoke_thin_thread for a body that takes its record by its own type. The calls need
/// not overlap: bodies that wait for one another belong in a tkr::team.
template <auto Body, class Record>
void run_workers(int64_t count, Record& record, tkr::AffinityPartitioner* affinity = nullptr) {
    const thin_thread_body typed = [](int64_t worker, int64_t workers, void* untyped) {
        Body(worker, workers, *static_cast<Record*>(untyped));
    };
    zul_blas_invoke_thin_thread(count, typed, const_cast<std::remove_const_t<Record>*>(&record),
                                affinity);
}

}  // namespace zul::frame
