// What the solving phases share. Routines that give an int give a ksv_error_code.
#pragma once

#include <array>

#include "core/solver/phases.h"
#include "platform/solver/data_record.h"

namespace zul::solver {

/// Makes an array hold at least `bytes`, without keeping its contents.
template <Index I>
bool provide_bytes(Record<I>& record, ValueArray& array, int64_t bytes) {
    return (array && array.bytes() >= bytes) || record.allocate(array, bytes);
}

/// The control words of the solve in progress.
template <Index I>
std::array<int64_t, control_word_count> control_words(const Record<I>& record);

/// Fills `residual_matrix` from the caller's values, with indices from `base`.
template <Index I>
int load_residual_matrix(Record<I>& record, const void* values, I base);

/// A data record with its context, for one call on a record in plain storage.
template <Index I>
class DriverRecords {
public:
    /// `fused`: the work array is laid out for the factor-and-solve drivers.
    explicit DriverRecords(Record<I>& record, bool fused = false);
    DriverRecords(const DriverRecords&) = delete;

    /// Runs a driver of thirteen arguments from `rhs` to `solution`, on the record's
    /// `residual_matrix` if it has one.
    template <Value T>
    int call(ContextDriver<T, I>* driver) {
        if (!provided_) return ksv_no_memory;
        Record<I>& r = data.analysis;
        const ScalarRows<I>& a = r.residual_matrix;
        pattern_ = {a.row_pointer.data(), a.columns.data()};
        const I number = r.matrix_number + 1, phase = phase_solve;
        const real_t<T> threshold = r.pivot_threshold;
        I error = ksv_success;
        driver(&number, &phase, r.parameters, pattern_.row_pointer, pattern_.columns,
               a.values.template as<T>(), &threshold, nullptr, static_cast<T*>(r.solution),
               static_cast<const T*>(r.rhs), &context, &r.message_level, &error);
        return error;
    }

    /// False after a refused allocation.
    explicit operator bool() const { return provided_; }

    ksv_data_record<I> data;
    ksv_driver_context<I> context{nullptr, &data, nullptr, &pattern_};

private:
    typename ksv_driver_context<I>::Pattern pattern_{};
    Buffer<I> row_permutation_;
    bool provided_ = false;
};

/// Improves `solution`, the result of a whole solve, by the CGS iteration.
template <Index I>
int iterate_cgs(Record<I>& record);

}  // namespace zul::solver
