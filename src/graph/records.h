// The records behind the graph handles, and the rules by which they own their arrays.
#pragma once

#include "support/graph_types.h"

namespace zul::graph {

using Status = zul_graph_status;
inline constexpr Status success = ZUL_GRAPH_SUCCESS;
inline constexpr Status null_pointer = ZUL_GRAPH_NULL_POINTER;
inline constexpr Status no_memory = ZUL_GRAPH_ALLOCATION_FAILED;
inline constexpr Status invalid_value = ZUL_GRAPH_INVALID_VALUE;
inline constexpr Status internal_error = ZUL_GRAPH_INTERNAL_ERROR;
inline constexpr Status not_supported = ZUL_GRAPH_NOT_SUPPORTED;

using Accumulator = zul_graph_accumulator_t;
using Semiring = zul_graph_semiring_t;

/// An array of a record: borrowed from the caller, or owned and released with the record.
struct Array {
    void* data = nullptr;
    i32 owned = 0;
    Type type = 0;

    explicit operator bool() const { return data != nullptr; }
    WritableIntegers integers() const { return {data, type}; }
};

/// Entry k of row (column) i is at a position in [pointers[i], pointers[i + 1]). The first pointer
/// need not be 0.
struct Form {
    Array pointers, indices, values;

    bool has_pattern() const { return pointers && indices; }
    bool complete() const { return has_pattern() && values; }
    bool absent() const { return !pointers && !indices && !values; }
};

/// The two forms of a matrix. The CSC form of a matrix is the CSR form of its transpose.
enum Side { csr = 0, csc = 1 };

constexpr Side other(Side side) { return side == csr ? csc : csr; }

/// A form's indices in 32 bits: the index array itself when that is int32, else a copy or null.
struct NarrowIndices {
    void* data = nullptr;
    i32 owned = 0;
};

/// count + 1 boundaries over a form's rows (columns). Always owned.
struct Balancing {
    i64* parts = nullptr;
    i64 count = 0;
};

inline constexpr i64 not_counted = -1;

/// An array of a block record, which owns it.
struct BlockArray {
    void* data = nullptr;
    Type type = 0;
};

enum class Storage : i32 { unset = -1, dense = 0, sparse = 1 };

/// The bits of a descriptor's words.
enum Flag : std::uint32_t {
    only_structure = 1,       ///< Mask and inputs: the values are not read.
    keep_mask_structure = 2,  ///< Output.
    complemented = 4,         ///< Mask.
    transposed = 8,           ///< Inputs.
};

}  // namespace zul::graph

/// A form's rows, grouped into blocks.
struct zul_graph_internal_vbsr_record {
    /// The lengths of the block product's scratch arrays.
    int64_t size_a = 0, size_c = 0, size_b = 0;
    int64_t count = 0;
    zul::graph::BlockArray rows, width_sums, entry_sums;
};

/// What comes in pairs is indexed by Side.
struct zul_graph_matrix_record {
    int64_t rows = 0, columns = 0, entries = 0;
    zul::graph::Form form[2];
    zul::graph::NarrowIndices narrow[2];
    /// Rows (columns) without entries.
    int64_t empty[2] = {zul::graph::not_counted, zul::graph::not_counted};
    zul::graph::Balancing balancing[2];
    zul_graph_internal_vbsr_record* blocks[2] = {};

    /// The dimension that a form's pointers run over.
    int64_t outer(zul::graph::Side side) const { return side == zul::graph::csr ? rows : columns; }

    /// Whether a form can be read: it has the arrays needed, or it is that of an empty matrix.
    bool usable(zul::graph::Side side, bool pattern = false) const {
        const zul::graph::Form& f = form[side];
        if (f.has_pattern()) return f.values || pattern;
        return !f.pointers && !f.indices && entries == 0 && (!f.values || pattern);
    }
};

struct zul_graph_vector_record {
    int64_t length = 0;
    /// The two are set together. The first decides how entries are counted, the second all else.
    zul::graph::Storage counted_as = zul::graph::Storage::unset;
    zul::graph::Storage storage = zul::graph::Storage::unset;
    zul::graph::Array values, indices;
    int64_t entries = 0;

    void set_shape(zul::graph::Storage new_storage, int64_t new_length, int64_t new_entries) {
        counted_as = storage = new_storage;
        length = new_length;
        entries = new_entries;
    }
};

struct zul_graph_descriptor_record {
    uint32_t output = 0, mask = 0, first = 0, second = 0;
};

namespace zul::graph {

using Blocks = zul_graph_internal_vbsr_record;
using Matrix = zul_graph_matrix_record;
using Vector = zul_graph_vector_record;
using Descriptor = zul_graph_descriptor_record;

/// A null descriptor has no flags.
inline Descriptor flags_of(const Descriptor* descriptor) {
    return descriptor ? *descriptor : Descriptor{};
}

/// Whether a matrix without entries only seems so because its pointers were never given.
inline bool lacks_pointers(const Matrix& a) {
    return !a.form[csr].pointers && !a.form[csc].pointers &&
           !(a.form[csr].absent() && a.form[csc].absent());
}

/// A dense mask is one row-major array of values, held as the CSR values.
inline bool is_dense_mask(const Matrix& mask) {
    const Form& form = mask.form[csr];
    return !form.pointers && !form.indices && form.values;
}

/// Puts `fresh` in the place of `array`, which is released if it is owned.
void replace(Array& array, Array fresh);

/// Puts a form of the same matrix in the place of the one held, with its 32-bit indices.
void replace_form(Matrix& a, Side side, const Form& fresh);

/// Releases all that a record owns and returns it to its created state.
void clear(Matrix& a);
void clear(Vector& v);

/// Releases what was prepared for the products: balancing arrays, blocks and empty counts.
void drop_preparations(Matrix& a);

/// Turns a matrix into its transpose by exchanging its two sides.
void swap_with_transpose(Matrix& a);

}  // namespace zul::graph
