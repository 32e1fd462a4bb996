// Sums and products of one-based CSR matrices: zul_spblas_[lp64_]?mcsradd_{notr,tr}, ?mcsr_notr,
// ?multcsr_{tr,trom} and ?csrmultd_ker[_t].
#include <algorithm>
#include <numeric>

#include "kernels/spblas/family.h"
#include "kernels/spblas/rows.h"
#include "kernels/spblas/sort.h"
#include "support/buffer.h"

namespace zul::platform::spblas {
namespace {

using names::info_no_room;

template <Value T, Index I>
CsrRows<T, I> one_based(ZUL_A_ARGS) {
    return {a, ja, ia, ia + 1, 1, 1};
}

/// The transpose of an m by n matrix, with sorted rows. False if memory was refused.
template <Value T, Index I>
class Transpose {
public:
    Transpose(CsrRows<T, I> a, int64_t m, int64_t n, bool conjugated)
        : pointers_(Buffer<I>::zeroed(std::max<int64_t>(n, 0) + 2)),
          indices_(m > 0 ? a.ends[m - 1] - a.starts[0] : 0),
          values_(indices_.size()) {
        if (!*this) return;
        // pointers_[j + 1] goes from the start of row j to its end as the row fills.
        pointers_[0] = 1;
        for (int64_t i = 0; i < m; ++i) a.visit(i, [&](int64_t j, T) { ++pointers_[j + 2]; });
        std::partial_sum(pointers_.begin(), pointers_.end(), pointers_.begin());
        for (int64_t i = 0; i < m; ++i) {
            a.visit(i, [&](int64_t j, T value) {
                const int64_t p = pointers_[j + 1]++ - 1;
                indices_[p] = i + 1;
                values_[p] = conjugate_if(conjugated, value);
            });
        }
    }

    explicit operator bool() const { return pointers_ && indices_ && values_; }
    CsrRows<T, I> rows() const {
        return one_based(values_.data(), indices_.data(), pointers_.data());
    }

private:
    Buffer<I> pointers_, indices_;
    Buffer<T> values_;
};

/// The arrays of a sparse result, and what the caller has asked for.
template <Value T, Index I>
struct Result {
    T* values;
    I *columns, *pointers;
    int64_t capacity, request;

    bool counts_only() const { return request == names::request_count; }

    /// Takes the rows in turn. row(i, room) returns the length of row i, or any length above the
    /// room's if it does not fit, or a negative one for want of memory. Unless only counting, it
    /// also stores the row at the start of `room`. Returns `info`.
    I build(Slice rows, auto row) const {
        const bool given = request >= names::request_fill;
        constexpr int64_t most = std::numeric_limits<I>::max() - 1;
        if (!given && !counts_only()) pointers[rows.begin] = 1;
        for (int64_t i = rows.begin, used = 0; i < rows.end; ++i) {
            const Slice room = given ? Slice{pointers[i] - 1, pointers[i + 1] - 1}
                                     : Slice{used, counts_only() ? INT64_MAX : capacity};
            const int64_t length = row(i, room);
            if (length > std::max<int64_t>(room.size(), 0)) return i + 1;
            if (length < 0 || (used += length) > most) return info_no_room;
            if (!given) pointers[i + 1] = counts_only() ? length : used + 1;
        }
        return 0;
    }
};

// ---- Sums ----

/// One row of an operand in order of columns: the row itself, or else a sorted copy.
template <Value T, Index I>
class SortedRow {
public:
    const I* columns;
    const T* values;
    int64_t length;

