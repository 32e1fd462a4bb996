// The callers' Fourier descriptors: they check arguments, and commit and compute through the
// library's entries.
#include "kernels/domains/node.h"
#include "support/export.h"

namespace zul::dft {
namespace {

/// More values than any memory holds, and few enough for every byte count to fit.
constexpr int64_t most_values = int64_t{1} << 52;

// A root node together with the storage its pointers refer to: `dimensions` and `shared_values`
// point into this object, so it has to stay at one address for its whole life.
struct Descriptor : Node {
    Buffer<Dimension> dimension_records;
    int64_t shared_value_storage[5] = {};

    bool single() const { return settings[setting_real_bytes] == sizeof(float); }
};

/// A handle is the address of the root node.
Descriptor& descriptor_of(void* handle) {
    // The cast goes through dft_descriptor_node because create stored the handle as that type.
    // Casting the void pointer straight to Descriptor would assume that both start at the same
    // address.
    return static_cast<Descriptor&>(*static_cast<dft_descriptor_node*>(handle));
}

/// The prepare hook: the strides follow from the domain and the placement.
void prepare(dft_descriptor_node* root) {
    Descriptor& descriptor = descriptor_of(root);
    zul_dft_bless_node_thr(root);
    const bool real = root->settings[setting_domain] == ZUL_FOURIER_REAL;
    int64_t input_stride = 1;
    int64_t output_stride = 1;
    // Each stride is the product of the sizes before it. A real 8 by 5 transform in place has 8 /
    // 2 + 1 = 5 outputs along the first dimension, padded to 10 real inputs, so the second
    // dimension gets strides 10 and 5; out of place they are 8 and 5. This cannot be done in
    // create, since FourierConfigure may still change the placement.
    for (int d = 0; Dimension & dimension : descriptor.dimension_records) {
        dimension.stride_1 = input_stride;
        dimension.stride_2 = output_stride;
        // Only the first dimension of a real transform is halved. `d` advances for real domains
        // alone, the only case that reads it.
        const bool halved = real && d++ == 0;
        const int64_t outputs = halved ? dimension.length / 2 + 1 : dimension.length;
        input_stride *= halved && root->in_place() ? 2 * outputs : dimension.length;
        output_stride *= outputs;
    }
}

int create(void** handle, int32_t real_bytes, int domain, int64_t rank, const int64_t* lengths) {
    if (!handle) return ZUL_FOURIER_BAD_ARGUMENT;
    *handle = nullptr;
    const bool known = domain == ZUL_FOURIER_COMPLEX || domain == ZUL_FOURIER_REAL ||
                       (domain == ZUL_FOURIER_PACKED && rank == 1);
    if (!known || !lengths || rank < 1 || rank > INT32_MAX) return ZUL_FOURIER_BAD_ARGUMENT;
    // Divides before multiplying, so the product cannot overflow. For two lengths of 2^30 the
    // second is compared with 2^52 / 2^30 = 2^22 and refused.
    for (int64_t d = 0, values = 1; d < rank; values *= lengths[d++]) {
        if (lengths[d] < 1 || lengths[d] > most_values / values) return ZUL_FOURIER_BAD_ARGUMENT;
    }

    // Owned until the release at the end, so an early return frees the descriptor, and the
    // caller's handle stays null.
    Owned<Descriptor> root = make_owned<Descriptor>();
    if (!root) return ZUL_FOURIER_NO_MEMORY;
    root->dimension_records = Buffer<Dimension>::zeroed(rank);
    if (!root->dimension_records) return ZUL_FOURIER_NO_MEMORY;
    for (int64_t d = 0; d < rank; ++d) root->dimension_records[d].length = lengths[d];
    root->flags = flag_uncommitted;
    root->rank = rank;
    root->dimensions = root->dimension_records.data();
    root->shared_values = root->shared_value_storage;
    root->prepare = prepare;
    root->creation_parameters[0] = root->settings[setting_domain] = domain;
    root->creation_parameters[1] = root->settings[setting_real_bytes] = real_bytes;
    root->settings[setting_placement] = ZUL_FOURIER_IN_PLACE;
    *handle = static_cast<dft_descriptor_node*>(root.release());
    return ZUL_FOURIER_SUCCESS;
}

/// Calls the entry for the descriptor's precision and domain. A null `input` means in place.
int compute(void* handle, Direction wanted, const void* input, void* data) {
    // The macros below unroll into a chain of tests on direction, precision and domain, and the
    // first match returns. A combination that no entry serves falls through to the bad-argument
    // result.
    if (!handle) return ZUL_FOURIER_BAD_ARGUMENT;
    dft_descriptor_node* const root = &descriptor_of(handle);
#define ZUL_ENTRY(direction, t, R, domain, ...)                                                 \
    if (wanted == direction && root->settings[setting_real_bytes] == sizeof(R) &&               \
        root->settings[setting_domain] == domain) {                                             \
        return input ? zul_dft_compute_##direction##_##t##_out_par(&root, input, data, nullptr) \
                     : zul_dft_compute_##direction##_##t##_par(&root, __VA_ARGS__, nullptr);    \
    }
#define ZUL_ONE_ARRAY(...) ZUL_ENTRY(__VA_ARGS__, data)
// These entries take two arrays, and the second is passed as null.
#define ZUL_TWO_ARRAYS(...) ZUL_ENTRY(__VA_ARGS__, data, nullptr)
    ZUL_DFT_FOR_EACH_ONE_ARRAY(ZUL_ONE_ARRAY)
    ZUL_DFT_FOR_EACH_TWO_ARRAYS(ZUL_TWO_ARRAYS)
    return ZUL_FOURIER_BAD_ARGUMENT;
}

}  // namespace

// FourierCreateDescriptor_{s,d}_{1d,md}
#define ZUL_CREATE(t, T)                                                                    \
    ZUL_EXPORT int FourierCreateDescriptor_##t##_1d(void** h, int domain, int64_t length) { \
        return create(h, sizeof(T), domain, 1, &length);                                    \
    }                                                                                       \
    ZUL_EXPORT int FourierCreateDescriptor_##t##_md(void** h, int domain, int64_t rank,     \
                                                    const int64_t* lengths) {               \
        return create(h, sizeof(T), domain, rank, lengths);                                 \
    }
