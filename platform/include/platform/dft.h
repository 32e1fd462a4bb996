// The records of a Fourier transform, and the library's entries through which the core and the
// kernels commit and compute it.
#pragma once

#include <array>
#include <atomic>

#include "platform/services.h"
#include "support/value.h"
#include "zul/domains.h"

// ---- The threading table -----------------------------------------------------------------------

using ttl_syncable_body = int64_t (*)(int64_t barrier, int64_t index, int64_t size, void* argument);
using ttl_nested_body = int64_t (*)(int64_t outer_index, int64_t outer_size, int64_t index,
                                    int64_t size, int64_t barrier, void* argument);

ZUL_API int getDynamic(void);
ZUL_API void setDynamic(int dynamic);
ZUL_API int getMaxThreadsDFT(void);
ZUL_API int getNumCoresPerSocket(void);
ZUL_API int getNumSockets(void);
ZUL_API int isSequentialZUL(void);

/// Calls body(i, n, argument) for each i below n; the calls need not overlap. Gives the largest
/// positive status, or else the lowest. A size below 2 counts as 1.
ZUL_API int64_t ttl_parallel_team(int64_t n, ttl_team_body body, void* argument);
ZUL_API int64_t ttl_parallel_dynamic_team(int64_t n, ttl_team_body body, void* argument);

// These have one member, the calling thread, whatever size is asked for.
ZUL_API int64_t ttl_parallel_syncable_team(int64_t n, ttl_syncable_body body, void* argument);
ZUL_API int64_t ttl_parallel_syncable_dynamic_team(int64_t n, ttl_syncable_body body,
                                                   void* argument);
ZUL_API int64_t ttl_parallel_syncable_nested_team(int64_t, int64_t, int64_t, ttl_nested_body body,
                                                  void* argument);
ZUL_API int64_t ttl_lib_specific_dispatcher(int64_t, int64_t, ttl_team_body body, void* argument);
ZUL_API void ttl_barrier(void);

/// The slots are atomic because two threads may install one table at once.
struct dft_threading_table {
    std::atomic<decltype(&getDynamic)> get_dynamic;  ///< Not null: the table is filled.
    std::atomic<decltype(&setDynamic)> set_dynamic;
    std::atomic<decltype(&getMaxThreadsDFT)> max_threads;
    std::atomic<decltype(&getNumCoresPerSocket)> cores_per_socket;
    std::atomic<decltype(&getNumSockets)> sockets;
    void* kernel_slot;  ///< The library never writes it.
    std::atomic<decltype(&ttl_parallel_team)> team;
    std::atomic<decltype(&ttl_parallel_dynamic_team)> dynamic_team;
    std::atomic<decltype(&ttl_parallel_syncable_team)> syncable_team;
    std::atomic<decltype(&ttl_parallel_syncable_dynamic_team)> syncable_dynamic_team;
    std::atomic<decltype(&ttl_parallel_syncable_nested_team)> syncable_nested_team;
    std::atomic<decltype(&ttl_barrier)> barrier;
    std::atomic<decltype(&isSequentialZUL)> is_sequential;
    std::atomic<decltype(&ttl_lib_specific_dispatcher)> dispatcher;
};

// ---- Nodes -------------------------------------------------------------------------------------

struct dft_descriptor_node;

namespace zul::dft {

/// Each value is the opposite of the sign in the exponent.
enum Direction : int { backward = -1, forward = 1 };

/// A commit found a chain of nodes already there.
inline constexpr int status_chain_exists = 7;

inline constexpr uint8_t flag_uncommitted = 0x10;

/// The settings that have a meaning, of the nine that a node holds.
enum Setting { setting_real_bytes, setting_domain, setting_placement, setting_count = 9 };

struct Dimension {
    int64_t length;
    int64_t stride_1;  ///< In the forward transform's input, in its elements.
    int64_t stride_2;  ///< In the forward transform's output.
    int64_t reserved[2];
};

/// One unscaled transform of a contiguous line of the node's length, possibly in place.
using ComputeFunction = int (*)(const void* input, void* output, const dft_descriptor_node* node,
                                void* work);

/// Where a four-step transform puts its data between the steps.
enum class FourStepMode : int32_t {
    transpose_first = -1,  ///< Transposes into the output, and works there.
    work_matrix = 0,       ///< In a matrix of its own, scattered into the output at the end.
    direct = 1,            ///< Steps 1 and 2 write the output; in place, as transpose_first.
};

}  // namespace zul::dft

