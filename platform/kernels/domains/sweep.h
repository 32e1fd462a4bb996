// Transforming many lines of one length on a team from the node's table.
#pragma once

#include "core/strided_copy.h"
#include "kernels/domains/node.h"
#include "support/split.h"

namespace zul::dft {

using platform::Strided;

/// Shares `items`, which hold `elements` values in all, among a team. Calls
/// `int body(Slice items, std::byte* scratch, int64_t member)` with `scratch_bytes` for each.
template <class Body>
int run_team(const dft_descriptor_node& node, int64_t items, int64_t elements,
             int64_t scratch_bytes, const Body& body) {
    constexpr int64_t elements_per_member = 4096;
    const dft_threading_table& table = *node.threading_table;
    const int64_t threads = table.max_threads.load(std::memory_order_relaxed)();
    const int64_t size = std::min({threads, items, ceil_div(elements, elements_per_member)});
    const int64_t share = round_up(scratch_bytes, 64);
    const Buffer<std::byte> scratch(size * share);
    if (!scratch) return ZUL_FOURIER_NO_MEMORY;

    auto member = [&](int64_t index, int64_t members) {
        return body(even_split(items, members, index), scratch.data() + index * share, index);
    };
    const ttl_team_body call = [](int64_t index, int64_t members, void* erased) -> int64_t {
        return (*static_cast<decltype(member)*>(erased))(index, members);
    };
    return table.team.load(std::memory_order_relaxed)(size, call, &member);
}

template <Value T>
void scale_line(int64_t n, real_t<T> scale, T* line) {
    if (scale == 1) return;
    for (int64_t i = 0; i < n; ++i) line[i] *= scale;
}

/// The lines are the columns of `groups` matrices, which follow one another without a gap.
template <Complex T>
struct Sweep {
    const dft_descriptor_node& node;
    ComputeFunction compute;
    Strided<const T> from;
    Strided<T> to;
    int64_t count;  ///< Lines in a group.
    int64_t groups = 1;
    void* work = nullptr;  ///< If given, the first member's work buffer.

    /// Calls finish(line, index in its group) on each transformed line, while it is contiguous.
    /// Strided lines pass through a panel, a few cache lines wide, in the member's scratch.
    template <class Finish>
    int run(const Finish& finish) const {
        const int64_t n = node.length;
        const bool gathers = from.row_stride != 1;
        const bool scatters = to.row_stride != 1;
        const int64_t width = gathers || scatters ? panel_width() : 1;
        const int64_t panels = ceil_div(count, width);
        // One spare line lets each transform write where its predecessor's input was.
        const int64_t panel_size = gathers || scatters ? (width + 1) * padded<T>(n) : 0;

        const auto body = [&](Slice share, std::byte* scratch, int64_t member) {
            const Strided<T> results{reinterpret_cast<T*>(scratch), 1, padded<T>(n)};
            void* const own_work = member == 0 && work ? work : results.data + panel_size;
            for (int64_t item = share.begin; item < share.end; ++item) {
                const int64_t first = item % panels * width;
                const int64_t lines = std::min(width, count - first);
                const int64_t offset = item / panels * count * n;
                Strided<const T> input = from.from(0, first);
                Strided<T> output = to.from(0, first);
                input.data += offset;
                output.data += offset;

                if (gathers) {
                    platform::strided_copy<T>(n, lines, input, results.from(0, 1));
                    input = results.from(0, 1);
                }
                for (int64_t j = 0; j < lines; ++j) {
                    T* const line = scatters ? &results(0, j) : &output(0, j);
                    if (const int status = compute(&input(0, j), line, &node, own_work)) {
                        return status;
                    }
                    finish(line, first + j);
                }
                if (scatters) platform::strided_copy<T>(n, lines, results, output);
            }
            return 0;
        };
        return run_team(node, groups * panels, groups * count * n,
                        panel_size * sizeof(T) + node.work_size, body);
    }

    int run_scaled(real_t<T> scale) const {
        return run([&](T* line, int64_t) { scale_line(node.length, scale, line); });
    }

private:
    /// Narrower when there are few lines, so that they can still be shared.
    int64_t panel_width() const {
        return std::clamp<int64_t>(groups * count / 16, 1,
                                   std::min<int64_t>(count, 256 / sizeof(T)));
    }
};

}  // namespace zul::dft
