// DIA storage: its conversion from CSR, and mv on it.
#include "dispatch/stub.h"
#include "frame/threads.h"
#include "platform/kernels/sparse_prepared.h"
#include "platform/tkr.h"
#include "sparse/drivers.h"
#include "sparse/sliced.h"
#include "support/export.h"

namespace zul::sparse {
namespace {

/// The stages of one part of the conversion, which has a word of `diag_work` for each key.
template <Value T, Index I>
struct Part {
    // A key is a column minus a lane, so it runs from `1 - lane_count` to `cols - 1`. With 8 lanes
    // and 100 columns that is -7 to 99, or 107 words.
    static constexpr int64_t lowest_key = 1 - lane_count;
    static int64_t words(int64_t cols) { return cols - lowest_key; }

    Compressed<T, I> a;
    Slice blocks;
    // Borrowed from the caller, with `words(a.cols)` elements that no other part may use at the
    // same time. The stages use it in turn for different things.
    I* region;

    I& word(int64_t key) const { return region[key - lowest_key]; }

    /// Calls visit(key, lane, position in the CSR arrays) for each entry of a block.
    void for_each_entry(int64_t block, auto visit) const {
        for (auto [i, last] = rows_of_slice(block, a.rows); i < last; ++i) {
            const int64_t lane = i - block * lane_count;
            // Entries on one diagonal of a block share a key, which is the diagonal's column in
            // lane 0. With 8 lanes, row 10 is lane 2 of block 1, so column 12 has key 10, and so
            // has column 13 in row 11.
            for (auto [e, end] = a.row(i); e < end; ++e) visit(a.column(e) - lane, lane, e);
        }
    }

    /// Calls visit(key) once for each diagonal of a block. A word holds 1 + the last block that met
    /// its key, so a part clears its region only once.
    void for_each_diagonal(int64_t block, auto visit) const {
        // A stage must therefore visit its blocks in ascending order from `blocks.begin`. The
        // clearing also removes what an earlier stage left in the region.
        if (block == blocks.begin) std::fill_n(region, words(a.cols), 0);
        for_each_entry(block, [&](int64_t key, int64_t, int64_t) {
            // Earlier blocks leave at most `block` in a word and this block leaves `block + 1`, so
            // a larger word means that the key was already met here.
            if (word(key) > block) return;
            word(key) = block + 1;
            visit(key);
        });
    }

    void compute_xdiags(I* widths) const {
        for (int64_t b = blocks.begin; b < blocks.end; ++b) {
            I count = 0;
            for_each_diagonal(b, [&](int64_t) { ++count; });
            widths[b] = count;
        }
    }

    // The walk is the same as in `compute_xdiags`, so it yields as many keys as were counted and
    // fills the block's range exactly. The keys come in the order of the entries and are sorted
    // afterwards.
    void compute_diags_num(const I* block_start, I* keys) const {
        for (int64_t b = blocks.begin; b < blocks.end; ++b) {
            I* next = keys + block_start[b];
            for_each_diagonal(b, [&](int64_t key) { *next++ = key; });
            std::sort(keys + block_start[b], next);
        }
    }