/// A transform of length m k as k transforms of length m, twiddles, and m transforms of length k.
struct dft_four_step_record {
    int64_t m = 0;
    int64_t k = 0;
    int64_t ld = 0;  ///< Between the m rows of a work matrix, in elements.
    dft_descriptor_node* first_stage = nullptr;
    dft_descriptor_node* second_stage = nullptr;
    zul::dft::FourStepMode mode{};
    zul_lock lock{};
    std::atomic<int32_t> buffer_busy = 0;  ///< Changed only under the lock.
    void* cached_buffer = nullptr;         ///< A work matrix, or null.
};

/// One dimension of a transform. The descriptor is the node of dimension 0, the root.
struct dft_descriptor_node {
    // What the core sets on the root before a commit.
    void* memory_selector = nullptr;
    uint8_t flags = 0;
    int32_t rank = 0;
    const zul::dft::Dimension* dimensions = nullptr;
    const int64_t* shared_values = nullptr;  ///< Five.
    void (*prepare)(dft_descriptor_node* root) = nullptr;
    int32_t creation_parameters[2] = {};
    double descriptor_forward_scale = 1;
    double descriptor_backward_scale = 1;

    // What a commit fills in.
    int32_t rank_copy = 0;
    std::array<int32_t, zul::dft::setting_count> settings{};
    std::array<int64_t, 5> shared{};
    int64_t stride_1 = 0;
    int64_t stride_2 = 0;
    int64_t dimension_index = 0;
    int64_t length = 0;
    int64_t half_length = 0;  ///< length / 2 + 1 on the root, else the length.
    int64_t length_exponent = 0;
    int32_t not_power_of_two = 0;
    int32_t cleared_word = 0;
    int64_t length_product = 0;  ///< Up to this dimension; on the root, of all.
    int64_t half_product = 0;
    int64_t largest_length = 0;
    double forward_scale = 1;  ///< One node of a chain has the descriptor's scales, the others 1.
    double backward_scale = 1;
    float forward_scale_single = 1;
    float backward_scale_single = 1;
    int32_t one_words[2] = {};
    dft_descriptor_node* previous = nullptr;
    dft_descriptor_node* next = nullptr;

    // What the kernels provide.
    dft_threading_table* threading_table = nullptr;
    zul::dft::ComputeFunction compute_functions[2][2] = {};  ///< [is double][is forward]
    int64_t work_size = 0;                                   ///< Bytes for a compute function.
    dft_four_step_record* four_step = nullptr;

    bool in_place() const { return settings[zul::dft::setting_placement] == ZUL_FOURIER_IN_PLACE; }

    template <zul::Real R>
    zul::dft::ComputeFunction compute_function(zul::dft::Direction direction) const {
        return compute_functions[std::same_as<R, double>][direction == zul::dft::forward];
    }

    template <zul::Real R>
    R scale(zul::dft::Direction direction) const {
        const bool forward = direction == zul::dft::forward;
        if (std::same_as<R, float>) return forward ? forward_scale_single : backward_scale_single;
        return forward ? forward_scale : backward_scale;
    }
};

// ---- Commit and compute ------------------------------------------------------------------------

/// Fills the node's table, unless that is done, and gives it.
ZUL_API dft_threading_table* zul_dft_bless_node_thr(dft_descriptor_node* node);

// clang-format off
#define ZUL_DFT_FOR_EACH_COMMIT(X)                      \
    X(d_c2c_1d) X(d_c2c_md) X(d_r2c_1d) X(d_r2c_md)     \
    X(s_c2c_1d) X(s_c2c_md) X(s_r2c_1d) X(s_r2c_md)

// The transforms as X(direction, letters, real type, domain), by the arrays of their in-place form.
#define ZUL_DFT_FOR_EACH_ONE_ARRAY(X)                                                         \
    X(forward, c, float, ZUL_FOURIER_COMPLEX) X(backward, c, float, ZUL_FOURIER_COMPLEX)      \
    X(forward, z, double, ZUL_FOURIER_COMPLEX) X(backward, z, double, ZUL_FOURIER_COMPLEX)    \
    X(forward, s, float, ZUL_FOURIER_PACKED) X(backward, s, float, ZUL_FOURIER_PACKED)        \
    X(forward, d, double, ZUL_FOURIER_PACKED) X(backward, d, double, ZUL_FOURIER_PACKED)
