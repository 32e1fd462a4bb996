// zul_lapack_ilaenv: block sizes and crossovers.
#include <atomic>

#include "platform/lapack_orthogonal.h"
#include "platform/testing/lapack.h"
#include "support/export.h"
#include "zul/service.h"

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

/// Sizes: m, n, k. The block is also the width of a slice of C, and every thread should get
/// several.
int64_t apply_q_block(const Query& q) {
    const int64_t extent = q.option == 'L' ? q.n2 : q.n1;
    // A few vectors do not repay forming the triangular factors.
    if (extent < 8) return std::max<int64_t>(q.n3, 1);
    const int64_t wanted = extent / (4 * zul_serv_get_max_threads());
    return std::max<int64_t>(std::min(std::clamp<int64_t>(wanted, 16, 128), q.n3 / 2) / 8 * 8, 8);
}

int64_t form_q_block(const Query& q) { return q.n3 < 512 ? 32 : q.n3 < 2000 ? 64 : 128; }

/// The most columns or rows left to one thread (size 1), and to rotations one by one (size 3).
int64_t rotation_crossover(const Query& q) { return q.n1 == 1 ? 16 : 256; }

/// The largest order that is reduced on several threads.
int64_t no_limit(const Query&) { return INT64_MAX; }

/// Sizes: m, n, threads and the question. A block of rows should fit one core's cache, and every
/// thread may have a part.
int64_t tall_block(const Query& q) {
    if (q.n4 == core::tall_parts_query) return INT32_MAX;
    const int64_t cached_rows = 65'536 / std::max<int64_t>(q.n2, 1);
    return std::min(std::max(cached_rows, 4 * q.n2), q.n1 + q.n2);
}

struct Row {
    std::string_view routine;  ///< How the name starts.
    Tuning what;
    int64_t (*answer)(const Query&);
};

constexpr Row table[] = {
    {"GETRF", Tuning::block_size, lu_block},
    {"GETRF", Tuning::crossover, lu_crossover},
    {"GEQRF", Tuning::block_size, qr_block},
    {"GEQRF", Tuning::crossover, qr_crossover},
    {"POTRF", Tuning::block_size, cholesky_block},
    {"TRTRI", Tuning::block_size, inverse_block},
    {"ORM", Tuning::block_size, apply_q_block},
    {"UNM", Tuning::block_size, apply_q_block},
    {"ORGQR", Tuning::block_size, form_q_block},
    {"UNGQR", Tuning::block_size, form_q_block},
    {"BDSQR", Tuning::crossover, rotation_crossover},
    {"STEQR", Tuning::crossover, rotation_crossover},
    {"LATRD", Tuning::crossover, no_limit},
    {"GETSQR", Tuning::block_size, tall_block},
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
        if (row.what == query.what && query.routine.starts_with(row.routine))
            return row.answer(query);
    }
    return default_answer(query.what);
}

ZUL_EXPORT int64_t zul_lapack_ilaenv_dt(int64_t type, int64_t, int64_t query, int64_t m,
                                        int64_t n) {
    const char* const names[] = {"SGETSQR", "DGETSQR", "CGETSQR", "ZGETSQR"};
    const bool height = core::TallTuning{query} == core::TallTuning::block_height;
    const auto what = static_cast<int64_t>(Tuning::block_size);
    const int64_t threads = zul_serv_get_max_threads();
    const int64_t answer =
        zul_lapack_ilaenv(&what, names[type], " ", &m, &n, &threads,
                          height ? &core::tall_height_query : &core::tall_parts_query);
    return height ? std::max<int64_t>(answer / std::max<int64_t>(n, 1), 1) : answer;
}

}  // namespace zul::platform

void zul::testing::override_tuning(TuningOverride answer) {
    platform::tuning_override.store(answer, std::memory_order_release);
}
