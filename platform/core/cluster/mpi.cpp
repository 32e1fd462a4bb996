// The message-passing services over MPI: the slot table, its forms with 64-bit counts and the
// by-reference helpers. The only file of either library that includes the MPI header.
#include "platform/cluster/mpi.h"
#include "platform/testing.h"

// The C interface alone.
#define OMPI_SKIP_MPICXX 1
#include <mpi.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>

#include <vector>

namespace zul::cluster {
namespace {

/// The handle of a group of one, served here without MPI.
constexpr int64_t alone = -1;
/// What an operation gives for a handle that names no communicator.
constexpr int not_a_communicator = 1;
/// Pieces of an exchange with 64-bit counts hold at most this many elements: what one MPI call
/// takes, or less for the tests.
std::atomic<int64_t> piece_elements{INT_MAX};
// Relaxed order is enough because the limit stands alone: no other data is published through it.
// The piecewise loops read it again for each piece, so a change in the middle of an exchange would
// alter the remaining cuts.
int64_t piece_limit() { return piece_elements.load(std::memory_order_relaxed); }
/// The tag of the point-to-point pieces of a gather or scatter with 64-bit counts.
constexpr int piece_tag = 32000;

// MPI lets these two queries be called at any time, even before its start and after its end, so a
// handle can be checked without MPI being up. Once MPI is finalized this gives false for good, as
// MPI cannot be started again that way.
bool running() {
    int started = 0, finished = 0;
    MPI_Initialized(&started);
    if (started) MPI_Finalized(&finished);
    return started && !finished;
}

/// The MPI communicator of a handle; false when it names none.
bool communicator(int64_t handle, MPI_Comm& comm) {
    // The range is tested first: 0 and negative handles, `alone` among them, are refused here, so
    // callers that serve a group of one must test for it before coming here. `running()` has to
    // precede the conversion below, which is an MPI call.
    if (handle < 1 || handle > INT_MAX || !running()) return false;
    comm = MPI_Comm_f2c(static_cast<MPI_Fint>(handle - 1));
    return comm != MPI_COMM_NULL;
}

// A handle is MPI's Fortran integer plus one, which `communicator` takes off again: Fortran 0
// becomes 1. That leaves 0 free to mean no communicator. The value is widened before the addition,
// so the sum cannot overflow.
int64_t handle_of(MPI_Comm comm) { return int64_t{MPI_Comm_c2f(comm)} + 1; }

// Accepts two families of type codes, and both names of a type lead to the same MPI type. An
// unknown code gives the null type, which goes on to MPI as it is. A type added here needs its
// size in `extent` as well, or the offsets computed by `at` will not move.
MPI_Datatype datatype(int code) {
    switch (code) {
        case ZUL_MPI_COMPLEX:
        case cquarven_complex_float:
            return MPI_C_FLOAT_COMPLEX;
        case ZUL_MPI_DOUBLE:
        case cquarven_double:
            return MPI_DOUBLE;
        case ZUL_MPI_DOUBLE_COMPLEX:
        case cquarven_complex_double:
            return MPI_C_DOUBLE_COMPLEX;
        case ZUL_MPI_FLOAT:
        case cquarven_float:
            return MPI_FLOAT;
        case ZUL_MPI_INT:
        case cquarven_int32:
            return MPI_INT32_T;
        case ZUL_MPI_LONG_LONG:
        case cquarven_int64:
            return MPI_INT64_T;
        default:
            return MPI_DATATYPE_NULL;
    }
}

/// Bytes of one element, known without MPI so that a group of one needs none.
int64_t extent(int code) {
    // The sizes must agree with the MPI types chosen in `datatype`, since offsets are computed
    // from these and transfers from those. An unknown code counts as 0 bytes: `at` then returns
    // the base itself and `copy_block` copies nothing.
    switch (code) {
        case ZUL_MPI_FLOAT:
        case cquarven_float:
        case ZUL_MPI_INT:
        case cquarven_int32:
            return 4;
        case ZUL_MPI_DOUBLE:
        case cquarven_double:
        case ZUL_MPI_COMPLEX:
        case cquarven_complex_float:
        case ZUL_MPI_LONG_LONG:
        case cquarven_int64:
            return 8;
        case ZUL_MPI_DOUBLE_COMPLEX:
        case cquarven_complex_double:
            return 16;
        default:
            return 0;
    }
}

/// The table's sum and the helpers' operation 0.
MPI_Op reduction(int op) { return op == ZUL_MPI_SUM || op == 0 ? MPI_SUM : MPI_OP_NULL; }

// Turns an offset in elements into one in bytes, in 64-bit arithmetic: element 3 of a double
// buffer lies 24 bytes in. Displacements beyond the 32-bit range therefore still reach the right
// block.
char* at(void* base, int64_t elements, int type) {
    return static_cast<char*>(base) + elements * extent(type);
}
const char* at(const void* base, int64_t elements, int type) {
    return static_cast<const char*>(base) + elements * extent(type);
}

/// The root's block of a gather or scatter stays where it is when the caller passes it in place,
/// or passes two counts that disagree; otherwise it is copied.
bool stays_in_place(const void* own, const void* place, int64_t own_count, int64_t place_count) {
    // With counts of 5 and 4 the answer is true even for different buffers, so nothing is copied
    // and neither block is cut to the shorter length. Callers may thus assume equal counts
    // whenever they do copy.
    return own == place || own_count != place_count;
}

// The two blocks may overlap, since callers can pass parts of one buffer, hence memmove. The test
// on `count` also keeps a negative one from turning into a huge unsigned size.
void copy_block(void* to, const void* from, int64_t count, int type) {
    if (to != from && count > 0) std::memmove(to, from, count * extent(type));
}

/// A collective alone on its process: the block it sends is the block it receives, cut to the
/// shorter of the two counts.
int copy_alone(void* receive, const void* send, int64_t send_count, int64_t receive_count,
               int type) {
    // With 6 elements sent and 4 received, 4 are copied. One type measures both sides, so the
    // caller passes the type of the receiving buffer.
    copy_block(receive, send, std::min(send_count, receive_count), type);
    return MPI_SUCCESS;
}

// ---- Point to point, in pieces --------------------------------------------------------------

int send_pieces(const void* buffer, int64_t count, int type, int destination, int tag,
                MPI_Comm comm) {
    // The second half of the condition lets a count of 0 through once: an empty message still goes
    // out, because the receiver waits for one. With 10 elements and a limit of 4 the messages hold
    // 4, 4 and 2. A negative count sends nothing.
    for (int64_t done = 0; done < count || (count == 0 && done == 0);) {
        const int piece = int(std::min(count - done, piece_limit()));
        // All pieces carry the same tag. MPI keeps messages between the same two processes with
        // the same tag and communicator in order, so the receiver can place them by position
        // alone. The first error ends the loop and the remaining pieces are not sent.
        if (const int error =
                MPI_Send(at(buffer, done, type), piece, datatype(type), destination, tag, comm)) {
            return error;
        }
        done += piece;
        if (count == 0) break;
    }
    return MPI_SUCCESS;
}

int receive_pieces(void* buffer, int64_t count, int type, int source, int tag, MPI_Comm comm,
                   void* status) {
    // Mirrors the loop of `send_pieces`, the single pass for a count of 0 included. Both ends must
    // cut alike, so for an exchange of several pieces they need the same count and the same limit.
    for (int64_t done = 0; done < count || (count == 0 && done == 0);) {
        const int piece = int(std::min(count - done, piece_limit()));
        // Each piece writes to the same status, so after several pieces the caller finds that of
        // the last one: for 10 elements in pieces of 4, 4 and 2 it describes the message of 2.
        MPI_Status* where = status ? static_cast<MPI_Status*>(status) : MPI_STATUS_IGNORE;
        if (const int error =
                MPI_Recv(at(buffer, done, type), piece, datatype(type), source, tag, comm, where)) {
            return error;
        }
        done += piece;
        if (count == 0) break;
    }
    return MPI_SUCCESS;
}

// The limit never exceeds INT_MAX, so a value that passes converts to int unchanged. A limit
// lowered by the tests makes small values fail too, which drives small exchanges down the
// piecewise paths.
bool fits(int64_t value) { return value >= 0 && value <= piece_limit(); }

bool all_fit(const int64_t* values, int count) {
    return std::all_of(values, values + count, [](int64_t v) { return fits(v); });
}

// ---- The operations, 64-bit counts ----------------------------------------------------------

int allgather(const void* send, int64_t send_count, int send_type, void* receive,
              int64_t receive_count, int receive_type, int64_t handle) {
    if (handle == alone) return copy_alone(receive, send, send_count, receive_count, receive_type);
    MPI_Comm comm;
    if (!communicator(handle, comm)) return not_a_communicator;
    int rank = 0, size = 1;
    MPI_Comm_rank(comm, &rank);
    MPI_Comm_size(comm, &size);
    // Blocks lie in rank order, `receive_count` elements apart: with 100 elements each, rank 2
    // owns the block starting at element 200. A caller who passes that very address as `send` has
    // already put its contribution in place.
    const void* own = at(receive, rank * receive_count, receive_type);
    const bool in_place = send == own;
    // The processes must all take the same branch, or some would wait in an allgather while others
    // broadcast. The choice rests on the counts and the limit, so these have to lead to the same
    // answer throughout the group.
    if (fits(send_count) && fits(receive_count)) {
        return MPI_Allgather(in_place ? MPI_IN_PLACE : send, int(send_count), datatype(send_type),
                             receive, int(receive_count), datatype(receive_type), comm);
    }
    // Each block in turn, broadcast from its owner in pieces.
    if (!in_place)
        copy_block(at(receive, rank * receive_count, receive_type), send, receive_count,
                   receive_type);
    // Every process walks the roots in the same order and cuts each block alike, so the broadcasts
    // pair up. The own block must already be in `receive` when its turn comes, which is why the
    // copy precedes this loop. Two processes with 10 elements each and a limit of 4 make six
    // broadcasts: 4, 4 and 2 for each root.
    for (int root = 0; root < size; ++root) {
        char* block = at(receive, root * receive_count, receive_type);
        for (int64_t done = 0; done < receive_count;) {
            const int piece = int(std::min(receive_count - done, piece_limit()));
            if (const int error = MPI_Bcast(at(block, done, receive_type), piece,
                                            datatype(receive_type), root, comm)) {
                return error;
            }
            done += piece;
        }
    }
    return MPI_SUCCESS;
}

int allreduce(const void* send, void* receive, int64_t count, int type, int op, int64_t handle) {
    // Reducing over one process gives back its own values, so a copy serves whatever `op` is.
    if (handle == alone) return copy_alone(receive, send, count, count, type);
    MPI_Comm comm;
    if (!communicator(handle, comm)) return not_a_communicator;
    // The reduction works element by element, so each piece can be reduced on its own without
    // changing the result. All processes must pass the same count to make the same number of
    // calls; a count of 0 makes none.
    for (int64_t done = 0; done < count;) {
        const int piece = int(std::min(count - done, piece_limit()));
        // In place, MPI reads the input from the receive address of the piece, so no offset into
        // `send` is needed. MPI wants this option from all processes of an allreduce or from none,
        // so the buffers must coincide everywhere or nowhere.
        const void* from = send == receive ? MPI_IN_PLACE : at(send, done, type);
        if (const int error = MPI_Allreduce(from, at(receive, done, type), piece, datatype(type),
                                            reduction(op), comm)) {
            return error;
        }
        done += piece;
    }
    return MPI_SUCCESS;
}

int bcast(void* buffer, int64_t count, int type, int root, int64_t handle) {
    // The only member is also the root, and its buffer already holds the data.
    if (handle == alone) return MPI_SUCCESS;
    MPI_Comm comm;
    if (!communicator(handle, comm)) return not_a_communicator;
    // Root and count must be the same on every process, as each piece is a collective call of its
    // own. With a count of 0 no call is made, so the broadcast does not synchronise anything then.
    for (int64_t done = 0; done < count;) {
        const int piece = int(std::min(count - done, piece_limit()));
        if (const int error =
                MPI_Bcast(at(buffer, done, type), piece, datatype(type), root, comm)) {
            return error;
        }
        done += piece;
    }
    return MPI_SUCCESS;
}

int reduce(const void* send, void* receive, int64_t count, int type, int op, int root,
           int64_t handle) {
    // The root argument is not looked at here: the only process receives the result.
    if (handle == alone) return copy_alone(receive, send, count, count, type);
    MPI_Comm comm;
    if (!communicator(handle, comm)) return not_a_communicator;
    int rank = 0;
    MPI_Comm_rank(comm, &rank);
    for (int64_t done = 0; done < count;) {
        const int piece = int(std::min(count - done, piece_limit()));
        // MPI accepts the in-place marker in a reduce at the root alone. Another rank whose two
        // pointers happen to be equal still sends from `send`.
        const void* from = rank == root && send == receive ? MPI_IN_PLACE : at(send, done, type);
        // The receive buffer matters at the root only; elsewhere the caller's pointer is neither
        // offset nor passed on.
        void* to = rank == root ? at(receive, done, type) : nullptr;
        if (const int error =
                MPI_Reduce(from, to, piece, datatype(type), reduction(op), root, comm)) {
            return error;
        }
        done += piece;
    }
    return MPI_SUCCESS;
}

/// Gatherv (`gather`) or Scatterv: each process's block `own` of `count` elements, and the root's
/// buffer `spread` with the blocks at their displacements. Tables with 64-bit entries that do not
/// fit the 32-bit call go in pieces, point to point.
template <class Count>
int exchange_with_root(bool gather, void* own, int64_t count, int own_type, void* spread,
                       const Count* counts, const Count* displacements, int spread_type, int root,
                       int64_t handle) {
    // Copies between the own block and its place in `spread`, in the direction of the operation.
    // The size comes from the type of the receiving side: `spread_type` for a gather, `own_type`
    // for a scatter. It runs only after `stays_in_place` has said no, so `count` holds for both
    // sides.
    const auto move_own = [&](void* place) {
        if (gather) {
            copy_block(place, own, count, spread_type);
        } else {
            copy_block(own, place, count, own_type);
        }
    };
    if (handle == alone) {
        // A group of one reads only entry 0 of each table. A displacement of 3 puts the block 3
        // elements into `spread`, and it is honoured here as MPI would.
        void* place = at(spread, displacements[0], spread_type);
        if (!stays_in_place(own, place, count, counts[0])) move_own(place);
        return MPI_SUCCESS;
    }
    MPI_Comm comm;
    if (!communicator(handle, comm)) return not_a_communicator;
    int rank = 0, size = 1;
    MPI_Comm_rank(comm, &rank);
    MPI_Comm_size(comm, &size);
    // The tables and `spread` have a meaning at the root only, so every access to them below
    // depends on this flag; other processes may pass null for them.
    const bool at_root = rank == root;
    void* root_place = at_root ? at(spread, displacements[root], spread_type) : nullptr;
    const bool in_place = at_root && stays_in_place(own, root_place, count, counts[root]);
    void* own_or_in_place = in_place ? MPI_IN_PLACE : own;
    // `count` is narrowed without a test of its own. On the other processes it must match the
    // root's table entry for them, and at the root a count that disagrees with the table makes the
    // block stay in place, where MPI ignores it.
    const auto call = [&](const int* c, const int* d) {
        return gather ? MPI_Gatherv(own_or_in_place, int(count), datatype(own_type), spread, c, d,
                                    datatype(spread_type), root, comm)
                      : MPI_Scatterv(spread, c, d, datatype(spread_type), own_or_in_place,
                                     int(count), datatype(own_type), root, comm);
    };
    // Tables of 32-bit entries can go to MPI as they are, without the extra broadcast and whatever
    // the piece limit is.
    if constexpr (sizeof(Count) == 4) {
        return call(counts, displacements);
    } else {
        // Whether the root's tables fit is known at the root only: it tells the others.
        int small = !at_root || (all_fit(counts, size) && all_fit(displacements, size));
        // Every process must reach this broadcast, the root included, and all then branch on the
        // same answer. One displacement of 3000000000 is enough to send the whole exchange through
        // the pieces, however small the counts are.
        MPI_Bcast(&small, 1, MPI_INT, root, comm);
        if (small) {
            // Not from the core's allocator, whose refusals are the callers' to agree on.
            std::vector<int> tables(at_root ? 2 * size : 0);
            // One vector holds both tables, counts first and displacements after them: with 3
            // processes, the displacement of process 1 is at index 4. Off the root it stays empty,
            // as MPI does not read the tables there.
            for (int p = 0; p < (at_root ? size : 0); ++p) {
                tables[p] = int(counts[p]);
                tables[size + p] = int(displacements[p]);
            }
            return call(tables.data(), at_root ? tables.data() + size : nullptr);
        }
        // Each other process has a single partner, the root, and is done once its own block has
        // passed. Its count has to equal the root's entry for it, so that both ends cut the same
        // pieces.
        if (!at_root) {
            return gather ? send_pieces(own, count, own_type, root, piece_tag, comm)
                          : receive_pieces(own, count, own_type, root, piece_tag, comm, nullptr);
        }
        // The root's own block never travels as a message, so it is moved here, unless it stays in
        // place.
        if (!in_place) move_own(root_place);
        // The root serves the others one at a time in rank order. A process with a count of 0
        // still takes its turn, with one empty message, matching what the piece functions do on
        // the other side. An error ends the loop before the later ranks are served.
        for (int p = 0; p < size; ++p) {
            // A blocking send or receive addressed to itself would wait for a partner call that
            // this process never gets to make.
            if (p == root) continue;
            void* block = at(spread, displacements[p], spread_type);
            if (const int error =
                    gather
                        ? receive_pieces(block, counts[p], spread_type, p, piece_tag, comm, nullptr)
                        : send_pieces(block, counts[p], spread_type, p, piece_tag, comm)) {
                return error;
            }
        }
        return MPI_SUCCESS;
    }
}

// Casting away const is sound because with `gather` true the own block is only read: it is the
// source of the copy and the send buffer of the MPI call. `Count` follows from the tables and
// picks the 32-bit or the 64-bit path.
template <class Count>
int gatherv(const void* send, int64_t send_count, int send_type, void* receive, const Count* counts,
            const Count* displacements, int receive_type, int root, int64_t handle) {
    return exchange_with_root(true, const_cast<void*>(send), send_count, send_type, receive, counts,
                              displacements, receive_type, root, handle);
}

// The roles are swapped against `gatherv`: the receive buffer is the own block and the send buffer
// is `spread`. A scatter only reads `spread`, so the cast does not lead to a write.
template <class Count>
int scatterv(const void* send, const Count* counts, const Count* displacements, int send_type,
             void* receive, int64_t receive_count, int receive_type, int root, int64_t handle) {
    return exchange_with_root(false, receive, receive_count, receive_type, const_cast<void*>(send),
                              counts, displacements, send_type, root, handle);
}

// There is no branch for `alone`: a group of one has no partner, and its handle of -1 is refused
// by `communicator`, so the caller gets `not_a_communicator`.
int send(const void* buffer, int64_t count, int type, int destination, int tag, int64_t handle) {
    MPI_Comm comm;
    if (!communicator(handle, comm)) return not_a_communicator;
    return send_pieces(buffer, count, type, destination, tag, comm);
}

// `status` may be null when the caller does not want it. Otherwise it must point to memory that
// can hold an MPI_Status, since the pieces write one there.
int receive(void* buffer, int64_t count, int type, int source, int tag, int64_t handle,
            void* status) {
    MPI_Comm comm;
    if (!communicator(handle, comm)) return not_a_communicator;
    return receive_pieces(buffer, count, type, source, tag, comm, status);
}

int alltoall(const void* send, int64_t send_count, int send_type, void* receive,
             int64_t receive_count, int receive_type, int64_t handle) {
    if (handle == alone) return copy_alone(receive, send, send_count, receive_count, receive_type);
    MPI_Comm comm;
    if (!communicator(handle, comm)) return not_a_communicator;
    // This operation is not cut into pieces. A count above the limit, or a negative one, is turned
    // down before any MPI call, so the counts must lead all processes to the same answer or some
    // would wait in the exchange.
    if (!fits(send_count) || !fits(receive_count)) return MPI_ERR_COUNT;
    return MPI_Alltoall(send == receive ? MPI_IN_PLACE : send, int(send_count), datatype(send_type),
                        receive, int(receive_count), datatype(receive_type), comm);
}

int alltoallv(const void* send, const int* send_counts, const int* send_displacements,
              int send_type, void* receive, const int* receive_counts,
              const int* receive_displacements, int receive_type, int64_t handle) {
    if (handle == alone) {
        // Alone, only entry 0 of each table counts: with 5 elements sent and 3 received, 3 are
        // copied from the send displacement to the receive displacement.
        copy_block(at(receive, receive_displacements[0], receive_type),
                   at(send, send_displacements[0], send_type),
                   std::min(send_counts[0], receive_counts[0]), receive_type);
        return MPI_SUCCESS;
    }
    MPI_Comm comm;
    if (!communicator(handle, comm)) return not_a_communicator;
    if (send == receive) {
        // In place, MPI takes both the outgoing blocks and their layout from the receive side and
        // ignores the send arguments, so they can be null.
        return MPI_Alltoallv(MPI_IN_PLACE, nullptr, nullptr, MPI_DATATYPE_NULL, receive,
                             receive_counts, receive_displacements, datatype(receive_type), comm);
    }
    return MPI_Alltoallv(send, send_counts, send_displacements, datatype(send_type), receive,
                         receive_counts, receive_displacements, datatype(receive_type), comm);
}

// ---- The slots ------------------------------------------------------------------------------

int slot_allgather(const void* send, int send_count, int send_type, void* receive,
                   int receive_count, int receive_type, int64_t comm) {
    // The slots take int counts, which widen without loss to the shared 64-bit forms. At the
    // default limit of INT_MAX such a count always fits one call.
    return allgather(send, send_count, send_type, receive, receive_count, receive_type, comm);
}
int slot_allreduce(const void* send, void* receive, int count, int type, int op, int64_t comm) {
    return allreduce(send, receive, count, type, op, comm);
}
int slot_barrier(int64_t handle) {
    // `alone` has to be tested before `communicator`, which would refuse it. There is nobody to
    // wait for.
    if (handle == alone) return MPI_SUCCESS;
    MPI_Comm comm;
    return communicator(handle, comm) ? MPI_Barrier(comm) : not_a_communicator;
}
int slot_bcast(void* buffer, int count, int type, int root, int64_t comm) {
    return bcast(buffer, count, type, root, comm);
}
int slot_comm_free(int64_t* handle) {
    // The handle of a group of one owns nothing in MPI, so it is left as it is and remains usable.
    if (*handle == alone) return MPI_SUCCESS;
    MPI_Comm comm;
    if (!communicator(*handle, comm)) return not_a_communicator;
    const int error = MPI_Comm_free(&comm);
    // Cleared only on success. Since 0 names no communicator, a second call with the same variable
    // gives `not_a_communicator` instead of freeing twice.
    if (!error) *handle = 0;
    return error;
}
int slot_comm_rank(int64_t handle, int* rank) {
    *rank = 0;
    // The rank was set to 0 above, which is already the answer for a group of one; it also leaves
    // the output defined when the handle is refused.
    if (handle == alone) return MPI_SUCCESS;
    MPI_Comm comm;
    return communicator(handle, comm) ? MPI_Comm_rank(comm, rank) : not_a_communicator;
}
int slot_comm_size(int64_t handle, int* size) {
    *size = 1;
    // Likewise, the size of 1 set above is the answer here.
    if (handle == alone) return MPI_SUCCESS;
    MPI_Comm comm;
    return communicator(handle, comm) ? MPI_Comm_size(comm, size) : not_a_communicator;
}
int slot_comm_split(int64_t handle, int colour, int key, int64_t* result) {
    *result = alone;
    if (handle == alone) return MPI_SUCCESS;
    MPI_Comm comm, part;
    if (!communicator(handle, comm)) return not_a_communicator;
    // A negative colour means that the caller joins no part. It must still make the call, as the
    // split is collective; MPI then hands it the null communicator, and the result is 0 with a
    // success code.
    const int error = MPI_Comm_split(comm, colour < 0 ? MPI_UNDEFINED : colour, key, &part);
    *result = error || part == MPI_COMM_NULL ? 0 : handle_of(part);
    return error;
}
int slot_gatherv(const void* send, int send_count, int send_type, void* receive, const int* counts,
                 const int* displacements, int receive_type, int root, int64_t comm) {
    // The int tables select the 32-bit branch of `exchange_with_root`, so this slot ends in a
    // single MPI_Gatherv.
    return gatherv(send, send_count, send_type, receive, counts, displacements, receive_type, root,
                   comm);
}
int slot_recv(void* buffer, int count, int type, int source, int tag, int64_t comm, void* status) {
    return receive(buffer, count, type, source, tag, comm, status);
}
int slot_reduce(const void* send, void* receive, int count, int type, int op, int root,
                int64_t comm) {
    return reduce(send, receive, count, type, op, root, comm);
}
int slot_scatterv(const void* send, const int* counts, const int* displacements, int send_type,
                  void* receive, int receive_count, int receive_type, int root, int64_t comm) {
    return scatterv(send, counts, displacements, send_type, receive, receive_count, receive_type,
                    root, comm);
}
int slot_send(const void* buffer, int count, int type, int destination, int tag, int64_t comm) {
    return send(buffer, count, type, destination, tag, comm);
}
// The argument is already in this numbering, with the one added, so a valid handle comes back
// unchanged and merely widened. -1 stays -1, and whatever names no communicator becomes 0.
int64_t slot_comm_from_handle(int32_t handle) {
    if (handle == alone) return alone;
    MPI_Comm comm;
    return communicator(handle, comm) ? handle : 0;
}

// Erases the signature so that functions of different types fit one array. Whoever takes a pointer
// from a slot must cast it back to the exact signature of that slot's function before calling it,
// as nothing checks the match.
template <class F>
void (*as_slot(F* function))(void) {
    return reinterpret_cast<void (*)(void)>(function);
}

// Filled by a lambda that runs once, and constant from then on. The braces start every slot at
// null, so one that is not assigned below stays null. An index and its function must be changed
// together, since the cast hides a mismatch from the compiler.
const zul_mpi_wrappers_t table = [] {
    zul_mpi_wrappers_t t{};
    t.slot[zul_mpi_allgather] = as_slot(slot_allgather);
    t.slot[zul_mpi_allreduce] = as_slot(slot_allreduce);
    t.slot[zul_mpi_barrier] = as_slot(slot_barrier);
    t.slot[zul_mpi_bcast] = as_slot(slot_bcast);
    t.slot[zul_mpi_comm_free] = as_slot(slot_comm_free);
    t.slot[zul_mpi_comm_rank] = as_slot(slot_comm_rank);
    t.slot[zul_mpi_comm_size] = as_slot(slot_comm_size);
    t.slot[zul_mpi_comm_split] = as_slot(slot_comm_split);
    t.slot[zul_mpi_gatherv] = as_slot(slot_gatherv);
    t.slot[zul_mpi_recv] = as_slot(slot_recv);
    t.slot[zul_mpi_reduce] = as_slot(slot_reduce);
    t.slot[zul_mpi_scatterv] = as_slot(slot_scatterv);
    t.slot[zul_mpi_send] = as_slot(slot_send);
    t.slot[zul_mpi_comm_from_handle] = as_slot(slot_comm_from_handle);
    return t;
}();

}  // namespace
}  // namespace zul::cluster