ZUL_FOR_EACH_REAL(ZUL_CREATE)

ZUL_EXPORT int FourierConfigure(void* h, int placement, double forward_scale,
                                double backward_scale) {
    // Both arguments are checked before anything is stored, so a refused call leaves the
    // descriptor as it was.
    if (!h || (placement != ZUL_FOURIER_IN_PLACE && placement != ZUL_FOURIER_OUT_OF_PLACE)) {
        return ZUL_FOURIER_BAD_ARGUMENT;
    }
    Descriptor& root = descriptor_of(h);
    // An earlier commit was made for the old placement and scales, so the descriptor counts as
    // uncommitted again.
    root.flags |= flag_uncommitted;
    root.settings[setting_placement] = placement;
    root.descriptor_forward_scale = forward_scale;
    root.descriptor_backward_scale = backward_scale;
    return ZUL_FOURIER_SUCCESS;
}

ZUL_EXPORT int FourierCommitDescriptor(void* h) {
    if (!h) return ZUL_FOURIER_BAD_ARGUMENT;
    Descriptor& root = descriptor_of(h);
    root.flags |= flag_uncommitted;
    // Drops what an earlier commit built, so that a descriptor can be committed again after a
    // change of settings.
    root.uncommit();
#define ZUL_ROW(variant) zul_dft_commit_node_##variant##_omp,
    // [single][real][several dimensions]
    int (*const entries[2][2][2])(dft_descriptor_node*) = {ZUL_DFT_FOR_EACH_COMMIT(ZUL_ROW)};
    // The packed domain counts as real here. A single-precision packed transform of one dimension
    // takes entries[1][1][0].
    const bool real = root.settings[setting_domain] != ZUL_FOURIER_COMPLEX;
    return entries[root.single()][real][root.rank > 1](&root);
}

ZUL_EXPORT int FourierComputeForward(void* h, void* data) {
    return compute(h, forward, nullptr, data);
}
ZUL_EXPORT int FourierComputeBackward(void* h, void* data) {
    return compute(h, backward, nullptr, data);
}
// A null input would mean in place to compute, so it is refused here rather than silently
// transforming `out` over itself.
ZUL_EXPORT int FourierComputeForwardOut(void* h, const void* in, void* out) {
    return in ? compute(h, forward, in, out) : ZUL_FOURIER_BAD_ARGUMENT;
}
ZUL_EXPORT int FourierComputeBackwardOut(void* h, const void* in, void* out) {
    return in ? compute(h, backward, in, out) : ZUL_FOURIER_BAD_ARGUMENT;
}

ZUL_EXPORT int FourierFreeDescriptor(void** h) {
    if (!h || !*h) return ZUL_FOURIER_BAD_ARGUMENT;
    // The caller's handle is nulled before the descriptor is destroyed, so a second call with it
    // returns a bad argument instead of freeing twice.
    Owned<Descriptor>(&descriptor_of(std::exchange(*h, nullptr))).reset();
    return ZUL_FOURIER_SUCCESS;
}

}  // namespace zul::dft
