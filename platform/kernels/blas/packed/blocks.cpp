// The functions that a packed product finds in its records: the block copies, the block kernel and
// the scaling of C, and the binding of buffers.
#include "kernels/blas/packed/blocks.h"

#include <atomic>

#include "core/kernel_list.h"
#include "dense/blas.h"
#include "kernels/blas/packed/panels.h"
#include "platform/services.h"
#include "platform/testing/packed.h"

namespace zul::platform {
namespace {

// Supplies the functions that a packed matrix product calls through its records, for five element
// families and three processor levels. A driver first gets a buffer record from
// initialize_buffers, whose acquire, bind and release hooks attach memory to the panel views. For
// the narrow families the mapping is filled next, and the processor code stored in it then selects
// the slots. The copies write panels, and for narrow families also line sums, which the block
// kernel reads to update C. The two atomics are process-wide settings that the testing functions
// at the end change.
std::atomic<int64_t> forced_block_size = 0;
std::atomic<int> narrow_version = kernel::blocked_api_version;

/// In `reserved_1` of a panel view: its sums cover all of k and lack the other operand's offset.
constexpr int64_t bound_panel = 1;

// A view without the plain bit counts as transposed, whatever else its properties say.
Op op_of(const blas_matrix& view) {
    return view.properties & blas_matrix::plain ? Op::none : Op::trans;
}

/// Adds what the offsets contribute to a block: (a + ao)(b + bo) = ab + bo a + ao b + ao bo.
template <class F>
void add_offsets(const blas_matrix& a, const blas_matrix& b, MatrixView<uint32_t> c,
                 const uint32_t* co, OffsetCode code) {
    // Offsets become uint32_t, so a negative one wraps and the sums still come out right modulo
    // 2^32.
    const uint32_t ao = *static_cast<const typename F::Offset*>(a.offset);
    const uint32_t bo = *static_cast<const typename F::Offset*>(b.offset);
    // Row sums matter only in the term bo a, so with bo zero they are not read at all; the same
    // holds for column sums and ao.
    const auto* row_sums = bo ? static_cast<const uint32_t*>(a.sums) : nullptr;
    const auto* column_sums = ao ? static_cast<const uint32_t*>(b.sums) : nullptr;
    // The sums of a bound panel are still raw and are multiplied by the other offset here. The
    // block copies have already put that factor in, so theirs are taken once.
    const uint32_t row_factor = a.reserved_1 == bound_panel ? bo : 1;
    const uint32_t column_factor = b.reserved_1 == bound_panel ? ao : 1;
    const bool co_by_row = code == OffsetCode::column;

    for (int64_t j = 0; j < c.cols; ++j) {
        // The rows of a panel view run along k, so this is the constant k ao bo: with k = 100, ao
        // = 2 and bo = 3 it adds 600 to each element.
        uint32_t shared = uint32_t(a.rows) * ao * bo;
        if (column_sums) shared += column_factor * column_sums[j];
        if (code != OffsetCode::none && !co_by_row) shared += co[offset_index(code, 0, j)];
        // With no row-dependent term and a shared value of zero, the column would not change.
        if (!shared && !row_sums && !co_by_row) continue;
        for (int64_t i = 0; i < c.rows; ++i) {
            c(i, j) += shared + (row_sums ? row_factor * row_sums[i] : 0) + (co_by_row ? co[i] : 0);
        }
    }
}

// The level is a template argument because the slots hold plain functions, whose signatures have
// no place for it.
template <class F, Level L>
struct Slots {
    using Scalar = typename F::Scalar;
    using C = typename F::C;

    static const Panels<F>& panels() { return Panels<F>::at(int(L)); }

    template <class E>
    static void copy(auto pack, const Lines<E>& lines, const blas_matrix* target,
                     const Scalar* alpha, const void* factor) {
        pack(lines, *alpha, static_cast<E*>(target->data));
        // Sums come from the source lines, not from the panel, so they do not contain *alpha.
        // Narrow families read factor here, so it must point to an Offset.
        if constexpr (F::narrow)
            sum_lines<F>(lines, *static_cast<const typename F::Offset*>(factor), target->sums);
    }

    static void copy_a_block(const blas_matrix* source, const blas_matrix* target,
                             const Scalar* alpha, const void* factor) {
        using A = typename F::A;
        copy(panels().pack_a, Lines<A>::rows_of(op_of(*source), source->stored<const A>()), target,
             alpha, factor);
    }

