// The sparse handle and the records that hang on it. Each record releases what it owns, so
// destroying a handle needs no knowledge of the optimizers.
#pragma once

#include "platform/sparse/compressed.h"
#include "platform/sparse/descriptor.h"

namespace zul::sparse {

enum class sparse_value_type : int32_t { d = 0, s = 1, z = 2, c = 3 };
enum class sparse_format : int32_t { coo = 0, csr = 1, csc = 2, bsr = 3 };

template <Value T>
inline constexpr sparse_value_type value_type_of = for_type<T>(sparse_value_type::s,
                                                               sparse_value_type::d,
                                                               sparse_value_type::c,
                                                               sparse_value_type::z);

// ---- Prepared data -----------------------------------------------------------------------------

/// Owns a record of any type, together with the function that releases it.
class RecordSlot {
public:
    RecordSlot() = default;
    template <class Record>
    RecordSlot(Owned<Record> record)
        : record_(record.release(), [](void* p) { DestroyAndFree()(static_cast<Record*>(p)); }) {}

    /// Record must be the type that was stored.
    template <class Record>
    Record* get() const {
        return static_cast<Record*>(record_.get());
    }
    explicit operator bool() const { return bool(record_); }
    void reset() { record_.reset(); }

private:
    std::unique_ptr<void, void (*)(void*)> record_{nullptr, nullptr};
};

/// A table of this many indices: entry `part_count` holds the number of parts P, and entries 0 to P
/// their bounds.
namespace row_partition_table {
inline constexpr int size = 1024;
inline constexpr int part_count = size - 1;
}  // namespace row_partition_table

/// What the optimizers have prepared for one storage form. Every slot starts empty.
template <Index I>
struct optimized_data {
    RecordSlot lower_levels;    ///< trsv_level_structure
    RecordSlot upper_levels;    ///< trsv_level_structure
    RecordSlot symgs;           ///< symgs_optimal_data
    RecordSlot lu_smoother;     ///< lu_smoother_optimal_data
    Buffer<I> row_partition;    ///< row_partition_table
    Buffer<I> lower_partition;  ///< the same for the block rows of the lower triangle
    Buffer<I> upper_partition;  ///< and of the upper one
    RecordSlot dia;             ///< dia_data
    RecordSlot esb;             ///< esb_data
};

/// The cached diagonal of one storage form. Positions count from 0 in that form's arrays.
template <Value T, Index I>
struct diagonal_data {
    bool built = false;
    I missing_diag_count = 0;
    I zero_diag_count = 0;
    I lu_failure_count = 0;
    /// Reciprocals that overflowed, of finite values near the underflow threshold: the solves
    /// that read them divide by those values instead (sparse::solved_by).
    I overflowed_inverse_count = 0;
    /// Otherwise the value arrays belong to the record of another form.
    bool owns_values = true;

    Buffer<I> diag_pos;     ///< each row's diagonal entry
    Buffer<I> lower_end;    ///< the end of its strictly lower part
    Buffer<I> upper_start;  ///< the start of its strictly upper part

    T* diag_values = nullptr;
    T* inv_diag = nullptr;
    T* diag_lu = nullptr;  ///< column-major LU factors of the diagonal blocks
    int64_t* diag_pivots = nullptr;
    T* second_diag_lu = nullptr;
    int64_t* second_diag_pivots = nullptr;

    diagonal_data() = default;
    diagonal_data(const diagonal_data&) = delete;
    ~diagonal_data() {
        if (!owns_values) return;
        for (T* array : {diag_values, inv_diag, diag_lu, second_diag_lu}) zul_serv_free(array);
        for (int64_t* array : {diag_pivots, second_diag_pivots}) zul_serv_free(array);
    }

