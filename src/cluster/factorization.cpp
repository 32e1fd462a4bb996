// The distributed numeric factorization on the row road: the walk up the process tree. Level 0
// is each process's own subtree, factored alone; at a shared level every member forms the
// updates of each member's part from its own panels below, the sums meet at the part's owner,
// and the group then factors the level together. Out of core the same walk goes chunk by chunk
// through each process's panel store (chunked_walk.h). The statistics and the first failure are
// then agreed by all processes.
#include <cstring>

#include "cluster/chunked_walk.h"
#include "platform/cluster/rows.h"
#include "platform/cluster/steps.h"
#include "platform/solver/core_routines.h"
#include "support/export.h"

namespace zul::cluster {
namespace {

using namespace zul::solver;

/// Per kernel thread, four lines of 64 bytes whose first words start at 0.
constexpr int64_t work_bytes_per_thread = 256;
/// The kernels' control block: its first word says how many of its words are in use.
constexpr int control_bytes = 1024;
constexpr int control_words_used = 48;
/// The tags of a Schur panel's L and U values on their way to rank 0.
constexpr int schur_l_tag = 91, schur_u_tag = 92;
/// The numeric phase, as the memory report names it.
constexpr int factorization_phase = 22;

template <Value T, Index I>
class LevelWalk {
public:
    LevelWalk(ClusterRecord<I>& r, Kernels<I> kernels)
        : r_(r),
          road_(*r.numeric),
          comm_(r.communicator),
          me_(r.process_rank),
          kernels_(kernels),
          structure_(structure_of(r)) {}

    int32_t run() {
        const I threads = std::max<I>(r_.thread_count, 1);
        work_ = Buffer<std::byte>::filled(threads * work_bytes_per_thread, std::byte{0}, 128);
        if (!comm_.all_succeeded(bool(work_))) return ksv_no_memory;
        const I first_word = control_words_used;
        std::memcpy(control_, &first_word, sizeof first_word);
        road_.error = ksv_success;
        road_.failed_at = 0;
        road_.factored_values = 0;

        road_.schur_switch = false;
        report_memory();
        // Out of core every process must find room for each chunk before any begins.
        const bool out_of_core = road_.out_of_core();
        const auto caller = [this](FactorKernel<I>* kernel, int64_t first, int64_t last,
                                   int level) { call(kernel, first, last, level); };
        ChunkedWalk<T, I, decltype(caller)> chunked(r_, kernels_, caller);
        if (out_of_core && !comm_.all_succeeded(chunked.fits())) return ksv_no_memory;
        const auto walk = [&](int k, bool factor_only) {
            if (out_of_core) return chunked.walk_level(k, factor_only);
            walk_level(k, factor_only);
        };
        // Rank 0 heads the progress report once, before the walk.
        if (me_ == 0 && r_.message_level != 0) {
            const int32_t mode = ksv::progress_start, percent = 0;
            ksv::prints_per_cent<real_t<T>, I>(&mode, &percent);
        }
        for (int k = 0; k < road_.level_count; ++k) walk(k, false);
        const I mode = road_.parameters ? road_.parameters[entry_schur_mode] : I(0);
        if (mode != 0 && road_.schur_first <= road_.supernode_count) {
            collect_schur_block(chunked);
            comm_.barrier();
            // Then the trailing block is factored too, on the top level.
            if (mode == 2) {
                road_.schur_switch = true;
                walk(road_.level_count - 1, true);
                road_.schur_switch = false;
            }
        }

        comm_.barrier();
        const I error = agreed_failure(comm_, road_.failed_at, road_.error);
        return error ? error : close();
    }

private:
    T* l_values() const { return reinterpret_cast<T*>(road_.current->values.data()); }
    T* u_values() const { return l_values() + road_.l_shares[me_]; }
    static T* buffer(const Buffer<std::byte>& bytes) { return reinterpret_cast<T*>(bytes.data()); }

    /// At message level 1, rank 0 prints the bytes that each process holds.
    void report_memory() {
        if (r_.message_level != 1) return;
        // The record's table, where it has room for every process.
        Buffer<int64_t>& table = r_.process_held_bytes;
        Buffer<int64_t> own;
        if (!table || table.size() < comm_.size()) own = Buffer<int64_t>(comm_.size(), 128);
        int64_t* held = own ? own.data() : table.data();
        if (!comm_.all_succeeded(held != nullptr && (own || table.size() >= comm_.size()))) return;
        comm_.allgather(&r_.current_bytes, held, 1);
        if (me_ != 0) return;
        for (int p = 0; p < comm_.size(); ++p) {
            zul_serv_printf_s("Memory allocated on phase %3d on Rank # %d\t%4.4lf MB\n",
                              int(factorization_phase), p, double(held[p]) / (1 << 20));
        }
    }

