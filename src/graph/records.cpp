// Ownership: replacing a record's arrays and clearing it.
#include "graph/records.h"

#include <utility>

#include "graph/services.h"
#include "platform/services.h"

namespace zul::graph {

void replace(Array& array, Array fresh) {
    if (array.owned) zul_serv_free(array.data);
    array = fresh;
}

void replace_form(Matrix& a, Side side, const Form& fresh) {
    Form& form = a.form[side];
    NarrowIndices& narrow = a.narrow[side];
    // Compared with the held indices before they are replaced: an owned copy is freed here, while
    // an alias of the index array is left to `replace` below.
    if (narrow.owned && narrow.data != form.indices.data) zul_serv_free(narrow.data);
    // Int32 indices are aliased without ownership; int64 ones leave null, which lets
    // narrow_column_indices make a copy later.
    narrow = {fresh.indices.type == tag<i32> ? fresh.indices.data : nullptr};
    replace(form.pointers, fresh.pointers);
    replace(form.indices, fresh.indices);
    replace(form.values, fresh.values);
}

void drop_preparations(Matrix& a) {
    for (Side side : {csr, csc}) {
        // Returns null_pointer when there are no blocks, which can be ignored here.
        zul_graph_internal_vbsr_destroy_internal(&a.blocks[side]);
        zul_serv_free(std::exchange(a.balancing[side], {}).parts);
        a.empty[side] = not_counted;
    }
}

void clear(Matrix& a) {
    for (Side side : {csr, csc}) replace_form(a, side, {});
    drop_preparations(a);
    a = {};
}

void clear(Vector& v) {
    replace(v.values, {});
    replace(v.indices, {});
    v = {};
}

// Everything indexed by Side has to be swapped, or counts and boundaries would describe the wrong
// dimension.
void swap_with_transpose(Matrix& a) {
    const auto swap_sides = [](auto& pair) { std::swap(pair[csr], pair[csc]); };
    std::swap(a.rows, a.columns);
    swap_sides(a.form);
    swap_sides(a.narrow);
    swap_sides(a.empty);
    swap_sides(a.balancing);
    swap_sides(a.blocks);
}

}  // namespace zul::graph
