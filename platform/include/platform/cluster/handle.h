// What a process keeps in the distributed solver's handle between phases.
#pragma once

#include "platform/cluster/panels.h"
#include "platform/cluster/record.h"
#include "platform/cluster/rows.h"
#include "platform/solver/entry.h"

namespace zul::cluster {

/// Its copy of the communicator, the factor's layout and, on rank 0, the handle of the analysis.
template <Index I>
struct DistributedRecord {
    explicit DistributedRecord(Communicator<I> own) : comm(std::move(own)) {}
    ~DistributedRecord() {
        // The layout's arrays are counted in the layout itself: it goes first.
        layout.reset();
        rows.reset();
        panels.reset();
        if (!inner[0] || !analysis()) return;
        const I phase = -1;
        I error = 0;
        analysis()(inner, nullptr, nullptr, nullptr, &phase, nullptr, nullptr, nullptr, nullptr,
                   nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &error);
    }

    static auto* analysis() {
        return reinterpret_cast<typename kernel::quarven<I>::Signature*>(
            zul_serv_load_lapack_fun(kernel::quarven<I>::name));
    }

    Communicator<I> comm;
    Owned<ClusterRecord<I>> layout;
    /// On the panel road, in place of the layout.
    Owned<PanelRoad<I>> panels;
    /// On the row road after its first factorization: the shares of the factor.
    Owned<RowRoad<I>> rows;
    void* inner[64] = {};
    /// Whether each process's own rows of a distributed input are the analysed rows as the caller
    /// passes them, so that the factorizations take their values where they are.
    bool rows_kept = false;
};

}  // namespace zul::cluster