    /// A kernel keeps its first failure in its error word; the walk goes on, so that every
    /// process makes the same calls, and the processes agree on the failure at the end.
    void call(FactorKernel<I>* kernel, int64_t first, int64_t last, int level) {
        kernel(&r_, 0, std::max<I>(r_.thread_count, 1), work_.data(), control_, I(first), I(last),
               I(level), counters_, &kernel_error_);
        if (kernel_error_ != 0 && road_.error == 0) {
            road_.error = kernel_error_;
            road_.failed_at = first;
        }
    }

    void walk_level(int k, bool factor_only = false) {
        const auto own = road_.part(me_, k);
        const int64_t s1 = k == 0 ? own.first : road_.node_first[k];
        const int64_t s2 = k == 0 ? own.last : road_.node_last[k];
        if (s1 > s2) return;
        if (k == 0 || road_.group_size[k] == 1) return call(kernels_.single, s1, s2, k);
        if (factor_only) return call(kernels_.right, s1, s2, k);
        const Communicator<I>& group = *road_.groups[k];
        const int g0 = road_.owner[s1], m = road_.group_size[k];
        const bool unsymmetric = road_.unsymmetric();
        T* const l_sum = buffer(road_.l_contribution);
        T* const u_sum = buffer(road_.u_contribution);
        for (int p = g0; p < g0 + m; ++p) {
            const auto part = road_.part(p, k);
            if (part.empty()) continue;
            // The part's values in its owner's storage, which holds no supernode of another.
            const Panel<I> last = structure_.panel(part.last);
            const int64_t nl = road_.l_place[part.last] + last.l_size() - road_.l_place[part.first];
            const int64_t nu =
                unsymmetric ? road_.u_place[part.last] + last.u_size() - road_.u_place[part.first]
                            : 0;
            // The owner sends its own storage of the part, the others what they formed.
            T* const l_send = p == me_ ? l_values() + road_.l_place[part.first] : l_sum;
            T* const u_send = p == me_ ? u_values() + road_.u_place[part.first] : u_sum;
            std::fill_n(l_sum, nl, T(0));
            if (unsymmetric) std::fill_n(u_sum, nu, T(0));
            call(kernels_.update, part.first, part.last, k);
            group.reduce_sum(l_send, l_sum, nl, p - g0);
            if (unsymmetric) group.reduce_sum(u_send, u_sum, nu, p - g0);
            if (p != me_) continue;
            std::copy_n(l_sum, nl, l_send);
            if (unsymmetric) std::copy_n(u_sum, nu, u_send);
        }
        call(kernels_.right, s1, s2, k);
    }

    /// Each panel of the trailing block from its owner to rank 0, which writes it into the dense
    /// Schur block: L values with tag 91, U values with tag 92, in ascending supernode order.
    void collect_schur_block(auto& chunked) {
        const int64_t n = r_.n, first = road_.schur_first;
        const int64_t f = r_.supernode_first_column[first - 1];  // from 1
        const int64_t k = n - f + 1;
        T* const out = static_cast<T*>(road_.schur_output);
        const bool root = me_ == 0;
        if (root) std::fill_n(out, k * k, T(0));
        // Out of core the panels come through the window, which holds any of them.
        const bool out_of_core = road_.out_of_core();
        T* const l_in = buffer(out_of_core ? road_.ooc.l_buffer : road_.l_contribution);
        T* const u_in = buffer(out_of_core ? road_.ooc.u_buffer : road_.u_contribution);
        for (int64_t s = first; s <= road_.supernode_count; ++s) {
            const Panel<I> panel = structure_.panel(s);
            const int owner = road_.owner[s];
            const int64_t l_size = panel.l_size(), u_size = panel.u_size();
            const bool unsymmetric = road_.unsymmetric();
            const T* l = l_in;
            const T* u = u_in;
            if (owner == me_) {
                if (out_of_core) {
                    chunked.read_panel(s, l_in, u_in);
                } else {
                    l = l_values() + road_.l_place[s];
                    u = u_values() + road_.u_place[s];
                }
                if (!root) {
                    comm_.send(l, l_size, 0, schur_l_tag);
                    if (unsymmetric) comm_.send(u, u_size, 0, schur_u_tag);
                    continue;
                }
            } else if (root) {
                comm_.receive(l_in, l_size, owner, schur_l_tag);
                if (unsymmetric) comm_.receive(u_in, u_size, owner, schur_u_tag);
            } else {
                continue;
            }
            store_schur_panel(panel, l, u, f, k, out);
        }
    }

