// Applying the Q of a QR, LQ, RQ or QL factorization. The triangular factors of all blocks of
// reflectors are formed once; then every slice of C takes all blocks in turn.
#include "frame/threads.h"
#include "lapack/orthogonal/orthogonal.h"
#include "lapack/workspace.h"
#include "platform/lapack_orthogonal.h"
#include "platform/tkr.h"

namespace zul::lapack {
namespace {

struct Storage {
    const char* real_stem;
    const char* complex_stem;
    /// The reflectors grow shorter from the first, or longer towards the last.
    bool forward;
    /// Reflectors in rows stand for the adjoint of their block reflector.
    bool rowwise;
    /// Q from the left takes its first block first.
    bool first_block_first;
};

constexpr Storage storages[] = {
    {"ORMQR", "UNMQR", true, false, false},
    {"ORMLQ", "UNMLQ", true, true, true},
    {"ORMRQ", "UNMRQ", false, true, false},
    {"ORMQL", "UNMQL", false, false, true},
};

template <Value T>
struct Application {
    Side side;
    Op op;
    Reflectors<T> q;
    MatrixView<T> c;
    const Storage& storage = storages[static_cast<int>(q.from)];
    int64_t k = storage.rowwise ? q.a.rows : q.a.cols;
    int64_t order = side == Side::left ? c.rows : c.cols;
    /// Across which C is sliced.
    int64_t extent = side == Side::left ? c.cols : c.rows;

    int64_t ask(Tuning what) const {
        const char options[] = {*letter(side), *letter(op), 0};
        return tuning<T>(what, apply_stem(q.from, Complex<T>), options, c.rows, c.cols, k);
    }

    /// Calls the one of four routines that suits the factorization.
    template <class QR, class LQ, class RQ, class QL>
    int64_t run_core(auto... workspace) const {
        const auto* routine =
            std::array{&stub<QR>, &stub<LQ>, &stub<RQ>, &stub<QL>}[static_cast<int>(q.from)];
        int64_t info = 0;
        dispatch::call_by_address(*routine, letter(side), letter(op), c.rows, c.cols, k, q.a.data,
                                  q.a.ld, q.tau, c.data, c.ld, workspace..., &info);
        return info;
    }

    /// The rows or columns of C that a block of reflectors touches.
    Slice reach(Slice block) const {
        return storage.forward ? Slice{block.begin, order} : Slice{0, order - k + block.end};
    }

    const T* vectors(Slice block) const {
        return storage.rowwise ? &q.a(block.begin, reach(block).begin)
                               : &q.a(reach(block).begin, block.begin);
    }
    const char* direction() const { return storage.forward ? "Forward" : "Backward"; }
    const char* stored_by() const { return storage.rowwise ? "Rowwise" : "Columnwise"; }

    void apply_larft(Slice block, MatrixView<T> factors) const {
        call<core::larft<T>>(direction(), stored_by(), reach(block).size(), block.size(),
                             vectors(block), q.a.ld, q.tau + block.begin, &factors(0, block.begin),
                             factors.ld);
    }

    void apply_larfb(Slice slice, MatrixView<const T> factors, T* scratch) const {
        const int64_t nb = factors.rows;
        const int64_t blocks = ceil_div(k, nb);
        const bool ascending =
            storage.first_block_first == ((side == Side::left) == (op == Op::none));
        const Op block_op = !storage.rowwise ? op : op == Op::none ? adjoint<T> : Op::none;
        for (int64_t step = 0; step < blocks; ++step) {
            const Slice block = block_of(k, nb, ascending ? step : blocks - 1 - step);
            const MatrixView<T> part =
                mixed_lines(side, independent_lines(side, c, slice), reach(block));
            call<core::larfb<T>>(letter(side), letter(block_op), direction(), stored_by(),
                                 part.rows, part.cols, block.size(), vectors(block), q.a.ld,
                                 &factors(0, block.begin), nb, part.data, part.ld, scratch, nb);
        }
    }

    /// The workspace holds the factors, nb by k, and then an nb by nb scratch for each slice.
    void run_blocked(int64_t nb, T* workspace) const {
        const MatrixView<T> factors{workspace, nb, k, nb};
        tkr::AffinityPartitioner affinity;
        const auto in_parallel = [&](int64_t count, auto body) {
            for_each_with_affinity(count, affinity, [&](int64_t i) {
                const frame::ThreadOverride sequential(1);
                body(i);
            });
        };
        in_parallel(ceil_div(k, nb), [&](int64_t i) { apply_larft(block_of(k, nb, i), factors); });
        in_parallel(ceil_div(extent, nb), [&](int64_t i) {
            apply_larfb(block_of(extent, nb, i), factors, workspace + nb * (k + i * nb));
        });
    }
};

}  // namespace

const char* apply_stem(Factorization from, bool complex) {
    const Storage& storage = storages[static_cast<int>(from)];
    return complex ? storage.complex_stem : storage.real_stem;
}

template <Value T>
int64_t apply_q(Side side, Op op, const Reflectors<T>& q, MatrixView<T> c, T* work, int64_t lwork) {
    using namespace core;
    const Application<T> job{side, op, q, c};
    if (frame::max_threads() == 1)
        return job.template run_core<xormqr<T>, xormlq<T>, xormrq<T>, xormql<T>>(work, lwork);

    const int64_t nb = std::max<int64_t>(job.ask(Tuning::block_size), 1);
    const int64_t extent = std::max<int64_t>(job.extent, 1);
    const int64_t best_size = nb < job.k ? (round_up(extent, nb) + job.k) * nb : extent;
    if (lwork == size_query || c.empty() || job.k == 0) {
        store_real_size(work, lwork == size_query ? best_size : 1);
        return 0;
    }

    const bool blocked =
        nb < job.k && nb >= std::max<int64_t>(2, job.ask(Tuning::least_block_size));
    const Workspace<T> workspace(work, lwork, blocked ? best_size : 0);
    if (blocked && workspace) {
        job.run_blocked(nb, workspace.data());
    } else {
        job.template run_core<orm2r<T>, orml2<T>, ormr2<T>, orm2l<T>>(work);
    }
    store_real_size(work, best_size);
    return 0;
}

#define ZUL_INSTANTIATE(t, T) \
    template int64_t apply_q(Side, Op, const Reflectors<T>&, MatrixView<T>, T*, int64_t);
ZUL_FOR_EACH_VALUE(ZUL_INSTANTIATE)

}  // namespace zul::lapack
