// zul_lapack_ilaenv: block sizes and crossovers.
#include <atomic>

#include "platform/testing/lapack.h"
#include "support/export.h"

namespace zul::platform {
namespace {

using core::Tuning;
using Query = testing::TuningQuery;

constinit std::atomic<testing::TuningOverride> tuning_override{nullptr};

/// Sizes: m, n, threads. The chain of panels grows with their width and must stay shorter than a
/// thread's share of the updates.
int64_t lu_block(const Query& q) {
    const int64_t order = std::min(q.n1, q.n2);
    return order < 600     ? 16
           : order < 1500  ? 32
           : order < 3000  ? 64
           : order < 5000  ? 96
           : order < 12000 ? 192
                           : 256;
}

/// Nonzero asks for the sequential routine.
int64_t lu_crossover(const Query& q) {
    const int64_t order = std::min(q.n1, q.n2);
    return order <= 16 || double(q.n1) * q.n2 * order < 2e6;
}

/// Asked for tall and for wide shapes. A third of the width gives a panel its own graph.
int64_t qr_block(const Query& q) {
    if (q.option == 'B') return 1;  // The update's scratch, in blocks.
    const int64_t order = std::min(q.n1, q.n2);
    return std::clamp<int64_t>(order / 24 * 8, 8, order < 1500 ? 32 : 64);
}

/// Fewer reflectors than this go to the sequential routine.
int64_t qr_crossover(const Query& q) { return double(q.n1) * q.n2 < 10'000 ? 100 : 0; }

/// Sizes: n, threads, and -3 when asked for the extent of a group of tiles.
int64_t cholesky_block(const Query& q) {
    if (q.n3 == -3) return 512;
    return q.n1 < 800 ? 64 : q.n1 < 2500 ? 128 : q.n1 < 6000 ? 192 : 384;
}

/// Each tile is one threaded product, so tiles are large.
int64_t inverse_block(const Query& q) { return q.n1 < 512 ? 64 : q.n1 < 2048 ? 192 : 384; }

struct Row {
    std::string_view routine;
    Tuning what;
    int64_t (*answer)(const Query&);
};

constexpr Row table[] = {
    {"GETRF", Tuning::block_size, lu_block},       {"GETRF", Tuning::crossover, lu_crossover},
    {"GEQRF", Tuning::block_size, qr_block},       {"GEQRF", Tuning::crossover, qr_crossover},
    {"POTRF", Tuning::block_size, cholesky_block}, {"TRTRI", Tuning::block_size, inverse_block},
};

int64_t default_answer(Tuning what) {
    switch (what) {
        case Tuning::block_size:
            return 32;
        case Tuning::least_block_size:
            return 2;
        case Tuning::crossover:
            return 0;
        case Tuning::merged_blocks:
            return 8;
    }
    return -1;
}

}  // namespace

ZUL_EXPORT int64_t zul_lapack_ilaenv(const int64_t* what, const char* name, const char* options,
                                     const int64_t* n1, const int64_t* n2, const int64_t* n3,
                                     const int64_t* n4) {
    const Query query{Tuning{*what}, name + 1, *options, *n1, *n2, *n3, *n4};
    if (const auto answer = tuning_override.load(std::memory_order_acquire)) {
        if (const std::optional<int64_t> value = answer(query)) return *value;
    }
    for (const Row& row : table) {
        if (row.what == query.what && row.routine == query.routine) return row.answer(query);
    }
    return default_answer(query.what);
}

}  // namespace zul::platform

void zul::testing::override_tuning(TuningOverride answer) {
    platform::tuning_override.store(answer, std::memory_order_release);
}