    /// Here a word holds the position of its diagonal's values. Repeated entries add up.
    void compute_diags_val(const I* block_start, const I* keys, T* values) const {
        // Needs the finished, sorted keys, as the position of a key decides where its values go.
        // Words of other blocks may be stale, but an entry looks up only keys that were set for
        // its own block.
        for (int64_t b = blocks.begin; b < blocks.end; ++b) {
            for (int64_t d = block_start[b]; d < block_start[b + 1]; ++d) {
                word(keys[d]) = d * lane_count;
                // Lanes in which the diagonal has no entry keep this zero.
                std::fill_n(values + d * lane_count, lane_count, T(0));
            }
            for_each_entry(b, [&](int64_t key, int64_t lane, int64_t e) {
                values[word(key) + lane] += a.values[e];
            });
        }
    }
};

template <Value T, Index I>
int build_dia(const Compressed<T, I>& a, int operation, dia_data<T, I>& dia) {
    // With 8 lanes, 20 rows make 3 blocks, the last with 4 rows. `tail_rows` is 0 when the last
    // block is full.
    const int64_t blocks = dia.nblocks = ceil_div(a.rows, lane_count);
    dia.tail_rows = a.rows % lane_count;
    // The upper limit is the number of parts that the partition table can hold.
    const int64_t parts = std::clamp<int64_t>(frame::max_threads(), 1, dia_partition::most_parts);
    const int64_t words = Part<T, I>::words(a.cols);
    const Buffer<I> diag_work(parts * words, 128);
    const auto& start = dia.block_diag_start = Buffer<I>(blocks + 1, 128);
    if (!diag_work || !start) return ZUL_SPARSE_NO_MEMORY;

    // Until the diagonals are counted, the parts can only be equal in blocks.
    tkr::parallel_for_each_index(parts, [&](int64_t p) {
        const Slice own = spread_split(blocks, parts, p);
        // The count of block b is stored at `start[b + 1]`, so that a running sum turns counts
        // into starts: 3, 1, 2 become 0, 3, 4, 6.
        Part<T, I>{a, own, diag_work.data() + p * words}.compute_xdiags(start.data() + 1);
    });
    if (!sum_widths(start, 1)) return ZUL_SPARSE_MISSING_DATA;

    // These arrays wait until now because the last start gives the total number of diagonals.
    const auto& table = dia.dia_partition_table = Buffer<I>(dia_partition::size, 128);
    const auto& keys = dia.dia_offsets = Buffer<I>(start[blocks], 512);
    Buffer<T>& values = values_for(operation, dia.dia_values, dia.dia_values_conj);
    values = Buffer<T>(int64_t{start[blocks]} * lane_count, 512);
    if (!table || !keys || !values) return ZUL_SPARSE_NO_MEMORY;
    fill_parts(table, parts, start);

    tkr::parallel_for_each_index(parts, [&](int64_t p) {
        // These parts come from the table and may differ from those of the counting pass. The
        // regions can be reused all the same, since a part clears its own at its first block.
        const Part<T, I> part{a, {table[p], table[p + 1]}, diag_work.data() + p * words};
        part.compute_diags_num(start.data(), keys.data());
        part.compute_diags_val(start.data(), keys.data(), values.data());
    });
    return ZUL_SPARSE_SUCCESS;
}

// The DIA data must already exist, with values for this operation, as `convert_dia` leaves them;
// nothing is built here.
template <Value T, Index I>
int dia_mv_tkr(const sparse_format_data<T, I>& form, int operation, const VectorProduct<T>& p) {
    auto& dia = *form.optimized.dia.template get<dia_data<T, I>>();
    const T* values = values_for(operation, dia.dia_values, dia.dia_values_conj).data();
    const auto body = [&](tkr::Range piece) {
        // Only the piece that reaches the last block can have short rows, and that block is then
        // left out of the count of full ones. With 3 blocks and a tail of 4, the piece from 2 to 3
        // has 0 full blocks and 4 short rows.
        const I short_rows = piece.end == dia.nblocks ? dia.tail_rows : 0;
        // The keys and values are advanced to the piece's first diagonal, but the starts
        // themselves still count from the beginning of the matrix.
        const I* start = &dia.block_diag_start[piece.begin];
        stub<kernel::dia_mv_ker<T, I>>(piece.end - piece.begin - (short_rows > 0), short_rows,
                                       form.cols, start, dia.dia_offsets.data() + *start,
                                       values + int64_t{*start} * lane_count, p.x,
                                       p.y + piece.begin * lane_count, p.alpha, p.beta);
    };
    tkr::AffinityPartitioner affinity;
    if (dia.nblocks > 0) tkr::parallel_for({0, dia.nblocks}, body, affinity);
    return ZUL_SPARSE_SUCCESS;
}

}  // namespace

template <Value T, Index I>
int convert_dia(Handle<T, I>& a, int operation) {
    auto* form = form_of(a, operation);
    if (!form) return ZUL_SPARSE_MISSING_DATA;
    // The structure is shared by all operations, so when it exists at most the values for this one
    // are still to be supplied.
    if (auto* dia = form->optimized.dia.template get<dia_data<T, I>>()) {
        return complete_values(operation, dia->dia_values, dia->dia_values_conj,
                               int64_t{dia->block_diag_start[dia->nblocks]} * lane_count);
    }
    // A matrix smaller than one block in either direction is not converted.
    if (form->rows < lane_count || form->cols < lane_count) return ZUL_SPARSE_MISSING_DATA;
    auto dia = make_owned<dia_data<T, I>>();
    if (!dia) return ZUL_SPARSE_NO_MEMORY;
    if (const int status = build_dia(form->view(operation), operation, *dia)) return status;
    // Attached only after a successful build, so a failure leaves the form without partly filled
    // DIA data.
    form->optimized.dia = std::move(dia);
    return ZUL_SPARSE_SUCCESS;
}
ZUL_SPARSE_INSTANTIATE(convert_dia)

// zul_sparse_?_optimized_dia_mv_{ng,tg}_i#
#define ZUL_EXECUTOR(t, T, w, I, kind, form)                                                 \
    ZUL_EXPORT int zul_sparse_##t##_optimized_dia_mv_##kind##_##w(                           \
        hint_node*, int operation, T alpha, sparse_matrix* a, sparse_descriptor, const T* x, \
        T beta, T* y) {                                                                      \
        return dia_mv_tkr(*handle_of<T, I>(a).form, operation, {alpha, x, beta, y});         \
    }
ZUL_SPARSE_FOR_EACH_FORM_WITH(ZUL_EXECUTOR, ng, primary)
ZUL_SPARSE_FOR_EACH_FORM_WITH(ZUL_EXECUTOR, tg, transposed)

}  // namespace zul::sparse