#define ZUL_DFT_FOR_EACH_TWO_ARRAYS(X)                                                        \
    X(forward, sc, float, ZUL_FOURIER_REAL) X(backward, cs, float, ZUL_FOURIER_REAL)          \
    X(forward, dz, double, ZUL_FOURIER_REAL) X(backward, zd, double, ZUL_FOURIER_REAL)
#define ZUL_DFT_FOR_EACH_COMPUTE(X) ZUL_DFT_FOR_EACH_ONE_ARRAY(X) ZUL_DFT_FOR_EACH_TWO_ARRAYS(X)
// clang-format on

// zul_dft_commit_node_{d,s}_{c2c,r2c}_{1d,md}_omp
#define ZUL_DECLARE(variant) ZUL_API int zul_dft_commit_node_##variant##_omp(dft_descriptor_node*);
ZUL_DFT_FOR_EACH_COMMIT(ZUL_DECLARE)
#undef ZUL_DECLARE

// zul_dft_compute_{forward,backward}_{c,z,s,d}_par
#define ZUL_DECLARE(direction, t, R, domain)                                                \
    ZUL_API int zul_dft_compute_##direction##_##t##_par(dft_descriptor_node* const* handle, \
                                                        void* data, void* extra);
ZUL_DFT_FOR_EACH_ONE_ARRAY(ZUL_DECLARE)
#undef ZUL_DECLARE

// zul_dft_compute_forward_{sc,dz}_par, zul_dft_compute_backward_{cs,zd}_par
#define ZUL_DECLARE(direction, t, R, domain)                                                \
    ZUL_API int zul_dft_compute_##direction##_##t##_par(dft_descriptor_node* const* handle, \
                                                        void* first, void* second, void* extra);
ZUL_DFT_FOR_EACH_TWO_ARRAYS(ZUL_DECLARE)
#undef ZUL_DECLARE

// The same twelve with _out before _par
#define ZUL_DECLARE(direction, t, R, domain)                 \
    ZUL_API int zul_dft_compute_##direction##_##t##_out_par( \
        dft_descriptor_node* const* handle, const void* input, void* output, void* extra);
ZUL_DFT_FOR_EACH_COMPUTE(ZUL_DECLARE)
#undef ZUL_DECLARE

// zul_dft_{c,z}1d_via_2d_{f,b}: the four-step transform of x into y, or in place into x.
#define ZUL_DECLARE(t, T)                                                                \
    ZUL_API int zul_dft_##t##1d_via_2d_f(T * x, T * y, const dft_descriptor_node* node); \
    ZUL_API int zul_dft_##t##1d_via_2d_b(T * x, T * y, const dft_descriptor_node* node);
ZUL_FOR_EACH_COMPLEX(ZUL_DECLARE)
#undef ZUL_DECLARE

// ---- Memory methods ----------------------------------------------------------------------------

/// For one thread at a time.
struct fourier_memory_arena {
    std::uintptr_t cursor;
    int64_t live;  ///< While 0, malloc and calloc only measure: they advance and give null.
};

// fourier_{malloc,calloc,allocate,free,deallocate}_{int,ext}: from the core, or from the arena.
#define ZUL_DECLARE(set)                                                                      \
    ZUL_API void* fourier_malloc_##set(size_t bytes, int alignment, fourier_memory_arena*);   \
    ZUL_API void* fourier_calloc_##set(size_t count, size_t size, int alignment,              \
                                       fourier_memory_arena*);                                \
    ZUL_API void* fourier_allocate_##set(size_t bytes, int alignment, fourier_memory_arena*); \
    ZUL_API void fourier_free_##set(void* block, fourier_memory_arena*);                      \
    ZUL_API void fourier_deallocate_##set(void* block, fourier_memory_arena*);
ZUL_DECLARE(int)
ZUL_DECLARE(ext)
#undef ZUL_DECLARE

// Null until the first commit.
ZUL_API decltype(&fourier_malloc_int) fourier_malloc;
ZUL_API decltype(&fourier_calloc_int) fourier_calloc;
ZUL_API decltype(&fourier_allocate_int) fourier_allocate;
ZUL_API decltype(&fourier_free_int) fourier_free;
ZUL_API decltype(&fourier_deallocate_int) fourier_deallocate;

/// The first call of the process installs the arena set, or the internal set for a null selector.
ZUL_API void zul_dft_fourier_mem_methods_init(const void* selector);
