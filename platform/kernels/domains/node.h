// What the Fourier kernels keep behind the records that the library sees.
#pragma once

#include <variant>

#include "fftw/plan.h"
#include "platform/dft.h"
#include "support/buffer.h"

namespace zul::dft {

struct FourStep;

/// Every dft_descriptor_node is one of these.
struct Node : dft_descriptor_node {
    Node() { threading_table = &table; }
    Node(const Node&) = delete;
    ~Node() { uncommit(); }

    /// Drops all that a commit made, the further nodes of the chain included.
    void uncommit();
    void drop_four_step();

    template <Real R>
    struct Plans {
        fftw::Plan<R> forward, backward;
    };

    dft_threading_table table{};
    std::variant<std::monostate, Plans<float>, Plans<double>> plans;
};

template <Real R>
const fftw::Plan<R>& plan_of(const dft_descriptor_node& node, Direction direction) {
    const auto& plans = *std::get_if<Node::Plans<R>>(&static_cast<const Node&>(node).plans);
    return direction == forward ? plans.forward : plans.backward;
}

/// The powers of exp(-2 pi i / n), each as a product of two entries of short tables.
class Roots {
public:
    [[nodiscard]] bool create(int64_t n);

    /// For t below n.
    complex_double operator()(int64_t t) const {
        return coarse_[t >> shift_] * fine_[t & (fine_.size() - 1)];
    }

private:
    int shift_ = 0;
    Buffer<complex_double> coarse_, fine_;
};

/// Every dft_four_step_record is one of these.
struct FourStep : dft_four_step_record {
    Node stages[2];
    Roots roots;
    Buffer<std::byte> matrix;
};

/// The distance between lines of this length in scratch: aligned, and no power of two, so that
/// neighbouring lines fall into different cache sets.
template <class T>
constexpr int64_t padded(int64_t length) {
    constexpr int64_t per_line = 64 / sizeof(T);
    return ((length + per_line - 1) / per_line | 1) * per_line;
}

}  // namespace zul::dft
