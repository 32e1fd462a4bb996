// The worker start of the BLAS drivers, and the partitioner that two of their regions can share.
#include "frame/workers.h"

#include <new>

#include "support/export.h"

namespace zul::frame {
namespace {

struct ThreadDriver {
    int64_t count;
    thin_thread_body body;
    void* record;

    void operator()(const tkr::Range& range) const {
        for (int64_t i = range.begin; i < range.end; ++i) body(i, count, record);
    }
};

}  // namespace

ZUL_EXPORT void zul_blas_invoke_thin_thread(int64_t count, thin_thread_body body, void* record,
                                            void* partitioner) {
    if (count == 1) return body(0, 1, record);
    const ThreadDriver driver{count, body, record};
    if (partitioner) {
        tkr::parallel_for({0, count}, driver, *static_cast<tkr::AffinityPartitioner*>(partitioner));
    } else {
        tkr::parallel_for({0, count}, driver, tkr::Simple);
    }
}

ZUL_EXPORT void* zul_blas_new_affinity_partitioner() {
    return new (std::nothrow) tkr::AffinityPartitioner;
}

ZUL_EXPORT void zul_blas_delete_affinity_partitioner(void* partitioner) {
    delete static_cast<tkr::AffinityPartitioner*>(partitioner);
}

}  // namespace zul::frame
