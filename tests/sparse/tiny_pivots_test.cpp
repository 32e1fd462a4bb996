// Every triangular solve, default or prepared, sparse or legacy, on pivots near the ends of the
// value type's range, against plain substitution that divides.
#include <dlfcn.h>

#include <functional>

#include "sparse/schedule.h"
#include "support/name.h"
#include "tests/support/machine.h"
#include "tests/support/sparse_handle.h"
#include "tests/support/tiny_pivots.h"

namespace zul::test {
namespace {

// Solves the same triangular systems along many call paths of the sparse library and compares each
// answer with a plain row-by-row substitution. A system starts as a scaled triangle L with its
// right-hand side. For the operation under test it is turned into a stored matrix S with op(S) =
// L, so one reference solution serves the plain, transposed and conjugated solves alike. A table
// of roads wraps the call paths behind one signature, and the main test runs them over row scales,
// shapes and stray entries, gathering the failures into one report. A second test confirms that
// the grid shape leads to a schedule, which the hinted roads of the first depend on.
template <class F>
class SparseTinyPivots : public ::testing::Test {};
TYPED_TEST_SUITE(SparseTinyPivots, SparseForms);

// One ordered map from column to value per row. The ascending order of the keys is what gives the
// compressed arrays below sorted indices.
template <Value T>
using Rows = std::vector<std::map<int64_t, T>>;

/// Solves L y = b, L lower triangular by rows, dividing by each pivot.
template <Value T>
std::vector<T> divide_down(const Rows<T>& l, const std::vector<T>& b) {
    std::vector<T> y(b.size());
    for (int64_t i = 0; i < std::ssize(l); ++i) {
        T sum = b[i];
        // Only entries left of the diagonal are subtracted, and their y[j] is final because rows
        // are taken in ascending order. The pivot itself waits for the division below.
        for (const auto& [j, value] : l[i])
            if (j < i) sum -= value * y[j];
        // A true division, with no reciprocal formed first: for a subnormal pivot 1 / pivot can
        // overflow although the quotient is an ordinary number. A row without a stored pivot makes
        // at() throw.
        y[i] = sum / l[i].at(i);
    }
    return y;
}

/// Whether L y = b within `roundings` times epsilon times |L| |y|, in the largest row sums.
template <Value T>
::testing::AssertionResult small_residual(const Rows<T>& l, const std::vector<T>& y,
                                          const std::vector<T>& b, double roundings) {
    double worst = 0, scale = 0;
    for (int64_t i = 0; i < std::ssize(l); ++i) {
        // Starts from -b, so that after the loop r holds (L y - b) for this row. Both factors are
        // converted before they are multiplied, so the products and the sum are formed in the wide
        // type.
        wide_t<T> r = -wide_t<T>(b[i]);
        double size = 0;
        for (const auto& [j, value] : l[i]) {
            r += wide_t<T>(value) * wide_t<T>(y[j]);
            size += abs1(value) * abs1(y[j]);
        }
        // Has to come before the maxima: std::max(worst, x) keeps worst when x is NaN, since the
        // comparison is false, so a NaN row would otherwise pass unnoticed.
        if (!std::isfinite(abs1(r)) || !std::isfinite(size))
            return ::testing::AssertionFailure() << "not finite in row " << i;
        worst = std::max(worst, abs1(r));
        scale = std::max(scale, size);
    }
    // The largest residual is set against the largest row size, and these may come from different
    // rows. When scale is zero only an exactly zero residual passes, because <= admits 0 against
    // 0.
    if (worst <= roundings * epsilon<T> * scale) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "residual " << worst / (epsilon<T> * scale) << " epsilons, not " << roundings;
}

/// Zero-based compressed arrays of `rows`, by rows or by columns, or COO in `start` and `index`.
template <Value T, Index I>
struct Arrays {
    // For n lines start has n + 1 offsets, and line i owns the positions start[i] up to but not
    // including start[i + 1]. Under COO start instead holds one row number per entry.
    std::vector<I> start, index;
    std::vector<T> values;
    // Declared last and so destroyed first, while the arrays that the handle was created from
    // still exist. Moving an Arrays keeps the vectors' buffers, so their addresses stay valid too.
    OwnedHandle handle;

