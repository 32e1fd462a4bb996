// The kernels of the sparse products and solves over plain arrays. All arguments go by address.
// A range is one-based and inclusive, whatever the index base.
#pragma once

#include <array>

#include "platform/kernels/spblas/codes.h"
#include "platform/kernels/spblas/variant.h"
#include "platform/loader.h"

namespace zul::kernel::spblas {

/// zul_spblas_[lp64_]TAIL, with T's letter for `?`.
template <Value T, Index I, std::size_t N>
constexpr auto spblas_name(const Name<N>& tail) {
    return (Name("zul_spblas_") + width_tag<I>() + tail).with('?', type_letter<T>);
}

template <Value T, Index I, Name Tail, class Signature>
using Single = Kernel<spblas_name<T, I>(Tail), Signature>;

// ---- Families: one signature, and a kernel for each variant code ----

/// The kernels zul_spblas_[lp64_]?FORMAT<code>__KIND. `Codes` has their six letters in a row.
template <Value T, Index I, Name Format, Name Kind, Name Codes, class Function>
struct Family {
    using Signature = Function;
    static constexpr std::size_t size = sizeof(Codes.text) / 6;

    static constexpr auto variants = [] {
        std::array<zul::spblas::Variant, size> all;
        for (std::size_t i = 0; i < size; ++i) {
            all[i] = zul::spblas::parse_variant(Codes.text + 6 * i);
        }
        return all;
    }();

