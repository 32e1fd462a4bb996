// The running sums of eight rows, held in vector registers.
#pragma once

#include <array>
#include <cstring>
#include <utility>

#include "platform/sparse/prepared.h"

namespace zul::sparse {

/// For registers of `Bytes`. Use it inside a kernel that is flattened for such registers.
template <Value T, int Bytes>
class LaneSums {
public:
    /// sum[r] += values[r] x[r].
    void add(const T* values, const T* x) {
        add_each(values,
                 [=](Vector& into, int lane) { std::memcpy(&into, x + lane, sizeof into); });
    }

    /// sum[r] += values[r] x[index[r]]. Single loads beat the gather instructions on most
    /// processors.
    template <Index I>
    void add(const T* values, const T* x, const I* index) {
        add_each(values, [=](Vector& into, int lane) { gather(into, x, index + lane, Parts()); });
    }

    std::array<T, lane_count> result() const {
        std::array<T, lane_count> sums;
        if constexpr (Real<T>) {
            std::memcpy(sums.data(), straight_, sizeof straight_);
        } else {
#pragma GCC unroll 8
            for (int r = 0; r < lane_count; ++r) {
                const int v = r / per_vector, k = 2 * (r % per_vector);
                sums[r] = {straight_[v][k] - straight_[v][k + 1],
                           crossed_[v][k] + crossed_[v][k + 1]};
            }
        }
        return sums;
    }

private:
    using R = real_t<T>;
    static constexpr int per_value = sizeof(T) / sizeof(R);
    static constexpr int per_vector = std::min<int>(Bytes / sizeof(T), lane_count);
    static constexpr int vectors = lane_count / per_vector;
    typedef R Vector __attribute__((vector_size(per_vector * sizeof(T))));
    using Parts = std::make_integer_sequence<int, per_vector * per_value>;

    template <Index I, int... K>
    static void gather(Vector& into, const T* x, const I* index, std::integer_sequence<int, K...>) {
        into = Vector{reinterpret_cast<const R*>(x + index[K / per_value])[K % per_value]...};
    }

    template <int... K>
    static void swap_parts(Vector& x, std::integer_sequence<int, K...>) {
        x = __builtin_shufflevector(x, x, (K ^ 1)...);
    }

    void add_each(const T* values, auto load_x) {
#pragma GCC unroll 8
        for (int v = 0; v < vectors; ++v) {
            Vector a, x;
            std::memcpy(&a, values + v * per_vector, sizeof a);
            load_x(x, v * per_vector);
            straight_[v] += a * x;
            if constexpr (Complex<T>) {
                swap_parts(x, Parts());
                crossed_[v] += a * x;
            }
        }
    }

    // Of complex values: the sums of re re and im im, and those of re im and im re.
    Vector straight_[vectors] = {};
    Vector crossed_[vectors] = {};
};

}  // namespace zul::sparse
