// The triangular inverse: a sweep over square tiles, each step one call of the threaded BLAS.
#include "blas/drivers.h"
#include "frame/threads.h"
#include "lapack/core.h"
#include "lapack/drivers.h"
#include "platform/services.h"

namespace zul::lapack {
namespace {

template <class Routine, Value T>
int64_t core_inverse(Uplo uplo, Diag diag, MatrixView<T> a) {
    int64_t info = 0;
    call<Routine>(uplo, diag, a.rows, a.data, a.ld, &info);
    return info;
}

/// Where thread counts are not dynamic, the BLAS domain is given one thread for the tiles and all
/// of them for the one large product.
class BlasDomain {
public:
    explicit BlasDomain(int threads) : threads_(threads) {
        if (!zul_serv_get_dynamic()) {
            const int of_domain = zul_serv_domain_get_max_threads(domain);
            if (of_domain > 0) threads_ = of_domain;
        }
        use_one();
    }
    ~BlasDomain() { use_all(); }

    void use_one() const { use(1); }
    void use_all() const { use(threads_); }

private:
    static constexpr int domain = 1;
    static void use(int threads) {
        if (!zul_serv_get_dynamic()) zul_serv_domain_set_num_threads(threads, domain);
    }

    int threads_;
};

/// Written for the upper triangle. The lower one is its transpose, which exchanges the sides.
template <Value T>
struct BlockedInverse {
    Uplo uplo;
    Diag diag;
    MatrixView<T> a;
    int64_t nb;
    bool upper = uplo == Uplo::upper;
    int64_t tiles = a.rows / nb;

    Slice tile(int64_t index) const { return block_of(a.rows, nb, index); }
    MatrixView<T> at(Slice r, Slice c) const { return upper ? a.block(r, c) : a.block(c, r); }

    void invert(Slice d) const { core_inverse<core::trti2<T>>(uplo, diag, at(d, d)); }

    /// A(d, c) = -A(d, d) A(d, c)
    void negate_from_left(Slice d, Slice c) const {
        blas::trmm<T>(upper ? Side::left : Side::right, uplo, Op::none, diag, -1, at(d, d),
                      at(d, c));
    }
    /// A(r, d) = A(r, d) A(d, d)
    void multiply_from_right(Slice r, Slice d) const {
        blas::trmm<T>(upper ? Side::right : Side::left, uplo, Op::none, diag, 1, at(d, d),
                      at(r, d));
    }
    /// A(h, i) += A(h, j) A(j, i)
    void accumulate(Slice h, Slice j, Slice i) const {
        const MatrixView<T> first = at(h, j), second = at(j, i);
        blas::gemm<T>(Op::none, Op::none, 1, upper ? first : second, upper ? second : first, 1,
                      at(h, i));
    }

    void sweep_tile(int64_t j) const {
        invert(tile(j));
        for (int64_t i = j + 1; i < tiles; ++i) negate_from_left(tile(j), tile(i));
        // Either form visits its tiles by rows of A.
        if (upper) {
            for (int64_t h = 0; h < j; ++h) {
                for (int64_t i = j + 1; i < tiles; ++i) accumulate(tile(h), tile(j), tile(i));
                multiply_from_right(tile(h), tile(j));
            }
        } else {
            for (int64_t i = j + 1; i < tiles; ++i) {
                for (int64_t h = 0; h < j; ++h) accumulate(tile(h), tile(j), tile(i));
            }
            for (int64_t h = 0; h < j; ++h) multiply_from_right(tile(h), tile(j));
        }
    }

    void run(int threads) const {
        const BlasDomain domain(threads);
        for (int64_t j = 0; j < tiles; ++j) sweep_tile(j);

        const Slice swept{0, tiles * nb}, rest{swept.end, a.rows};
        if (rest.empty()) return;
        domain.use_all();
        negate_from_left(swept, rest);
        domain.use_one();
        invert(rest);
        for (int64_t strip = 0; strip < ceil_div(swept.end, rest.size()); ++strip) {
            multiply_from_right(block_of(swept.end, rest.size(), strip), rest);
        }
    }
};

}  // namespace

bool core_inverts_triangles() { return zul_serv_cpu_detect() == 6 || !zul_serv_tolan_cpu(); }

template <Value T>
int64_t trtri(Uplo uplo, Diag diag, MatrixView<T> a) {
    using R = real_t<T>;
    const int64_t n = a.rows;
    if (n == 0) return 0;

    R ratio = 1;
    if (diag == Diag::non_unit) {
        R smallest = abs1(a(0, 0)), largest = smallest;
        for (int64_t i = 0; i < n; ++i) {
            const R magnitude = abs1(a(i, i));
            if (magnitude == 0) return i + 1;
            smallest = std::min(smallest, magnitude);
            largest = std::max(largest, magnitude);
        }
        ratio = smallest / largest;
    }
    // Products with inverted tiles lose accuracy on a badly scaled diagonal.
    const bool badly_scaled = std::sqrt(call<core::lamch<R>>("E") * R(n)) > ratio;
    const int threads = frame::max_threads();
    if (threads < 2 || badly_scaled) return core_inverse<core::xtrtri<T>>(uplo, diag, a);

    const char options[] = {*letter(uplo), *letter(diag), 0};
    const int64_t nb = tuning<T>(Tuning::block_size, "TRTRI", options, n);
    if (nb <= 1 || nb >= n) return core_inverse<core::trti2<T>>(uplo, diag, a);
    BlockedInverse<T>{uplo, diag, a, nb}.run(threads);
    return 0;
}

#define ZUL_INSTANTIATE(t, T) template int64_t trtri(Uplo, Diag, MatrixView<T>);
ZUL_FOR_EACH_VALUE(ZUL_INSTANTIATE)

}  // namespace zul::lapack
