// Scaling from the values at the analysis: the maximum-product matching of an unsymmetric matrix,
// and the equilibration of a symmetric one. Both work on logarithms, which cannot overflow.
#include <functional>
#include <numeric>

#include "core/solver/analysis.h"

namespace zul::solver {
namespace {

constexpr double infinite = std::numeric_limits<double>::infinity();

/// Assigns rows to columns at the least total cost, by shortest augmenting paths. The duals keep
/// cost - row_dual - column_dual at or above 0, and at 0 on the matching.
template <Index I>
class Matching {
public:
    /// An entry of infinite cost does not count.
    Matching(const InputPattern<I>& pattern, const double* cost)
        : row_dual(Buffer<double>::zeroed(pattern.n)),
          column_dual(Buffer<double>::filled(pattern.n, infinite)),
          row_of(Buffer<I>::filled(pattern.n, -1)),
          pattern_(pattern),
          cost_(cost),
          column_of_(Buffer<I>::filled(pattern.n, -1)),
          distance_(Buffer<double>::filled(pattern.n, infinite)),
          reached_from_(pattern.n),
          reached_(pattern.n),
          settled_(Buffer<bool>::zeroed(pattern.n)),
          heap_(pattern.entry_count()) {}

    explicit operator bool() const {
        return row_dual && column_dual && row_of && column_of_ && distance_ && reached_from_ &&
               reached_ && settled_ && heap_;
    }

    /// The rows of a structurally singular matrix that stay over take the columns that do.
    void run() {
        start_greedily();
        for (int64_t row = 0; row < pattern_.n; ++row) {
            if (column_of_[row] < 0) augment(row);
        }
        for (int64_t row = 0, column = 0; row < pattern_.n; ++row) {
            if (column_of_[row] >= 0) continue;
            while (row_of[column] >= 0) ++column;
            row_of[column] = row;
        }
    }

    Buffer<double> row_dual;
    Buffer<double> column_dual;
    Buffer<I> row_of;

private:
    struct Candidate {
        double distance;
        I column;
        auto operator<=>(const Candidate&) const = default;
    };

    template <class Visit>
    void for_each_entry(int64_t row, Visit&& visit) const {
        for (int64_t k = pattern_.begin(row); k < pattern_.end(row); ++k) {
            if (cost_[k] < infinite) visit(static_cast<I>(pattern_.column(k)), cost_[k]);
        }
    }

    void start_greedily() {
        for (int64_t row = 0; row < pattern_.n; ++row) {
            for_each_entry(row,
                           [&](I j, double c) { column_dual[j] = std::min(column_dual[j], c); });
        }
        std::replace(column_dual.begin(), column_dual.end(), infinite, 0.0);
        for (int64_t row = 0; row < pattern_.n; ++row) {
            double least = infinite;
            for_each_entry(row,
                           [&](I j, double c) { least = std::min(least, c - column_dual[j]); });
            if (least == infinite) continue;
            row_dual[row] = least;
            I choice = -1;
            for_each_entry(row, [&](I j, double c) {
                const bool open = c - column_dual[j] == least && row_of[j] < 0;
                if (open && (choice < 0 || j == row)) choice = j;
            });
            if (choice < 0) continue;
            row_of[choice] = row;
            column_of_[row] = choice;
        }
    }

    /// Dijkstra's search from a free row. Gives the nearest free column, or -1.
    I search(I row) {
        Candidate* heap_end = heap_.data();
        Candidate nearest_free{infinite, -1};
        for (double so_far = 0;;) {
            for_each_entry(row, [&](I j, double c) {
                const double distance = so_far + std::max(c - row_dual[row] - column_dual[j], 0.0);
                if (settled_[j] || distance >= std::min(distance_[j], nearest_free.distance))
                    return;
                if (distance_[j] == infinite) reached_[reached_count_++] = j;
                distance_[j] = distance;
                reached_from_[j] = row;
                if (row_of[j] < 0) {
                    nearest_free = {distance, j};
                } else {
                    *heap_end++ = {distance, j};
                    std::push_heap(heap_.data(), heap_end, std::greater{});
                }
            });
            do {
                if (heap_end == heap_.data() || heap_[0].distance >= nearest_free.distance) {
                    return nearest_free.column;
                }
                std::pop_heap(heap_.data(), heap_end--, std::greater{});
            } while (settled_[heap_end->column]);
            settled_[heap_end->column] = true;
            so_far = heap_end->distance;
            row = row_of[heap_end->column];
        }
    }