    static void copy_b_block(const blas_matrix* source, const blas_matrix* target,
                             const Scalar* alpha, const void* factor) {
        using B = typename F::B;
        copy(panels().pack_b, Lines<B>::columns_of(op_of(*source), source->stored<const B>()),
             target, alpha, factor);
    }

    static void block_kernel(const Scalar* alpha, const blas_matrix* a, const blas_matrix* b,
                             const Scalar* beta, const blas_matrix* c, const void* co,
                             OffsetCode code) {
        // For integer families the conversion to C drops any fraction of alpha and beta. The depth
        // is a->rows, as in add_offsets.
        panels().multiply(C(*alpha), static_cast<const typename F::A*>(a->data),
                          static_cast<const typename F::B*>(b->data), a->rows, C(*beta),
                          c->stored<C>());
        // This has to follow the product: multiply applies beta to C, and with beta zero
        // overwrites it, so offset terms added earlier would be scaled or lost.
        if constexpr (F::integer)
            add_offsets<F>(*a, *b, c->stored<uint32_t>(), static_cast<const uint32_t*>(co), code);
    }

    static void fill(blas3_kernel_descriptor<Scalar>& kernels) {
        kernels.copy_a_block = copy_a_block;
        kernels.copy_b_block = copy_b_block;
        kernels.block_kernel = block_kernel;
    }
};

template <Real T>
void scale_c(const blas_matrix* c, const T* beta) {
    dense::scale(*beta, c->stored<T>());
}

// ---- Buffers ------------------------------------------------------------------------------------

void* panel_pointer(int64_t i, int64_t j, const blas_matrix* view) {
    return static_cast<char*>(view->data) + (i + j * view->rows) * view->element_size;
}

// The phase must be set beforehand, as anything but bind_a selects pb. The mark in reserved_1
// tells add_offsets that these sums still lack a factor.
void bind(const void* buffer, gemm_buffers_t* buffers) {
    buffers->header = &PackedHeader::of(buffer);
    blas_matrix& panel =
        buffers->phase == gemm_buffers_t::Phase::bind_a ? buffers->pa : buffers->pb;
    panel.data = reinterpret_cast<char*>(buffers->header) + PackedHeader::alignment;
    panel.reserved_1 = bound_panel;
}

/// One block's panels, and then its sums.
void* acquire(gemm_buffers_t* buffers) {
    blas_matrix& panel =
        buffers->phase == gemm_buffers_t::Phase::copy_a ? buffers->pa : buffers->pb;
    // Rounding to 64 keeps the sums on a 64-byte boundary within the area. A byte panel of 256 by
    // 2304 takes 589824 bytes, and its sums 9216 more.
    const int64_t panel_bytes = round_up(panel.rows * panel.cols * panel.element_size, 64);
    const int64_t bytes = panel_bytes + panel.cols * sizeof(int32_t);
    char* area =
        static_cast<char*>(zul_serv_allocate(bytes * buffers->work_area_count, packed_page));
    // The view describes the first of the work areas. If the allocation fails, both pointers and
    // the result are null.
    panel.data = area;
    panel.sums = area ? area + panel_bytes : nullptr;
    return buffers->work_area = area;
}

// Frees only what acquire obtained; a buffer attached by bind is left alone.
void release(gemm_buffers_t* buffers) { zul_serv_deallocate(buffers->work_area); }

// Overwrites the whole record. The panel views borrow the operands' offset pointers, which must
// stay valid as long as the record is used. Panel dimensions and work_area_count have to be filled
// in before acquire, which computes its size from them.
template <class F>
void initialize_buffers(const blas_matrix* a, const blas_matrix* b, const mapping_area*,
                        gemm_buffers_t* buffers) {
    const auto panel_of = [](const blas_matrix* source) {
        return blas_matrix{.element_size = source->element_size,
                           .get_pointer = panel_pointer,
                           .offset = source->offset,
                           .get_offset_pointer = getOffsetPointer_fixed};
    };
    *buffers = {.header = nullptr,
                .pa = panel_of(a),
                .pb = panel_of(b),
                .phase = {},
                .blocks = BlockKernels<F>::preferred_blocks(),
                .work_area_count = 0,
                .work_area = nullptr,
                .acquire = acquire,
                .bind = bind,
                .release = release};
}

// ---- The set-up kernels of the narrow families --------------------------------------------------

template <class F>
void map_thread_to_kernel(blas_thread<float>* thread, mapping_area* mapping) {
    // The processor code must be stored first, because describe looks up the panel sizes by it,
    // and choose reads it again later.
    mapping->cpu = thread->cpu;
    BlockKernels<F>::describe(*mapping);
}

template <class F>
void initialize_kernel_info(const blas_op<float>*, const blas_matrix*, const blas_matrix*,
                            const blas_matrix*, const mapping_area* mapping,
                            blas3_kernel_descriptor<float>* kernels) {
    BlockKernels<F>::choose(*mapping, *kernels);
}

int narrow_api_version() { return narrow_version.load(std::memory_order_relaxed); }

#define ZUL_BUFFERS(F) provide<kernel::initialize_buffers<F>>(initialize_buffers<F>)
// Narrow families register the mapping and kernel set-up here as well, while F64 and F32 register
// only their buffers.
#define ZUL_NARROW(F)                                            \
    provide<kernel::family_mapping<F>>(map_thread_to_kernel<F>), \
        provide<kernel::family_kernel_info<F>>(initialize_kernel_info<F>), ZUL_BUFFERS(F)
const KernelList kernels{provide<kernel::get_ikernel_api_version>(narrow_api_version),
                         provide<kernel::get_bkernel_api_version>(narrow_api_version),
                         ZUL_BUFFERS(F64),
                         ZUL_BUFFERS(F32),
                         ZUL_NARROW(BF16),
                         ZUL_NARROW(S16),
                         ZUL_NARROW(S8U8)};

}  // namespace

template <class F>
void BlockKernels<F>::describe(mapping_area& mapping) {
    // These sizes must match the panels that the chosen slots pack and multiply. For bf16 at the
    // avx512 level they are 32 rows and 8 columns.
    const Panels<F>& panels = Panels<F>::at(mapping.cpu);
    mapping.m_granule = mapping.m_unroll = mapping.m_unit = panels.mr;
    mapping.n_unroll = mapping.n_unit = panels.nr;
    mapping.k_unroll = Panels<F>::kr;
}

template <class F>
void BlockKernels<F>::choose(const mapping_area& mapping,
                             blas3_kernel_descriptor<typename F::Scalar>& kernels) {
    // Integer families keep whatever the scale_c slot held; their block kernel still applies beta.
    if constexpr (!F::integer) kernels.scale_c = scale_c<typename F::C>;
    // Unknown codes fall to the lowest level, just as in Panels::at, so describe and the slots
    // agree.
    switch (Level(mapping.cpu)) {
        case Level::avx512:
            return Slots<F, Level::avx512>::fill(kernels);
        case Level::avx2:
            return Slots<F, Level::avx2>::fill(kernels);
        default:
            return Slots<F, Level::lv3>::fill(kernels);
    }
}

template <class F>
BlockSizes BlockKernels<F>::preferred_blocks() {
    // Zero means no override.
    if (const int64_t size = forced_block_size.load(std::memory_order_relaxed))
        return {size, size, size};
    // A micro-panel of B stays in the first-level cache. Large blocks in m and n keep down how
    // often the operand that is not packed is copied.
    constexpr int64_t depth =
        std::same_as<F, F32> ? 384 : std::max<int64_t>(1024 / sizeof(typename F::A), 256);
    // The depth is 256 for F64, 384 for F32, 512 for the 16-bit families and 1024 for bytes. For
    // bf16 that makes 256 steps of two, the most for which the product widens B ahead of time.
    return {2304, 1024, depth};
}

// The members are defined in this source file, so other sources can link to them only through
// these instantiations.
template struct BlockKernels<F64>;
template struct BlockKernels<F32>;
template struct BlockKernels<BF16>;
template struct BlockKernels<S16>;
template struct BlockKernels<S8U8>;

ZUL_EXPORT int zul_serv_cpuisvbz() { return 0; }

}  // namespace zul::platform

void zul::testing::set_narrow_api_version(int version) {
    platform::narrow_version.store(version, std::memory_order_relaxed);
}

// Zero restores the preferred sizes. Each new buffer record reads the value afresh, so it should
// not change between packing an operand and multiplying with it.
void zul::testing::set_packed_block_size(int64_t size) {
    platform::forced_block_size.store(size, std::memory_order_relaxed);
}
