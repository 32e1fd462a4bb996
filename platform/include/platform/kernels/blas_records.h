// The records in which a driver describes a level-3 operation to the blocked kernels, and the
// set-up kernels that take them. All live on a worker's stack for the length of one call.
#pragma once

#include <cstddef>

#include "platform/loader.h"
#include "support/spin_wait.h"
#include "support/views.h"

namespace zul {

enum class RoutineKind : int32_t {
    gemm = 0,
    syrk = 3,
    herk = 4,
    syr2k = 5,
    her2k = 6,
    /// One triangle of one of a rank-2k update's two products.
    syr2k_term = 12,
    her2k_term = 14,
};

enum class UploCode : int32_t { invalid = -1, upper = 0, lower = 1, absent = 2 };
enum class TransCode : int32_t { invalid = -1, none = 0, trans = 1, conj_trans = 2, absent = 3 };

constexpr UploCode to_uplo_code(const char* option) {
    return !option                  ? UploCode::absent
           : is_letter(option, 'U') ? UploCode::upper
           : is_letter(option, 'L') ? UploCode::lower
                                    : UploCode::invalid;
}

constexpr TransCode to_trans_code(const char* option) {
    return !option                  ? TransCode::absent
           : is_letter(option, 'N') ? TransCode::none
           : is_letter(option, 'T') ? TransCode::trans
           : is_letter(option, 'C') ? TransCode::conj_trans
                                    : TransCode::invalid;
}

/// C = alpha op(A) op(B) + beta C. The codes follow from the letters.
template <class T>
struct blas_op {
    static constexpr int32_t option_absent = 2;

    const char* spare_option_1 = nullptr;
    const char* uplo = nullptr;
    const char* spare_option_2 = nullptr;
    const char* transa = nullptr;
    const char* transb = nullptr;
    T alpha = 1;
    T beta = 0;
    int32_t spare_option_1_code = option_absent;
    UploCode uplo_code = to_uplo_code(uplo);
    int32_t spare_option_2_code = option_absent;
    TransCode transa_code = to_trans_code(transa);
    TransCode transb_code = to_trans_code(transb);
    RoutineKind routine_kind = RoutineKind::gemm;

    /// Anything but L counts as upper.
    constexpr Uplo triangle() const {
        return uplo_code == UploCode::lower ? Uplo::lower : Uplo::upper;
    }
};
static_assert(sizeof(blas_op<float>) == 72 && sizeof(blas_op<complex_double>) == 96);

/// A view of op(X) that owns nothing. `rows` and `cols` are those of op(X).
struct blas_matrix {
    enum Property : int32_t { plain = 1, transposed = 2, conjugated = 4, lower = 8, upper = 16 };
    using Accessor = void*(int64_t i, int64_t j, const blas_matrix* view);

    void* data = nullptr;
    int64_t rows = 0;
    int64_t cols = 0;
    int64_t ld = 0;
    int64_t reserved_1 = 0;
    int64_t reserved_2 = 0;
    /// The row count of the whole result; blocks keep it.
    int64_t order = 0;
    int64_t element_size = 0;
    int32_t properties = 0;
    Accessor* get_pointer = nullptr;
    // Packed products of narrow elements only.
    /// ao, bo or co.
    const void* offset = nullptr;
    /// One 32-bit sum for each column of a panel.
    void* sums = nullptr;
    const void* (*get_offset_pointer)(int64_t i, int64_t j, const blas_matrix* view) = nullptr;

    blas_matrix block(Slice r, Slice c) const {
        blas_matrix part = *this;
        part.data = get_pointer(r.begin, c.begin, this);
        part.rows = r.size();
        part.cols = c.size();
        return part;
    }

    /// The matrix X as it is stored.
    template <class T>
    MatrixView<T> stored() const {
        const Op op = properties & (transposed | conjugated) ? Op::trans : Op::none;
        return operand(op, static_cast<T*>(data), rows, cols, ld);
    }
};

inline void* getPointer_notrans(int64_t i, int64_t j, const blas_matrix* view) {
    return static_cast<char*>(view->data) + (i + j * view->ld) * view->element_size;
}

inline void* getPointer_trans(int64_t i, int64_t j, const blas_matrix* view) {
    return getPointer_notrans(j, i, view);
}

/// The view in which op(X) is `rows` by `cols`.
template <class T>
blas_matrix make_blas_matrix(Op op, const T* data, int64_t rows, int64_t cols, int64_t ld) {
    return {.data = const_cast<T*>(data),
            .rows = rows,
            .cols = cols,
            .ld = ld,
            .order = rows,
            .element_size = sizeof(T),
            .properties = op == Op::none    ? blas_matrix::plain
                          : op == Op::trans ? blas_matrix::transposed
                                            : blas_matrix::conjugated,
            .get_pointer = op == Op::none ? getPointer_notrans : getPointer_trans};
}

enum class OffsetCode : int32_t;

/// The entries that the kernel-info call chooses for one operation.
template <class T>
struct blas3_kernel_descriptor {
    /// Updates C as the operation's kind directs. The views may be empty.
    using Compute = int(const blas_op<T>* op, const blas_matrix* a, const blas_matrix* b,
                        const blas_matrix* c);
    /// Offered a block through which the diagonal runs; 0 means that it has updated the block.
    using Prepare = int(const blas_op<T>* op, const blas_matrix* a, const blas_matrix* b,
                        const blas_matrix* c, int64_t* diagonal_offset, int64_t zero,
                        const blas3_kernel_descriptor* self);

