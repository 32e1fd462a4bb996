// A long 1-D complex transform as a 2-D one: its data paths and its buffers.
#include <algorithm>

#include "dispatch/stub.h"
#include "platform/kernels/dft.h"
#include "platform/kernels/transpose.h"
#include "support/export.h"

namespace zul::dft {
namespace {

using Node = dft_descriptor_node;

/// A block from the transforms' memory methods. There is no arena here, so the internal methods
/// stand in for the arena set.
class Block {
public:
    Block() = default;
    Block(const Block&) = delete;
    ~Block() {
        if (data_) (internal() ? fourier_deallocate_int : fourier_deallocate)(data_, nullptr);
    }

    [[nodiscard]] bool allocate(int64_t bytes, int alignment) {
        data_ = (internal() ? fourier_allocate_int : fourier_allocate)(bytes, alignment, nullptr);
        return data_ != nullptr;
    }

    /// What the compute functions of a stage need, which may be nothing.
    [[nodiscard]] bool allocate_work(const Node& stage) {
        return stage.work_size == 0 || allocate(stage.work_size, 4096);
    }

    void* data() const { return data_; }

private:
    static bool internal() { return !fourier_allocate || fourier_allocate == fourier_allocate_ext; }

    void* data_ = nullptr;
};

/// The record's cached matrix when there is one and it is free, else one for this call.
template <Complex T>
class WorkMatrix {
public:
    explicit WorkMatrix(dft_four_step_record& record) : record_(record) {
        // Relaxed: the first look is only a hint, and the lock orders the rest.
        if (record.cached_buffer && record.buffer_busy.load(std::memory_order_relaxed) == 0) {
            cached_ = set_busy(1) == 0;
        }
        if (!cached_) (void)own_.allocate(record.m * record.ld * sizeof(T), 64);
    }
    ~WorkMatrix() {
        if (cached_) set_busy(0);
    }

    /// Null when memory is short.
    T* data() const { return static_cast<T*>(cached_ ? record_.cached_buffer : own_.data()); }

private:
    int32_t set_busy(int32_t busy) {
        zul_serv_lock(&record_.lock);
        const int32_t before = record_.buffer_busy.exchange(busy, std::memory_order_relaxed);
        zul_serv_unlock(&record_.lock);
        return before;
    }

    dft_four_step_record& record_;
    bool cached_ = false;
    Block own_;
};

template <Complex T>
class FourStep {
public:
    FourStep(const Node& node, Direction direction)
        : node_(node),
          record_(*node.four_step),
          m_(record_.m),
          k_(record_.k),
          direction_(direction),
          scale_(node.scale<R>(direction)) {}

    int operator()(T* x, T* y) const {
        T* const output = node_.in_place() ? x : y;
        if (record_.mode == FourStepMode::work_matrix) {
            const WorkMatrix<T> matrix(record_);
            if (!matrix.data()) return ZUL_FOURIER_NO_MEMORY;
            if (const int status = steps_1_2(x, matrix.data())) return status;
            return steps_3_4(matrix.data(), output);
        }

        int status;
        if (node_.in_place()) {
            stub<kernel::imatcopy<T>>('C', 'T', k_, m_, 1, x, k_, m_);
            status = steps_1_2(x, nullptr);
        } else if (record_.mode == FourStepMode::transpose_first) {
            stub<kernel::omatcopy<T>>('C', 'T', k_, m_, 1, x, k_, y, m_);
            status = steps_1_2(y, nullptr);
        } else {
            status = steps_1_2(x, y);
        }
        return status != 0 ? status : step_3(output);
    }

private:
    using R = real_t<T>;

    int steps_1_2(T* x, T* target) const {
        const Node& stage = *record_.first_stage;
        Block work;
        if (!work.allocate_work(stage)) return ZUL_FOURIER_NO_MEMORY;
        return stub<kernel::four_step_1_2<T>>(&node_, m_, k_, x, target,
                                              stage.compute_function<R>(direction_), k_,
                                              work.data(), &record_, 0, direction_);
    }

    /// On an array that is already transposed.
    int step_3(T* array) const {
        const Node& stage = *record_.second_stage;
        Block work;
        if (!work.allocate_work(stage)) return ZUL_FOURIER_NO_MEMORY;
        return stub<kernel::four_step_3<T>>(array, m_, k_, record_.ld,
                                            stage.compute_function<R>(direction_), m_, &stage,
                                            work.data(), scale_);
    }

    /// Transforms the rows of the matrix, and scatters each block of them while it is in the cache.
    int steps_3_4(T* matrix, T* output) const {
        constexpr int64_t block_rows = 128 / sizeof(T);  // Two cache lines of each output column.
        const int64_t ld = record_.ld;
        const int64_t unit = 1;
        const Node& stage = *record_.second_stage;
        const ComputeFunction compute = stage.compute_function<R>(direction_);
        Block work;
        if (!work.allocate_work(stage)) return ZUL_FOURIER_NO_MEMORY;

        for (int64_t first = 0; first < m_; first += block_rows) {
            const int64_t rows = std::min(block_rows, m_ - first);
            for (int64_t j = first; j < first + rows; ++j) {
                T* const row = matrix + j * ld;
                if (const int status = compute(row, row, &stage, work.data())) return status;
                if (scale_ != 1) stub<kernel::dft_scal<T>>(&k_, &scale_, row, &unit);
            }
            stub<kernel::dft_scatter<T>>(k_, rows, matrix + first * ld, ld, output + first, m_, 1);
        }
        return 0;
    }

    const Node& node_;
    dft_four_step_record& record_;
    int64_t m_, k_;
    Direction direction_;
    R scale_;
};

}  // namespace

// zul_dft_{c,z}1d_via_2d_{f,b}
#define ZUL_VIA_2D(t, T, letter, direction)                                        \
    ZUL_EXPORT int zul_dft_##t##1d_via_2d_##letter(T* x, T* y, const Node* node) { \
        return FourStep<T>(*node, direction)(x, y);                                \
    }
ZUL_FOR_EACH_COMPLEX_WITH(ZUL_VIA_2D, f, forward)
ZUL_FOR_EACH_COMPLEX_WITH(ZUL_VIA_2D, b, backward)

}  // namespace zul::dft
