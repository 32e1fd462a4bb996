// The stages that build a symgs_optimal_data: colour structure, colour graph, split ESB.
#include "sparse/schedule.h"

#include <algorithm>
#include <numeric>

#include "frame/threads.h"
#include "platform/tkr.h"
#include "support/split.h"

namespace zul::sparse {
namespace {

/// Prepared data is aligned to whole pages.
constexpr int page = 4096;

/// Rows that one task clears or copies, and the most parts that a schedule is built in.
constexpr int64_t rows_per_piece = 5000;
// Each part keeps a mark for every supernode, so this also bounds the marks at 24 arrays of that
// length.
constexpr int64_t most_parts = 24;

// Reads a row by positions counted from 0: [start, lower_end) lies before the diagonal and
// [upper_start, end) after it. The positions in the diagonal data are used as they are, so they
// must already be free of the index base.
template <Value T, Index I>
struct Rows {
    const sparse_format_data<T, I>& view;
    const diagonal_data<T, I>& d;
    I base = view.index_base;

    I start(int64_t r) const { return view.row_start[r] - base; }
    I end(int64_t r) const { return view.row_end[r] - base; }
    I lower_end(int64_t r) const { return d.lower_end[r]; }
    I upper_start(int64_t r) const { return d.upper_start[r]; }
    I column(I k) const { return view.col_indx[k] - base; }
};

/// The colours of part t of p, as the graph's counting and filling both take them.
inline std::pair<int64_t, int64_t> colour_share(int64_t t, int64_t p, int64_t colours) {
    // The end of a part is computed from the same quotient as the start of the next, so the shares
    // meet without gaps. 10 colours in 3 parts give 0 to 3, 3 to 6 and 6 to 10; the last end is
    // set outright so that rounding cannot drop a colour.
    const auto first = [&](int64_t u) {
        return static_cast<int64_t>(double(u) / double(p) * double(colours));
    };
    return {first(t), t == p - 1
                          ? colours
                          : static_cast<int64_t>(double(colours) * (double(t + 1) / double(p)))};
}

}  // namespace

// Cuts the rows into runs called supernodes, links each to the later ones that its entries after
// the diagonal reach, and groups the supernodes into colours. Work goes on in local buffers that
// are moved into s at the end, so a refused allocation returns 1 and leaves s as it was.
// s.slice_height must be set beforehand.
template <Value T, Index I>
int construct_trsv_supernodal_color_structure(const diagonal_data<T, I>& diagonal,
                                              const sparse_format_data<T, I>& view,
                                              symgs_optimal_data<T, I>& s) {
    const Rows<T, I> a{view, diagonal};
    const int64_t n = view.rows;
    const int64_t threads = std::max(1, frame::max_threads());
    const int64_t h = s.slice_height;
    auto row_supernode = Buffer<I>(std::max<int64_t>(n, 1), page);
    if (!row_supernode) return 1;

    // Cut the rows: a row whose first entry after the diagonal reaches well past the next slice
    // ends its supernode, once the supernode has some length. One thread keeps row 0 apart.
    int64_t k = threads == 1 ? 1 : 0;
    row_supernode[0] = 0;
    // count is the number of rows the supernode already has when row i is looked at, so with fewer
    // than 17 threads a cut leaves at least 8 rows behind it.
    const int64_t least = threads < 17 ? 8 : 0;
    int64_t count = 0;
    // Becomes true once a row with entries after the diagonal has passed without a cut. Rows with
    // nothing after the diagonal can end a supernode only then, so a purely diagonal matrix is not
    // chopped into pieces.
    bool joined = false;
    for (int64_t i = 1; i < n; ++i) {
        ++count;
        const bool none_after = a.upper_start(i - 1) >= a.end(i - 1);
        bool starts;
        if (none_after) {
            starts = joined && threads != 1 && count >= least;
        } else {
            const int64_t c = a.column(a.upper_start(i - 1));
            // With h = 8 and i = 20, the first later column of row 19 has to be 26 or more for row
            // 20 to start a new supernode.
            starts = c > i + 1 + h / 2 && threads != 1 && count >= least;
            if (!starts) joined = true;
        }
        if (starts) {
            ++k;
            count = 0;
            joined = false;
        }
        row_supernode[i] = static_cast<I>(k);
    }
    // k is the number of the last supernode, so the count is one more. No rows means no
    // supernodes, even though k may be 1.
    const int64_t G = n > 0 ? k + 1 : 0;
    const int64_t T_ = std::min({threads, most_parts, std::max<int64_t>(G, 1)});

    auto counters = Buffer<I>::zeroed(G + 1, page);
    // Five arrays share this block: four of G + 1 entries and color_order with G, which makes 5 *
    // G + 4.
    auto block = Buffer<I>::zeroed(5 * G + 4, page);
    // Two arrays of G + 1 starts, followed by G marks for each of the T_ parts.
    auto pointers = Buffer<I>::zeroed((T_ + 2) * G + 2, page);
    auto waves = Buffer<I>::zeroed(3 * G + 1, page);
    if (!counters || !block || !pointers || !waves) return 1;
    I* supernode_start = block.data();
    I* color_start = supernode_start + (G + 1);
    I* color_order_copy = color_start + (G + 1);
    I* supernode_color = color_order_copy + (G + 1);
    I* color_order = supernode_color + (G + 1);
    I* successor_start = pointers.data();
    I* predecessor_start = successor_start + (G + 1);
    I* marks = predecessor_start + (G + 1);

    // Supernode boundaries. With one row on one thread the second supernode is empty.
    {
        int64_t g = 0;
        supernode_start[0] = 0;
        for (int64_t i = 1; i < n; ++i) {
            // Supernode numbers rise by one at a cut, so writing the row here gives the end of one
            // supernode and the start of the next.
            if (row_supernode[i] != row_supernode[i - 1]) {
                while (g < row_supernode[i]) supernode_start[++g] = static_cast<I>(i);
            }
        }
        while (g < G) supernode_start[++g] = static_cast<I>(n);
    }
    // Shifted by one: the colour of supernode g is in slot g + 1. Slot g therefore tells the
    // colour of the supernode before g, or -1 if that one is not placed yet; slot 0 stays -1 for
    // good.
    std::fill_n(supernode_color, G + 1, I(-1));
    std::fill_n(marks, T_ * G, I(0));

    // Successors of each supernode: the later supernodes that its entries after the diagonal
    // reach. A mark holds s + 1 for the supernode s that set it, so it needs no clearing.
    const auto walk_successors = [&](int64_t t, auto visit) {
        // Each part walks its own supernodes with its own marks, so a successor is reported once
        // for each supernode without any locking.
        const auto [first, last] = spread_split(G, T_, t);
        I* mark = marks + t * G;
        for (int64_t g = first; g < last; ++g) {
            for (int64_t r = supernode_start[g]; r < supernode_start[g + 1]; ++r) {
                for (I q = a.upper_start(r); q < a.end(r); ++q) {
                    const I next = row_supernode[a.column(q)];
                    // Entries that stay inside the supernode are no dependency. The edges left all
                    // lead to a higher number, so the graph has no cycles.
                    if (next <= g || mark[next] == g + 1) continue;
                    mark[next] = static_cast<I>(g + 1);
                    visit(g, next);
                }
            }
        }
    };
    if (G > 0) {
        tkr::parallel_for(
            tkr::Range{0, T_, 1},
            [&](tkr::Range parts) {
                for (int64_t t = parts.begin; t < parts.end; ++t) {
                    walk_successors(t, [&](int64_t g, I next) {
                        // A supernode belongs to one part, so its own count needs no atomic step.
                        // Several parts may reach the same successor, so that count does.
                        ++successor_start[g + 1];
                        counter(counters.data(), next + 1).fetch_add(1);
                    });
                }
            },
            tkr::Simple);
    }
    // Takes the counts over and leaves the counters at 0, as construct_trsv_color_dag needs them
    // for its own counting. The counts sit one slot up, so the running sums below are the starts
    // of the lists.
    for (int64_t i = 0; i <= G; ++i) predecessor_start[i] = std::exchange(counters[i], I(0));
    std::partial_sum(predecessor_start, predecessor_start + G + 1, predecessor_start);
    std::partial_sum(successor_start, successor_start + G + 1, successor_start);

    const int64_t edges = successor_start[G];
    auto lists = Buffer<I>::zeroed(2 * edges + 2, page);
    if (!lists) return 1;
    I* predecessor_list = lists.data();
    I* successor_list = predecessor_list + edges + 1;
    if (G > 0) {
        // The counting walk left its marks behind, and with them the filling walk would take each
        // edge as already seen.
        std::fill_n(marks, T_ * G, I(0));
        tkr::parallel_for(
            tkr::Range{0, T_, 1},
            [&](tkr::Range parts) {
                for (int64_t t = parts.begin; t < parts.end; ++t) {
                    I cursor = 0;
                    int64_t current = -1;
                    walk_successors(t, [&](int64_t g, I next) {
                        // The cursor returns to the start of the list whenever the walk reaches a
                        // new supernode. Each list is written by a single part, so the parts do
                        // not meet.
                        if (g != current) cursor = successor_start[current = g];
                        successor_list[cursor++] = next;
                    });
                }
            },
            tkr::Simple);
    }
    // Runs in ascending g, so each predecessor list comes out ascending. The starts serve as write
    // cursors here.
    for (int64_t g = 0; g < G; ++g) {
        for (I q = successor_start[g]; q < successor_start[g + 1]; ++q) {
            predecessor_list[predecessor_start[successor_list[q]]++] = static_cast<I>(g);
        }
    }
    // After the filling, each start has moved to the end of its list, which is where the next list
    // begins, so shifting by one slot restores them. Starts 0, 0, 2, 3 become 0, 2, 3, 3 and
    // return to 0, 0, 2, 3.
    for (int64_t i = G; i >= 1; --i) predecessor_start[i] = predecessor_start[i - 1];
    if (G > 0) predecessor_start[0] = 0;

    // Colours in topological waves. A supernode joins the colour of the one before it when that
    // one is placed already and no predecessor has a later colour.
    I* wave = waves.data();
    I* visited = wave + G;
    I* ready = visited + G;
    // Borrows color_order_copy as scratch; its real contents are written by the sort further down,
    // when the degrees are no longer needed.
    I* in_degree = color_order_copy;
    int64_t R = 0, C = 0, placed = 0;
    for (int64_t g = 0; g < G; ++g) {
        in_degree[g] = predecessor_start[g + 1] - predecessor_start[g];
        if (in_degree[g] == 0) ready[R++] = static_cast<I>(g);
    }
    // With edges 0 to 1, 1 to 3 and 2 to 3, the waves are {0, 2}, {1} and {3}. Supernode 2 opens
    // colour 1 because 1 is not placed yet, 1 joins 0 in colour 0, and 3 joins 2 in colour 1.
    for (int64_t round = 0; round < G && R > 0; ++round) {
        int64_t W = 0;
        for (int64_t e = 0; e < R; ++e) {
            const I g = ready[e];
            if (in_degree[g] != 0 || visited[g]) continue;
            visited[g] = 1;
            wave[W++] = g;
            color_order[placed++] = g;
            int64_t colour;
            if (g == 0 || supernode_color[g] == -1) {
                colour = C++;
            } else {
                colour = supernode_color[g];
                for (I q = predecessor_start[g]; q < predecessor_start[g + 1]; ++q) {
                    // Equal colours are allowed, so a colour may hold supernodes that depend on
                    // each other. What holds afterwards is that an edge never leads to an earlier
                    // colour.
                    if (supernode_color[predecessor_list[q] + 1] > colour) {
                        colour = C++;
                        break;
                    }
                }
            }
            supernode_color[g + 1] = static_cast<I>(colour);
            // Counted one slot up, for the running sum that turns the counts into starts.
            ++color_start[colour + 1];
        }
        // The next wave is gathered in ready while this one is read from wave, which is why the
        // two need separate arrays.
        R = 0;
        for (int64_t e = 0; e < W; ++e) {
            const I g = wave[e];
            for (I q = successor_start[g]; q < successor_start[g + 1]; ++q) {
                if (--in_degree[successor_list[q]] == 0) ready[R++] = successor_list[q];
            }
        }
    }
    if (C == 0 && G > 0) return 1;

    // Sort by colour, keeping the order of placing within each.
    std::partial_sum(color_start, color_start + C + 1, color_start);
    for (int64_t i = 0; i < G; ++i) {
        // color_order lists predecessors before their successors, and a stable sort keeps that
        // order within each colour. The starts again act as cursors and are shifted back below.
        const I g = color_order[i];
        color_order_copy[color_start[supernode_color[g + 1]]++] = g;
    }
    for (int64_t c = C; c >= 1; --c) color_start[c] = color_start[c - 1];
    color_start[0] = 0;
    std::copy_n(color_order_copy, G, color_order);

    // The plain pointers stored below lead into the buffers moved with them, so they rely on a
    // move leaving the storage where it is.
    s.cols = view.cols;
    s.rows = view.rows;
    s.thread_count = static_cast<I>(T_);
    s.supernode_count = static_cast<I>(G);
    s.color_count = static_cast<I>(C);
    s.supernode_block = std::move(block);
    s.supernode_start = supernode_start;
    s.supernode_color = supernode_color;
    s.color_start = color_start;
    s.color_order = color_order;
    s.color_order_copy = color_order_copy;
    s.node_dependency_counters = std::move(counters);
    s.dependency_pointer_block = std::move(pointers);
    s.successor_start = successor_start;
    s.predecessor_start = predecessor_start;
    s.part_marks = marks;
    s.dependency_list_block = std::move(lists);
    s.predecessor_list = predecessor_list;
    s.successor_list = successor_list;
    return 0;
}
ZUL_SPARSE_INSTANTIATE(construct_trsv_supernodal_color_structure)

template <Value T, Index I>
int construct_trsv_color_dag(const sparse_format_data<T, I>& view, symgs_optimal_data<T, I>& s) {
    const int64_t G = s.supernode_count, C = s.color_count;
    const int64_t rows = view.rows;
    // Never more than the parts of the first stage, so the marks allocated there are enough.
    const int64_t P = std::min<int64_t>(s.thread_count, C);
    // Two vectors of one value per row, and one value over.
    auto work = Buffer<T>::zeroed(2 * rows + 1, page);
    auto pointers = Buffer<I>::zeroed(2 * G + 2, page);
    auto in_order = Buffer<I>::zeroed(G + 1, page);
    if (!work || !pointers || !in_order) return 1;
    I* A = pointers.data();
    I* B = A + (G + 1);
    I* counters = s.node_dependency_counters.data();

    // Walking a colour's supernodes backward, the first to reach x is the last of them in
    // color_order: its edge is kept. Marks hold colour + 1, and a part's colours ascend.
    const auto walk_kept = [&](int64_t t, auto visit) {
        // Parts are cut by colour here, not by supernode. A supernode has one colour, so it still
        // belongs to one part.
        const auto [first, last] = colour_share(t, P, C);
        I* mark = s.part_marks + t * G;
        for (int64_t c = first; c < last; ++c) {
            for (int64_t q = s.color_start[c + 1] - 1; q >= s.color_start[c]; --q) {
                const I g = s.color_order[q];
                for (I e = s.successor_start[g]; e < s.successor_start[g + 1]; ++e) {
                    const I x = s.successor_list[e];
                    // An edge inside a colour can go because color_order already lists the
                    // predecessor first. If supernodes 4 and 7 of one colour, in that order, both
                    // lead to 9, just 7 to 9 is kept, which stands for both as long as a colour is
                    // run in order.
                    if (s.supernode_color[x + 1] == c || mark[x] == c + 1) continue;
                    mark[x] = static_cast<I>(c + 1);
                    visit(g, x);
                }
            }
        }
    };
    const auto run_parts = [&](auto visit) {
        // Clears the marks for the counting walk and again for the filling walk. thread_count is
        // still the first stage's number here, which is what the marks were sized by.
        std::fill_n(s.part_marks, s.thread_count * G, I(0));
        tkr::parallel_for(
            tkr::Range{0, P, 1},
            [&](tkr::Range parts) {
                for (int64_t t = parts.begin; t < parts.end; ++t) walk_kept(t, visit);
            },
            tkr::Simple);
    };
    if (P > 0) {
        run_parts([&](I g, I x) {
            ++A[g + 1];
            counter(counters, x + 1).fetch_add(1);
        });
    }
    // Moves the predecessor counts out and returns the counters to 0 in the same step.
    for (int64_t i = 0; i <= G; ++i) B[i] = std::exchange(counters[i], I(0));
    A[0] = B[0] = 0;
    std::partial_sum(B, B + G + 1, B);
    std::partial_sum(A, A + G + 1, A);
    const int64_t E = A[G];
    auto lists = Buffer<I>::zeroed(2 * E + 2, page);
    if (!lists) {
        // What the counting found must not survive: the counters are 0 again already.
        return 1;
    }
    I* predecessor_list = lists.data();
    I* successor_list = predecessor_list + E + 1;
    if (P > 0) {
        // Lists are written in supernode-list order: the walk visits a supernode's successors in
        // that order, and each supernode is visited once.
        run_parts([&](I g, I x) { successor_list[A[g]++] = x; });
    }
    // Undoes the advance of the cursors, as for the predecessor starts of the first stage.
    for (int64_t i = G; i >= 1; --i) A[i] = A[i - 1];
    A[0] = 0;
    // Inverts the successor lists on one thread, so each predecessor list is ascending by
    // supernode.
    for (int64_t g = 0; g < G; ++g) {
        for (I e = A[g]; e < A[g + 1]; ++e) predecessor_list[B[successor_list[e]]++] = I(g);
    }
    for (int64_t i = G; i >= 1; --i) B[i] = B[i - 1];
    B[0] = 0;

    // The supernode graph has been read for the last time, so it is released. part_marks led into
    // that block and must go with it, and the successor and predecessor pointers are turned to the
    // new graph below. This stage therefore needs a fresh first stage before it can run again.
    s.dependency_pointer_block = {};
    s.dependency_list_block = {};
    s.part_marks = nullptr;
    s.color_dag_pointer_block = std::move(pointers);
    s.successor_start = A;
    s.predecessor_start = B;
    s.color_dag_list_block = std::move(lists);
    s.predecessor_list = predecessor_list;
    s.successor_list = successor_list;
    // Lowered now that the marks are gone, since more parts than colours would leave some without
    // work.
    s.thread_count = static_cast<I>(P);
    s.work_vector_block = std::move(work);
    s.sequential_counters = std::move(in_order);
    s.work_vector_1 = s.work_vector_block.data();
    s.work_vector_2 = s.work_vector_1 + rows;
    return 0;
}
ZUL_SPARSE_INSTANTIATE(construct_trsv_color_dag)

namespace {

/// Walks the slices of the colours [first, last): visit(slice, r0, r1).
template <Value T, Index I>
void for_each_slice(const symgs_optimal_data<T, I>& s, const I* color_first_slice, int64_t first,
                    int64_t last, auto visit) {
    // Slices are numbered along color_order and never cross from one supernode to the next. With h
    // = 8, a supernode of rows 40 to 59 gives 40 to 48, 48 to 56 and a short slice 56 to 60; an
    // empty supernode gives none.
    const int64_t h = s.slice_height;
    int64_t slice = color_first_slice[first];
    for (int64_t q = s.color_start[first]; q < s.color_start[last]; ++q) {
        const I g = s.color_order[q];
        const int64_t end = s.supernode_start[g + 1];
        for (int64_t r0 = s.supernode_start[g]; r0 < end; r0 += h) {
            visit(slice++, r0, std::min(r0 + h, end));
        }
    }
}

/// max(1, trunc(numerator / denominator * 10000)): colour loops get coarser as colours grow
/// beside the work.
inline int64_t colour_grain(int64_t numerator, int64_t denominator) {
    // Avoids dividing by zero for an empty matrix. Otherwise 250 colours over 1000 give 2500,
    // while 10 over 1000000 give 0.1, which is raised to 1.
    if (denominator <= 0) return 1;
    return std::max<int64_t>(
        1, static_cast<int64_t>(double(numerator) / double(denominator) * 10000.0));
}

}  // namespace

// Stores the entries slice by slice, first measuring each slice, then turning the widths into
// starts, then copying. The lower and upper arrays take everything on their side of the diagonal;
// the block arrays repeat what stays inside a slice, and the upper off arrays repeat what leaves
// it. Returns 1 if memory is refused and ZUL_SPARSE_NOT_SUPPORTED if the wide layout meets a
// repeated column.
template <Value T, Index I>
int convert_data_to_split_esb_format(const diagonal_data<T, I>& diagonal,
                                     const sparse_format_data<T, I>& view,
                                     symgs_optimal_data<T, I>& s) {
    const Rows<T, I> a{view, diagonal};
    const int64_t n = view.rows, K = s.color_count, G = s.supernode_count;
    const int64_t h = s.slice_height;
    const bool wide = s.avx512_flag != 0;
    // Cleared first, so that an early return cannot leave the flag of an earlier conversion
    // standing.
    s.high_opt_flag = 0;

    auto block = Buffer<I>::zeroed(2 * n + K + 1, page);
    if (!block) return 1;
    // Entry c of a mask belongs to column c: bit `lane` is set when that row of c's own slice has
    // an entry in the column. The wide layout fills the masks; otherwise they stay 0.
    I* lower_mask = block.data();
    I* upper_mask = lower_mask + n;
    I* color_first_slice = upper_mask + n;

    int64_t S = 0;
    for (int64_t g = 0; g < G; ++g) {
        const int64_t m = s.supernode_start[g + 1] - s.supernode_start[g];
        // Rounds up, so 20 rows with h = 8 make 3 slices.
        S += m / h + (m % h > 0);
    }
    auto lower_start = Buffer<I>::zeroed(S + 1, page);
    auto upper_start = Buffer<I>::zeroed(S + 1, page);
    auto lower_off_width = Buffer<I>::zeroed(S + 1, page);
    // The upper off and wide upper block arrays are laid out backwards, with slice sl in place S -
    // 1 - sl. A sweep from the last slice to the first then moves forward through memory.
    auto upper_off_start = Buffer<I>::zeroed(S + 1, page);
    if (!lower_start || !upper_start || !lower_off_width || !upper_off_start) return 1;
    Buffer<I> block_lower_start, block_upper_start, block_lower_kind, block_upper_kind;
    // The narrow layout keeps the entries inside slices row by row, so its starts count rows. The
    // wide layout keeps them by slice and adds a kind for each.
    if (!wide) {
        block_lower_start = Buffer<I>::zeroed(n + 1, page);
        block_upper_start = Buffer<I>::zeroed(n + 1, page);
        if (!block_lower_start || !block_upper_start) return 1;
    } else {
        block_lower_start = Buffer<I>::zeroed(S + 1, page);
        block_upper_start = Buffer<I>::zeroed(S + 1, page);
        block_lower_kind = Buffer<I>::zeroed(S + 1, page);
        block_upper_kind = Buffer<I>::zeroed(S + 1, page);
        if (!block_lower_start || !block_upper_start || !block_lower_kind || !block_upper_kind)
            return 1;
    }

    // Sizing, in two passes over the colours: the slices of each, and then each slice's widths.
    // The second pass also finds rows that repeat a column, which the wide layout cannot hold.
    int64_t whole = 1, band = 1, repeats = 0;
    if (K > 0) {
        const int64_t grain = colour_grain(K, view.cols);
        whole = tkr::parallel_reduce(
            tkr::Range{0, K, grain}, int64_t{1},
            [&](tkr::Range colours, int64_t v) {
                for (int64_t c = colours.begin; c < colours.end; ++c) {
                    // Each colour writes its own slot, so the ranges can run side by side. The
                    // running sum after the loop makes these counts the first slice of each
                    // colour.
                    color_first_slice[c + 1] = 0;
                    for (I q = s.color_start[c]; q < s.color_start[c + 1]; ++q) {
                        const I g = s.color_order[q];
                        const int64_t m = s.supernode_start[g + 1] - s.supernode_start[g];
                        color_first_slice[c + 1] += static_cast<I>(m / h + (m % h > 0));
                        // Stays 1 only while each supernode seen has a length that is a multiple
                        // of h.
                        v *= m % h == 0;
                    }
                }
                return v;
            },
            [](int64_t x, int64_t y) { return x * y; });
        std::partial_sum(color_first_slice, color_first_slice + K + 1, color_first_slice);

        struct Found {
            int64_t band = 1, repeats = 0;
        };
        const Found found = tkr::parallel_reduce(
            tkr::Range{0, K, grain}, Found{},
            [&](tkr::Range colours, Found v) {
                for_each_slice(
                    s, color_first_slice, colours.begin, colours.end,
                    [&](int64_t sl, int64_t r0, int64_t r1) {
                        // Indexed by the distance from the diagonal inside a slice, which is below
                        // h, so the wide layout needs h to be at most 32.
                        bool lower_at[32] = {}, upper_at[32] = {};
                        int64_t dL = 0, dU = 0, lower_off = 0, lower_in = 0, upper = 0,
                                upper_off = 0;
                        for (int64_t i = r0; i < r1; ++i) {
                            const int64_t lane = i - r0;
                            int64_t off = 0, in = 0, after = 0;
                            for (I q = a.start(i); q < a.lower_end(i); ++q) {
                                const int64_t c = a.column(q);
                                // Compares with the entry before, so a repeat is noticed when
                                // equal columns stand next to each other.
                                if (q > a.start(i) && c == a.column(q - 1)) ++v.repeats;
                                if (c < r0) {
                                    ++off;
                                    continue;
                                }
                                ++in;
                                if (wide) {
                                    lower_mask[c] |= static_cast<I>(I(1) << lane);
                                    // dL counts distinct distances, not entries: a slice whose
                                    // rows all reach back by 1 has dL = 1.
                                    if (!lower_at[i - c]) lower_at[i - c] = true, ++dL;
                                } else {
                                    ++block_lower_start[i + 1];
                                }
                            }
                            for (I q = a.upper_start(i); q < a.end(i); ++q) {
                                const int64_t c = a.column(q);
                                if (q > a.upper_start(i) && c == a.column(q - 1)) ++v.repeats;
                                if (c >= r1) {
                                    ++after;
                                    continue;
                                }
                                if (wide) {
                                    upper_mask[c] |= static_cast<I>(I(1) << lane);
                                    if (!upper_at[c - i]) upper_at[c - i] = true, ++dU;
                                } else {
                                    ++block_upper_start[i + 1];
                                }
                            }
                            lower_off = std::max(lower_off, off);
                            lower_in = std::max(lower_in, in);
                            upper = std::max<int64_t>(upper, a.end(i) - a.upper_start(i));
                            upper_off = std::max(upper_off, after);
                        }
                        // The entries inside the slice begin at the same column in every lane,
                        // after the widest off part. Rows with 3 off and 0 in, and 1 off and 2 in,
                        // need 3 + 2 = 5 columns although neither row holds more than 3 entries.
                        lower_start[sl + 1] = static_cast<I>(lower_off + lower_in);
                        upper_start[sl + 1] = static_cast<I>(upper);
                        // Slot S - sl is one past place S - 1 - sl, as the running sum needs it.
                        upper_off_start[S - sl] = static_cast<I>(upper_off);
                        lower_off_width[sl + 1] = static_cast<I>(lower_off);
                        if (!wide) return;
                        // Gives -1 for two or more distances, the distance itself for a single
                        // one, and 0 for a slice without entries inside. Distances 1 and 4
                        // together give -1; distance 1 alone gives 1.
                        const auto kind = [&](int64_t distinct, const bool* at) -> I {
                            if (distinct >= 2) return -1;
                            for (int64_t d = 0; d < h; ++d)
                                if (at[d]) return static_cast<I>(d);
                            return 0;
                        };
                        const I lk = kind(dL, lower_at), uk = kind(dU, upper_at);
                        block_lower_start[sl + 1] = static_cast<I>(wide_block_width(lk, h));
                        block_lower_kind[sl] = lk;
                        block_upper_start[S - sl] = static_cast<I>(wide_block_width(uk, h));
                        block_upper_kind[S - 1 - sl] = uk;
                        // The band flag survives only if each slice has entries at distance 1 and
                        // no other, on both sides.
                        if (lk != 1 || uk != 1) v.band = 0;
                    });
                return v;
            },
            [](Found x, Found y) {
                return Found{x.band * y.band, x.repeats + y.repeats};
            });
        band = found.band;
        repeats = found.repeats;
    }
    // Two entries of one row and column would share a cell of the wide block, and the second would
    // overwrite the first.
    if (wide && repeats > 0) return ZUL_SPARSE_NOT_SUPPORTED;
    const int64_t block_rows = wide ? S : n;
    for (int64_t j = 0; j < block_rows; ++j) {
        block_lower_start[j + 1] += block_lower_start[j];
        block_upper_start[j + 1] += block_upper_start[j];
    }
    // lower_off_width is left out on purpose: the copying reads it as a plain width per slice.
    for (int64_t j = 0; j < S; ++j) {
        lower_start[j + 1] += lower_start[j];
        upper_start[j + 1] += upper_start[j];
        upper_off_start[j + 1] += upper_off_start[j];
    }

    // The starts count columns of a slice, each h cells long, so they are multiplied by h; 64
    // cells are added at the end.
    const auto cells = [&](const Buffer<I>& start, int64_t last) { return h * start[last] + 64; };
    auto lower_indices = Buffer<I>(cells(lower_start, S), page);
    auto lower_values = Buffer<T>(cells(lower_start, S), page);
    auto upper_indices = Buffer<I>(cells(upper_start, S), page);
    auto upper_values = Buffer<T>(cells(upper_start, S), page);
    auto upper_off_indices = Buffer<I>(cells(upper_off_start, S), page);
    auto upper_off_values = Buffer<T>(cells(upper_off_start, S), page);
    if (!lower_indices || !lower_values || !upper_indices || !upper_values || !upper_off_indices ||
        !upper_off_values)
        return 1;
    Buffer<I> block_lower_indices, block_upper_indices;
    Buffer<T> block_lower_values, block_upper_values;
    if (!wide) {
        block_lower_indices = Buffer<I>(block_lower_start[n] + 1, page);
        block_upper_indices = Buffer<I>(block_upper_start[n] + 1, page);
        block_lower_values = Buffer<T>(block_lower_start[n] + 1, page);
        block_upper_values = Buffer<T>(block_upper_start[n] + 1, page);
        if (!block_lower_indices || !block_upper_indices || !block_lower_values ||
            !block_upper_values)
            return 1;
    } else {
        // In the wide layout the index arrays hold the kind of each slice instead of column
        // numbers, so a reader must look at avx512_flag before using them.
        block_lower_indices = std::move(block_lower_kind);
        block_upper_indices = std::move(block_upper_kind);
        block_lower_values = Buffer<T>(cells(block_lower_start, S), page);
        block_upper_values = Buffer<T>(cells(block_upper_start, S), page);
        if (!block_lower_values || !block_upper_values) return 1;
    }

    if (K > 0) {
        const int64_t entries = view.nnz;
        // Each slice writes to its own range of every array, so the colours can be copied side by
        // side without locking.
        tkr::parallel_for(tkr::Range{0, K, colour_grain(K, entries)}, [&](tkr::Range colours) {
            for_each_slice(
                s, color_first_slice, colours.begin, colours.end,
                [&](int64_t sl, int64_t r0, int64_t r1) {
                    // Short rows leave cells unused. They get column 0 and value 0, so a product
                    // over the full width reads a valid column and adds nothing for finite x.
                    const auto clear = [&](I* index, T* value, int64_t from, int64_t to) {
                        if (index) std::fill(index + from * h, index + to * h, I(0));
                        std::fill(value + from * h, value + to * h, T(0));
                    };
                    const int64_t lower0 = lower_start[sl], upper0 = upper_start[sl];
                    const int64_t off0 = upper_off_start[S - 1 - sl];
                    clear(lower_indices.data(), lower_values.data(), lower0, lower_start[sl + 1]);
                    clear(upper_indices.data(), upper_values.data(), upper0, upper_start[sl + 1]);
                    clear(upper_off_indices.data(), upper_off_values.data(), off0,
                          upper_off_start[S - sl]);
                    int64_t blower0 = 0, bupper0 = 0;
                    I lkind = 0, ukind = 0;
                    if (wide) {
                        blower0 = block_lower_start[sl];
                        bupper0 = block_upper_start[S - 1 - sl];
                        lkind = block_lower_indices[sl];
                        ukind = block_upper_indices[S - 1 - sl];
                        clear(nullptr, block_lower_values.data(), blower0,
                              block_lower_start[sl + 1]);
                        clear(nullptr, block_upper_values.data(), bupper0,
                              block_upper_start[S - sl]);
                    }
                    // Entries inside the slice start after this many columns, even in rows with
                    // fewer off entries; the columns between stay padding.
                    const int64_t in_first = lower_off_width[sl + 1];
                    for (int64_t i = r0; i < r1; ++i) {
                        const int64_t lane = i - r0;
                        int64_t off = 0, in = 0, row_k = 0;
                        const auto put = [&](I* index, T* value, int64_t column, int64_t c, T v) {
                            // Cells of one column lie together, one per row: with h = 8, column 5
                            // and lane 2 is cell 42.
                            index[column * h + lane] = static_cast<I>(c);
                            value[column * h + lane] = v;
                        };
                        for (I q = a.start(i); q < a.lower_end(i); ++q) {
                            const int64_t c = a.column(q);
                            const T v = view.values[q];
                            if (c < r0) {
                                put(lower_indices.data(), lower_values.data(), lower0 + off++, c,
                                    v);
                                continue;
                            }
                            put(lower_indices.data(), lower_values.data(), lower0 + in_first + in++,
                                c, v);
                            if (!wide) {
                                const int64_t at = block_lower_start[i] + row_k++;
                                block_lower_indices[at] = static_cast<I>(c);
                                block_lower_values[at] = v;
                            } else if (lkind < 0) {
                                // Places the value by its column within the slice. For r0 = 40 and
                                // h = 8, row 45 with column 42 goes to column 2, lane 5, which is
                                // 21 cells past the start of the slice.
                                block_lower_values[(blower0 + c - r0) * h + lane] = v;
                            } else {
                                // With a single distance one column is enough, as the kind and the
                                // lane together give the matrix column.
                                block_lower_values[blower0 * h + lane] = v;
                            }
                        }
                        int64_t up = 0, after = 0;
                        // The upper block arrays have their own row starts, so the count within
                        // the row begins again.
                        row_k = 0;
                        for (I q = a.upper_start(i); q < a.end(i); ++q) {
                            const int64_t c = a.column(q);
                            const T v = view.values[q];
                            put(upper_indices.data(), upper_values.data(), upper0 + up++, c, v);
                            if (c >= r1) {
                                put(upper_off_indices.data(), upper_off_values.data(),
                                    off0 + after++, c, v);
                            } else if (!wide) {
                                const int64_t at = block_upper_start[i] + row_k++;
                                block_upper_indices[at] = static_cast<I>(c);
                                block_upper_values[at] = v;
                            } else if (ukind < 0) {
                                block_upper_values[(bupper0 + c - r0) * h + lane] = v;
                            } else {
                                block_upper_values[bupper0 * h + lane] = v;
                            }
                        }
                    }
                });
        });
    }

    // 1 when all supernodes fill whole slices and, in the wide layout, each slice is also a plain
    // band. The narrow layout never clears band, so there the first condition decides alone.
    s.high_opt_flag = static_cast<I>(whole * band);
    s.slice_count = static_cast<I>(S);
    s.split_esb_block = std::move(block);
    s.block_lower_mask = lower_mask;
    s.block_upper_mask = upper_mask;
    s.color_first_slice = color_first_slice;
    s.lower_slice_start = std::move(lower_start);
    s.lower_indices = std::move(lower_indices);
    s.lower_values = std::move(lower_values);
    s.upper_slice_start = std::move(upper_start);
    s.upper_indices = std::move(upper_indices);
    s.upper_values = std::move(upper_values);
    s.lower_off_width = std::move(lower_off_width);
    s.upper_off_slice_start = std::move(upper_off_start);
    s.upper_off_indices = std::move(upper_off_indices);
    s.upper_off_values = std::move(upper_off_values);
    s.block_lower_start = std::move(block_lower_start);
    s.block_lower_indices = std::move(block_lower_indices);
    s.block_lower_values = std::move(block_lower_values);
    s.block_upper_start = std::move(block_upper_start);
    s.block_upper_indices = std::move(block_upper_indices);
    s.block_upper_values = std::move(block_upper_values);
    return 0;
}
ZUL_SPARSE_INSTANTIATE(convert_data_to_split_esb_format)

template <Value T, Index I>
ScheduleResult build_schedule(const sparse_format_data<T, I>& view, int64_t slice_height,
                              bool avx512_layout, bool test_colouring,
                              Owned<symgs_optimal_data<T, I>>& out) {
    auto s = make_owned<symgs_optimal_data<T, I>>();
    if (!s) return ScheduleResult::refused_memory;
    // The stages read the slice height and the layout flag from s, so both are set before the
    // first one runs.
    s->slice_height = static_cast<I>(effective_slice_height(slice_height));
    s->avx512_flag = avx512_layout;
    if (construct_trsv_supernodal_color_structure(view.diagonal, view, *s))
        return ScheduleResult::refused_memory;
    // Tested as soon as the colours are known, before the graph and the copy of the values are
    // paid for.
    if (test_colouring && !schedule_pays(*s)) return ScheduleResult::does_not_pay;
    if (construct_trsv_color_dag(view, *s)) return ScheduleResult::refused_memory;
    switch (convert_data_to_split_esb_format(view.diagonal, view, *s)) {
        case 0:
            break;
        case ZUL_SPARSE_NOT_SUPPORTED:
            return ScheduleResult::not_supported;
        default:
            return ScheduleResult::refused_memory;
    }
    // out is touched only on success; on the other ways out the partly built schedule is dropped
    // and the caller keeps what it had.
    out = std::move(s);
    return ScheduleResult::built;
}
ZUL_SPARSE_INSTANTIATE(build_schedule)

}  // namespace zul::sparse
