// The phases of the distributed solver's panel road. Each runs on every process of the record's
// communicator, and gives every process the same ksv_error_code.
#pragma once

#include "platform/cluster/handle.h"
#include "platform/solver/panel.h"
#include "platform/solver/record.h"
#include "platform/solver/solve_form.h"

namespace zul::cluster {

/// Allocates `size` elements; an empty array needs none.
template <class T>
bool provide(Buffer<T>& array, int64_t size) {
    if (size == 0) {
        array = {};
        return true;
    }
    if (array.size() != size) array = Buffer<T>(size, 128);
    return bool(array);
}

/// The work of factoring a panel, by which a node's supernodes are dealt.
template <Index I>
double panel_work(const solver::Panel<I>& panel) {
    constexpr double overhead = 2000;
    return overhead + double(panel.width) * double(panel.height) * double(panel.height);
}

/// Rank 0's analysis record.
template <Index I>
solver::Record<I>& analysed(const DistributedRecord<I>& record) {
    return *static_cast<solver::Record<I>*>(record.inner[0]);
}

/// Calls visit(T{}) with the value type of a road of either solver: a PanelRoad or a RowRoad.
template <class Road>
auto with_value_type(const Road& road, auto&& visit) {
    return solver::with_value_type(road.matrix_type, road.single, visit);
}

/// After rank 0's analysis: cuts the static tree for the processes and hands out the structure.
template <Index I>
I lay_out_panels(DistributedRecord<I>& record, I type, bool single);

/// Factors, as matrix `number` from 1, the values that rank 0 holds (a whole matrix in the analysed
/// pattern, or null on the other ranks). The statistics go to the three entries of `parameters` on
/// every process.
template <Index I>
I factor_panels(DistributedRecord<I>& record, I number, const void* values, I* parameters);

/// Rank 0's matrix in the analysed pattern, from which the refinement takes its residuals.
template <Index I>
struct CallerMatrix {
    const I* row_pointer = nullptr;
    const I* columns = nullptr;
    const void* values = nullptr;
    I base = 1;

    bool complete() const { return row_pointer && columns && values; }
};

/// Calls visit(i, j, value) for every entry of op(A) in scalar rows and columns (from 0), from
/// rank 0's rows of bs x bs blocks (1 in plain storage); a symmetric type gives one triangle,
/// mirrored. A block lies by columns for base 1 and by rows for base 0.
template <Value T, Index I>
void for_each_op_entry(const CallerMatrix<I>& a, I type, I transposition, int64_t rows, int64_t bs,
                       auto&& visit) {
    using namespace zul::solver;
    const int mode = mode_of(transposition);
    const bool symmetric = !is_unsymmetric(type), hermitian = is_hermitian(type);
    const T* values = static_cast<const T*>(a.values);
    const auto add = [&](int64_t i, int64_t j, T value) {
        if (mode == mode_plain) {
            visit(i, j, value);
        } else {
            visit(j, i, conjugate_if(mode == mode_conjugate_transposed, value));
        }
    };
    for (int64_t i = 0; i < rows; ++i) {
        for (int64_t p = a.row_pointer[i] - a.base; p < a.row_pointer[i + 1] - a.base; ++p) {
            const int64_t j = a.columns[p] - a.base;
            const T* block = values + p * bs * bs;
            for (int64_t u = 0; u < bs; ++u) {
                for (int64_t v = 0; v < bs; ++v) {
                    const T value = block[a.base == 1 ? v * bs + u : u * bs + v];
                    add(i * bs + u, j * bs + v, value);
                    if (symmetric && j != i) {
                        add(j * bs + v, i * bs + u, conjugate_if(hermitian, value));
                    }
                }
            }
        }
    }
}

/// The solve that `phase` names, from b to x on rank 0, and the refinement that entry 7 asks for.
template <Index I>
I solve_panels(DistributedRecord<I>& record, I number, I phase, I nrhs, void* b, void* x,
               const CallerMatrix<I>& a, I* parameters);

}  // namespace zul::cluster
