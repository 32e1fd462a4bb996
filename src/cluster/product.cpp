// y = A x with the whole matrix on every process and the vectors on rank 0. One vector: the rows
// are cut into parts of about equal entries. Several: the vectors are dealt out and each process
// multiplies the whole matrix by its own.
#include "cluster/assembly.h"
#include "platform/solver/builds.h"
#include "spblas/drivers.h"
#include "support/export.h"
#include "zul/cluster.h"

namespace zul::cluster {
namespace {

using spblas::Compressed;
using spblas::Descriptor;
using spblas::Structure;

/// The caller's matrix: one-based CSR of order n.
template <Value T, Index I>
struct Product {
    int64_t n, nrhs, type;
    const I* row_pointer;
    const I* columns;
    const T* values;
};

/// Part boundaries of balanced stored entries, ascending within 0..n.
template <Value T, Index I>
void balance(const Product<T, I>& a, int P, Buffer<int64_t>& part) {
    const int64_t target = (a.row_pointer[a.n] - a.row_pointer[0]) / P;
    int recorded = 0;
    int64_t sum = 0;
    part[0] = 0;
    for (int64_t row = 0; row < a.n && recorded < P - 1; ++row) {
        sum += a.row_pointer[row + 1] - a.row_pointer[row];
        if (sum >= target) {
            part[++recorded] = row + 1;
            sum = 0;
        }
    }
    // Missing boundaries give the last parts one row each, as far as there are rows.
    const int missing = P - 1 - recorded;
    for (int t = 0; t < missing; ++t) part[P - 1 - t] = a.n - 1 - t;
    for (int i = 1; i <= recorded; ++i) part[i] -= missing;
    part[P] = a.n;
    for (int i = 1; i < P; ++i) part[i] = std::clamp<int64_t>(part[i], part[i - 1], a.n);
}

template <Value T, Index I>
int64_t one_vector(const Communicator<I>& comm, const Product<T, I>& a, const T* x_in, T* x, T* y,
                   T* work) {
    const int P = comm.size(), rank = comm.rank();
    const bool symmetric = !solver::is_unsymmetric(a.type);
    Buffer<int64_t> part(P + 1, 128);
    Buffer<I> counts(P, 128), displacements(P, 128);
    Buffer<T> temporary = buffer_if<T>(symmetric && comm.is_root(), a.n);
    const bool ok = part && counts && displacements && (temporary || !symmetric || !comm.is_root());
    if (part) balance(a, P, part);
    const int64_t p0 = part ? part[rank] : 0, m = part ? part[rank + 1] - p0 : 0;
    Buffer<I> local(m + 1, 128);
    if (const int64_t error = agree(comm, ok && local)) return error;
    for (int64_t k = 0; k <= m; ++k) local[k] = a.row_pointer[p0 + k] - a.row_pointer[p0] + 1;

    if (comm.is_root() && x != x_in) std::copy_n(x_in, a.n, x);
    comm.broadcast(x, a.n);
    T* out = !symmetric ? y : comm.is_root() ? temporary.data() : work;
    const int64_t start = a.row_pointer[p0] - 1;
    const Compressed<T, I> rows{I(m),         I(a.n),          a.values + start, a.columns + start,
                                local.data(), local.data() + 1};
    if (m > 0) spblas::mv(Op::none, Descriptor{}, T(1), rows, x, T(0), out);

    if (!symmetric) {
        for (int p = 0; p < P; ++p) {
            counts[p] = I(part[p + 1] - part[p]);
            displacements[p] = I(part[p]);
        }
        comm.gatherv(y, comm.is_root() ? 0 : m, y, counts.data(), displacements.data());
        return 0;
    }
    // The upper triangle's transposed contributions, then the row products; the diagonal was
    // counted by both.
    const bool conjugated = solver::is_hermitian(a.type);
    std::fill_n(y, a.n, T(0));
    for (int64_t g = p0; g < p0 + m; ++g) {
        for (int64_t e = a.row_pointer[g] - 1; e < a.row_pointer[g + 1] - 1; ++e) {
            const int64_t c = a.columns[e] - 1;
            const T v = conjugated ? conjugate(a.values[e]) : a.values[e];
            y[c] += v * x[g];
            if (c == g) y[g] -= a.values[e] * x[g];
        }
        y[g] += out[g - p0];
    }
    comm.barrier();
    if (comm.is_root()) {
        comm.reduce_sum(y, temporary.data(), a.n);
        std::copy_n(temporary.data(), a.n, y);
    } else {
        comm.reduce_sum(y, static_cast<T*>(nullptr), a.n);
    }
    return 0;
}

template <Value T, Index I>
Descriptor descriptor_of(int64_t type) {
    if (solver::is_unsymmetric(type)) return {};
    const bool hermitian = solver::is_hermitian(type);
    return {hermitian ? Structure::hermitian : Structure::symmetric};
}

template <Value T, Index I>
int64_t several_vectors(const Communicator<I>& comm, const Product<T, I>& a, T* x, T* y) {
    const int P = comm.size(), rank = comm.rank();
    const int64_t n = a.n, nrhs = a.nrhs, q = nrhs / P, r = nrhs % P;
    Buffer<I> counts(P, 128), displacements(P, 128);
    if (const int64_t error = agree(comm, counts && displacements)) return error;

    // Each scatter deals one vector to each process that takes one; rank 0's stay in place.
    struct Round {
        int64_t first;  ///< displacement of process 1's vector, in vectors
        int64_t step;   ///< between consecutive processes' vectors
        int takers;     ///< processes 1 .. takers receive one
        int64_t slot;   ///< where it lands on each process, in vectors
    };
    const auto deal = [&](const Round& round, bool back) {
        counts[0] = 0;
        displacements[0] = 1;
        for (int i = 1; i < P; ++i) {
            const bool takes = i <= round.takers;
            counts[i] = I(takes ? n : 0);
            displacements[i] = I(takes ? n * (round.first + (i - 1) * round.step) : 1);
        }
        const bool takes = rank >= 1 && rank <= round.takers;
        if (!back) {
            comm.scatterv(x, counts.data(), displacements.data(), x + round.slot * n,
                          comm.is_root() ? n
                          : takes        ? n
                                         : 0);
        } else {
            comm.gatherv(y + round.slot * n, takes ? n : 0, y, counts.data(), displacements.data());
        }
    };
    // The rounds' calls are made in order: the full rounds, then the remainder.
    const auto for_each_round = [&](bool back) {
        if (q == 0) {
            deal({1, 1, int(nrhs - 1), 0}, back);
            return;
        }
        for (int64_t j = 0; j < q; ++j) deal({j + q, q, P - 1, j}, back);
        if (r > 0) deal({P * q, 1, int(r), q}, back);
    };
    for_each_round(false);
    int64_t held = q == 0 ? (rank < nrhs ? 1 : 0) : q + (rank >= 1 && rank <= r ? 1 : 0);
    // Rank 0 keeps vectors 0 .. q - 1 and gets no remainder; with nrhs < P it keeps vector 0.
    if (comm.is_root()) held = std::max<int64_t>(q, 1);
    if (held > 0) {
        const Compressed<T, I> whole{I(n),      I(n),          a.values,
                                     a.columns, a.row_pointer, a.row_pointer + 1};
        spblas::mm(Op::none, descriptor_of<T, I>(a.type), T(1), whole, I(held), x, I(n), T(0), y,
                   I(n));
    }
    for_each_round(true);
    return 0;
}

template <Value T, Index I>
void amuxy(I* status, const I* n, const I* nrhs, const I* type, const I* row_pointer,
           const I* columns, const T* values, T* x, T* y, T* work, const int32_t* handle) {
    *status = 0;
    const Communicator<I> comm(*handle);
    if (!comm.valid()) return;
    // The opening broadcast: the other processes take part in it before they call.
    if (comm.is_root()) {
        int64_t one = 1;
        comm.broadcast(&one, 1);
    }
    // The order, vector count and type must be rank 0's everywhere: a process that went on with
    // others would make other calls than the rest and leave them waiting. All refuse with -3.
    const int64_t own[3] = {*n, *nrhs, *type};
    int64_t root[3] = {own[0], own[1], own[2]};
    comm.broadcast(root, 3);
    if (!comm.all_succeeded(std::equal(own, own + 3, root))) {
        *status = solver::ksv_bad_input;
        comm.barrier();
        return;
    }
    const Product<T, I> a{*n, *nrhs, *type, row_pointer, columns, values};
    // A refused table, agreed on every process, leaves y unwritten: the status says so (-2).
    if (*nrhs == 1) {
        *status = I(one_vector(comm, a, x, x, y, work));
    } else if (*nrhs > 1) {
        *status = I(several_vectors(comm, a, x, y));
    }
    comm.barrier();
}

}  // namespace
}  // namespace zul::cluster

// zul_ksv_[lp64_][sp_]amuxy_cquarven, zul_ksv_[lp64_][sp_]c_amuxy_cquarven
#define ZUL_AMUXY(prefix, name, T, I)                                                              \
    ZUL_EXPORT void prefix##name(I* status, const I* n, const I* nrhs, const I* type, const I*,    \
                                 const void*, const I* row_pointer, const I* columns,              \
                                 const T* values, T* x, T* y, T* work, const int32_t* comm) {      \
        zul::cluster::amuxy<T, I>(status, n, nrhs, type, row_pointer, columns, values, x, y, work, \
                                  comm);                                                           \
    }
#define ZUL_AMUXY_BOTH(prefix, R, I)        \
    ZUL_AMUXY(prefix, amuxy_cquarven, R, I) \
    ZUL_AMUXY(prefix, c_amuxy_cquarven, std::complex<R>, I)
ZUL_KSV_FOR_EACH_BUILD(ZUL_AMUXY_BOTH)
