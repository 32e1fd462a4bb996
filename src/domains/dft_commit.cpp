// Committing a Fourier descriptor: one node a dimension, each with its geometry and scales.
#include <algorithm>
#include <bit>

#include "dispatch/stub.h"
#include "platform/kernels/dft.h"
#include "support/export.h"

namespace zul::dft {
namespace {

using Node = dft_descriptor_node;

/// After a failure the nodes made so far stay linked.
int link_nodes(Node& root) {
    Node* node = &root;
    for (int d = 1; d < root.rank; ++d, node = node->next) {
        if (node->next) return status_chain_exists;
        const int status = stub<kernel::fourier_create_node>(
            &node->next, root.creation_parameters[1], root.creation_parameters[0], 1,
            &root.dimensions[d], root.memory_selector);
        if (status != 0) return status;
        node->next->previous = node;
    }
    return 0;
}

void fill_geometry(Node& root) {
    // Unsigned, so that absurd lengths wrap and are left to the kernel to refuse.
    uint64_t product = 1;
    uint64_t half_product = 1;
    int64_t largest = 1;
    Node* node = &root;
    for (int d = 0; d < root.rank; ++d, node = node->next) {
        const Dimension& dimension = root.dimensions[d];
        const uint64_t length = dimension.length;
        node->rank_copy = root.rank;
        node->dimension_index = d;
        node->length = dimension.length;
        node->half_length = d == 0 ? dimension.length / 2 + 1 : dimension.length;
        node->stride_1 = dimension.stride_1;
        node->stride_2 = dimension.stride_2;
        node->not_power_of_two = !std::has_single_bit(length);
        node->length_exponent = int64_t(std::bit_width(length)) - 1;
        node->cleared_word = 0;
        node->length_product = product *= length;
        node->half_product = half_product *= node->half_length;
        largest = std::max(largest, dimension.length);
    }
    root.length_product = product;
    root.half_product = half_product;
    for (node = &root; node; node = node->next) node->largest_length = largest;
}

void set_scales(Node& node, double forward, double backward) {
    node.forward_scale_single = node.forward_scale = forward;
    node.backward_scale_single = node.backward_scale = backward;
}

/// The scales are applied once, along the shortest dimension that is longer than 1.
void place_scales(Node& root) {
    Node* chosen = &root;
    for (Node* node = &root; node; node = node->next) {
        set_scales(*node, 1, 1);
        if (node->length > 1 && (chosen->length == 1 || chosen->length > node->length)) {
            chosen = node;
        }
    }
    set_scales(*chosen, root.descriptor_forward_scale, root.descriptor_backward_scale);
}

int commit(Node& root, const dispatch::Stub<int(Node*)>& commit_kernel) {
    zul_dft_fourier_mem_methods_init(root.memory_selector);
    root.prepare(&root);
    root.rank_copy = root.rank;
    if (const int status = link_nodes(root)) return status;
    fill_geometry(root);
    place_scales(root);
    for (Node* node = &root; node; node = node->next) {
        std::copy_n(root.shared_values, node->shared.size(), node->shared.begin());
        node->settings = root.settings;
    }
    root.one_words[0] = root.one_words[1] = 1;

    const int status = commit_kernel(&root);
    if (status == 0) root.flags &= ~flag_uncommitted;
    return status;
}

}  // namespace

// zul_dft_commit_node_{d,s}_{c2c,r2c}_{1d,md}_omp
#define ZUL_COMMIT(variant)                                                   \
    ZUL_EXPORT int zul_dft_commit_node_##variant##_omp(Node* root) {          \
        return commit(*root, stub<kernel::commit_descriptor_core<#variant>>); \
    }
ZUL_DFT_FOR_EACH_COMMIT(ZUL_COMMIT)

}  // namespace zul::dft