    /// Packs a block of a packed product times alpha. For narrow elements it also stores the sum
    /// of each row of A or column of B, times the element at `factor`.
    using CopyBlock = void(const blas_matrix* source, const blas_matrix* panel, const T* alpha,
                           const void* factor);
    /// C = alpha A B + beta C for two packed blocks; integers get their offsets too.
    using BlockKernel = void(const T* alpha, const blas_matrix* a, const blas_matrix* b,
                             const T* beta, const blas_matrix* c, const void* co, OffsetCode code);

    void* unused_0[4];
    void (*scale_c)(const blas_matrix* c, const T* beta);
    CopyBlock* copy_a_block;
    CopyBlock* copy_b_block;
    void* unused_56;
    BlockKernel* block_kernel;
    void* unused_72[2];
    Compute* compute;
    void* unused_96;
    Prepare* prepare;
};
static_assert(sizeof(blas3_kernel_descriptor<float>) == 112);

/// One worker and its team. It points into itself, so it cannot be copied. The `unused` fields
/// are named for their byte offsets.
template <class T>
struct blas_thread {
    using TeamCallback = void(const blas_op<T>* op, const blas_matrix* a, const blas_matrix* b,
                              const blas_matrix* c, const blas_thread* thread,
                              const blas3_kernel_descriptor<T>* kernels);

    blas_thread() = default;
    blas_thread(const blas_thread&) = delete;

    int32_t cpu = 0;
    int32_t ithr = 0;
    int32_t nthr_total = 0;
    int32_t nthr = 0;
    int32_t unused_16[9] = {};
    int32_t mapping_word_1 = 1;
    int32_t unused_56[6] = {};
    int32_t mapping_word_2 = 0;
    int32_t mapping_word_3 = 0;
    int32_t unused_88[2] = {};
    int32_t many_core = 0;
    int32_t mapping_word_4 = 3;
    int32_t mapping_word_5 = 0;
    int32_t unused_108 = 0;
    /// Through which worker 0 hands its partial arrays to the team.
    void** shared_partials_slot = nullptr;
    zul_barrier_t* team_barrier = nullptr;
    int64_t unused_128[3] = {};
    void* self_link_1 = unused_160;
    int64_t unused_160[20] = {};
    void* self_link_2 = &unused_328;
    int32_t unused_328 = 0;
    int32_t mapping_word_6 = 0;
    int64_t unused_336 = 0;
    /// The whole update, for kernels that want to run it on a team of their own.
    TeamCallback* team_callback = nullptr;
};
static_assert(offsetof(blas_thread<float>, shared_partials_slot) == 112 &&
              sizeof(blas_thread<float>) == 352);

/// What the mapping call tells the kernel-info call. It lies apart from the descriptor, so kernels
/// reach it only through its own argument.
struct mapping_area {
    int32_t cpu;
    int32_t unused_4[2];
    /// Set to 2 by the packed products, between the two calls.
    int32_t packed_product;
    int64_t unused_16;
    // The blocking of the packed products. Blocks are multiples of the units, and panels are
    // padded to the unrolls.
    int64_t m_granule;
    int64_t n_unit;
    int64_t k_unroll, m_unroll, n_unroll;
    int64_t unused_64;
    int64_t m_unit;
    int64_t unused_80;
};
static_assert(sizeof(mapping_area) == 88);

namespace kernel {

/// The interface version that offers these records.
inline constexpr int blocked_api_version = 2;
using get_kernel_api_version = Kernel<"zul_blas_get_kernel_api_version", int()>;

template <Value T>
using map_thread_to_kernel = Kernel<typed<T>("zul_blas_?gemm_map_thread_to_kernel"),
                                    void(blas_thread<T>* thread, mapping_area* mapping)>;

template <Value T>
using initialize_kernel_info =
    Kernel<typed<T>("zul_blas_?gemm_initialize_kernel_info"),
           void(const blas_op<T>* op, const blas_matrix* a, const blas_matrix* b,
                const blas_matrix* c, const mapping_area* mapping,
                blas3_kernel_descriptor<T>* kernels)>;

}  // namespace kernel
}  // namespace zul
