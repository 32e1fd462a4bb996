// The multilevel separator search of one dissection step: heavy-edge matching and contraction
// down to a small graph, a first separator there from a breadth-first level structure and a
// vertex cover of the crossing edges, then projection back up with one-sided refinement.
#pragma once

#include <algorithm>

#include "cluster/ordering/dissection.h"

namespace zul::cluster::separator {

// hem_matching returns without writing its outputs at or below this size, so the test in
// coarse_graph must stay in step with it: matching a smaller graph would leave map and
// distribution[1] unset.
constexpr int64_t coarsen_above = 1000;  ///< graphs of at most this many vertices stay as they are
// Second stop of the recursion: a graph whose coarsening_level has reached this value is split
// directly, however many vertices it still has.
constexpr int coarsest_level = 8;
// The summed weight of a matched pair must stay strictly below this, so 4096 with 4095 may merge
// and 4096 with 4096 may not.
constexpr int64_t pair_weight_limit = 8192;
// Compared with the heavier part's share of the two parts' weight, separator left out: parts of 60
// and 40 give 0.6 and are over it, 55 and 45 are under it.
constexpr double balance_bound = 0.58;
constexpr double similarity = 0.99;

/// Pairs each vertex, in a strided visit order, with its unmatched neighbour of heaviest edge.
template <Index I>
void hem_matching(DissectionGraph<I>& g, I* map, I* distribution) {
    const int64_t n = g.vertex_count;
    if (n <= coarsen_above) return;
    I* visit = g.vertex_scratch.data();
    int64_t at = 0;
    // Visits 0, 10, 20 and so on, then 1, 11, 21, so each vertex comes up once while vertices of
    // adjacent index are kept apart in the order.
    for (int64_t r = 0; r < 10; ++r) {
        for (int64_t v = r; v < n; v += 10) visit[at++] = I(v);
    }
    std::fill_n(map, n, I(-1));
    I c = 0;
    for (int64_t p = 0; p < n; ++p) {
        const I v = visit[p];
        if (map[v] != -1) continue;
        // Starting from weight 0 leaves edges without positive weight unmatched, and the strict
        // comparison keeps the first of several equally heavy edges.
        I best = -1, best_weight = 0;
        for (I e = g.row_pointer[v]; e < g.row_pointer[v + 1]; ++e) {
            const I j = g.adjacency[e];
            if (map[j] == -1 && g.edge_weight[e] > best_weight &&
                int64_t{g.coarse_vertex_weight[v]} + g.coarse_vertex_weight[j] <
                    pair_weight_limit) {
                best = j;
                best_weight = g.edge_weight[e];
            }
        }
        // Both ends get the same coarse number, and a vertex without a partner gets one of its
        // own. Numbers are given without gaps, so the coarse graph has at least n / 2 vertices and
        // at most n, where n means that nothing was paired.
        if (best >= 0) map[best] = c;
        map[v] = c++;
    }
    distribution[0] = 0;
    distribution[1] = c;
}

/// The coarser graph of the matching: summed vertex weights, merged edges with summed weights.
template <Index I>
int32_t prepare_coarse(DissectionGraph<I>& g, DissectionGraph<I>& c, const I* map,
                       Buffer<I>& distribution) {
    const int64_t n = g.vertex_count;
    const I m = distribution[1];
    c.coarse_vertex_weight = Buffer<I>::filled(m, 0, 128);
    c.row_pointer = Buffer<I>::filled(int64_t{m} + 1, 0, 128);
    Buffer<I> marker = Buffer<I>::filled(n, 0, 128);
    if (!c.coarse_vertex_weight || !c.row_pointer || !marker) return g.status = -2;
    for (int64_t v = 0; v < n; ++v) c.coarse_vertex_weight[map[v]] += g.coarse_vertex_weight[v];
    I* companion = g.vertex_scratch.data();
    I* keys = g.spare_labels.data();
    for (int64_t k = 0; k < n; ++k) {
        companion[k] = I(k);
        keys[k] = map[k];
    }
    // Sorting by coarse number lays the members of each coarse vertex side by side in companion,
    // so both passes below can build one coarse row at a time.
    quick_sort2(companion, keys, n);
    for (int64_t i = 0; i < n; ++i) {
        const I key = keys[i], v = companion[i], cv = map[v];
        I count = 0;
        for (I e = g.row_pointer[v]; e < g.row_pointer[v + 1]; ++e) {
            const I cu = map[g.adjacency[e]];
            // marker[cu] is one more than the last coarse row that counted cu. Keys ascend, so
            // marks of earlier rows are at most key and need no clearing: once row 4 has counted
            // cu the mark is 5, and the other member of row 4 skips it. Edges inside a pair drop
            // out through cu == cv.
            if (cu != cv && marker[cu] <= key) {
                marker[cu] = key + 1;
                ++count;
            }
        }
        c.row_pointer[key + 1] += count;
    }
    for (int64_t i = 0; i < m; ++i) c.row_pointer[i + 1] += c.row_pointer[i];
    const int64_t edges = c.row_pointer[m];
    c.adjacency = Buffer<I>(edges + 1, 128);
    c.edge_weight = Buffer<I>(edges + 1, 128);
    if (!c.adjacency || !c.edge_weight) return g.status = -2;
    // The marks change meaning from row numbers to slots here, so the old ones have to go first.
    std::fill_n(marker.data(), n, I(0));
    I position = 0, previous = 0;
    for (int64_t i = 0; i < n; ++i) {
        const I key = keys[i], v = companion[i], cv = map[v];
        // The count of written entries carries over from one member of a coarse vertex to the next
        // and restarts only with a new row.
        if (key != previous) position = 0;
        previous = key;
        const I base = c.row_pointer[key];
        for (I q = g.row_pointer[v]; q < g.row_pointer[v + 1]; ++q) {
            const I cu = map[g.adjacency[q]];
            if (cu == cv) continue;
            // marker[cu] is now the slot of cu plus one. With base 5 a mark of 6 means slot 5 of
            // this row, so the weight is added to the edge already there; marks of earlier rows
            // are at most 5 and lead to a new entry.
            if (marker[cu] > base) {
                c.edge_weight[marker[cu] - 1] += g.edge_weight[q];
            } else {
                c.adjacency[base + position] = cu;
                c.edge_weight[base + position] = g.edge_weight[q];
                marker[cu] = base + position + 1;
                ++position;
            }
        }
    }
    c.vertex_count = m;
    c.local_edge_count = I(edges);
    c.coarsening_level = g.coarsening_level + 1;
    if (!c.make_scratch()) return g.status = -2;
    // Empties the caller's buffer, so the coarse vertex count in distribution[1] must be read
    // before this function is called.
    distribution = Buffer<I>();
    return 0;
}

/// A breadth-first walk from s over the vertices that `enters` admits, with vertex_scratch as
/// the visited marks and queue_scratch as the queue (v + 1 a slot, 0 its end); reached(u, v)
/// for each vertex u entered from v.
template <Index I, class Enters, class Reached>
void walk(DissectionGraph<I>& g, I s, Enters enters, Reached reached) {
    const int64_t n = g.vertex_count;
    I* visited = g.vertex_scratch.data();
    I* queue = g.queue_scratch.data();
    std::fill_n(visited, n, I(0));
    // Each vertex enters the queue at most once, so n + 1 slots leave a zero behind the last
    // entry, and that zero ends the loop.
    std::fill_n(queue, n + 1, I(0));
    visited[s] = 1;
    queue[0] = s + 1;
    int64_t tail = 1;
    for (int64_t head = 0; head <= n && queue[head] != 0; ++head) {
        const I v = queue[head] - 1;
        queue[head] = 0;
        for (I e = g.row_pointer[v]; e < g.row_pointer[v + 1]; ++e) {
            const I u = g.adjacency[e];
            if (visited[u] || !enters(u)) continue;
            // Marked on entry, not on removal from the queue, or a vertex with two queued
            // neighbours would be added twice. reached runs before u is expanded, so a value it
            // stores for u can be read when the neighbours of u are entered.
            visited[u] = 1;
            queue[tail++] = u + 1;
            reached(u, v);
        }
    }
}

/// Breadth-first levels from s into part_labels; vertex_scratch marks the reached vertices.
/// Gives the number reached and the depth.
template <Index I>
std::pair<int64_t, I> sweep(DissectionGraph<I>& g, I s) {
    // Levels are written only for vertices the walk reaches; the others keep what part_labels
    // held, which is why pseudo_peripheral zeroes it first. On the path 0-1-2-3 from vertex 1 the
    // levels are 1, 0, 1, 2, the count is 4 and the depth 2.
    I* level = g.part_labels.data();
    level[s] = 0;
    int64_t reached = 1;
    I depth = 0;
    walk(
        g, s, [](I) { return true; },
        [&](I u, I v) {
            level[u] = level[v] + 1;
            ++reached;
            depth = std::max(depth, level[u]);
        });
    return {reached, depth};
}

/// Whether some neighbour of v has a level above x.
template <Index I>
bool reaches_above(const DissectionGraph<I>& g, I v, I x) {
    for (I e = g.row_pointer[v]; e < g.row_pointer[v + 1]; ++e) {
        if (g.part_labels[g.adjacency[e]] > x) return true;
    }
    return false;
}

/// Turns the level structure into a level-coded split: below the middle level the near side,
/// at it the separator, above it the far side; moves the far boundary back while the balance
/// does not get worse.
template <Index I>
void find_separator(DissectionGraph<I>& g, I* middle, I* weight) {
    const int64_t n = g.vertex_count;
    I* level = g.part_labels.data();
    const I* w = g.coarse_vertex_weight.data();
    const I D = g.eccentricity, L = D / 2;
    int64_t S = 0, F = 0, N = 0;
    for (int64_t v = 0; v < n; ++v) {
        if (level[v] == L && reaches_above(g, I(v), L)) {
            S += w[v];
        } else if (level[v] > L) {
            F += w[v];
        } else {
            N += w[v];
        }
    }
    const auto balance = [](int64_t near, int64_t far) {
        // The lighter side over the heavier, so 1 is even: 3 against 7 gives 4 / 8 = 0.5. The
        // added ones avoid a division by zero for two empty sides.
        return far >= near ? double(near + 1) / double(far + 1)
                           : double(far + 1) / double(near + 1);
    };
    double b = balance(N, F);
    // The copy is the state to go back to when a round worsens the balance. Without it, or at
    // depth 0, the plain middle level stands as the separator.
    Buffer<I> saved = Buffer<I>::copy_of(level, n, 128);
    if (saved && L < D) {
        // The vertices of each level in a list, so that a lowering pass visits its level alone.
        // Without the lists every pass scans all vertices, with the same result.
        I low = L - 2, high = D;
        // Levels only fall, and the passes push nothing beneath L - 2, so low and high span all
        // the lists needed. low can be negative, hence the offset into head.
        for (int64_t v = 0; v < n; ++v) {
            low = std::min(low, I(level[v] - 2));
            high = std::max(high, level[v]);
        }
        Buffer<I> head = Buffer<I>::filled(int64_t{high} - low + 1, -1, 128);
        Buffer<I> next(n, 128), before(n, 128);
        const bool listed = head && next && before;
        const auto link = [&](I v) {
            I& first = head[level[v] - low];
            before[v] = -1;
            next[v] = first;
            if (first >= 0) before[first] = v;
            first = v;
        };
        const auto lower = [&](I v) {
            if (listed) {
                // Unlinking goes by the old level and linking by the new one, so the decrement
                // must stay between the two.
                if (before[v] >= 0) next[before[v]] = next[v];
                if (next[v] >= 0) before[next[v]] = before[v];
                if (head[level[v] - low] == v) head[level[v] - low] = next[v];
            }
            --level[v];
            if (listed) link(v);
        };
        if (listed) {
            for (int64_t v = n - 1; v >= 0; --v) link(I(v));
        }
        for (I k = 0;; ++k) {
            // Round k sweeps the levels from L + k down to L - 1; with L = 3 and k = 1 these are
            // 4, 3 and 2. Going downwards lets a vertex fall several levels in one round, because
            // each lowering puts it in the level swept next.
            for (I t = 0; t <= k + 1; ++t) {
                const I x = L + k - t;
                if (listed) {
                    for (I v = x >= low ? head[x - low] : I(-1); v >= 0;) {
                        // lower moves v to another list, so its successor is taken first. Vertices
                        // of level x do not count as above x for each other, so the order within a
                        // pass has no effect on the result.
                        const I following = next[v];
                        if (!reaches_above(g, v, x)) lower(v);
                        v = following;
                    }
                } else {
                    for (int64_t v = 0; v < n; ++v) {
                        if (level[v] == x && !reaches_above(g, I(v), x)) lower(I(v));
                    }
                }
            }
            const int64_t previous = S;
            S = F = N = 0;
            for (int64_t v = 0; v < n; ++v) {
                if (level[v] == L) {
                    if (reaches_above(g, I(v), L)) {
                        S += w[v];
                    } else {
                        lower(I(v));
                    }
                }
                // A separate test rather than an else, so that a vertex just lowered from L to L -
                // 1 is counted on the near side.
                if (level[v] > L) {
                    F += w[v];
                } else if (level[v] < L) {
                    N += w[v];
                }
            }
            const double better = balance(N, F);
            if (b > better) {
                std::copy_n(saved.data(), n, level);
                S = previous;
                break;
            }
            std::copy_n(level, n, saved.data());
            b = better;
            // The last round starts at level D - 1: with D = 6 and L = 3, k runs through 0, 1 and
            // 2. Vertices at depth D therefore keep their level, and pseudo_peripheral still finds
            // its candidates among the levels it saved after this search.
            if (L + k + 1 >= D) break;
        }
    }
    *middle = L;
    *weight = I(S);
}

/// A start vertex far from the rest of the graph, whose level structure is deep and gives a
/// light separator; one in a large piece when the graph falls into two large pieces.
template <Index I>
I pseudo_peripheral(DissectionGraph<I>& g) {
    const int64_t n = g.vertex_count;
    I* level = g.part_labels.data();
    I* tried = g.spare_labels.data();
    std::fill_n(tried, n, I(0));
    const auto smallest_degree = [&](auto eligible) {
        I bound = I(n), choice = -1;
        for (int64_t v = 0; v < n; ++v) {
            if (eligible(I(v)) && g.degree(I(v)) < bound) {
                bound = g.degree(I(v));
                choice = I(v);
            }
        }
        return choice;
    };
    I start = smallest_degree([](I) { return true; });
    if (start < 0) start = 0;
    for (;;) {
        g.start_vertex = start;
        std::fill_n(level, n, I(0));
        tried[start] = 1;
        const auto [reached, depth] = sweep(g, start);
        const int64_t unreached = n - reached;
        g.eccentricity = depth;
        if (unreached == 0) break;
        // The smaller of the two sides over the larger: 60 reached and 40 unreached give 0.67,
        // enough to stop with this start. The depth test rules out a start that reached nothing
        // but itself.
        const double ratio = unreached <= reached ? double(unreached) / double(reached)
                                                  : double(reached) / double(unreached);
        if (ratio > 0.5 && depth > 0) return start;
        if (unreached <= reached) break;
        // vertex_scratch still holds the marks of the last sweep, so the next start lies outside
        // the piece just walked. Each round marks one more vertex in tried, which bounds the
        // restarts by n.
        const I next = smallest_degree([&](I v) { return !tried[v] && !g.vertex_scratch[v]; });
        if (next < 0) break;
        start = next;
    }

    const I s = start;
    I E = g.eccentricity;
    std::fill_n(tried, n, I(0));
    Buffer<I> accepted(n, 128);
    if (!accepted) return s;
    tried[s] = 1;
    // accepted keeps the levels of the best start so far, because each trial overwrites
    // part_labels.
    std::copy_n(level, n, accepted.data());
    int64_t reference = 0;
    for (int64_t v = 0; v < n; ++v) reference += accepted[v] == E / 2;
    I result = s;
    for (int64_t v = 0; v < n; ++v) {
        if (accepted[v] != E || tried[v]) continue;
        I c = I(v), bound = g.degree(I(v));
        for (I e = g.row_pointer[v]; e < g.row_pointer[v + 1]; ++e) {
            const I u = g.adjacency[e];
            if (accepted[u] == E && !tried[u] && g.degree(u) < bound) {
                c = u;
                bound = g.degree(u);
            }
        }
        // The deepest-level neighbours of c are dropped as candidates, so a group of adjacent
        // vertices at the far end does not cost a trial for each of them.
        for (I e = g.row_pointer[c]; e < g.row_pointer[c + 1]; ++e) {
            const I u = g.adjacency[e];
            if (accepted[u] == E && !tried[u]) tried[u] = 1;
        }
        g.start_vertex = c;
        std::fill_n(level, n, I(0));
        tried[c] = 1;
        g.eccentricity = sweep(g, c).second;
        I middle = 0, weight = 0;
        find_separator(g, &middle, &weight);
        const I depth = g.eccentricity;
        // A deeper structure wins outright, and at equal depth the lighter separator does. Setting
        // v to -1 restarts the scan on the new levels; tried is not cleared, so no vertex is
        // started from twice and the search ends.
        if (depth > E || (depth == E && weight < reference)) {
            std::copy_n(level, n, accepted.data());
            E = depth;
            reference = weight;
            result = c;
            v = -1;
        }
    }
    return result;
}

/// One pass that moves separator vertices into one part by gain, pulling their neighbours of
/// the other part into the separator, and keeps the best prefix of moves. mode 1: into the
/// lighter part; -2: the kept moves go to spare_labels; otherwise to part_labels.
template <Index I>
void fm_oneside(DissectionGraph<I>& g, I side, I& move_limit, int mode, int64_t& gain_out,
                I* work) {
    const int64_t n = g.vertex_count;
    I* label = g.part_labels.data();
    I* state = g.vertex_scratch.data();
    const I* w = g.coarse_vertex_weight.data();
    // state tells which list a separator vertex waits in: 1 positive, -1 zero, -2 negative.
    // Entries are not removed when it changes, so the readers of the zero and negative lists
    // compare it to skip stale ones.
    std::fill_n(state, n, I(0));
    int64_t W0 = 0, W2 = 0, S = 0;
    for (int64_t v = 0; v < n; ++v) {
        if (label[v] == part_first) W0 += w[v];
        if (label[v] == part_second) W2 += w[v];
    }
    const I destination = mode == 1 ? (W0 <= W2 ? I(part_first) : I(part_second)) : side;
    const I source = destination == part_second ? I(part_first) : I(part_second);
    I* entry = work;
    I* gain = work + n;
    I* positive = work + 2 * n;
    I* negative = work + 3 * n;
    I* zero = work + 4 * n;
    I* log = work + 5 * n;
    std::copy_n(label, n, entry);
    const int64_t floor = -1000 * n;
    int64_t best_negative = floor;
    int64_t positives = 0, negatives = 0, zeros = 0;
    const auto append = [n](I* list, int64_t& count, I v) {
        // The lists lie back to back in work with n slots each, and the bound keeps a full one
        // from running into the next.
        if (count < n) list[count++] = v;
    };
    for (int64_t v = 0; v < n; ++v) {
        if (label[v] == part_first || label[v] == part_second) continue;
        S += w[v];
        // gv is the separator weight saved by moving v to the destination: its own weight less
        // that of the source neighbours it pulls in. Weight 2 with source neighbours of 1 and 3
        // gives -2. hv is the same for the opposite move, and a vertex without positive gain is
        // listed only if hv is the worse of the two.
        int64_t gv = w[v], hv = w[v];
        for (I e = g.row_pointer[v]; e < g.row_pointer[v + 1]; ++e) {
            const I u = g.adjacency[e];
            if (label[u] == source) gv -= w[u];
            if (label[u] == destination) hv -= w[u];
        }
        gain[v] = I(gv);
        if (gv > 0) {
            append(positive, positives, I(v));
            state[v] = 1;
        } else if (gv == 0 && hv < 0) {
            append(zero, zeros, I(v));
            state[v] = -1;
        } else if (hv < gv) {
            append(negative, negatives, I(v));
            state[v] = -2;
            best_negative = std::max(best_negative, gv);
        }
    }
    const auto ratio_of = [&] {
        const int64_t total = W0 + W2;
        return total > 0 ? double(std::max(W0, W2)) / double(total) : 1.0;
    };
    int64_t best_S = S, best_moves = 0, best_gain = 0, moves = 0, gain_sum = 0;
    double best_ratio = ratio_of(), ratio = 0;
    int64_t positive_read = 0, zero_read = 0;
    int64_t& destination_total = destination == part_first ? W0 : W2;
    int64_t& source_total = destination == part_first ? W2 : W0;
    for (;;) {
        I v = -1;
        int64_t gv = 0;
        if (positive_read < positives) {
            v = positive[positive_read++];
            gv = gain[v];
        } else {
            while (zero_read < zeros) {
                const I x = zero[zero_read++];
                if (state[x] == -1) {
                    v = x;
                    gv = gain[x];
                    break;
                }
            }
            if (v < 0) {
                I largest = -1;
                for (int64_t k = 0; k < negatives; ++k) {
                    const I x = negative[k];
                    if (label[x] != part_separator || (state[x] != 0 && state[x] != -2)) continue;
                    // best_negative serves as an upper bound on the waiting gains, so the first
                    // vertex that reaches it ends the scan. If none does, the largest one seen is
                    // taken and its gain becomes the new bound.
                    if (gain[x] >= best_negative) {
                        v = x;
                        break;
                    }
                    if (largest < 0 || gain[x] > gain[largest]) largest = x;
                }
                if (v < 0 && largest >= 0 && gain[largest] > floor) v = largest;
                best_negative = v >= 0 ? int64_t{gain[v]} : floor;
                if (v >= 0) gv = gain[v];
            }
        }
        if (v < 0 || moves > move_limit) break;
        // ratio starts at 0, so the first move passes. Later the pass ends at a move without gain
        // while the parts are beyond the bound and less even than in the best state.
        if (ratio > balance_bound && ratio > best_ratio && gv <= 0) break;
        label[v] = destination;
        destination_total += w[v];
        S -= w[v];
        log[moves++] = v;
        gain_sum += gv;
        for (I e = g.row_pointer[v]; e < g.row_pointer[v + 1]; ++e) {
            const I u = g.adjacency[e];
            if (label[u] != destination && label[u] != part_separator) {
                // -1 marks the vertices pulled in by this very move, which tells them from older
                // separator vertices until their gains are known.
                label[u] = -1;
                source_total -= w[u];
                S += w[u];
            }
        }
        ratio = ratio_of();
        const bool improved =
            (S < best_S && ratio < balance_bound) || (S <= best_S && ratio < best_ratio);
        if (gv <= 0 || g.coarsening_level > 1) {
            for (I e = g.row_pointer[v]; e < g.row_pointer[v + 1]; ++e) {
                const I u = g.adjacency[e];
                if (label[u] != -1) continue;
                gain[u] = w[u];
                for (I f = g.row_pointer[u]; f < g.row_pointer[u + 1]; ++f) {
                    const I x = g.adjacency[f];
                    if (label[x] == part_separator) {
                        // u has left the source part, so an older separator vertex next to it no
                        // longer has to pull it in and its gain rises by that weight.
                        gain[x] += w[u];
                        if (gain[x] > 0) {
                            if (state[x] != 1) append(positive, positives, x);
                            state[x] = 1;
                        } else if (gain[x] == 0) {
                            if (state[x] != -1) append(zero, zeros, x);
                            state[x] = -1;
                        } else if (gain[x] > best_negative) {
                            state[x] = -2;
                            best_negative = gain[x];
                        }
                    } else if (label[x] == source) {
                        gain[u] -= w[x];
                    }
                }
            }
            // Labels are set only after the gains of all pulled vertices are computed. Done
            // earlier, a pulled vertex would pass for an older one and be credited with a
            // neighbour that was not charged to it.
            for (I e = g.row_pointer[v]; e < g.row_pointer[v + 1]; ++e) {
                const I u = g.adjacency[e];
                if (label[u] != -1) continue;
                label[u] = part_separator;
                if (gain[u] > 0) {
                    state[u] = 1;
                    append(positive, positives, u);
                } else if (gain[u] == 0) {
                    state[u] = -1;
                    append(zero, zeros, u);
                } else {
                    state[u] = 0;
                    append(negative, negatives, u);
                    best_negative = std::max(best_negative, int64_t{gain[u]});
                }
            }
        }
        if (improved) {
            best_S = S;
            best_ratio = ratio;
            best_moves = moves;
            best_gain = gain_sum;
        }
    }
    // The trial moves are undone and the first best_moves replayed in order, because a vertex
    // pulled into the separator by one move may itself be moved by a later one.
    std::copy_n(entry, n, label);
    I* target = mode == -2 ? g.spare_labels.data() : label;
    for (int64_t k = 0; k < best_moves; ++k) {
        const I v = log[k];
        target[v] = destination;
        for (I e = g.row_pointer[v]; e < g.row_pointer[v + 1]; ++e) {
            const I u = g.adjacency[e];
            if (target[u] != destination && target[u] != part_separator) {
                target[u] = part_separator;
            }
        }
    }
    // Also the limit of the next pass when the caller hands the same variable on; at least 1, so a
    // pass without improvement does not bring it down to zero.
    move_limit = best_moves ? I(best_moves) : I(1);
    gain_out = I(best_gain);
}

/// A vertex cover of the edges between parts 0 and 2: greedily the vertex of most uncovered
/// crossing edges, then one end of each edge left, from the part that gave up fewer so far.
/// cover: 1 for a vertex of the cover, 0 otherwise.
template <Index I>
void min_cover(DissectionGraph<I>& g, I* cover, const I* labels) {
    const int64_t n = g.vertex_count;
    I* list = g.spare_labels.data();
    int64_t listed = 0;
    std::fill_n(cover, n, I(0));
    for (int64_t v = 0; v < n; ++v) {
        if (labels[v] != part_first && labels[v] != part_second) continue;
        const I opposite = labels[v] == part_first ? I(part_second) : I(part_first);
        I count = 0;
        for (I e = g.row_pointer[v]; e < g.row_pointer[v + 1]; ++e) {
            count += labels[g.adjacency[e]] == opposite;
        }
        // While positive, cover[v] is the number of crossing edges of v not yet covered; -2 marks
        // a vertex that has been taken.
        cover[v] = count;
        if (count > 0) list[listed++] = I(v);
    }
    int64_t tally[3] = {0, 0, 0};
    for (;;) {
        I chosen = -1, degree = 1;
        for (int64_t k = 0; k < listed; ++k) {
            if (cover[list[k]] >= 1 && cover[list[k]] >= degree) {
                chosen = list[k];
                degree = cover[list[k]];
            }
        }
        if (chosen < 0) break;
        // A vertex with three crossing edges to partners that have no others is taken first at
        // count 3; the partners fall from 1 to 0 and the loop ends with a cover of one vertex.
        cover[chosen] = -2;
        ++tally[labels[chosen]];
        const I opposite = labels[chosen] == part_first ? I(part_second) : I(part_first);
        for (I e = g.row_pointer[chosen]; e < g.row_pointer[chosen + 1]; ++e) {
            const I u = g.adjacency[e];
            if (labels[u] == opposite && cover[u] != -2) --cover[u];
        }
        // With the largest count at 1 the edges left share no vertex, so the loop below can decide
        // each pair by itself.
        if (degree == 1) break;
    }
    for (int64_t k = 0; k < listed; ++k) {
        const I v = list[k];
        if (cover[v] != 1) continue;
        for (I e = g.row_pointer[v]; e < g.row_pointer[v + 1]; ++e) {
            const I u = g.adjacency[e];
            // Two adjacent vertices of opposite parts that are both still at 1 are the ends of one
            // uncovered edge. On equal tallies the end in part_second is taken.
            if (cover[u] != 1 || labels[u] == labels[v]) continue;
            const I a = labels[v] == part_first ? v : u, b = labels[v] == part_first ? u : v;
            if (tally[part_first] < tally[part_second]) {
                cover[a] = -2;
                ++tally[part_first];
                cover[b] = 0;
            } else {
                cover[b] = -2;
                ++tally[part_second];
                cover[a] = 0;
            }
            break;
        }
    }
    for (int64_t v = 0; v < n; ++v) cover[v] = cover[v] == -2;
}

/// Two trial passes towards each part, the better kept, then two towards the lighter part.
template <Index I>
int32_t refine(DissectionGraph<I>& g) {
    const int64_t n = g.vertex_count;
    Buffer<I> work(6 * n + 1, 128);
    if (!work) return g.status = -2;
    std::copy_n(g.part_labels.data(), n, g.spare_labels.data());
    const I k = I(n / 6);
    I limit = k;
    int64_t a = 0, b = 0, unused = 0;
    // Writes its kept moves to spare_labels and puts part_labels back, so the second trial starts
    // from the same split. That one writes to part_labels, which the copy below replaces if the
    // first gained at least as much.
    fm_oneside(g, I(part_first), limit, -2, a, work.data());
    limit = k;
    fm_oneside(g, I(part_second), limit, -3, b, work.data());
    if (a >= b) std::copy_n(g.spare_labels.data(), n, g.part_labels.data());
    // Skipped for 6 to 11 vertices, where n / 6 is 1. Mode 1 ignores the side passed in, and limit
    // is not reset in between, so the second pass is bounded by what the first one kept.
    if (k != 1) {
        limit = k;
        fm_oneside(g, I(part_first), limit, 1, unused, work.data());
        fm_oneside(g, I(part_first), limit, 1, unused, work.data());
    }
    return 0;
}

/// The first separator of the coarsest graph.
template <Index I>
int32_t initial_separator(const DissectionGraph<I>& finest, DissectionGraph<I>& g) {
    const int64_t n = g.vertex_count;
    const I s = pseudo_peripheral(g);
    I* level = g.part_labels.data();
    level[s] = 0;
    // Swept again because the last trial in pseudo_peripheral may have begun at a rejected vertex
    // and left its levels and depth behind.
    g.eccentricity = sweep(g, s).second;
    I middle = 0, weight = 0;
    find_separator(g, &middle, &weight);
    const int64_t half = finest.vertex_count / 2;
    int64_t grown = 0;
    // Takes vertices level by level until the first part weighs more than half the finest vertex
    // count. With half at 10 and weights of 4, the third vertex brings it to 12 and stops the
    // growth.
    for (I L = 0; L <= g.eccentricity && grown <= half; ++L) {
        for (int64_t v = 0; v < n && grown <= half; ++v) {
            if (level[v] != L) continue;
            level[v] = part_first;
            grown += g.coarse_vertex_weight[v];
        }
    }
    for (int64_t v = 0; v < n; ++v) {
        if (level[v] != part_first) level[v] = part_second;
    }
    // The cover touches each edge between the two parts, so turning it into the separator leaves
    // no edge that joins them.
    min_cover(g, g.vertex_scratch.data(), level);
    for (int64_t v = 0; v < n; ++v) {
        if (g.vertex_scratch[v] == 1) level[v] = part_separator;
    }
    return 0;
}

}  // namespace zul::cluster::separator