    // The rows {0: 2} and {0: 1, 1: 4} give start 0, 1, 3 and index 0, 0, 1. By columns they are
    // transposed first, which gives start 0, 2, 3 and index 0, 1, 1 with values 2, 1, 4.
    static Arrays compressed(const Rows<T>& rows, bool by_columns) {
        Arrays a;
        const Rows<T> lines = by_columns ? transpose(rows) : rows;
        a.start.push_back(0);
        for (const auto& line : lines) {
            for (const auto& [j, value] : line) {
                a.index.push_back(I(j));
                a.values.push_back(value);
            }
            a.start.push_back(I(a.index.size()));
        }
        return a;
    }

    /// Blocks of 2 by 2, row by row within a block; the order is even.
    static Arrays blocks(const Rows<T>& rows) {
        Arrays a;
        // Counts block rows. An odd order would lose its last row here, hence the need for an even
        // one.
        const int64_t n = std::ssize(rows) / 2;
        a.start.push_back(0);
        for (int64_t bi = 0; bi < n; ++bi) {
            // Looking up a new block column creates four zeros, so places of a block without an
            // entry are stored as explicit zeros. An entry in row 3, column 4 has bi = 1 and r =
            // 1, and lands in block column 2 at slot 2 * 1 + 0 = 2.
            std::map<int64_t, std::array<T, 4>> row;
            for (int r = 0; r < 2; ++r)
                for (const auto& [j, value] : rows[2 * bi + r]) row[j / 2][2 * r + j % 2] = value;
            for (const auto& [bj, block] : row) {
                a.index.push_back(I(bj));
                a.values.insert(a.values.end(), block.begin(), block.end());
            }
            a.start.push_back(I(a.index.size()));
        }
        return a;
    }