    /// Releases everything and starts afresh.
    void reset() {
        std::destroy_at(this);
        std::construct_at(this);
    }
};

// ---- Storage forms -----------------------------------------------------------------------------

/// One CSR, CSC or BSR form of a matrix. BSR sizes count blocks.
template <Value T, Index I>
struct sparse_format_data {
    bool sorted = false;  ///< Known to ascend within every row.
    I rows = 0;
    I cols = 0;
    I nnz = 0;  ///< The sum of the row lengths.
    I index_base = 0;
    I block_size = 1;
    I block_layout = 0;       ///< 0 for row-major blocks, 1 for column-major ones
    bool by_columns = false;  ///< CSC: the pointers run over columns, and the indices name rows.
    bool owns_arrays = false;
    bool three_array = false;  ///< row_end is row_start + 1.

    I* row_start = nullptr;
    I* row_end = nullptr;
    I* col_indx = nullptr;
    T* values = nullptr;
    /// The conjugates, for operation 12. A complex transposed form may hold only these.
    Buffer<T> conj_values;

    diagonal_data<T, I> diagonal;
    optimized_data<I> optimized;

    sparse_format_data() = default;
    sparse_format_data(const sparse_format_data&) = delete;
    ~sparse_format_data() { free_arrays(); }

    /// The number of rows that the pointers describe.
    I lines() const { return by_columns ? cols : rows; }
    bool has_values() const { return values || nnz == 0; }

    /// The arrays as stored: for CSC, the CSR of the transpose.
    Compressed<T, I> view() const {
        return {lines(),     by_columns ? rows : cols,
                row_start,   row_end,
                col_indx,    values,
                index_base,  block_size,
                block_layout};
    }

    /// Of a transposed form: with the values that belong to the operation.
    Compressed<T, I> view(int operation) const {
        Compressed<T, I> a = view();
        if (Complex<T> && operation == ZUL_SPARSE_CONJUGATE_TRANSPOSE)
            a.values = conj_values.data();
        return a;
    }

    /// Takes the sizes, base and blocks of a view of the arrays as stored.
    void set_shape(const Compressed<T, I>& stored, bool csc = false) {
        by_columns = csc;
        rows = csc ? stored.cols : stored.rows;
        cols = csc ? stored.rows : stored.cols;
        index_base = stored.base;
        block_size = stored.block_size;
        block_layout = stored.block_layout;
    }

    /// Replaces the arrays with these, and owns them. The sizes must be set already.
    void adopt(CompressedArrays<T, I> arrays) {
        free_arrays();
        arrays.release(&row_start, &col_indx, &values);
        row_end = row_start + 1;
        conj_values = {};
        nnz = row_start[lines()] - row_start[0];
        owns_arrays = three_array = true;
    }

private:
    void free_arrays() {
        if (!owns_arrays) return;
        if (row_end != row_start + 1) zul_serv_free(row_end);
        zul_serv_free(row_start);
        zul_serv_free(col_indx);
        zul_serv_free(values);
    }
};

/// A new form that owns `arrays`, with the sizes, base and blocks of `shape`; null if refused.
/// The rows of `shape` are the lines of the arrays.
template <Value T, Index I>
Owned<sparse_format_data<T, I>> make_form(const Compressed<T, I>& shape,
                                          CompressedArrays<T, I> arrays, bool by_columns = false) {
    auto form = make_owned<sparse_format_data<T, I>>();
    if (!form) return form;
    form->set_shape(shape, by_columns);
    form->adopt(std::move(arrays));
    return form;
}

/// The coordinates of a COO handle. They are always the caller's arrays.
template <Value T, Index I>
struct sparse_coo_data {
    I rows = 0;
    I cols = 0;
    I nnz = 0;
    I index_base = 0;
    I* row_indx = nullptr;
    I* col_indx = nullptr;
    T* values = nullptr;

    bool has_values() const { return values || nnz == 0; }
};

// ---- Hints -------------------------------------------------------------------------------------

/// A function whose signature follows from the list and the handle (see sparse/executors.h).
class hint_executor {
public:
    hint_executor() = default;
    template <class R, class... Args>
    hint_executor(R (*function)(Args...)) : function_(reinterpret_cast<void (*)()>(function)) {}