namespace zul::cluster {

// Contracts the graph, solves the smaller one by recursion, carries its labels back through map
// and refines them, leaving the result in part_labels. finest is handed down unchanged and serves
// only for its vertex count. A failure at a deeper level comes back as -2 from each level above.
template <Index I>
int32_t coarse_graph(const DissectionGraph<I>& finest, DissectionGraph<I>& g) {
    using namespace separator;
    g.status = 0;
    const int64_t n = g.vertex_count;
    Buffer<I> map(n, 128), distribution(2, 128);
    if (!map || !distribution) return g.status = -2;
    if (n > coarsen_above && g.coarsening_level < coarsest_level) {
        hem_matching(g, map.data(), distribution.data());
        Owned<DissectionGraph<I>> coarser = make_owned<DissectionGraph<I>>();
        if (!coarser) return g.status = -2;
        const I m = distribution[1];
        if (prepare_coarse(g, *coarser, map.data(), distribution)) return g.status = -2;
        // If no pair was formed, recursing would meet a graph of the same size again, so this one
        // is split directly instead.
        if (m < n) {
            if (coarse_graph(finest, *coarser)) return g.status = -2;
            // Both members of a pair take the label of their coarse vertex. An edge of g lies
            // inside a pair or maps to a coarse edge, so the projected separator still separates.
            for (int64_t v = 0; v < n; ++v) g.part_labels[v] = coarser->part_labels[map[v]];
            return refine(g);
        }
    }
    if (initial_separator(finest, g)) return g.status = -2;
    return refine(g);
}

}  // namespace zul::cluster