    // Takes the matrix as square: the result has as many rows as the input, and a larger column
    // number would index past its end.
    static Rows<T> transpose(const Rows<T>& rows) {
        Rows<T> t(rows.size());
        for (int64_t i = 0; i < std::ssize(rows); ++i)
            for (const auto& [j, value] : rows[i]) t[j][i] = value;
        return t;
    }
};

// Builds the arrays for the format first and creates the handle last, since the create calls take
// raw pointers into them; replacing a vector after that would leave those pointers dangling. The
// arrays and the handle are returned together, and the caller must keep the result for as long as
// it uses the handle.
template <Value T, Index I>
Arrays<T, I> handle_of(sparse_format format, const Rows<T>& rows) {
    const I n = I(rows.size());
    Arrays<T, I> a;
    sparse_matrix* h = nullptr;
    int status = 0;
    if (format == sparse_format::bsr) {
        a = Arrays<T, I>::blocks(rows);
        // Dimensions are counted in blocks, so order 12 is passed as 6 by 6 with block size 2. The
        // one offset array serves as both line starts and line ends, the ends being the same array
        // shifted by one.
        status =
            ZUL_SPARSE_ENTRY(T, I, create_bsr)(&h, 0, 101, n / 2, n / 2, 2, a.start.data(),
                                               a.start.data() + 1, a.index.data(), a.values.data());
    } else if (format == sparse_format::coo) {
        a = Arrays<T, I>::compressed(rows, false);
        std::vector<I> row_of;
        // Spreads the offsets into one row number per entry: start 0, 1, 3 becomes 0, 1, 1. It
        // reads the old offsets, so a.start can only be replaced after the loop.
        for (I i = 0; i < n; ++i) row_of.insert(row_of.end(), a.start[i + 1] - a.start[i], i);
        a.start = row_of;
        status = ZUL_SPARSE_ENTRY(T, I, create_coo)(&h, 0, n, n, I(a.index.size()), a.start.data(),
                                                    a.index.data(), a.values.data());
    } else {
        const bool by_columns = format == sparse_format::csc;
        a = Arrays<T, I>::compressed(rows, by_columns);
        const auto create =
            by_columns ? ZUL_SPARSE_ENTRY(T, I, create_csc) : ZUL_SPARSE_ENTRY(T, I, create_csr);
        status = create(&h, 0, n, n, a.start.data(), a.start.data() + 1, a.index.data(),
                        a.values.data());
    }
    // A non-fatal check, because the fatal ASSERT forms return without a value and cannot be used
    // in a function that returns one. After a failure the road still runs with whatever handle the
    // create call left in h.
    EXPECT_EQ(status, 0);
    a.handle.reset(h);
    return a;
}

/// One way to solve op(S) y = b for the stored S: lower (fill 40) for operation 10, upper for
/// operation 11. It gives the status and fills y.
template <Value T, Index I>
struct Road {
    std::string name;
    // Gets y already sized and filled with NaN. Zero means success; a road may also return -2 when
    // two equal columns come out different, or 100 and more when preparing the solve failed.
    std::function<int(const Rows<T>& stored, int operation, int fill, const std::vector<T>& b,
                      std::vector<T>& y)>
        solve;
    // The roads below set these flags by position in their braces, so a reordering or an insertion
    // here silently changes their meaning. Roads that leave them out serve all three operations
    // and are judged entry by entry.
    bool transposes = true;  ///< serves operation 11
    bool conjugates = true;  ///< and operation 12
    /// Factors the diagonal blocks, whose roundings at the scale of a subnormal row lose most of
    /// its digits however well done: judged by the residual, against the whole matrix.
    bool factors_blocks = false;
    // Also keeps stray entries away from the road, as they would make the matrix no longer
    // diagonal.
    bool diagonal_only = false;  ///< serves only matrices without entries off the diagonal
    bool reads_whole = false;    ///< reads the stored matrix, not only the triangle that it names
};

/// Calls zul_spblas_[lp64_]<head>?<tail> of T and I, whose arguments must have exactly these types.
template <Value T, Index I, class... Args>
void legacy(const char* head, const std::string& tail, Args... args) {
    const std::string full = std::string(sizeof(I) == 4 ? "zul_spblas_lp64_" : "zul_spblas_") +
                             head + typed<T>("?").text + tail;
    // Looks the name up at run time among the libraries already loaded, so a routine that is
    // absent shows up as a test failure and not as a link error.
    void* function = dlsym(RTLD_DEFAULT, full.c_str());
    // Returns from this function only. The road that called it carries on and still reports status
    // 0, but the failure is already recorded along with the full name.
    ASSERT_NE(function, nullptr) << full;
    // The function type is rebuilt from the deduced argument types with no check against the real
    // one. That is why callers cast to const T* and const I*: data() of a non-const vector would
    // deduce a pointer to non-const.
    reinterpret_cast<void (*)(Args...)>(function)(args...);
}

// Builds the table of call paths. The lambdas outlive this function and its loops, so they capture
// by value; a capture by reference would leave format, calls, descriptor and letters dangling.
// Each run creates its own handle, so hints given in one run do not carry over to the next.
template <Value T, Index I>
std::vector<Road<T, I>> roads() {
    std::vector<Road<T, I>> all;
    const auto descriptor = [](int fill) { return sparse_descriptor{23, fill, 50}; };
    for (sparse_format format :
         {sparse_format::csr, sparse_format::csc, sparse_format::coo, sparse_format::bsr}) {
        const std::string tag = format == sparse_format::csr   ? "csr"
                                : format == sparse_format::csc ? "csc"
                                : format == sparse_format::coo ? "coo"
                                                               : "bsr";
        // The last flag is set for bsr alone, whose answers are then judged by their residual.
        all.push_back({"trsv " + tag,
                       [=](const Rows<T>& s, int op, int fill, const auto& b, auto& y) {
                           const auto a = handle_of<T, I>(format, s);
                           return ZUL_SPARSE_ENTRY(T, I, trsv)(
                               op, T(1), a.handle.get(), descriptor(fill), b.data(), y.data());
                       },
                       true, true, format == sparse_format::bsr});
        all.push_back({"trsm " + tag,
                       [=](const Rows<T>& s, int op, int fill, const auto& b, auto& y) {
                           const auto a = handle_of<T, I>(format, s);
                           const I n = I(b.size());
                           // Two equal columns, row-major: the layout that every format
                           // serves with base 0.
                           std::vector<T> x, z(2 * b.size());
                           // Writes each entry of b twice in a row, so b = 5, 7 becomes 5, 5, 7,
                           // 7: two equal columns by rows, with a leading dimension of 2.
                           for (const T& v : b) x.insert(x.end(), 2, v);
                           const int status = ZUL_SPARSE_ENTRY(T, I, trsm)(
                               op, T(1), a.handle.get(), descriptor(fill), 101, x.data(), I(2),
                               I(2), z.data(), I(2));
                           for (I i = 0; i < n; ++i) {
                               y[i] = z[2 * i];
                               // Equal right-hand sides must give equal solutions. NaN differs
                               // from itself, so a NaN in the first column is let through here and
                               // left for the comparison with the reference; a NaN in the second
                               // column alone gives -2.
                               if (!(z[2 * i] == z[2 * i + 1]) && !is_nan(z[2 * i])) return -2;
                           }
                           return status;
                       },
                       true, format != sparse_format::bsr, format == sparse_format::bsr});
    }
    // 3 expected calls prepare the sequential solve, 10 the scheduled one where the rows share
    // out, as on the grid.
    for (int calls : {3, 10}) {
        all.push_back({calls == 3 ? "hinted sequential" : "hinted scheduled",
                       [=](const Rows<T>& s, int op, int fill, const auto& b, auto& y) {
                           const auto a = handle_of<T, I>(sparse_format::csr, s);
                           const int hint = ZUL_SPARSE_FRONT_END(I, set_trsv_hint)(
                               a.handle.get(), op, descriptor(fill), I(calls));
                           const int optimized = ZUL_SPARSE_FRONT_END(I, optimize)(a.handle.get());
                           // Packs both results into one number for the report: hint 0 with
                           // optimize 6 reads 106, and hint 6 with optimize 0 reads 160. The
                           // offset of 100 sets these apart from a status of the solve itself.
                           if (hint || optimized) return 100 + 10 * hint + optimized;
                           return ZUL_SPARSE_ENTRY(T, I, trsv)(
                               op, T(1), a.handle.get(), descriptor(fill), b.data(), y.data());
                       }});
    }
    // A schedule that a Gauss-Seidel hint of the same triangle built first, which the solve's
    // hint then finds.
    all.push_back(
        {"hinted after the schedule of a symgs hint",
         [=](const Rows<T>& s, int op, int fill, const auto& b, auto& y) {
             const auto a = handle_of<T, I>(sparse_format::csr, s);
             sparse_matrix* h = a.handle.get();
             // The first hint names operation 10 whatever op is, while the later trsv hint names
             // op. Each step runs only if the ones before it gave 0, so the status is that of the
             // first step to fail.
             int status = ZUL_SPARSE_FRONT_END(I, set_symgs_hint)(h, 10, {21, fill, 50}, I(10));
             status = status ? status : ZUL_SPARSE_FRONT_END(I, optimize)(h);
             status = status
                          ? status
                          : ZUL_SPARSE_FRONT_END(I, set_trsv_hint)(h, op, descriptor(fill), I(10));
             status = status ? status : ZUL_SPARSE_FRONT_END(I, optimize)(h);
             if (status) return 100 + status;
             return ZUL_SPARSE_ENTRY(T, I, trsv)(op, T(1), h, descriptor(fill), b.data(), y.data());
         }});
    // A forward and a backward sweep from zero each give L^-1 b on a lower triangle, read as a
    // general matrix, and D^-1 b on a diagonal, read as a symmetric one, which hints may prepare.
    all.push_back({"symgs",
                   [=](const Rows<T>& s, int op, int, const auto& b, auto& y) {
                       const auto a = handle_of<T, I>(sparse_format::csr, s);
                       // The sweeps start from the contents of y, which arrives full of NaN. From
                       // zero, the forward sweep already solves L y = b, as nothing lies above the
                       // diagonal; the backward sweep then computes D y = b - (L - D) y, which
                       // leaves y as it was.
                       std::fill(y.begin(), y.end(), T(0));
                       return ZUL_SPARSE_ENTRY(T, I, symgs)(op, a.handle.get(), {20, 0, 0}, T(0),
                                                            b.data(), y.data());
                   },
                   false, false, false, false, true});
    for (int calls : {0, 3, 10}) {
        all.push_back({"symgs of a symmetric diagonal, hinted for " + std::to_string(calls),
                       [=](const Rows<T>& s, int op, int, const auto& b, auto& y) {
                           const auto a = handle_of<T, I>(sparse_format::csr, s);
                           const sparse_descriptor symmetric{21, 40, 50};
                           // With 0 calls neither the hint nor optimize runs, which leaves the
                           // default path on an unprepared handle.
                           if (calls) {
                               const int hint = ZUL_SPARSE_FRONT_END(I, set_symgs_hint)(
                                   a.handle.get(), op, symmetric, I(calls));
                               const int optimized =
                                   ZUL_SPARSE_FRONT_END(I, optimize)(a.handle.get());
                               if (hint || optimized) return 100 + 10 * hint + optimized;
                           }
                           std::fill(y.begin(), y.end(), T(0));
                           return ZUL_SPARSE_ENTRY(T, I, symgs)(op, a.handle.get(), symmetric, T(0),
                                                                b.data(), y.data());
                       },
                       false, false, false, true});
    }
    // A symmetric solve on the record that a Gauss-Seidel hint for the whole matrix prepared.
    all.push_back({"trsv of a symmetric diagonal after a symgs hint",
                   [=](const Rows<T>& s, int op, int, const auto& b, auto& y) {
                       const auto a = handle_of<T, I>(sparse_format::csr, s);
                       // The hint is given with fill 42 and the solve below uses 40, so the two
                       // descriptors differ on purpose: the solve has to cope with a record
                       // prepared under another fill.
                       const int hint = ZUL_SPARSE_FRONT_END(I, set_symgs_hint)(
                           a.handle.get(), op, {21, 42, 50}, I(10));
                       const int optimized = ZUL_SPARSE_FRONT_END(I, optimize)(a.handle.get());
                       if (hint || optimized) return 100 + 10 * hint + optimized;
                       return ZUL_SPARSE_ENTRY(T, I, trsv)(op, T(1), a.handle.get(), {21, 40, 50},
                                                           b.data(), y.data());
                   },
                   false, false, false, true});
    // The diagonal type, by default and prepared.
    for (int calls : {0, 3}) {
        all.push_back({"trsv of the diagonal type, hinted for " + std::to_string(calls),
                       [=](const Rows<T>& s, int op, int, const auto& b, auto& y) {
                           const auto a = handle_of<T, I>(sparse_format::csr, s);
                           const sparse_descriptor diagonal{24, 0, 50};
                           // As above, 0 leaves the handle unprepared. Operation 12 is served here
                           // too, so complex pivots that were stored conjugated must be conjugated
                           // back before they divide.
                           if (calls) {
                               const int hint = ZUL_SPARSE_FRONT_END(I, set_trsv_hint)(
                                   a.handle.get(), op, diagonal, I(calls));
                               const int optimized =
                                   ZUL_SPARSE_FRONT_END(I, optimize)(a.handle.get());
                               if (hint || optimized) return 100 + 10 * hint + optimized;
                           }
                           return ZUL_SPARSE_ENTRY(T, I, trsv)(op, T(1), a.handle.get(), diagonal,
                                                               b.data(), y.data());
                       },
                       true, true, false, true});
    }
    // Gives the operation letter and the matrix description of the legacy calls: operation 11 with
    // fill 41 becomes "T" and "TUNC". The pair owns its strings, so callers must keep it in a
    // variable while they pass c_str().
    const auto letters = [](int op, int fill) {
        return std::pair{std::string(op == 10   ? "N"
                                     : op == 11 ? "T"
                                                : "C"),
                         std::string("T") + (fill == 40 ? "L" : "U") + "NC"};
    };
    all.push_back({"legacy csrsv", [=](const Rows<T>& s, int op, int fill, const auto& b, auto& y) {
                       auto a = Arrays<T, I>::compressed(s, false);
                       const I n = I(b.size());
                       const T one = 1;
                       const auto [trans, descr] = letters(op, fill);
                       legacy<T, I>("zul_", "csrsv", trans.c_str(), &n, &one, descr.c_str(),
                                    (const T*)a.values.data(), (const I*)a.index.data(),
                                    (const I*)a.start.data(), (const I*)a.start.data() + 1,
                                    b.data(), y.data());
                       // The legacy routines are called as void and give no status, so a failed
                       // solve can be seen only in y.
                       return 0;
                   }});
    all.push_back({"legacy csrsm", [=](const Rows<T>& s, int op, int fill, const auto& b, auto& y) {
                       auto a = Arrays<T, I>::compressed(s, false);
                       const I n = I(b.size()), columns = 2;
                       const T one = 1;
                       const auto [trans, descr] = letters(op, fill);
                       // Zero-based: the operands are row-major, two equal columns.
                       std::vector<T> x, z(2 * b.size());
                       for (const T& v : b) x.insert(x.end(), 2, v);
                       // The number of columns is passed again as the leading dimension of both
                       // operands, since in row-major order consecutive rows lie two values apart.
                       legacy<T, I>("zul_", "csrsm", trans.c_str(), &n, &columns, &one,
                                    descr.c_str(), (const T*)a.values.data(),
                                    (const I*)a.index.data(), (const I*)a.start.data(),
                                    (const I*)a.start.data() + 1, (const T*)x.data(),
                                    (const I*)&columns, z.data(), (const I*)&columns);
                       for (I i = 0; i < n; ++i) {
                           y[i] = z[2 * i];
                           if (!(z[2 * i] == z[2 * i + 1]) && !is_nan(z[2 * i])) return -2;
                       }
                       return 0;
                   }});
    all.push_back({"legacy bsrsv",
                   [=](const Rows<T>& s, int op, int fill, const auto& b, auto& y) {
                       auto a = Arrays<T, I>::blocks(s);
                       // Counts block rows, not rows: b of length 12 gives n = 6 with block size
                       // 2.
                       const I n = I(b.size() / 2), size = 2;
                       const T one = 1;
                       const auto [trans, descr] = letters(op, fill);
                       legacy<T, I>("zul_", "bsrsv", trans.c_str(), &n, &size, &one, descr.c_str(),
                                    (const T*)a.values.data(), (const I*)a.index.data(),
                                    (const I*)a.start.data(), (const I*)a.start.data() + 1,
                                    b.data(), y.data());
                       return 0;
                   },
                   true, true, true});
    all.push_back(
        {"legacy csrtrsv", [=](const Rows<T>& s, int op, int fill, const auto& b, auto& y) {
             auto a = Arrays<T, I>::compressed(s, false);
             const I n = I(b.size());
             const auto [trans, descr] = letters(op, fill);
             const std::string uplo = fill == 40 ? "L" : "U";
             // This interface differs from the others here: the triangle, the operation and the
             // "N" are separate letters, no scaling factor is passed, a single offset array
             // suffices, and it comes before the column indices. Swapping those two would still
             // compile, as both are const I*.
             legacy<T, I>("zul_cspblas_", "csrtrsv", uplo.c_str(), trans.c_str(), "N", &n,
                          (const T*)a.values.data(), (const I*)a.start.data(),
                          (const I*)a.index.data(), b.data(), y.data());
             return 0;
         }});
    // Skyline profiles of one entry a row hold a diagonal, one-based, with column-major operands.
    for (int columns : {1, 2}) {
        all.push_back({columns == 1 ? "legacy skysv of a diagonal" : "legacy skysm of a diagonal",
                       [=](const Rows<T>& s, int op, int, const auto& b, auto& y) {
                           const I n = I(b.size()), width = I(columns);
                           std::vector<T> values;
                           std::vector<I> pointers;
                           // One value per row makes the profile offsets simply count up from one:
                           // order 3 gives 1, 2, 3 and the closing 4. Only the diagonal is copied,
                           // so the road suits diagonal matrices alone.
                           for (I i = 0; i < n; ++i) {
                               values.push_back(s[i].at(i));
                               pointers.push_back(i + 1);
                           }
                           pointers.push_back(n + 1);
                           const T one = 1;
                           const std::string trans = letters(op, 40).first;
                           if (columns == 1) {
                               legacy<T, I>("zul_", "skysv", trans.c_str(), &n, &one, "DLNF",
                                            (const T*)values.data(), (const I*)pointers.data(),
                                            b.data(), y.data());
                               return 0;
                           }
                           // Column-major, so the second copy of b follows the whole first one and
                           // entry i of column two is z[n + i]. The leading dimension is therefore
                           // n, not 2 as in the row-major roads.
                           std::vector<T> x(b), z(2 * b.size());
                           x.insert(x.end(), b.begin(), b.end());
                           legacy<T, I>("zul_", "skysm", trans.c_str(), &n, &width, &one, "DLNF",
                                        (const T*)values.data(), (const I*)pointers.data(),
                                        (const T*)x.data(), (const I*)&n, z.data(), (const I*)&n);
                           for (I i = 0; i < n; ++i) {
                               y[i] = z[i];
                               if (!(z[i] == z[n + i]) && !is_nan(z[i])) return -2;
                           }
                           return 0;
                       },
                       true, true, false, true});
    }
    return all;
}

/// Small and long banded triangles, diagonals, and a grid whose planes the hints share out.
std::vector<TriangleShape> shapes(RowScale scale) {
    // The orders written out, 12 and 480, are even, as the 2 by 2 blocks require; keep that when
    // adding a shape. Five shapes with two values of every make ten per scale.
    std::vector<TriangleShape> all;
    for (TriangleShape shape :
         {TriangleShape{12, 2, 1}, TriangleShape{12, 0, 1}, TriangleShape{480, 3, 24},
          TriangleShape{480, 0, 1}, TriangleShape{.entries = 3, .grid = 8}}) {
        shape.scale = scale;
        for (int every : {2, 5}) {
            shape.every = every;
            all.push_back(shape);
        }
    }
    return all;
}

/// The stored S with op(S) = L, lower for operation 10 and upper otherwise; with `strays`, also
/// entries two or more places across the diagonal, which a solve of the triangle does not read
/// and which leave a row's end (or start) off its diagonal.
template <Value T>
Rows<T> stored_for(const ScaledTriangle<T>& l, int op, bool strays) {
    // For operation 12 the transposed rows are conjugated below as well, so that conjugating and
    // transposing S gives back L.
    Rows<T> s = op == 10 ? l.rows : l.transposed();
    for (int64_t i = 0; i < l.size(); ++i) {
        for (auto& [j, value] : s[i]) value = conjugate_if(op == 12, value);
        // A distance of two also keeps strays out of the diagonal blocks of the blocked format:
        // row 1 gets column 3, in block column 1, while its diagonal block is 0. Rows whose stray
        // would fall outside the matrix get none, such as the last two for operation 10.
        const int64_t j = op == 10 ? i + 2 : i - 2;
        if (strays && j >= 0 && j < l.size()) s[i][j] = T(3);
    }
    return s;
}

TYPED_TEST(SparseTinyPivots, EveryRoadSolvesAsSubstitutionDivides) {
    using T = TypeParam::T;
    using I = TypeParam::I;
    // Threads enough for the hints to share out a grid's planes.
    const Cores cores(8);
    // Failures are collected, not asserted one at a time, so a single run shows which roads,
    // scales and shapes go wrong together.
    std::vector<std::string> wrong;
    for (const Road<T, I>& road : roads<T, I>()) {
        for (RowScale scale : {RowScale::ordinary, RowScale::subnormal, RowScale::tiny,
                               RowScale::huge, RowScale::complex_part}) {
            for (const TriangleShape& shape : shapes(scale)) {
                if (road.diagonal_only && shape.entries > 0) continue;
                const ScaledTriangle<T> l = scaled_triangle<T>(shape);
                const std::vector<T> expected = divide_down(l.rows, l.rhs);
                // Checks the reference itself against the solution that came with the triangle, to
                // a far tighter bound than the roads get. If it is off, the test stops, as
                // comparisons with it would mean nothing.
                ASSERT_TRUE(near(expected, l.solution, 4)) << name(scale);
                for (int op : {10, 11, 12}) {
                    if ((op == 11 && !road.transposes) || (op == 12 && !road.conjugates)) continue;
                    for (bool strays : {false, true}) {
                        if (strays && (road.reads_whole || road.diagonal_only)) continue;
                        const Rows<T> stored = stored_for(l, op, strays);
                        // Starting from NaN exposes entries that a solve never writes; zeros could
                        // pass for an answer.
                        std::vector<T> y(l.size(), nan<T>);
                        const int status = road.solve(stored, op, op == 10 ? 40 : 41, l.rhs, y);
                        // The allowance grows with the order: 96 roundings for order 12 and 3840
                        // for order 480.
                        const double roundings = 8 * double(l.size());
                        // The residual uses l.rows whatever the operation, because op(S) = L holds
                        // for each stored form.
                        const auto close = road.factors_blocks
                                               ? small_residual(l.rows, y, l.rhs, roundings)
                                               : near(y, expected, roundings);
                        if (status != 0 || !close) {
                            wrong.push_back(
                                road.name + ", " + name(scale) + ", order " +
                                std::to_string(l.size()) + (shape.grid ? ", grid" : "") +
                                ", entries " + std::to_string(shape.entries) + ", every " +
                                std::to_string(shape.every) + (strays ? ", strays" : "") +
                                ", operation " + std::to_string(op) + ": status " +
                                std::to_string(status) + ", " + close.message());
                        }
                    }
                }
            }
        }
    }
    std::string all;
    for (const std::string& w : wrong) all += "\n  " + w;
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " wrong:" << all;
}

/// The grid above is one that the hinted solves schedule: were it not, the roads that should
/// take the schedule would test the sequential solve twice.
TYPED_TEST(SparseTinyPivots, TheGridTakesTheSchedule) {
    using T = TypeParam::T;
    using I = TypeParam::I;
    const Cores cores(8);
    const ScaledTriangle<T> l =
        scaled_triangle<T>({.entries = 3, .grid = 8, .scale = RowScale::ordinary});
    for (int op : {10, 11}) {
        // The transposed rows are stored without conjugation, which is enough since only
        // operations 10 and 11 are tried.
        const auto a = handle_of<T, I>(sparse_format::csr, op == 10 ? l.rows : l.transposed());
        const sparse_descriptor d{23, op == 10 ? 40 : 41, 50};
        ASSERT_EQ(ZUL_SPARSE_FRONT_END(I, set_trsv_hint)(a.handle.get(), op, d, I(10)), 0);
        ASSERT_EQ(ZUL_SPARSE_FRONT_END(I, optimize)(a.handle.get()), 0);
        // The library's own handle_of, not the test helper of the same name: it gives access to
        // the internal views that optimize leaves behind. Operation 10 stored the lower triangle
        // and operation 11 the upper, so each looks at a different view.
        const auto& h = sparse::handle_of<T, I>(a.handle.get());
        const auto& view = op == 10 ? h.lower_view : h.upper_view;
        // The view is tested first, so a missing one fails the expectation and is not
        // dereferenced.
        EXPECT_TRUE(view && sparse::schedule_of(*view)) << "operation " << op;
    }
}

}  // namespace
}  // namespace zul::test
