// The row road's factor out of core. Each process keeps its share of the factor in a panel store of
// its own, laid out as in memory: its level-0 panels first, then its part of each shared level,
// each panel at `l_place` (U values at `u_place`). The factorization moves runs of panels, called
// chunks, between the store and the buffers below, so that a process holds no more than those
// buffers, however large its share.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/solver/panel_store.h"
#include "support/buffer.h"
#include "support/value.h"
#include "zul/types.h"

namespace zul::cluster {

template <Index I>
struct ClusterRecord;

/// The buffers of one factorization or solve out of core. Sizes and positions count values.
///
/// During a factorization the window [0, W) of `l_buffer` and `u_buffer`, with
/// W = `ooc_window_length` + threads x `update_buffer_length`, holds either a chunk of a level
/// that the process factors alone (from position 0, laid out as in the store, at most
/// `chunk_budget` L values) followed by earlier panels that update it, or the panels below a
/// shared level that update one member's part. Each member's part of a shared level is summed in
/// the record's contribution buffers, and its panels reach their owner one at a time through
/// `update_buffer`. During a solve the window holds one panel.
template <Index I>
struct OocBuffers {
    int64_t chunk_budget = 0;
    int64_t ooc_window_length = 0;
    int64_t update_buffer_length = 0;
    Buffer<std::byte> update_buffer;
    /// By supernode s, at s - 1: 0 not wanted, 1 updates the part at hand and is not yet read,
    /// 2 read into an update chunk.
    Buffer<I> update_marks;
    /// By supernode s, at s - 1: where its panels lie in the buffers; -1 when they are not there.
    Buffer<int64_t> l_resident_offset, u_resident_offset;
    Buffer<std::byte> l_buffer, u_buffer;
    /// This process's matrix entries, in the order in which the map's slots of its supernodes
    /// come (for each supernode, ascending: the L slots, then the U slots), and by supernode s
    /// from 1 the first of them; the placed value of a mirrored entry is already conjugated.
    Buffer<std::byte> matrix_values;
    Buffer<int64_t> value_start;

    int64_t window(int64_t threads) const {
        return ooc_window_length + threads * update_buffer_length;
    }
};

}  // namespace zul::cluster

// The panel store of the row road, one set for each build:
// zul_cksv_[lp64_][sp_]cksv_ooc_{read,write}
//   (record, part 0 L or 1 U, buffer, position from 0, count, element bytes)
//   move `count` values between the buffer and the current factor's store at `position`. They
//   give 0, or -11 when this or an earlier transfer of the factorization or solve failed; the
//   first failure also becomes the process's error, which the drivers agree on.
// zul_cksv_[lp64_][sp_]cksv_fct_right_single_{real,cmplx}
//   (record, 0, threads, work, control block, first, last, level, counters, error word)
//   prepares the chunk first..last of a level that this process factors alone: its panels, from
//   position 0 of the chunk buffers, get the matrix's entries (not when the trailing block is
//   factored after its collection, whose panels the driver has read) and the updates of this
//   process's earlier panels, which it reads from the store. fct_single then factors the chunk.
#define ZUL_ROW_STORE_CALLS(prefix, I)                                                             \
    ZUL_API int32_t prefix##cksv_ooc_read(zul::cluster::ClusterRecord<I>*, I, void*, int64_t,      \
                                          int64_t, I);                                             \
    ZUL_API int32_t prefix##cksv_ooc_write(zul::cluster::ClusterRecord<I>*, I, const void*,        \
                                           int64_t, int64_t, I);                                   \
    ZUL_API void prefix##cksv_fct_right_single_real(zul::cluster::ClusterRecord<I>*, I, I, void*,  \
                                                    void*, I, I, I, I*, I*);                       \
    ZUL_API void prefix##cksv_fct_right_single_cmplx(zul::cluster::ClusterRecord<I>*, I, I, void*, \
                                                     void*, I, I, I, I*, I*);
ZUL_ROW_STORE_CALLS(zul_cksv_, int64_t)
ZUL_ROW_STORE_CALLS(zul_cksv_sp_, int64_t)
ZUL_ROW_STORE_CALLS(zul_cksv_lp64_, int32_t)
ZUL_ROW_STORE_CALLS(zul_cksv_lp64_sp_, int32_t)
#undef ZUL_ROW_STORE_CALLS