namespace zul::testing {

// Zero, negative and too large values all restore INT_MAX. With a limit of 4, an exchange of 10
// elements goes as 4, 4 and 2. Set the same limit on every process, with no exchange under way,
// because the cuts and the choice of path depend on it.
void set_message_piece_limit(int64_t elements) {
    cluster::piece_elements.store(elements > 0 && elements < INT_MAX ? elements : INT_MAX,
                                  std::memory_order_relaxed);
}

}  // namespace zul::testing

using namespace zul::cluster;

// The table has static storage, so the pointer stays valid while the library is loaded and the
// caller must not free it.
ZUL_API const zul_mpi_wrappers_t* zul_serv_get_mpi_wrappers(void) { return &table; }

// zul_cksv_cksv_mpi_{allgather,allreduce,bcast,gatherv,recv,reduce,scatterv,send}
ZUL_API int zul_cksv_cksv_mpi_allgather(const void* s, int64_t sc, int st, void* r, int64_t rc,
                                        int rt, int64_t comm) {
    // This and the following exported functions hand their 64-bit counts directly to the shared
    // operations, so they take the same handles and give the same error codes as the slots.
    return allgather(s, sc, st, r, rc, rt, comm);
}
ZUL_API int zul_cksv_cksv_mpi_allreduce(const void* s, void* r, int64_t c, int t, int op,
                                        int64_t comm) {
    // `op` may be ZUL_MPI_SUM or 0, and both mean a sum; other values reach MPI as the null
    // operation.
    return allreduce(s, r, c, t, op, comm);
}
ZUL_API int zul_cksv_cksv_mpi_bcast(void* b, int64_t c, int t, int root, int64_t comm) {
    return bcast(b, c, t, root, comm);
}
ZUL_API int zul_cksv_cksv_mpi_gatherv(const void* s, int64_t sc, int st, void* r, const int64_t* c,
                                      const int64_t* d, int rt, int root, int64_t comm) {
    // The 64-bit tables select the branch in which the root first tells the others whether its
    // entries fit, so every process of the group must come through a 64-bit form; one using the
    // int slot would miss that broadcast.
    return gatherv(s, sc, st, r, c, d, rt, root, comm);
}
ZUL_API int zul_cksv_cksv_mpi_recv(void* b, int64_t c, int t, int source, int tag, int64_t comm,
                                   void* status) {
    return receive(b, c, t, source, tag, comm, status);
}
ZUL_API int zul_cksv_cksv_mpi_reduce(const void* s, void* r, int64_t c, int t, int op, int root,
                                     int64_t comm) {
    return reduce(s, r, c, t, op, root, comm);
}
ZUL_API int zul_cksv_cksv_mpi_scatterv(const void* s, const int64_t* c, const int64_t* d, int st,
                                       void* r, int64_t rc, int rt, int root, int64_t comm) {
    // As with the gather, all processes of the group must use a 64-bit form here.
    return scatterv(s, c, d, st, r, rc, rt, root, comm);
}
ZUL_API int zul_cksv_cksv_mpi_send(const void* b, int64_t c, int t, int destination, int tag,
                                   int64_t comm) {
    return send(b, c, t, destination, tag, comm);
}

