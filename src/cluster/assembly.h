// What the distributed input routines share: the index base, blocks and value widths of a call,
// the row ranges of all processes and the agreement after a group of allocations.
#pragma once

#include <algorithm>
#include <cstdint>

#include "platform/cluster/communicator.h"
#include "platform/solver/codes.h"
#include "support/buffer.h"

namespace zul::cluster {

/// What the parameters and the matrix type say of the input.
struct InputForm {
    int64_t n;
    int64_t block;        ///< b: entry 36 when above 1.
    int64_t zero_based;   ///< z: 1 when entry 34 is 1.
    int64_t components;   ///< Reals in one value.
    int64_t first, last;  ///< The own row range, one-based, inclusive.

    template <Index I>
    InputForm(int64_t order, int64_t type, const I* parameters)
        : n(order),
          block(std::max<int64_t>(parameters[solver::entry_blocks], 1)),
          zero_based(parameters[solver::entry_zero_based] == 1),
          components(solver::is_complex(type) ? 2 : 1),
          first(parameters[40]),
          last(parameters[41]) {}

    int64_t base() const { return 1 - zero_based; }
    int64_t block_reals() const { return block * block * components; }
    int64_t rows() const { return std::max<int64_t>(last - first + 1, 0); }
    bool empty() const { return last < first; }
};

/// The row ranges of every process.
template <Index I>
struct Ranges {
    Buffer<I> first, last;

    bool empty(int p) const { return last[p] < first[p]; }
    bool overlap(int i, int j) const {
        return !empty(i) && !empty(j) && first[j] <= last[i] && first[i] <= last[j];
    }
};

/// An array that only some processes need; the others allocate nothing, so refuse nothing.
template <class T>
Buffer<T> buffer_if(bool needed, int64_t size) {
    return needed ? Buffer<T>(size, 128) : Buffer<T>();
}

/// The error word after a group of allocations: 0 when all succeeded; otherwise -2 where they did
/// and the number of processes that failed where they did not.
template <Index I>
int64_t agree(const Communicator<I>& comm, bool own_success) {
    const int64_t failed = comm.template sum<int64_t>(own_success ? 0 : 1);
    if (failed == 0) return 0;
    return own_success ? int64_t{solver::ksv_no_memory} : failed;
}

/// Every process's range, or empty tables when they could not be allocated (agreed). The global
/// values (order, blocks, base, value width, `type` and the caller's `shared` count) must be alike
/// on every process: where one differs, the collectives that follow would no longer pair up, so
/// all processes refuse the call with -3 instead.
template <Index I>
int64_t exchange_ranges(const Communicator<I>& comm, const InputForm& form, Ranges<I>& ranges,
                        int64_t type, int64_t shared) {
    ranges.first = Buffer<I>(comm.size(), 128);
    ranges.last = Buffer<I>(comm.size(), 128);
    if (const int64_t error = agree(comm, ranges.first && ranges.last)) return error;
    const int64_t own_values[6] = {form.n,          form.block, form.zero_based,
                                   form.components, type,       shared};
    int64_t root_values[6];
    std::copy_n(own_values, 6, root_values);
    comm.broadcast(root_values, 6);
    if (!comm.all_succeeded(std::equal(own_values, own_values + 6, root_values))) {
        return solver::ksv_bad_input;
    }
    const I own[2] = {I(form.first), I(form.last)};
    comm.allgather(&own[0], ranges.first.data(), 1);
    comm.allgather(&own[1], ranges.last.data(), 1);
    return 0;
}

/// Whether every non-empty range lies in 1..n. An empty range may lie anywhere.
template <Index I>
bool ranges_in_bounds(const Ranges<I>& ranges, int processes, int64_t n) {
    for (int p = 0; p < processes; ++p) {
        if (!ranges.empty(p) && (ranges.first[p] < 1 || ranges.last[p] > n)) return false;
        if (ranges.last[p] < ranges.first[p] - 1) return false;
    }
    return true;
}

/// Transposes every b x b block of values in place.
template <Real R>
void transpose_blocks(R* values, int64_t blocks, int64_t b, int64_t components) {
    for (int64_t k = 0; k < blocks; ++k) {
        R* block = values + k * b * b * components;
        for (int64_t i = 0; i < b; ++i) {
            for (int64_t j = i + 1; j < b; ++j) {
                for (int64_t c = 0; c < components; ++c) {
                    std::swap(block[(i * b + j) * components + c],
                              block[(j * b + i) * components + c]);
                }
            }
        }
    }
}

}  // namespace zul::cluster
