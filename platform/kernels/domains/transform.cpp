// The compute kernels, zul_dft_x{c,z,s,d,sc,dz,cs,zd}{forward,backward}[_out]: one sweep for each
// node of a committed chain.
#include "core/kernel_list.h"
#include "kernels/domains/sweep.h"
#include "platform/kernels/dft.h"

namespace zul::dft {
namespace {

using Root = const dft_descriptor_node;

/// Transforms a complex array of `total` values along the dimension of `node` and all later ones.
/// The first sweep moves it from `input` to `output`.
template <Complex T>
int sweep_dimensions(Root* node, Direction direction, int64_t total, const T* input, T* output) {
    using R = real_t<T>;
    for (; node; node = node->next) {
        const R scale = node->scale<R>(direction);
        const int64_t n = node->length;
        // A single value at scale one is its own transform, so in place there is nothing to do.
        // With separate arrays the sweep must still run, because it is what moves the data.
        if (n == 1 && scale == 1 && input == output) continue;
        // Contiguous lines form one group. Otherwise a group is the lines that interleave.
        const int64_t stride = node->stride_2;
        // With total 24, n 3 and stride 4, a group is 4 interleaved lines over 12 values, and
        // there are 24 / 3 / 4 = 2 groups.
        const int64_t count = stride == 1 ? total / n : stride;
        const int64_t distance = stride == 1 ? n : 1;
        const Sweep<T> sweep{.node = *node,
                             .compute = node->compute_function<R>(direction),
                             .from = {input, stride, distance},
                             .to = {output, stride, distance},
                             .count = count,
                             .groups = total / n / count};
        if (const int status = sweep.run_scaled(scale)) return status;
        // The output now holds the partial result, so later dimensions work in place there.
        // Reading the old input again would lose the sweeps already made.
        input = output;
    }
    return ZUL_FOURIER_SUCCESS;
}

// Walks the chain with sweep_dimensions unless the root carries a four-step record. In that case
// one kernel, picked by direction and precision, takes the root instead.
template <Complex T>
int complex_transform(Root& root, Direction direction, const T* input, T* output) {
    if (!root.four_step) {
        return sweep_dimensions(&root, direction, root.length_product, input, output);
    }
    const auto four_steps =
        direction == forward
            ? for_type<T>(nullptr, nullptr, zul_dft_c1d_via_2d_f, zul_dft_z1d_via_2d_f)
            : for_type<T>(nullptr, nullptr, zul_dft_c1d_via_2d_b, zul_dft_z1d_via_2d_b);
    return four_steps(const_cast<T*>(input), output, &root);  // Out of place, it only reads x.
}

/// Turns the rows from real to complex, or back. Each passes through aligned scratch.
template <Real R>
int sweep_rows(Root& root, Direction direction, const R* input, R* output) {
    struct Rows {
        int64_t size, distance;  ///< In real values.
    };
    // Without a further node the distance is 0, which suits a single row only. In place, several
    // rows need the same distance on both sides, or one member's result could overwrite a row that
    // another has yet to read.
    const Rows real_rows{root.length, root.next ? root.next->stride_1 : 0};
    const Rows complex_rows{2 * root.half_length, 2 * root.half_length};
    const Rows from = direction == forward ? real_rows : complex_rows;
    const Rows to = direction == forward ? complex_rows : real_rows;
    const R scale = root.scale<R>(direction);

    const auto body = [&](Slice rows, std::byte* scratch, int64_t) {
        // The member's scratch is cut in two, so half of work_size must hold the longer of the two
        // row shapes.
        R* const before = reinterpret_cast<R*>(scratch);
        R* const after = reinterpret_cast<R*>(scratch + root.work_size / 2);
        for (int64_t row = rows.begin; row < rows.end; ++row) {
            std::copy_n(input + row * from.distance, from.size, before);
            plan_of<R>(root, direction).execute(before, after);
            scale_line(to.size, scale, after);
            std::copy_n(after, to.size, output + row * to.distance);
        }
        return 0;
    };
    return run_team(root, root.length_product / root.length, root.length_product, root.work_size,
                    body);
}

// The rows go first, as they turn the real values into complex ones; the other dimensions then run
// in place on the output. With one dimension root.next is null, and sweep_dimensions succeeds
// without doing anything.
template <Real R>
int real_to_complex(Root& root, const R* input, std::complex<R>* output) {
    if (const int status = sweep_rows(root, forward, input, reinterpret_cast<R*>(output))) {
        return status;
    }
    return sweep_dimensions(root.next, forward, root.half_product, output, output);
}

// Reverses the order of real_to_complex: the other dimensions run while the data are complex, and
// the rows come last. With one dimension, sweep_rows reads the caller's input directly.
template <Real R>
int complex_to_real(Root& root, const std::complex<R>* input, R* output) {
    using T = std::complex<R>;
    // Declared outside the branch because `input` may point into it until sweep_rows returns.
    Buffer<T> copy;
    if (root.next) {
        // Out of place, the input must be kept and the output is too small for it.
        if (!root.in_place() && !(copy = Buffer<T>(root.half_product)))
            return ZUL_FOURIER_NO_MEMORY;
        T* const rows = copy ? copy.data() : reinterpret_cast<T*>(output);
        if (const int status =
                sweep_dimensions(root.next, backward, root.half_product, input, rows)) {
            return status;
        }
        input = rows;
    }
    return sweep_rows(root, backward, reinterpret_cast<const R*>(input), output);
}

// Transforms one line of root.length reals in the output array itself, on the calling thread,
// after moving the input there if the arrays differ.
template <Real R>
int packed_transform(Root& root, Direction direction, const R* input, R* output) {
    if (input != output) std::copy_n(input, root.length, output);
    plan_of<R>(root, direction).execute(output, output);
    scale_line(root.length, root.scale<R>(direction), output);
    return ZUL_FOURIER_SUCCESS;
}

template <Real R>
int transform(Root& root, int domain, Direction direction, bool in_place, const void* input,
              void* output) {
    using T = std::complex<R>;
    // Refuses a mismatched call before any data are touched. The placement has to agree with the
    // descriptor because complex_to_real asks root.in_place() whether it needs a copy.
    if ((root.flags & flag_uncommitted) || root.in_place() != in_place ||
        (!in_place && input == output) || root.settings[setting_domain] != domain ||
        root.settings[setting_real_bytes] != sizeof(R)) {
        return ZUL_FOURIER_BAD_ARGUMENT;
    }
    // Deduces In and Out from the function's signature, so the casts fit it: in single precision
    // real_to_complex gives float and std::complex<float>, complex_to_real the reverse.
    const auto call = [&]<class In, class Out>(int (*function)(Root&, const In*, Out*)) {
        return function(root, static_cast<const In*>(input), static_cast<Out*>(output));
    };
    if (domain == ZUL_FOURIER_REAL) {
        return direction == forward ? call(real_to_complex<R>) : call(complex_to_real<R>);
    }
    if (domain == ZUL_FOURIER_PACKED) {
        return packed_transform(root, direction, static_cast<const R*>(input),
                                static_cast<R*>(output));
    }
    return complex_transform(root, direction, static_cast<const T*>(input),
                             static_cast<T*>(output));
}

template <Real R, int Domain, Direction Way>
struct Shapes {
    static int one_array(Root* root, void* data, int64_t, void*) {
        return transform<R>(*root, Domain, Way, true, data, data);
    }
    // Runs in place on the first array alone.
    static int two_arrays(Root* root, void* first, void*, int64_t, void*) {
        return transform<R>(*root, Domain, Way, true, first, first);
    }
    static int out(Root* root, const void* input, void* output, int64_t, void*) {
        return transform<R>(*root, Domain, Way, false, input, output);
    }
};

// The two stringized arguments are adjacent literals, so c and forward name the kernel "cforward".
#define ZUL_ROW(shape, direction, t, R, domain) \
    platform::provide<kernel::dft_##shape<#t #direction>>(Shapes<R, domain, direction>::shape),
#define ZUL_ONE_ARRAY(...) ZUL_ROW(one_array, __VA_ARGS__) ZUL_ROW(out, __VA_ARGS__)
#define ZUL_TWO_ARRAYS(...) ZUL_ROW(two_arrays, __VA_ARGS__) ZUL_ROW(out, __VA_ARGS__)
const platform::KernelList kernels{ZUL_DFT_FOR_EACH_ONE_ARRAY(ZUL_ONE_ARRAY)
                                       ZUL_DFT_FOR_EACH_TWO_ARRAYS(ZUL_TWO_ARRAYS)};

}  // namespace
}  // namespace zul::dft