    /// Not a constant: thousands of names are put together quicker at load time than by a compiler.
    static auto name(std::size_t i) {
        constexpr auto head = spblas_name<T, I>(Name("?") + Format);
        constexpr auto pattern = head + Name("......__") + Kind;
        auto whole = pattern;
        std::copy_n(Codes.text + 6 * i, 6, whole.text + sizeof(head.text) - 1);
        return whole;
    }
};

template <Value T, std::size_t R, std::size_t C>
constexpr auto codes_for(const char (&real)[R], const char (&complex)[C]) {
    return for_type<T>(Name(real), Name(real), Name(complex), Name(complex));
}

#define ZUL_CODE_TEXT(code, ...) #code
#define ZUL_FAMILY(format, kind, CODES, ...)                                                  \
    template <Value T, Index I>                                                               \
    struct format##_##kind                                                                    \
        : Family<T, I, #format, #kind,                                                        \
                 codes_for<T>(CODES(ZUL_CODE_TEXT, REAL, ), CODES(ZUL_CODE_TEXT, COMPLEX, )), \
                 __VA_ARGS__> {}

// Runs of arguments that several kernels, and their definitions, have in common.
#define ZUL_RANGE_ARGS const I *first, const I *last
#define ZUL_CSR_ARGS const T *val, const I *indices, const I *starts, const I *ends
#define ZUL_COO_ARGS const T *val, const I *row_idx, const I *col_idx, const I *nnz
#define ZUL_DIA_ARGS const T *val, const I *lval, const I *idiag, const I *ndiag
#define ZUL_DENSE_ARGS const T *b, const I *ldb, T *c, const I *ldc

// CSR products apply beta. `m` and `k` are the sizes of the stored matrix. The range of mvout is
// one of stored rows; a variant that adds into other rows of y than its own applies beta to all of
// y in the range that starts at row 1. The range of mmout is one of columns of C, or of rows where
// ranges_over_rows says so. Positions count from the base in mvout, and otherwise from starts[0].
#define ZUL_CSR_MV_ARGS \
    const I *m, const I *k, const T *alpha, ZUL_CSR_ARGS, const T *x, T *y, const T *beta
#define ZUL_CSR_MM_ARGS \
    const I *m, const I *n, const I *k, const T *alpha, ZUL_CSR_ARGS, ZUL_DENSE_ARGS, const T *beta
ZUL_FAMILY(csr, mvout_par, ZUL_CSR_MV_CODES, int64_t(ZUL_RANGE_ARGS, ZUL_CSR_MV_ARGS));
ZUL_FAMILY(csr, gemvout_par, ZUL_GEMV_CODES, int64_t(ZUL_RANGE_ARGS, ZUL_CSR_MV_ARGS));
ZUL_FAMILY(csr, mvout_seq, ZUL_CSR_MV_SEQ_CODES, int64_t(ZUL_CSR_MV_ARGS));
ZUL_FAMILY(csr, mmout_par, ZUL_CSR_MM_CODES, void(ZUL_RANGE_ARGS, ZUL_CSR_MM_ARGS));
ZUL_FAMILY(csr, mmout_seq, ZUL_CSR_MM_SEQ_CODES, void(ZUL_CSR_MM_ARGS));

constexpr bool ranges_over_rows(zul::spblas::Variant v) {
    return v.structure == zul::spblas::Structure::general && !v.transposed && v.row_major;
}

// Solves work in place. Only the diagonal variants of CSR apply alpha.
ZUL_FAMILY(csr, smout_par, ZUL_CSR_SOLVE_CODES,
           void(ZUL_RANGE_ARGS, const I* m, const I* n, const T* alpha, ZUL_CSR_ARGS, T* c,
                const I* ldc, const I* base_mismatch));
ZUL_FAMILY(csr, svout_seq, ZUL_CSR_SOLVE_CODES,
           void(const I* m, const T* alpha, ZUL_CSR_ARGS, T* y));

// COO: mvout adds the entries of its range into y, and the range that starts at 1 adds a unit
// diagonal. mmout applies beta to its range of columns.
#define ZUL_COO_HEAD_ARGS const I *m, const I *k, const T *alpha, ZUL_COO_ARGS
ZUL_FAMILY(coo, mvout_par, ZUL_COO_MV_CODES,
           void(ZUL_RANGE_ARGS, ZUL_COO_HEAD_ARGS, const T* x, T* y));
ZUL_FAMILY(coo, mvout_seq, ZUL_COO_MV_SEQ_CODES, void(ZUL_COO_HEAD_ARGS, const T* x, T* y));
ZUL_FAMILY(coo, mmout_par, ZUL_COO_MM_CODES,
           void(ZUL_RANGE_ARGS, ZUL_COO_HEAD_ARGS, ZUL_DENSE_ARGS, const T* beta));
ZUL_FAMILY(coo, smout_par, ZUL_COO_SOLVE_CODES,
           void(ZUL_RANGE_ARGS, ZUL_COO_HEAD_ARGS, T* c, const I* ldc));
ZUL_FAMILY(coo, svout_seq, ZUL_COO_SOLVE_CODES, void(ZUL_COO_HEAD_ARGS, const T* x, T* y));

/// Copies B by rows into `result`, multiplies into the zeroed `work`, and leaves alpha A B in
/// `result` by columns, with leading dimension max(m, k). C is not touched.
template <Value T, Index I>
using coo_buffered =
    Single<T, I, "?coo1ng__c__mmout_par",
           void(ZUL_RANGE_ARGS, ZUL_COO_HEAD_ARGS, ZUL_DENSE_ARGS, T* result, T* work)>;

// DIA products add into an output of `rows` rows, from an input of `cols`. Ranges are of output
// rows in mvout, and otherwise of columns.
#define ZUL_DIA_HEAD_ARGS const I *rows, const I *cols, const T *alpha, ZUL_DIA_ARGS
#define ZUL_DIA_SEARCH_ARGS const I *d1, const I *d2, const I *d3, const I *d4
ZUL_FAMILY(dia, mvout_par, ZUL_DIA_MV_CODES,
           void(ZUL_RANGE_ARGS, ZUL_DIA_HEAD_ARGS, const T* x, T* y));
ZUL_FAMILY(dia, mmout_par, ZUL_DIA_MM_CODES,
           void(ZUL_RANGE_ARGS, ZUL_DIA_HEAD_ARGS, const T* b, const I* ldb, const T* beta, T* c,
                const I* ldc));
ZUL_FAMILY(dia, svout_seq, ZUL_DIA_SOLVE_CODES,
           void(const I* m, const T* val, const I* lval, const I* idiag, T* y,
                ZUL_DIA_SEARCH_ARGS));
ZUL_FAMILY(dia, smout_par, ZUL_DIA_SOLVE_CODES,
           void(ZUL_RANGE_ARGS, const I* m, ZUL_DIA_ARGS, T* c, const I* ldc, ZUL_DIA_SEARCH_ARGS));
ZUL_FAMILY(dia, smout_seq, ZUL_DIA_DIAGONAL_CODES,
           void(const I* m, const I* n, ZUL_DIA_ARGS, T* c, const I* ldc));

/// The diagonal codes of svout_seq, which have a signature of their own.
template <Value T, Index I>
struct dia_diagonal_svout_seq
    : Family<T, I, "dia", "svout_seq",
             codes_for<T>(ZUL_DIA_DIAGONAL_CODES(ZUL_CODE_TEXT, REAL, ),
                          ZUL_DIA_DIAGONAL_CODES(ZUL_CODE_TEXT, COMPLEX, )),
             void(const I* m, ZUL_DIA_ARGS, T* y)> {};

/// Tells the solves which stored diagonals they read: they lie among d1 to d2 of the d3 stored
/// ones, d4 is the first main diagonal or 0, and d5 is how many there are. Counted from 1.
template <Index I, bool Lower, bool Unit>
using find_diag_par =
    Single<double, I, Name("find_diag_par_#%").with('#', "ul"[Lower]).with('%', "nu"[Unit]),
           void(const I* idiag, const I* ndiag, I* d1, I* d2, I* d3, I* d4, I* d5)>;

// BSR range kernels, over block rows. gemvout applies beta; mvout adds.
#define ZUL_BSR_MV_ARGS const I *m, const I *lb, const T *alpha, ZUL_CSR_ARGS, const T *x
ZUL_FAMILY(bsr, gemvout_par, ZUL_BSR_GEMV_CODES,
           void(ZUL_RANGE_ARGS, ZUL_BSR_MV_ARGS, const T* beta, T* y));
ZUL_FAMILY(bsr, mvout_par, ZUL_BSR_MV_CODES, void(ZUL_RANGE_ARGS, ZUL_BSR_MV_ARGS, T* y));

#undef ZUL_FAMILY
#undef ZUL_CODE_TEXT

// ---- BSR block kernels. The RowMajor ones are zero-based, the others one-based. ----

/// The bits of their last argument.
enum BlockFlag {
    other_base = 1,
    conjugate_blocks = 2,
    transpose_diagonal_blocks = 4,
    /// For a triangle with more block rows than columns, whose kernel cannot tell where x ends.
    omit_unit_diagonal = 8,
};
/// The first argument of bsrmmgen.
enum BlockOp { block_trans = 0, block_none = 1, block_conj_trans = 2 };

template <bool RowMajor>
constexpr auto cspblas_tag() {
    if constexpr (RowMajor) {
        return Name("cspblas_");
    } else {
        return Name("");
    }
}

// The products add into C. bsrmmsym and bsrmmher leave a unit diagonal out.
#define ZUL_BSR_MM_ARGS                                                                \
    const I *m, const I *n, const I *lb, const T *alpha, ZUL_CSR_ARGS, ZUL_DENSE_ARGS, \
        const I *flags
template <Value T, Index I, bool RowMajor, Name Kind, class... Head>
using BlockProduct = Single<T, I, cspblas_tag<RowMajor>() + Name("?bsrmm") + Kind,
                            void(const Head*..., ZUL_BSR_MM_ARGS)>;
template <Value T, Index I, bool RowMajor>
using bsrmmgen = BlockProduct<T, I, RowMajor, "gen", I /* BlockOp */>;
template <Value T, Index I, bool RowMajor>
using bsrmmtr = BlockProduct<T, I, RowMajor, "tr", I /* notrans */, I /* lower */, I /* nonunit */>;
template <Value T, Index I, bool RowMajor>
using bsrmmsym = BlockProduct<T, I, RowMajor, "sym", I /* conj */, I /* lower */, I /* nonunit */>;
template <Value T, Index I, bool RowMajor>
using bsrmmher = BlockProduct<T, I, RowMajor, "her", I /* trans */, I /* lower */, I /* nonunit */>;
template <Value T, Index I, bool RowMajor>
using bsrmmskew = BlockProduct<T, I, RowMajor, "skew", I /* lower */>;
template <Value T, Index I, bool RowMajor>
using bsrmmdiag = BlockProduct<T, I, RowMajor, "diag", I /* nonunit */>;

// bsc_gauss solves with the transpose, and its `lower` names the triangle of the transpose.
#define ZUL_BSR_SM_ARGS \
    const I *m, const I *n, const I *lb, ZUL_CSR_ARGS, T *c, const I *ldc, const I *flags
template <Value T, Index I, bool RowMajor>
using bsr_gauss = Single<T, I, Name("?bsr_") + cspblas_tag<RowMajor>() + Name("gauss"),
                         void(const I* lower, const I* nonunit, ZUL_BSR_SM_ARGS)>;
template <Value T, Index I, bool RowMajor>
using bsc_gauss = Single<T, I, Name("?bsc_") + cspblas_tag<RowMajor>() + Name("gauss"),
                         void(const I* lower, const I* nonunit, ZUL_BSR_SM_ARGS)>;
template <Value T, Index I, bool RowMajor>
using bsr_invdiag =
    Single<T, I, Name("?bsr_") + cspblas_tag<RowMajor>() + Name("invdiag"), void(ZUL_BSR_SM_ARGS)>;

// ---- Skyline kernels. The products add into C, and leave a unit diagonal out. ----

/// The bits of `flags`. The last two matter to skymmsk only.
enum SkylineFlag { sky_plain = 1, sky_conjugate = 2, sky_hermitian = 4, sky_upper = 8 };

#define ZUL_SKY_MM_ARGS const T *alpha, const T *val, const I *pointers, ZUL_DENSE_ARGS
template <Value T, Index I>
using skymmgk = Single<T, I, "?skymmgk",
                       void(const I* notrans, const I* flags, const I* dim, const I* n,
                            const I* lower, const I* nonunit, ZUL_SKY_MM_ARGS)>;
template <Value T, Index I>
using skymmsk =
    Single<T, I, "?skymmsk",
           void(const I* flags, const I* dim, const I* n, const I* nonunit, ZUL_SKY_MM_ARGS)>;
template <Value T, Index I>
using skymmkk = Single<T, I, "?skymmkk",
                       void(const I* notrans, const I* flags, const I* dim, const I* n,
                            const I* lower, ZUL_SKY_MM_ARGS)>;
template <Value T, Index I>
using skysvk = Single<T, I, "?skysvk",
                      void(const I* notrans, const I* flags, const I* lower, const I* nonunit,
                           const I* m, const T* val, const I* pointers, T* y)>;

// ---- Sums and products of one-based CSR matrices in three arrays ----

/// What a sum or product is asked for. Lower values act as `compute`, higher ones as `fill`.
enum Request { request_compute = 0, request_count = 1, request_fill = 2 };
/// `info` for refused memory, or for more entries than the index type can count.
inline constexpr int info_no_room = -1;

// Asked to count, the sums and mcsr_notr leave row i's length in ic[i]; the transposed products
// leave row pointers.
#define ZUL_A_ARGS const T *a, const I *ja, const I *ia
#define ZUL_B_ARGS const T *b, const I *jb, const I *ib
#define ZUL_C_ARGS T *c, I *jc, I *ic, const I *nzmax
template <Value T, Index I>
using mcsradd_notr = Single<T, I, "?mcsradd_notr",
                            void(ZUL_RANGE_ARGS, const I* request, const I* sort, ZUL_A_ARGS,
                                 const T* beta, ZUL_B_ARGS, ZUL_C_ARGS, I* info)>;
template <Value T, Index I>
using mcsradd_tr =
    Single<T, I, "?mcsradd_tr",
           void(const I* conj, const I* m, const I* n, const I* request, const I* sort, ZUL_A_ARGS,
                const T* beta, ZUL_B_ARGS, ZUL_C_ARGS, const I* block, I* info)>;
template <Value T, Index I>
using mcsr_notr =
    Single<T, I, "?mcsr_notr",
           void(ZUL_RANGE_ARGS, const I* k, const I* request, const I* sort, ZUL_A_ARGS, ZUL_B_ARGS,
                ZUL_C_ARGS, const I* zero, const I* one, I* info)>;
template <Value T, Index I>
using multcsr_tr = Single<T, I, "?multcsr_tr",
                          void(const I* conj, const I* m, const I* n, const I* k, const I* request,
                               const I* block, ZUL_A_ARGS, ZUL_B_ARGS, ZUL_C_ARGS, I* info)>;
template <Value T, Index I>
using multcsr_trom = Single<T, I, "?multcsr_trom",
                            void(const I* conj, const I* m, const I* n, const I* k,
                                 const I* request, const I* sort, const I* block, ZUL_A_ARGS,
                                 ZUL_B_ARGS, ZUL_C_ARGS, const int32_t* threads, I* info)>;
template <Value T, Index I>
using csrmultd_ker = Single<T, I, "?csrmultd_ker",
                            void(const I* conj, ZUL_RANGE_ARGS, const I* k, ZUL_A_ARGS, ZUL_B_ARGS,
                                 T* c, const I* ldc)>;
template <Value T, Index I>
using csrmultd_ker_t = Single<T, I, "?csrmultd_ker_t",
                              void(const I* conj, const I* m, const I* n, const I* k, ZUL_A_ARGS,
                                   ZUL_B_ARGS, T* c, const I* ldc)>;
template <Value T, Index I>
using sortrow = Single<T, I, "?sortrow", int64_t(ZUL_RANGE_ARGS, const I* ia, I* ja, T* a)>;

// ---- Services ----

template <Value T, Index I>
using zeros = Single<T, I, "?zeros", void(T* array, const I* count)>;
template <Value T, Index I>
using ones = Single<T, I, "?ones", void(T* scalar)>;
template <Value T, Index I>
using neones = Single<T, I, "?neones", void(T* scalar)>;
template <Value T, Index I>
using zerocheck = Single<T, I, "?zerocheck", void(const T* scalar, I* nonzero)>;
/// C = buffer + beta C, both column-major.
template <Value T, Index I>
using matcopy = Single<T, I, "?matcopy",
                       void(const I* m, const I* n, T* c, const I* ldc, const T* buffer,
                            const I* ld, const T* beta)>;

}  // namespace zul::kernel::spblas
