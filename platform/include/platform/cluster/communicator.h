// A communicator of the distributed solver, over the core's message-passing table. Operations
// with counts of the index width I go through the slots (I = int32_t) or through the forms with
// 64-bit counts (I = int64_t). Every operation is collective unless it says otherwise.
#pragma once

#include <cstdint>
#include <utility>

#include "platform/cluster/mpi.h"
#include "support/buffer.h"
#include "support/value.h"

namespace zul::cluster {

/// The table's code of an element type.
template <class T>
constexpr int mpi_code() {
    if constexpr (std::is_same_v<T, int32_t>)
        return ZUL_MPI_INT;
    else if constexpr (std::is_same_v<T, int64_t>)
        return ZUL_MPI_LONG_LONG;
    else if constexpr (std::is_same_v<T, float>)
        return ZUL_MPI_FLOAT;
    else if constexpr (std::is_same_v<T, double>)
        return ZUL_MPI_DOUBLE;
    else if constexpr (std::is_same_v<T, complex_float>)
        return ZUL_MPI_COMPLEX;
    else {
        static_assert(std::is_same_v<T, complex_double>);
        return ZUL_MPI_DOUBLE_COMPLEX;
    }
}

/// The by-reference helpers' code of an element type.
template <class T>
constexpr int32_t helper_code() {
    if constexpr (std::is_same_v<T, int32_t>)
        return cquarven_int32;
    else if constexpr (std::is_same_v<T, int64_t>)
        return cquarven_int64;
    else if constexpr (std::is_same_v<T, float>)
        return cquarven_float;
    else if constexpr (std::is_same_v<T, double>)
        return cquarven_double;
    else if constexpr (std::is_same_v<T, complex_float>)
        return cquarven_complex_float;
    else
        return cquarven_complex_double;
}

/// The handle of a group of one, which needs no MPI.
inline constexpr int32_t single_process = -1;

template <Index I>
class Communicator {
public:
    /// Borrows the communicator of a handle; `valid()` tells whether it names one.
    explicit Communicator(int64_t handle) : handle_(handle) {
        if (handle_ != single_process) {
            handle_ = slot<zul_mpi_comm_from_handle_t>(zul_mpi_comm_from_handle)(int32_t(handle));
        }
        if (handle_ != 0) {
            slot<zul_mpi_comm_rank_t>(zul_mpi_comm_rank)(handle_, &rank_);
            slot<zul_mpi_comm_size_t>(zul_mpi_comm_size)(handle_, &size_);
        }
    }

    Communicator(Communicator&& other) noexcept
        : handle_(std::exchange(other.handle_, 0)),
          rank_(other.rank_),
          size_(other.size_),
          owned_(std::exchange(other.owned_, false)) {}
    Communicator& operator=(Communicator&& other) noexcept {
        std::swap(handle_, other.handle_);
        std::swap(rank_, other.rank_);
        std::swap(size_, other.size_);
        std::swap(owned_, other.owned_);
        return *this;
    }
    ~Communicator() { release(); }

    /// Borrows a communicator as the message-passing table hands it out.
    static Communicator borrowed(int64_t comm) { return Communicator(comm, false); }

    /// A new communicator of the processes that pass the same colour, ranked by key; owned.
    Communicator split(int colour, int key) const {
        int64_t part = 0;
        slot<zul_mpi_comm_split_t>(zul_mpi_comm_split)(handle_, colour, key, &part);
        Communicator result(part == 0 ? int64_t{0} : part, true);
        return result;
    }
    /// A private copy, with the same ranks.
    Communicator copy() const { return split(0, rank_); }

    /// Frees an owned communicator; a borrowed one is only forgotten.
    void release() {
        if (owned_ && handle_ != 0 && handle_ != single_process) {
            slot<zul_mpi_comm_free_t>(zul_mpi_comm_free)(&handle_);
        }
        owned_ = false;
        handle_ = 0;
    }

    bool valid() const { return handle_ != 0; }
    int64_t handle() const { return handle_; }
    int rank() const { return rank_; }
    int size() const { return size_; }
    bool is_root() const { return rank_ == 0; }

    void barrier() const { slot<zul_mpi_barrier_t>(zul_mpi_barrier)(handle_); }

    template <class T>
    void broadcast(T* buffer, int64_t count, int root = 0) const {
        if (by_helpers(count)) {
            zul_cksv_cksv_mpi_bcast(buffer, count, mpi_code<T>(), root, handle_);
        } else {
            slot<zul_mpi_bcast_t>(zul_mpi_bcast)(buffer, int(count), mpi_code<T>(), root, handle_);
        }
    }

    /// The root's `send` into `receive` on the others; the root's array is only read.
    template <class T>
    void broadcast(const T* send, T* receive, int64_t count, int root = 0) const {
        broadcast(rank_ == root ? const_cast<T*>(send) : receive, count, root);
    }

    /// The element-wise sum at the root; `receive` is read there only.
    template <class T>
    void reduce_sum(const T* send, T* receive, int64_t count, int root = 0) const {
        if (by_helpers(count)) {
            zul_cksv_cksv_mpi_reduce(send, receive, count, mpi_code<T>(), ZUL_MPI_SUM, root,
                                     handle_);
        } else {
            slot<zul_mpi_reduce_t>(zul_mpi_reduce)(send, receive, int(count), mpi_code<T>(),
                                                   ZUL_MPI_SUM, root, handle_);
        }
    }