    [[nodiscard]] bool take(const CsrRows<T, I>& a, int64_t i) {
        const Slice row = a.positions(i);
        columns = a.indices + row.begin;
        values = a.val + row.begin;
        length = std::max<int64_t>(row.size(), 0);
        if (std::is_sorted(columns, columns + length)) return true;
        if (length > column_copy_.size()) {
            column_copy_ = Buffer<I>(2 * length);
            value_copy_ = Buffer<T>(2 * length);
            if (!column_copy_ || !value_copy_) return false;
        }
        std::copy_n(std::exchange(columns, column_copy_.data()), length, column_copy_.data());
        std::copy_n(std::exchange(values, value_copy_.data()), length, value_copy_.data());
        sort_row(column_copy_.data(), value_copy_.data(), length);
        return true;
    }

private:
    Buffer<I> column_copy_;
    Buffer<T> value_copy_;
};

/// C = A + beta B, by merging the rows.
template <Value T, Index I>
[[gnu::noinline]] I add(Slice rows, CsrRows<T, I> a, T beta, CsrRows<T, I> b, Result<T, I> c) {
    SortedRow<T, I> x, y;
    return c.build(rows, [&](int64_t i, Slice room) -> int64_t {
        if (!x.take(a, i) || !y.take(b, i)) return -1;
        int64_t length = 0;
        for (int64_t p = 0, q = 0; p < x.length || q < y.length; ++length) {
            const bool from_x = q == y.length || (p < x.length && x.columns[p] < y.columns[q]);
            const I column = from_x ? x.columns[p] : y.columns[q];
            T sum = 0;
            for (; p < x.length && x.columns[p] == column; ++p) sum += x.values[p];
            for (; q < y.length && y.columns[q] == column; ++q) sum += beta * y.values[q];
            if (c.counts_only() || length >= room.size()) continue;
            c.columns[room.begin + length] = column;
            c.values[room.begin + length] = sum;
        }
        return length;
    });
}

template <Value T, Index I>
void add_plain(ZUL_RANGE_ARGS, const I* request, const I*, ZUL_A_ARGS, const T* beta, ZUL_B_ARGS,
               ZUL_C_ARGS, I* info) {
    *info = add<T, I>(range(first, last), one_based(a, ja, ia), *beta, one_based(b, jb, ib),
                      {c, jc, ic, *nzmax, *request});
}

template <Value T, Index I>
void add_transposed(const I* conj, const I* m, const I* n, const I* request, const I*, ZUL_A_ARGS,
                    const T* beta, ZUL_B_ARGS, ZUL_C_ARGS, const I*, I* info) {
    const Transpose<T, I> bt(one_based(b, jb, ib), *m > 0 ? *n : 0, *m, *conj);
    *info = bt ? add<T, I>({0, *m}, one_based(a, ja, ia), *beta, bt.rows(),
                           {c, jc, ic, *nzmax, *request})
               : info_no_room;
}

// ---- Products ----

/// The length of row i of A B. met_in[j] is the last row, counted from 1, that had column j.
template <Value T, Index I>
int64_t count_row(CsrRows<T, I> a, CsrRows<T, I> b, int64_t i, I* met_in) {
    const I stamp = i + 1;
    int64_t length = 0;
    a.visit(i, [&](int64_t inner, const T&) {
        b.visit(inner,
                [&](int64_t j, const T&) { length += std::exchange(met_in[j], stamp) != stamp; });
    });
    return length;
}

/// Forms row i of A B in `sums`, and lists its columns as far as there is room. Returns its length.
template <Value T, Index I>
[[gnu::flatten, gnu::noinline]] int64_t form_row(CsrRows<T, I> a, CsrRows<T, I> b, int64_t i,
                                                 I* met_in, T* sums, I* columns, int64_t room) {
    const I stamp = i + 1;
    int64_t length = 0;
    a.visit(i, [&](int64_t inner, T factor) {
        b.visit(inner, [&](int64_t j, T value) {
            if (met_in[j] == stamp) {
                sums[j] += factor * value;
            } else {
                met_in[j] = stamp;
                sums[j] = factor * value;
                if (length < room) columns[length] = j + 1;
                ++length;
            }
        });
    });
    return length;
}

/// C = A B with k columns, a row at a time through a dense row of sums.
template <Value T, Index I>
[[gnu::noinline]] I multiply(Slice rows, int64_t k, CsrRows<T, I> a, CsrRows<T, I> b,
                             Result<T, I> c, bool sorted) {
    if (k <= 0) return c.build(rows, [](int64_t, Slice) { return 0; });
    const auto met_in = Buffer<I>::zeroed(k);
    const Buffer<T> sums(c.counts_only() ? 0 : k);
    if (!met_in || !sums) return info_no_room;
    return c.build(rows, [&](int64_t i, Slice room) {
        if (c.counts_only()) return count_row(a, b, i, met_in.data());
        I* const columns = c.columns + room.begin;
        const int64_t length = form_row(a, b, i, met_in.data(), sums.data(), columns, room.size());
        if (length > room.size()) return length;
        if (sorted) std::sort(columns, columns + length);
        for (int64_t p = 0; p < length; ++p) c.values[room.begin + p] = sums[columns[p] - 1];
        return length;
    });
}

template <Value T, Index I>
void multiply_plain(ZUL_RANGE_ARGS, const I* k, const I* request, const I*, ZUL_A_ARGS, ZUL_B_ARGS,
                    ZUL_C_ARGS, const I*, const I*, I* info) {
    *info = multiply<T, I>(range(first, last), *k, one_based(a, ja, ia), one_based(b, jb, ib),
                           {c, jc, ic, *nzmax, *request}, false);
}

template <Value T, Index I>
void multiply_transposed(const I* conj, const I* m, const I* n, const I* k, const I* request,
                         const I*, ZUL_A_ARGS, ZUL_B_ARGS, ZUL_C_ARGS, I* info) {
    const Result<T, I> result{c, jc, ic, *nzmax, *request};
    const Transpose<T, I> at(one_based(a, ja, ia), *n > 0 ? *m : 0, *n, *conj);
    *info =
        at ? multiply({0, *n}, *k, at.rows(), one_based(b, jb, ib), result, true) : info_no_room;
    if (*info != 0 || !result.counts_only()) return;
    ic[0] = 1;
    std::partial_sum(ic, ic + *n + 1, ic);
}

/// An explicit transpose serves a large matrix as well as a small one.
template <Value T, Index I>
void multiply_transposed_large(const I* conj, const I* m, const I* n, const I* k, const I* request,
                               const I*, const I* block, ZUL_A_ARGS, ZUL_B_ARGS, ZUL_C_ARGS,
                               const int32_t*, I* info) {
    multiply_transposed(conj, m, n, k, request, block, a, ja, ia, b, jb, ib, c, jc, ic, nzmax,
                        info);
}

/// C = op(A) B from these rows of A. It overwrites `written` rows of the column-major C.
template <Value T, Index I>
[[gnu::noinline]] void multiply_dense(Op op, Slice rows, Slice written, int64_t k, CsrRows<T, I> a,
                                      CsrRows<T, I> b, T* c, int64_t ldc) {
    if (written.empty() || k <= 0) return;
    Operands<T>::in_place(c, ldc, false, {0, k}).scale(written, 0);
    for (int64_t i = rows.begin; i < rows.end; ++i) {
        a.visit(i, [&](int64_t j, T entry) {
            const T factor = conjugate_if(op == Op::conj_trans, entry);
            T* const target = c + (op == Op::none ? i : j);
            b.visit(op == Op::none ? j : i,
                    [&](int64_t column, T value) { target[column * ldc] += factor * value; });
        });
    }
}

template <Value T, Index I>
void dense_plain(const I*, ZUL_RANGE_ARGS, const I* k, ZUL_A_ARGS, ZUL_B_ARGS, T* c, const I* ldc) {
    multiply_dense(Op::none, range(first, last), range(first, last), *k, one_based(a, ja, ia),
                   one_based(b, jb, ib), c, *ldc);
}

template <Value T, Index I>
void dense_transposed(const I* conj, const I* m, const I* n, const I* k, ZUL_A_ARGS, ZUL_B_ARGS,
                      T* c, const I* ldc) {
    multiply_dense(*conj ? Op::conj_trans : Op::trans, {0, *m}, {0, *n}, *k, one_based(a, ja, ia),
                   one_based(b, jb, ib), c, *ldc);
}

template <class T, class I>
struct Kernels {
    KernelList<7> list{provide<names::mcsradd_notr<T, I>>(add_plain<T, I>),
                       provide<names::mcsradd_tr<T, I>>(add_transposed<T, I>),
                       provide<names::mcsr_notr<T, I>>(multiply_plain<T, I>),
                       provide<names::multcsr_tr<T, I>>(multiply_transposed<T, I>),
                       provide<names::multcsr_trom<T, I>>(multiply_transposed_large<T, I>),
                       provide<names::csrmultd_ker<T, I>>(dense_plain<T, I>),
                       provide<names::csrmultd_ker_t<T, I>>(dense_transposed<T, I>)};
};
const ForAllForms<Kernels> kernels;

}  // namespace
}  // namespace zul::platform::spblas
