// The packed, integer and bf16 products: the layout of a packed buffer, the records that go beyond
// those of the rank-k updates, and the kernels.
#pragma once

#include "platform/kernels/blas_records.h"
#include "support/offset_product.h"

namespace zul {

// ---- A packed buffer ----------------------------------------------------------------------------

template <class T>
T* align_up(T* address, int64_t alignment) {
    const auto misalignment = reinterpret_cast<std::uintptr_t>(address) % alignment;
    using Byte = std::conditional_t<std::is_const_v<T>, const char, char>;
    return reinterpret_cast<T*>(reinterpret_cast<Byte*>(address) +
                                (alignment - misalignment) % alignment);
}

struct BlockSizes {
    int64_t m, n, k;
    friend bool operator==(BlockSizes, BlockSizes) = default;
};

/// Lies at the first 128-byte boundary of the caller's buffer.
struct PackedHeader {
    static constexpr int64_t alignment = 128;
    enum class Form : int64_t { blocked = 0, plain = 1 };

    /// Plain form: from the buffer to the data, in elements.
    int64_t data_offset;
    /// Blocked form: the blocks, and how much of each dimension one part of the thread grid spans.
    BlockSizes blocks, spans;
    int64_t unused[4];
    int64_t holds_b;
    Form form;

    static PackedHeader& of(const void* buffer) {
        return *static_cast<PackedHeader*>(align_up(const_cast<void*>(buffer), alignment));
    }
};
static_assert(sizeof(PackedHeader) == 13 * 8);

/// The plain form's data starts one page past a huge-page boundary.
inline constexpr int64_t packed_page = 4096;
inline constexpr int64_t packed_huge_page = 2 << 20;

/// A length of whole 2048 bytes and 512 more, so that columns do not share cache sets.
template <class F>
constexpr int64_t padded_length(int64_t count) {
    constexpr int64_t size = sizeof(typename F::A);
    return round_up(count, 2048 / size) + 512 / size;
}

/// The most bytes that the panels of a narrow operand take; its sums start at the next page. The
/// counts are already multiples of the unrolls.
template <class F>
constexpr int64_t bytes_before_sums(int64_t lines, int64_t depth) {
    return padded_length<F>(lines) * padded_length<F>(depth) * sizeof(typename F::A);
}

// ---- Records ------------------------------------------------------------------------------------

/// The operation with its offsets.
template <class F>
struct blas_offset_op : blas_op<typename F::Scalar> {
    OffsetCode offset_code = OffsetCode::fixed;
    const typename F::Offset* ao = nullptr;
    const typename F::Offset* bo = nullptr;
    const typename F::C* co = nullptr;
};

inline const void* getOffsetPointer_fixed(int64_t, int64_t, const blas_matrix* view) {
    return view->offset;
}
inline const void* getOffsetPointer_col(int64_t i, int64_t, const blas_matrix* view) {
    return static_cast<const char*>(view->offset) + i * view->element_size;
}
inline const void* getOffsetPointer_row(int64_t, int64_t j, const blas_matrix* view) {
    return getOffsetPointer_col(j, 0, view);
}

/// Where the panels of A and B lie: in a packed buffer that is bound, or in the work area. A panel
/// view has a column for each row of op(A) or column of op(B), and its accessor steps by `rows`.
struct gemm_buffers_t {
    enum class Phase : int32_t { bind_a = 1, bind_b = 2, copy_b = 4, copy_a = 5 };

    /// That of the buffer bound last.
    PackedHeader* header;
    blas_matrix pa, pb;
    Phase phase;
    /// The preferred sizes at first; the caller puts the balanced ones here.
    BlockSizes blocks;
    int64_t work_area_count;
    void* work_area;
    /// Provides a work area for one block of the operand that the phase names; null if refused.
    void* (*acquire)(gemm_buffers_t* buffers);
    void (*bind)(const void* buffer, gemm_buffers_t* buffers);
    void (*release)(gemm_buffers_t* buffers);
};

// ---- Kernels ------------------------------------------------------------------------------------

namespace kernel {

using get_ikernel_api_version = Kernel<"zul_blas_get_ikernel_api_version", int()>;
using get_bkernel_api_version = Kernel<"zul_blas_get_bkernel_api_version", int()>;

template <class F>
using api_version = std::conditional_t<
    F::integer, get_ikernel_api_version,
    std::conditional_t<F::narrow, get_bkernel_api_version, get_kernel_api_version>>;

/// zul_blas_dgemm_<step>, zul_blas_gemm_s8u8s32_<step> and so on.
template <class F, Name Step, class Signature>
using FamilyKernel = Kernel<Name("zul_blas_") + F::routine + Step, Signature>;

// For double and single precision these two are map_thread_to_kernel and initialize_kernel_info.
template <class F>
using family_mapping = FamilyKernel<F, "_map_thread_to_kernel",
                                    typename map_thread_to_kernel<typename F::Scalar>::Signature>;
template <class F>
using family_kernel_info =
    FamilyKernel<F, "_initialize_kernel_info",
                 typename initialize_kernel_info<typename F::Scalar>::Signature>;

template <class F>
using initialize_buffers = FamilyKernel<F, "_initialize_buffers",
                                        void(const blas_matrix* a, const blas_matrix* b,
                                             const mapping_area* mapping, gemm_buffers_t* buffers)>;

template <class F>
using pack_get_size = FamilyKernel<F, "_pack_get_size",
                                   std::size_t(const char* identifier, const int64_t* m,
                                               const int64_t* n, const int64_t* k)>;

/// The plain copy: op(A) or op(B), times alpha unless it is narrow.
template <class F>
using xgemm_pack =
    Kernel<Name("zul_blas_x") + F::routine + Name("_pack"),
           void(const char* identifier, const char* trans, const int64_t* m, const int64_t* n,
                const int64_t* k, const typename F::Scalar* alpha, const void* source,
                const int64_t* ld, void* packed, const int64_t* packed_ld)>;

/// The whole product of unpacked narrow matrices.
template <class F>
using xgemm_narrow =
    Kernel<Name("zul_blas_x") + F::routine,
           void(const char* transa, const char* transb, const char* offsetc, const int64_t* m,
                const int64_t* n, const int64_t* k, const float* alpha, const typename F::A* a,
                const int64_t* lda, const typename F::Offset* ao, const typename F::B* b,
                const int64_t* ldb, const typename F::Offset* bo, const float* beta,
                typename F::C* c, const int64_t* ldc, const typename F::C* co)>;

}  // namespace kernel
}  // namespace zul

/// Nonzero on a many-core processor with small cores; none of those is supported.
ZUL_API int zul_serv_cpuisvbz(void);
