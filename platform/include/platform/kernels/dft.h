// The kernels of the Fourier transforms. Each that gives an int gives a zul_fourier_status.
#pragma once

#include "platform/dft.h"
#include "platform/loader.h"

namespace zul::kernel {

using fourier_create_node =
    Kernel<"zul_dft_fourier_create_node",
           int(dft_descriptor_node** slot, int32_t real_bytes, int32_t domain, int64_t rank,
               const dft::Dimension* dimension, void* memory_selector)>;

/// Variant is as in "d_c2c_1d".
template <Name Variant>
using commit_descriptor_core =
    Kernel<Name("zul_dft_commit_descriptor_core_") + Variant, int(dft_descriptor_node* root)>;

// The three shapes of a whole transform. Stem is as in "zforward".
template <Name Stem>
using dft_one_array =
    Kernel<Name("zul_dft_x") + Stem,
           int(const dft_descriptor_node* root, void* data, int64_t shared, void* extra)>;
template <Name Stem>
using dft_two_arrays =
    Kernel<Name("zul_dft_x") + Stem, int(const dft_descriptor_node* root, void* first, void* second,
                                         int64_t shared, void* extra)>;
template <Name Stem>
using dft_out = Kernel<Name("zul_dft_x") + Stem + Name("_out"),
                       int(const dft_descriptor_node* root, const void* input, void* output,
                           int64_t shared, void* extra)>;

/// `count` transforms of length m, each followed by its twiddle factors. Without a target, x is an
/// m by k matrix whose columns are transformed in place. With one, x is k by m and its rows are
/// transformed into the columns of the target: a row-major work matrix, or the column-major output.
template <Complex T>
using four_step_1_2 = Kernel<typed<T>("zul_dft_x?_4step_1_2"),
                             int(const dft_descriptor_node* root, int64_t m, int64_t k, T* x,
                                 T* target, dft::ComputeFunction compute, int64_t count, void* work,
                                 const dft_four_step_record* record, int64_t first, int direction)>;

/// Transforms and scales `count` rows of a column-major m by k array in place.
template <Complex T>
using four_step_3 =
    Kernel<typed<T>("zul_dft_x?_4step_3"),
           int(T* array, int64_t m, int64_t k, int64_t ld, dft::ComputeFunction compute,
               int64_t count, const dft_descriptor_node* stage, void* work, real_t<T> scale)>;

/// zul_dft_dft_csscal and zul_dft_dft_zdscal
template <Complex T>
using dft_scal = Kernel<typed<T>("zul_dft_dft_?") + typed<real_t<T>>("?scal"),
                        void(const int64_t* n, const real_t<T>* scale, T* x, const int64_t* incx)>;

/// to[r * row_stride + c * column_stride] = from[r * ld + c], for c below `length`.
template <Complex T>
using dft_scatter = Kernel<typed<T>("zul_dft_scatter_?_?"),
                           void(int64_t length, int64_t rows, const T* from, int64_t ld, T* to,
                                int64_t column_stride, int64_t row_stride)>;

}  // namespace zul::kernel