    /// Position a k + b of the block holds the entry of row f + a and column f + b. A symmetric
    /// type's lower triangle is mirrored, conjugated when Hermitian; U values go by the row list.
    void store_schur_panel(const Panel<I>& panel, const T* l, const T* u, int64_t f, int64_t k,
                           T* out) const {
        const int64_t w = panel.width, h = panel.height;
        const I* rows = panel.rows;
        const bool unsymmetric = road_.unsymmetric();
        const bool hermitian = is_hermitian(road_.matrix_type);
        for (int64_t j = 0; j < w; ++j) {
            const int64_t b = panel.first + j - f;
            for (int64_t i = unsymmetric ? 0 : j; i < h; ++i) {
                const int64_t a = rows[i] - f;
                const T v = l[j * h + i];
                out[a * k + b] = v;
                if (!unsymmetric && i != j) out[b * k + a] = conjugate_if(hermitian, v);
            }
            if (!unsymmetric) continue;
            for (int64_t t = 0; t < h - w; ++t) out[b * k + (rows[w + t] - f)] = u[j * (h - w) + t];
        }
    }

    /// The counts summed over the processes into entries 13, 21 and 22, and every process's
    /// pivots on every process.
    int32_t close() {
        const I type = road_.matrix_type;
        I totals[3] = {};
        if (type != real_positive_definite && type != hermitian_positive_definite) {
            comm_.allreduce_sum(counters_, totals, 3);
            if (!road_.unsymmetric()) {
                // The members of a group also hold the pivots they were sent: each gives its own.
                Buffer<I> own = Buffer<I>::filled(r_.n, 0, 128), pivots(r_.n, 128);
                if (!comm_.all_succeeded((own && pivots) || r_.n == 0)) return ksv_no_memory;
                I* all = road_.current->pivots.data();
                for (int64_t s = 1; s <= road_.supernode_count; ++s) {
                    if (road_.owner[s] != me_) continue;
                    const Panel<I> panel = structure_.panel(s);
                    std::copy_n(all + panel.start, panel.width, own.data() + panel.start);
                }
                comm_.allreduce_sum(own.data(), pivots.data(), r_.n);
                std::copy_n(pivots.data(), r_.n, all);
            }
        }
        comm_.barrier();
        if (I* p = road_.parameters) {
            p[entry_perturbed_pivots] = totals[0];
            p[entry_positive_eigenvalues] = totals[1];
            p[entry_negative_eigenvalues] = totals[2];
        }
        return ksv_success;
    }

    ClusterRecord<I>& r_;
    RowRoad<I>& road_;
    const Communicator<I> comm_;
    const int me_;
    const Kernels<I> kernels_;
    const Structure<I> structure_;
    Buffer<std::byte> work_;
    alignas(8) std::byte control_[control_bytes] = {};
    I counters_[3] = {};
    I kernel_error_ = 0;
};

template <Value T, Index I>
int32_t factor_levels(ClusterRecord<I>* r, Kernels<I> kernels) {
    if (!r || !r->numeric || !r->numeric->current) return ksv_bad_input;
    return LevelWalk<T, I>(*r, kernels).run();
}

}  // namespace
}  // namespace zul::cluster

// zul_cksv_[lp64_][sp_]fct_omp_driver_{real,cmplx}
#define ZUL_FACTOR_DRIVER(prefix, I, kind, T)                                                  \
    ZUL_EXPORT int32_t prefix##fct_omp_driver_##kind(zul::cluster::ClusterRecord<I>* record) { \
        return zul::cluster::factor_levels<T>(                                                 \
            record, zul::cluster::Kernels<I>{                                                  \
                        prefix##cksv_fct_single_##kind, prefix##cksv_fct_update_##kind,        \
                        prefix##cksv_fct_right_##kind, prefix##cksv_fct_right_single_##kind,   \
                        prefix##cksv_ooc_read, prefix##cksv_ooc_write});                       \
    }
#define ZUL_FACTOR_DRIVERS(prefix, I, R)  \
    ZUL_FACTOR_DRIVER(prefix, I, real, R) \
    ZUL_FACTOR_DRIVER(prefix, I, cmplx, std::complex<R>)
ZUL_CKSV_FOR_EACH_REAL_BUILD(ZUL_FACTOR_DRIVERS)
