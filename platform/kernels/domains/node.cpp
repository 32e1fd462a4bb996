// Making nodes, and the commit kernels, which give each node of a chain its plans.
#include "kernels/domains/node.h"

#include <bit>
#include <numbers>

#include "core/kernel_list.h"
#include "platform/kernels/dft.h"
#include "platform/testing/domains.h"
#include "zul/service.h"

namespace zul::dft {
namespace {

constexpr int64_t default_four_step_length = 1 << 18;
constinit int64_t four_step_length = default_four_step_length;
constinit std::optional<FourStepMode> forced_mode;

int create_node(dft_descriptor_node** slot, int32_t, int32_t, int64_t, const Dimension*, void*) {
    *slot = make_owned<Node>().release();
    return *slot ? ZUL_FOURIER_SUCCESS : ZUL_FOURIER_NO_MEMORY;
}

/// The compute function of a complex node. The work buffer holds two aligned lines. Every line goes
/// through the same plan, so its digits depend neither on its address nor on its thread.
template <Real R, Direction Way>
int transform_line(const void* input, void* output, const dft_descriptor_node* node, void* work) {
    using T = std::complex<R>;
    const int64_t n = node->length;
    T* const spare_input = static_cast<T*>(work);
    T* const spare_output = spare_input + padded<T>(n);
    if (input == output || !fftw::aligned(input)) {
        std::copy_n(static_cast<const T*>(input), n, spare_input);
        input = spare_input;
    }
    const bool direct = fftw::aligned(output);
    plan_of<R>(*node, Way).execute(input, direct ? output : spare_output);
    if (!direct) std::copy_n(spare_output, n, static_cast<T*>(output));
    return ZUL_FOURIER_SUCCESS;
}

template <Real R>
bool plan_node(Node& node, int32_t domain) {
    using enum fftw::Kind;
    const auto [forward_kind, backward_kind] =
        domain == ZUL_FOURIER_COMPLEX ? std::pair(complex_forward, complex_backward)
        : domain == ZUL_FOURIER_REAL  ? std::pair(real_to_complex, complex_to_real)
                                      : std::pair(real_to_packed, packed_to_real);
    auto& plans = node.plans.emplace<Node::Plans<R>>();
    if (!plans.forward.create(forward_kind, node.length)) return false;
    if (!plans.backward.create(backward_kind, node.length)) return false;

    zul_dft_bless_node_thr(&node);
    using T = std::complex<R>;
    const bool complex = domain == ZUL_FOURIER_COMPLEX;
    node.work_size = 2 * padded<T>(complex ? node.length : node.half_length) * sizeof(T);
    if (complex) {
        auto& [backward_line, forward_line] = node.compute_functions[std::same_as<R, double>];
        backward_line = transform_line<R, backward>;
        forward_line = transform_line<R, forward>;
    }
    return true;
}

/// The largest divisor up to the square root: 1 for a prime.
int64_t middle_divisor(int64_t n) {
    int64_t m = std::sqrt(double(n));
    while (n % m != 0) --m;
    return m;
}

template <Real R>
bool plan_four_steps(Node& root, int64_t m) {
    using T = std::complex<R>;
    Owned<FourStep> record = make_owned<FourStep>();
    if (!record) return false;
    record->m = record->stages[0].length = m;
    record->k = record->stages[1].length = root.length / m;
    record->ld = padded<T>(record->k);
    record->first_stage = &record->stages[0];
    record->second_stage = &record->stages[1];
    for (Node& stage : record->stages) {
        if (!plan_node<R>(stage, ZUL_FOURIER_COMPLEX)) return false;
    }
    if (!record->roots.create(root.length)) return false;

    // The direct mode threads every step. In place, the work matrix's last steps would run on one
    // thread, while a transposition that is not square takes a copy for its own time. On one
    // thread that copy's two passes cost more than the work matrix's scatter, with the same digits.
    const bool direct =
        !root.in_place() || record->m == record->k || zul_serv_get_max_threads() > 1;
    record->mode = forced_mode.value_or(direct ? FourStepMode::direct : FourStepMode::work_matrix);
    if (record->mode == FourStepMode::work_matrix) {
        // Without it, each call tries for a matrix of its own.
        record->matrix = Buffer<std::byte>(m * record->ld * sizeof(T));
        record->cached_buffer = record->matrix.data();
    }
    root.four_step = record.release();
    return true;
}

template <Real R>
bool plan_chain(Node& root) {
    const int32_t domain = root.settings[setting_domain];
    if (root.rank == 1 && domain == ZUL_FOURIER_COMPLEX && root.length >= four_step_length) {
        const int64_t m = middle_divisor(root.length);
        if (m > 1) return plan_four_steps<R>(root, m);
    }
    // Only the rows can be real.
    for (Node* node = &root; node; node = static_cast<Node*>(node->next)) {
        if (!plan_node<R>(*node, node == &root ? domain : ZUL_FOURIER_COMPLEX)) return false;
    }
    return true;
}

/// Serves all eight variants, since the root tells its precision, domain and rank.
int commit(dft_descriptor_node* root) {
    if (root->rank < 1) return ZUL_FOURIER_BAD_ARGUMENT;
    Node& node = static_cast<Node&>(*root);
    node.drop_four_step();
    const bool single = root->settings[setting_real_bytes] == sizeof(float);
    const bool planned = single ? plan_chain<float>(node) : plan_chain<double>(node);
    return planned ? ZUL_FOURIER_SUCCESS : ZUL_FOURIER_NO_MEMORY;
}

using platform::provide;
#define ZUL_ROW(variant) provide<kernel::commit_descriptor_core<#variant>>(commit),
const platform::KernelList kernels{provide<kernel::fourier_create_node>(create_node),
                                   ZUL_DFT_FOR_EACH_COMMIT(ZUL_ROW)};

}  // namespace

void Node::drop_four_step() {
    Owned<FourStep>(static_cast<FourStep*>(std::exchange(four_step, nullptr))).reset();
}

void Node::uncommit() {
    drop_four_step();
    plans.emplace<std::monostate>();
    while (next) {
        const Owned<Node> dropped(static_cast<Node*>(next));
        next = std::exchange(dropped->next, nullptr);
    }
}

bool Roots::create(int64_t n) {
    shift_ = (std::bit_width(uint64_t(n)) + 1) / 2;
    fine_ = Buffer<complex_double>(int64_t{1} << shift_);
    coarse_ = Buffer<complex_double>((n >> shift_) + 1);
    if (!fine_ || !coarse_) return false;
    const auto root = [&](int64_t t) {
        return complex_double(std::polar(1.0L, -2 * std::numbers::pi_v<long double> * t / n));
    };
    for (int64_t t = 0; t < fine_.size(); ++t) fine_[t] = root(t);
    for (int64_t t = 0; t < coarse_.size(); ++t) coarse_[t] = root(t << shift_);
    return true;
}

}  // namespace zul::dft

namespace zul::testing {

void set_four_step_length(int64_t length) {
    dft::four_step_length = length > 0 ? length : dft::default_four_step_length;
}

void force_four_step_mode(std::optional<dft::FourStepMode> mode) { dft::forced_mode = mode; }

}  // namespace zul::testing