    template <class Signature>
    Signature* as() const {
        return reinterpret_cast<Signature*>(function_);
    }
    explicit operator bool() const { return function_ != nullptr; }
    friend bool operator==(hint_executor, hint_executor) = default;

private:
    void (*function_)() = nullptr;
};

/// An announced kind of call. It has no effect until an optimizer gives it an executor.
struct hint_node {
    int operation = ZUL_SPARSE_NO_TRANSPOSE;
    sparse_descriptor descr = general;
    int64_t expected_calls = 0;
    int layout = 0;  ///< Of the dense operands of mm and trsm; 0 on the other lists.
    hint_executor executor;
    hint_executor mv_executor;  ///< On the symgs list: for symgs_mv.
    /// On the mm list: the legacy range wrappers that default_csr_mm calls.
    hint_executor mm_kernel_row_major;
    hint_executor mm_kernel_col_major;
    Owned<hint_node> next;

    /// Whether the node is for this call. The matrix type says which other words count.
    bool matches(int call_operation, sparse_descriptor call, int call_layout = 0) const {
        if (operation != call_operation || layout != call_layout) return false;
        if (descr.matrix_type != call.matrix_type) return false;
        const bool same_fill = descr.fill_mode == call.fill_mode;
        const bool same_diag = descr.diag_type == call.diag_type;
        switch (call.matrix_type) {
            case ZUL_SPARSE_GENERAL:
            case ZUL_SPARSE_BLOCK_DIAGONAL:
                return true;
            case ZUL_SPARSE_DIAGONAL:
                return same_diag;
            case ZUL_SPARSE_BLOCK_TRIANGULAR:
                return same_fill;
            default:
                return same_fill && same_diag;
        }
    }
};

struct HintList {
    Owned<hint_node> head;

    /// The first node that is for this call and has an executor, or null.
    hint_node* find(int operation, sparse_descriptor descr, int layout = 0) const {
        hint_node* node = head.get();
        while (node && !(node->executor && node->matches(operation, descr, layout))) {
            node = node->next.get();
        }
        return node;
    }

    /// A new last node, without an executor; null if refused.
    hint_node* append(int operation, sparse_descriptor descr, int layout = 0) {
        Owned<hint_node>* link = &head;
        while (*link) link = &(*link)->next;
        *link = make_owned<hint_node>();
        hint_node* node = link->get();
        if (!node) return nullptr;
        node->operation = operation;
        node->descr = descr;
        node->layout = layout;
        return node;
    }
};

}  // namespace zul::sparse

// ---- The handle --------------------------------------------------------------------------------

/// The part of a handle that depends on neither the value type nor the index width. Every
/// sparse_matrix is a zul::sparse::Handle.
struct sparse_matrix {
    zul::sparse::sparse_value_type value_type{};
    int32_t index_bytes = 0;
    zul::sparse::sparse_format format{};
    int32_t indexing = 0;  ///< The index base of all its forms.
    int32_t memory_policy = ZUL_SPARSE_MEMORY_AGGRESSIVE;
    int32_t cpu_path = 0;
    int64_t rows = 0;  ///< In blocks, for BSR.
    int64_t cols = 0;
    int64_t slice_height = 0;
    /// BSR: the block layout XOR the index base. The legacy kernels serve only 0.
    int32_t layout_flag = 0;

    zul::sparse::HintList trsv_hints, trsm_hints, mv_hints, dotmv_hints, mm_hints, symgs_hints,
        lu_smoother_hints;
    zul::sparse::RecordSlot qr_context;
};

