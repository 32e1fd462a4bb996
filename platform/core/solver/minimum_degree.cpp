// Multiple minimum degree for the pieces that the dissection leaves. They are small, or else nearly
// complete, so the elimination graph is kept whole, as a matrix of bits.
#include <bit>

#include "platform/solver/codes.h"
#include "platform/solver/ordering.h"
#include "support/split.h"

namespace zul::solver {
namespace {

/// The set bits of a row. The baseline instruction set has no population count, and the portable
/// loop that stands in for it took a quarter of this ordering's time.
using BitCount = int32_t (*)(const uint64_t* words, int64_t count);

[[gnu::target("popcnt")]] int32_t count_by_instruction(const uint64_t* words, int64_t count) {
    int32_t total = 0;
    for (int64_t w = 0; w < count; ++w) total += __builtin_popcountll(words[w]);
    return total;
}

int32_t count_portably(const uint64_t* words, int64_t count) {
    int32_t total = 0;
    for (int64_t w = 0; w < count; ++w) total += std::popcount(words[w]);
    return total;
}

BitCount bit_count() {
    static const BitCount chosen = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("popcnt") ? count_by_instruction : count_portably;
    }();
    return chosen;
}

class MinimumDegree {
public:
    explicit MinimumDegree(const OrderingGraph& graph)
        : order(graph.vertex_count),
          graph_(graph),
          n_(graph.vertex_count),
          words_(ceil_div(n_, 64)),
          bits_(Buffer<uint64_t>::zeroed(n_ * words_)),
          degree_(n_),
          touched_in_(Buffer<int32_t>::zeroed(n_)) {}

    explicit operator bool() const { return order && bits_ && degree_ && touched_in_; }

    /// Each round eliminates vertices of the least degree, no two of them neighbours.
    void run() {
        for (int32_t v = 0; v < n_; ++v) {
            set(v, v);
            for (int32_t u : graph_.neighbours(v)) set(v, u);
            degree_[v] = count(v);
        }
        for (int32_t round = 1; done_ < n_; ++round) {
            const int32_t least = *std::min_element(degree_.begin(), degree_.end());
            for (int32_t v = 0; v < n_; ++v) {
                if (degree_[v] == least && touched_in_[v] != round) eliminate(v, round);
            }
        }
    }

    Buffer<int32_t> order;

private:
    static constexpr int32_t eliminated = INT32_MAX;

    /// A vertex's neighbours, and itself.
    uint64_t* row(int32_t v) const { return bits_.data() + v * words_; }
    void set(int32_t v, int32_t u) { row(v)[u / 64] |= uint64_t{1} << u % 64; }
    int32_t count(int32_t v) const { return count_bits_(row(v), words_); }
    void for_each_in_row(int32_t v, auto visit) const {
        for (int64_t w = 0; w < words_; ++w) {
            for (uint64_t rest = row(v)[w]; rest; rest &= rest - 1)
                visit(w * 64 + std::countr_zero(rest));
        }
    }

    /// The neighbours that have no others of their own go with v, as they cause no more fill.
    void eliminate(int32_t v, int32_t round) {
        const int32_t first = done_;
        const int32_t clique = degree_[v];
        for_each_in_row(v, [&](int32_t u) {
            for (int64_t w = 0; w < words_; ++w) row(u)[w] |= row(v)[w];
            degree_[u] = count(u);
            touched_in_[u] = round;
            if (degree_[u] == clique) order[done_++] = u;
        });
        const std::span<const int32_t> gone(order.data() + first, order.data() + done_);
        for (int32_t u : gone) degree_[u] = eliminated;
        for_each_in_row(v, [&](int32_t u) {
            if (degree_[u] == eliminated) return;
            for (int32_t g : gone) row(u)[g / 64] &= ~(uint64_t{1} << g % 64);
            degree_[u] -= gone.size();
        });
    }

    const OrderingGraph& graph_;
    const int32_t n_;
    const int64_t words_;
    Buffer<uint64_t> bits_;
    Buffer<int32_t> degree_;  ///< The vertex itself counted.
    Buffer<int32_t> touched_in_;
    const BitCount count_bits_ = bit_count();
    int32_t done_ = 0;
};

template <Index I>
void order_by_minimum_degree(OrderingControl*, const OrderingGraph* graph, I* order,
                             I last_position, I* error) {
    MinimumDegree elimination(*graph);
    if (!elimination) {
        *error = ksv_no_memory;
        return;
    }
    elimination.run();
    I position = last_position - graph->vertex_count;
    for (int32_t v : elimination.order) order[graph->label[v]] = position++;
}

}  // namespace

ZUL_KSV_EXPORT_BY_WIDTH(metis_mmdorder, order_by_minimum_degree<I>)

}  // namespace zul::solver