    void augment(I free_row) {
        reached_count_ = 0;
        const I free_column = search(free_row);
        const std::span<I> reached(reached_.data(), reached_count_);
        if (free_column >= 0) {
            const double length = distance_[free_column];
            row_dual[free_row] += length;
            for (I j : reached) {
                if (!settled_[j]) continue;
                row_dual[row_of[j]] += length - distance_[j];
                column_dual[j] -= length - distance_[j];
            }
            for (I j = free_column; j >= 0;) {
                row_of[j] = reached_from_[j];
                j = std::exchange(column_of_[row_of[j]], j);
            }
        }
        for (I j : reached) {
            distance_[j] = infinite;
            settled_[j] = false;
        }
    }

    const InputPattern<I>& pattern_;
    const double* cost_;
    Buffer<I> column_of_;
    // The state of one search, by column.
    Buffer<double> distance_;
    Buffer<I> reached_from_;
    Buffer<I> reached_;
    int64_t reached_count_ = 0;
    Buffer<bool> settled_;
    Buffer<Candidate> heap_;
};

/// After it the matched entries have magnitude 1, and no entry more.
template <Index I>
int match(Record<I>& record, const InputPattern<I>& pattern, const double* cost, double* logs) {
    const int64_t n = pattern.n;
    Matching<I> matching(pattern, cost);
    if (!matching || !record.allocate(record.row_permutation, n)) return ksv_no_memory;
    matching.run();
    std::copy_n(matching.row_of.data(), n, record.row_permutation.data());

    // Rows and columns may trade a common factor; share it so that both stay in range.
    double shift = 0;
    for (int64_t i = 0; i < n; ++i) shift += matching.row_dual[i] - matching.column_dual[i];
    shift /= 2 * n;
    for (int64_t i = 0; i < n; ++i) {
        logs[i] = matching.column_dual[i] + shift;
        logs[n + i] = matching.row_dual[i] - shift;
    }
    return ksv_success;
}

/// A maximum-product matching of a symmetric matrix, made symmetric: each cycle of the matching
/// is cut into pairs of neighbours on it (in an odd one a row stays alone), and each row and its
/// column take the mean of their factors, which keeps every scaled entry at most 1 in magnitude
/// and those of the pairs found in both directions at 1. `cost` is by entry of the upper triangle.
template <Index I>
int match_symmetric(Record<I>& record, const InputPattern<I>& upper, const double* cost,
                    double* logs) {
    const int64_t n = upper.n, entries = upper.entry_count();
    if (2 * entries > std::numeric_limits<I>::max()) return ksv_bad_input;
    const auto pointer = Buffer<I>::zeroed(n + 1);
    const Buffer<I> columns(2 * entries), next(n);
    const Buffer<double> full_cost(2 * entries);
    if (!pointer || !columns || !next || !full_cost ||
        !record.allocate(record.matched_mate, n, -1)) {
        return ksv_no_memory;
    }
    for (int64_t i = 0; i < n; ++i) {
        for (int64_t k = upper.begin(i); k < upper.end(i); ++k) {
            ++pointer[i + 1];
            if (upper.column(k) != i) ++pointer[upper.column(k) + 1];
        }
    }
    std::partial_sum(pointer.begin(), pointer.end(), pointer.begin());
    std::copy_n(pointer.data(), n, next.data());
    for (int64_t i = 0; i < n; ++i) {
        for (int64_t k = upper.begin(i); k < upper.end(i); ++k) {
            const I j = I(upper.column(k));
            full_cost[next[i]] = cost[k];
            columns[next[i]++] = j;
            if (j == i) continue;
            full_cost[next[j]] = cost[k];
            columns[next[j]++] = I(i);
        }
    }
    const InputPattern<I> full{n, pointer.data(), columns.data(), 0};
    Matching<I> matching(full, full_cost.data());
    if (!matching) return ksv_no_memory;
    matching.run();

    // Column j is matched with row row_of[j]: walking j, row_of[j], ... goes round a cycle. The
    // rows that a structurally singular matrix leaves over were handed columns they hold no entry
    // of; such a link ends a walk, so that no pair is made of two rows with nothing between them.
    const auto holds = [&](I row, I j) {
        for (I k = pointer[row]; k < pointer[row + 1]; ++k) {
            if (columns[k] == j) return full_cost[k] < infinite;
        }
        return false;
    };
    Buffer<bool> seen = Buffer<bool>::zeroed(n);
    if (!seen) return ksv_no_memory;
    for (int64_t start = 0; start < n; ++start) {
        for (I j = I(start); !seen[j];) {
            seen[j] = true;
            const I other = matching.row_of[j];
            if (other == j || seen[other] || !holds(other, j)) break;
            seen[other] = true;
            record.matched_mate[j] = other;
            record.matched_mate[other] = j;
            j = matching.row_of[other];
        }
    }
    for (int64_t i = 0; i < n; ++i) {
        logs[i] = logs[n + i] = (matching.row_dual[i] + matching.column_dual[i]) / 2;
    }
    return ksv_success;
}

/// Ruiz's iteration: divides rows and columns by the roots of their largest magnitudes, until
/// those are all near 1.
template <Index I>
void equilibrate(const InputPattern<I>& pattern, const double* cost, double* logs) {
    constexpr int most_sweeps = 30;
    constexpr double tolerance = 0.05;
    const int64_t n = pattern.n;
    double* largest = logs + n;
    std::fill_n(logs, n, 0.0);
    for (int sweep = 0; sweep < most_sweeps; ++sweep) {
        std::fill_n(largest, n, -infinite);
        for (int64_t i = 0; i < n; ++i) {
            for (int64_t k = pattern.begin(i); k < pattern.end(i); ++k) {
                const int64_t j = pattern.column(k);
                const double size = logs[i] + logs[j] - cost[k];
                largest[i] = std::max(largest[i], size);
                largest[j] = std::max(largest[j], size);
            }
        }
        double deviation = 0;
        for (int64_t i = 0; i < n; ++i) {
            if (largest[i] == -infinite) continue;
            logs[i] -= largest[i] / 2;
            deviation = std::max(deviation, std::abs(largest[i]));
        }
        if (deviation < tolerance) break;
    }
    std::copy_n(logs, n, logs + n);
}

}  // namespace

template <Index I>
int choose_scaling(Record<I>& record, const InputPattern<I>& pattern, const void* values) {
    return record.with_value_type([&]<Value T>(T) -> int {
        using R = real_t<T>;
        const Buffer<double> cost(pattern.entry_count());
        const Buffer<double> logs(2 * pattern.n);
        if (!cost || !logs || !record.allocate(record.scaling_factors, logs.size() * sizeof(R))) {
            return ksv_no_memory;
        }
        for (int64_t k = 0; k < cost.size(); ++k) {
            const T value = static_cast<const T*>(values)[k];
            if (is_nan(value) && record.parameters[entry_check_nan] == 1) return ksv_stopped;
            const double magnitude = std::abs(value);
            cost[k] = std::isfinite(magnitude) ? -std::log(magnitude) : infinite;
        }

        if (pairs_by_matching(record)) {
            if (const int error = match_symmetric(record, pattern, cost.data(), logs.data()))
                return error;
        } else if (!record.unsymmetric_structure) {
            equilibrate(pattern, cost.data(), logs.data());
        } else if (const int error = match(record, pattern, cost.data(), logs.data())) {
            return error;
        }
        const double bound = 0.9 * std::log(std::numeric_limits<R>::max());
        std::transform(logs.begin(), logs.end(), record.scaling_factors.template as<R>(),
                       [&](double log) { return R(std::exp(std::clamp(log, -bound, bound))); });
        return ksv_success;
    });
}

template int choose_scaling(Record<int32_t>&, const InputPattern<int32_t>&, const void*);
template int choose_scaling(Record<int64_t>&, const InputPattern<int64_t>&, const void*);

}  // namespace zul::solver