// zul_ksv_[lp64_]cquarven_mpi_{comm_size,comm_rank,barrier,bcast,reduce,gatherv,scatterv,
// alltoall,alltoallv}
#define ZUL_CQUARVEN_MPI_DEFINITIONS(prefix, I)                                               \
    ZUL_API void prefix##comm_size(const int32_t* comm, int32_t* size, int32_t* error) {      \
        *error = slot_comm_size(*comm, size);                                                 \
    }                                                                                         \
    ZUL_API void prefix##comm_rank(const int32_t* comm, int32_t* rank, int32_t* error) {      \
        *error = slot_comm_rank(*comm, rank);                                                 \
    }                                                                                         \
    ZUL_API void prefix##barrier(const int32_t* comm, int32_t* error) {                       \
        *error = slot_barrier(*comm);                                                         \
    }                                                                                         \
    ZUL_API void prefix##bcast(void* b, const I* c, const int32_t* t, const int32_t* root,    \
                               const int32_t* comm, int32_t* error) {                         \
        *error = bcast(b, *c, *t, *root, *comm);                                              \
    }                                                                                         \
    ZUL_API void prefix##reduce(const void* s, void* r, const I* c, const int32_t* t,         \
                                const int32_t* op, const int32_t* root, const int32_t* comm,  \
                                int32_t* error) {                                             \
        *error = reduce(s, r, *c, *t, *op, *root, *comm);                                     \
    }                                                                                         \
    ZUL_API void prefix##gatherv(const void* s, const I* sc, const int32_t* st, void* r,      \
                                 const int32_t* c, const int32_t* d, const int32_t* rt,       \
                                 const int32_t* root, const int32_t* comm, int32_t* error) {  \
        *error = gatherv(s, *sc, *st, r, c, d, *rt, *root, *comm);                            \
    }                                                                                         \
    ZUL_API void prefix##scatterv(const void* s, const int32_t* c, const int32_t* d,          \
                                  const int32_t* st, void* r, const I* rc, const int32_t* rt, \
                                  const int32_t* root, const int32_t* comm, int32_t* error) { \
        *error = scatterv(s, c, d, *st, r, *rc, *rt, *root, *comm);                           \
    }                                                                                         \
    ZUL_API void prefix##alltoall(const void* s, const I* sc, const int32_t* st, void* r,     \
                                  const I* rc, const int32_t* rt, const int32_t* comm,        \
                                  int32_t* error) {                                           \
        *error = alltoall(s, *sc, *st, r, *rc, *rt, *comm);                                   \
    }                                                                                         \
    ZUL_API void prefix##alltoallv(const void* s, const int32_t* sc, const int32_t* sd,       \
                                   const int32_t* st, void* r, const int32_t* rc,             \
                                   const int32_t* rd, const int32_t* rt, const int32_t* comm, \
                                   int32_t* error) {                                          \
        *error = alltoallv(s, sc, sd, *st, r, rc, rd, *rt, *comm);                            \
    }

// The two expansions differ only in the width of the scalar counts. The tables of counts and
// displacements are 32-bit in both, so gatherv and scatterv take the direct path. Each argument
// arrives by pointer and is read without a null check, and the outcome is written to `error`. A
// 32-bit handle of -1 widens to `alone` and so works here too.
ZUL_CQUARVEN_MPI_DEFINITIONS(zul_ksv_cquarven_mpi_, int64_t)
ZUL_CQUARVEN_MPI_DEFINITIONS(zul_ksv_lp64_cquarven_mpi_, int32_t)