namespace zul::sparse {

constexpr int32_t cpu_path_of(int processor_code) {
    switch (processor_code) {
        case 4:
            return 1;
        case 5:
            return 2;
        case 6:
            return 4;
        case 7:
        case 9:
            return 3;
        default:
            return 0;
    }
}

template <Value T, Index I>
struct Handle : sparse_matrix {
    using value = T;
    using index = I;
    using Form = sparse_format_data<T, I>;

    Owned<sparse_coo_data<T, I>> coo;  ///< The primary storage of a COO handle,
    Owned<Form> primary;               ///< and of any other.
    // Built on demand, from the values of that moment.
    Owned<Form> transposed;
    Owned<Form> lower_view;
    Owned<Form> upper_view;
    /// The whole matrices that one triangle stands for, made by the triple product, by fill mode
    /// (lower, upper) and diagonal kind (non-unit, unit). Mirrors are conjugated.
    Owned<Form> whole_of_triangle[2][2];

    explicit Handle(sparse_format storage) {
        value_type = value_type_of<T>;
        index_bytes = sizeof(I);
        format = storage;
        cpu_path = cpu_path_of(zul_serv_cpu_detect());
    }

    void set_primary(Owned<Form> form) {
        rows = form->rows;
        cols = form->cols;
        indexing = form->index_base;
        layout_flag = format == sparse_format::bsr ? form->block_layout ^ form->index_base : 0;
        primary = std::move(form);
    }

    /// A handle whose product was only counted has a row pointer, but neither indices nor values.
    /// Only the export and destroy serve it.
    bool counted_only() const { return primary && primary->nnz > 0 && !primary->col_indx; }
    bool has_primary() const { return coo || (primary && !counted_only()); }
    bool has_values() const { return coo ? coo->has_values() : primary->has_values(); }

    // The sizes of op(A), in scalars.
    int64_t op_rows(int operation) const {
        return (operation == ZUL_SPARSE_NO_TRANSPOSE ? rows : cols) * block_size();
    }
    int64_t op_cols(int operation) const {
        return (operation == ZUL_SPARSE_NO_TRANSPOSE ? cols : rows) * block_size();
    }
    int64_t block_size() const { return primary ? primary->block_size : 1; }
};

/// A new handle around a form. Null if it is refused, or the form is null.
template <Value T, Index I>
Owned<Handle<T, I>> make_handle(sparse_format format, Owned<sparse_format_data<T, I>> primary) {
    auto handle = primary ? make_owned<Handle<T, I>>(format) : nullptr;
    if (handle) handle->set_primary(std::move(primary));
    return handle;
}

/// Gives a new handle to the caller. A null one was refused, and leaves *out alone.
template <Value T, Index I>
int hand_over(Owned<Handle<T, I>> handle, sparse_matrix** out) {
    if (!handle) return ZUL_SPARSE_NO_MEMORY;
    *out = handle.release();
    return ZUL_SPARSE_SUCCESS;
}

template <Value T, Index I>
bool holds(const sparse_matrix* a) {
    return a->value_type == value_type_of<T> && a->index_bytes == sizeof(I);
}

/// For a handle that is known to hold T and I.
template <Value T, Index I>
Handle<T, I>& handle_of(sparse_matrix* a) {
    return *static_cast<Handle<T, I>*>(a);
}

/// The status of visit(Handle<T, I>&) for the handle's own T; `otherwise` for another index width
/// or an unknown value type.
template <Index I>
int with_value_type(sparse_matrix* a, auto visit, int otherwise = ZUL_SPARSE_NOT_SUPPORTED) {
    if (a->index_bytes != sizeof(I)) return otherwise;
    switch (a->value_type) {
        case sparse_value_type::s:
            return visit(handle_of<float, I>(a));
        case sparse_value_type::d:
            return visit(handle_of<double, I>(a));
        case sparse_value_type::c:
            return visit(handle_of<complex_float, I>(a));
        case sparse_value_type::z:
            return visit(handle_of<complex_double, I>(a));
    }
    return otherwise;
}

}  // namespace zul::sparse