    template <class T>
    void allreduce_sum(const T* send, T* receive, int64_t count) const {
        if (by_helpers(count)) {
            zul_cksv_cksv_mpi_allreduce(send, receive, count, mpi_code<T>(), ZUL_MPI_SUM, handle_);
        } else {
            slot<zul_mpi_allreduce_t>(zul_mpi_allreduce)(send, receive, int(count), mpi_code<T>(),
                                                         ZUL_MPI_SUM, handle_);
        }
    }

    template <class T>
    T sum(T value) const {
        T total{};
        allreduce_sum(&value, &total, 1);
        return total;
    }

    /// `count` elements of every process, in rank order.
    template <class T>
    void allgather(const T* send, T* receive, int64_t count) const {
        if (by_helpers(count)) {
            zul_cksv_cksv_mpi_allgather(send, count, mpi_code<T>(), receive, count, mpi_code<T>(),
                                        handle_);
        } else {
            slot<zul_mpi_allgather_t>(zul_mpi_allgather)(send, int(count), mpi_code<T>(), receive,
                                                         int(count), mpi_code<T>(), handle_);
        }
    }

    /// Each process's block at its displacement of the root's buffer; the tables are read at the
    /// root only and hold size() entries.
    template <class T>
    void gatherv(const T* send, int64_t count, T* receive, const I* counts, const I* displacements,
                 int root = 0) const {
        if constexpr (wide) {
            zul_cksv_cksv_mpi_gatherv(send, count, mpi_code<T>(), receive, counts, displacements,
                                      mpi_code<T>(), root, handle_);
        } else {
            slot<zul_mpi_gatherv_t>(zul_mpi_gatherv)(send, int(count), mpi_code<T>(), receive,
                                                     counts, displacements, mpi_code<T>(), root,
                                                     handle_);
        }
    }

    template <class T>
    void scatterv(const T* send, const I* counts, const I* displacements, T* receive, int64_t count,
                  int root = 0) const {
        if constexpr (wide) {
            zul_cksv_cksv_mpi_scatterv(send, counts, displacements, mpi_code<T>(), receive, count,
                                       mpi_code<T>(), root, handle_);
        } else {
            slot<zul_mpi_scatterv_t>(zul_mpi_scatterv)(send, counts, displacements, mpi_code<T>(),
                                                       receive, int(count), mpi_code<T>(), root,
                                                       handle_);
        }
    }

    /// Point to point, blocking.
    template <class T>
    void send(const T* buffer, int64_t count, int destination, int tag) const {
        if (by_helpers(count)) {
            zul_cksv_cksv_mpi_send(buffer, count, mpi_code<T>(), destination, tag, handle_);
        } else {
            slot<zul_mpi_send_t>(zul_mpi_send)(buffer, int(count), mpi_code<T>(), destination, tag,
                                               handle_);
        }
    }
    template <class T>
    void receive(T* buffer, int64_t count, int source, int tag) const {
        if (by_helpers(count)) {
            zul_cksv_cksv_mpi_recv(buffer, count, mpi_code<T>(), source, tag, handle_, nullptr);
        } else {
            slot<zul_mpi_recv_t>(zul_mpi_recv)(buffer, int(count), mpi_code<T>(), source, tag,
                                               handle_, nullptr);
        }
    }

    /// `count` elements to and from every process, by the by-reference helpers.
    template <class T>
    void alltoall(const T* send, T* receive, int64_t count) const {
        const int32_t type = helper_code<T>(), comm = int32_t(handle_);
        int32_t error = 0;
        const I n = I(count);
        if constexpr (wide) {
            zul_ksv_cquarven_mpi_alltoall(send, &n, &type, receive, &n, &type, &comm, &error);
        } else {
            zul_ksv_lp64_cquarven_mpi_alltoall(send, &n, &type, receive, &n, &type, &comm, &error);
        }
    }
    template <class T>
    void alltoallv(const T* send, const int32_t* send_counts, const int32_t* send_displacements,
                   T* receive, const int32_t* receive_counts,
                   const int32_t* receive_displacements) const {
        const int32_t type = helper_code<T>(), comm = int32_t(handle_);
        int32_t error = 0;
        const auto alltoallv =
            wide ? zul_ksv_cquarven_mpi_alltoallv : zul_ksv_lp64_cquarven_mpi_alltoallv;
        alltoallv(send, send_counts, send_displacements, &type, receive, receive_counts,
                  receive_displacements, &type, &comm, &error);
    }

    /// Whether every process's allocations succeeded: the processes agree before they go on.
    bool all_succeeded(bool own) const { return sum<int64_t>(own ? 0 : 1) == 0; }

private:
    static constexpr bool wide = sizeof(I) == 8;
    /// The 64-bit-index builds send every count through the helpers, which take 64-bit counts;
    /// the others only those that an int cannot hold.
    static bool by_helpers(int64_t count) { return wide || count > INT32_MAX; }

    Communicator(int64_t handle, bool owned) : handle_(handle), owned_(owned) {
        if (handle_ != 0) {
            slot<zul_mpi_comm_rank_t>(zul_mpi_comm_rank)(handle_, &rank_);
            slot<zul_mpi_comm_size_t>(zul_mpi_comm_size)(handle_, &size_);
        }
    }

    /// Fetched anew before each call.
    template <class F>
    static F* slot(int index) {
        return reinterpret_cast<F*>(zul_serv_get_mpi_wrappers()->slot[index]);
    }

    int64_t handle_;
    int rank_ = 0;
    int size_ = 1;
    bool owned_ = false;
};

}  // namespace zul::cluster
