// The services over the generator: zul_blas_zul_jit_create_{s,d,c,z}gemm with _get_kernel and
// _destroy, and the cached product zul_blas_zul_{s,d,c,z}gemm_jit.
#include <cstring>

#include "core/kernel_list.h"
#include "dense/blas.h"
#include "platform/jit_handle.h"
#include "platform/kernels/blas_extensions.h"
#include "platform/kernels/jit.h"

namespace zul::platform {
namespace {

using jit::Handle;

// Lies outside the levels 0 to 2. cached_gemm tests for it and then generates nothing, whereas
// create passes it on to the generator.
constexpr int no_level = -1;

/// The generator's `isa` for this processor.
int generator_level() {
    switch (zul_serv_cpu_detect()) {
        case processor_avx:
            return 0;
        case processor_avx2:
            return 1;
        case processor_avx512:
            return 2;
        default:
            return no_level;
    }
}

// The shapes given to operand are those after the operation is applied: m by k for the left factor
// and k by n for the right.
template <Value T>
void sequential_gemm(Op opa, Op opb, int64_t m, int64_t n, int64_t k, T alpha, const T* a,
                     int64_t lda, const T* b, int64_t ldb, T beta, T* c, int64_t ldc) {
    dense::gemm<T>(opa, opb, alpha, operand(opa, a, m, k, lda), operand(opb, b, k, n, ldb), beta,
                   {c, m, n, ldc});
}

// ---- Handles -----------------------------------------------------------------------------------

template <Value T>
void fallback(void* handle, const void* a, const void* b, void* c) {
    // The handle carries the operations, sizes, scalars and leading dimensions, so a call needs
    // only the three matrix pointers. This is the same signature that cached_gemm uses for a
    // handle's kernel.
    const Handle& h = *static_cast<const Handle*>(handle);
    sequential_gemm(static_cast<Op>(h.get_transa()), static_cast<Op>(h.get_transb()), h.get_m(),
                    h.get_n(), h.get_k(), h.get_alpha<T>(), static_cast<const T*>(a), h.get_lda(),
                    static_cast<const T*>(b), h.get_ldb(), h.get_beta<T>(), static_cast<T*>(c),
                    h.get_ldc());
}

// The scalars stay pointers while the sizes are read here. fallback<T> goes along with the
// request, so the generator has a routine of the right type that can work from the handle alone.
template <Value T>
int create(void** handle, const char* transa, const char* transb, const int64_t* m,
           const int64_t* n, const int64_t* k, const T* alpha, const int64_t* lda,
           const int64_t* ldb, const T* beta, const int64_t* ldc) {
    constexpr auto generate =
        for_type<T>(zul_blas_jit_sgemm_generate_internal, zul_blas_jit_dgemm_generate_internal,
                    zul_blas_jit_cgemm_generate_internal, zul_blas_jit_zgemm_generate_internal);
    return generate(handle, 'C', *transa, *transb, *m, *n, *k, alpha, *lda, *ldb, beta, *ldc,
                    generator_level(), fallback<T>);
}

zul_jit_kernel get_kernel(const void* handle) {
    return handle ? static_cast<const Handle*>(handle)->kernel : nullptr;
}

// The local owner frees the handle on return, so the handle must not be used afterwards.
int destroy(void* handle) {
    const Owned<Handle> owned(static_cast<Handle*>(handle));
    return 0;
}

// ---- The cache ---------------------------------------------------------------------------------

/// Nothing is ever evicted, so the cache stops growing here.
constexpr int64_t most_cached_kernels = 1024;

using Key = decltype(jit_hashtable_entry::key);

// The rotation makes the order of the words count, so that swapping m and n normally changes the
// hash. The mask works as a remainder only while cache_buckets is a power of two.
int64_t bucket_of(const Key& key) {
    std::uint64_t hash = 0;
    for (std::uint64_t word : key) hash = std::rotl(hash, 11) ^ word;
    return (hash ^ hash >> 32) * 0x9e3779b97f4a7c15 >> 32 & (jit::cache_buckets - 1);
}

/// An entry never changes once it is linked in, so a chain can be walked without the lock.
Handle* find(const jit_hashtable_entry* entry, const Key& key) {
    while (entry != nullptr && entry->key != key) entry = entry->next;
    // An empty chain and a chain without the key both give null.
    return entry ? entry->generator : nullptr;
}

/// Hands a kernel to the cache, unless that is full or another thread was first.
void offer(const Key& key, int64_t bucket, Owned<Handle> handle) {
    // The entry is allocated before the locks are taken, which keeps them short. If that fails,
    // the handle is freed with this function's parameter and the kernel is simply not cached.
    Owned<jit_hashtable_entry> entry = make_owned<jit_hashtable_entry>(key, nullptr, nullptr);
    if (!entry) return;
    // The count is locked before the bucket and unlocked after it. Code that takes both locks must
    // keep this order, or two threads could wait for each other.
    zul__blas_lock_total_jits();
    zul__blas_write_lock_jit_hashtable(bucket);
    zul__blas_read_no_lock_jit_hashtable(&entry->next, bucket);
    // Both conditions are tested under the locks, since another thread may have added the key or
    // filled the cache after cached_gemm looked. If either fails, entry and handle are still owned
    // here and are freed on return.
    if (zul__blas_get_total_jits() < most_cached_kernels && !find(entry->next, key)) {
        // The generator must be set before the entry is linked in, because readers may reach it at
        // once.
        entry->generator = handle.release();
        zul__blas_write_jit_hashtable(entry.release(), bucket);
        zul__blas_incr_number_jits();
    }
    zul__blas_write_unlock_jit_hashtable(bucket);
    zul__blas_unlock_total_jits();
}

template <Value T>
void cached_gemm(ZUL_GEMM_PARAMS(T, T, int64_t)) {
    const Op opa = to_op(transa);
    const Op opb = to_op(transb);
    const int level = generator_level();

    const auto word = [](int64_t x) { return static_cast<std::uint64_t>(x); };
    // The first word packs the type letter into its lowest byte and the two operation letters into
    // the next two. The letters come from the parsed operations, so spellings that to_op treats
    // alike share a key.
    Key key{word(type_letter<T> | *letter(opa) << 8 | *letter(opb) << 16),
            word(level),
            word(*m),
            word(*n),
            word(*k),
            word(*lda),
            word(*ldb),
            word(*ldc)};
    // Scalars are compared by their bits: 0.0 and -0.0 get separate kernels. Two words are
    // reserved for each, enough for a double complex; bytes that a smaller type leaves over stay
    // zero, so equal scalars give equal keys.
    std::memcpy(&key[8], alpha, sizeof(T));
    std::memcpy(&key[10], beta, sizeof(T));

    const int64_t bucket = bucket_of(key);
    jit_hashtable_entry* head = nullptr;
    if (Handle* cached = find(*zul__blas_read_with_lock_jit_hashtable(&head, bucket), key)) {
        return cached->kernel(cached, a, b, c);
    }

    void* created = nullptr;
    // A kernel that the cache could not take would serve a single call, so none is generated once
    // the cache is full. This count is read without the lock and is only a first test; offer
    // decides.
    if (level != no_level && zul__blas_get_total_jits() < most_cached_kernels) {
        create(&created, letter(opa), letter(opb), m, n, k, alpha, lda, ldb, beta, ldc);
    }
    Owned<Handle> handle(static_cast<Handle*>(created));
    // The choice rests on whether a handle was made, not on the status that create returned.
    if (!handle)
        return sequential_gemm(opa, opb, *m, *n, *k, *alpha, a, *lda, b, *ldb, *beta, c, *ldc);
    // The kernel has to run before offer, which may free the handle when it is not accepted.
    handle->kernel(created, a, b, c);
    offer(key, bucket, std::move(handle));
}

#define ZUL_ROWS(t, T) \
    provide<kernel::jit_create<T>>(create<T>), provide<kernel::small_gemm<T>>(cached_gemm<T>),
const KernelList kernels{provide<kernel::jit_get_kernel>(get_kernel),
                         provide<kernel::jit_destroy>(destroy), ZUL_FOR_EACH_VALUE(ZUL_ROWS)};

}  // namespace
}  // namespace zul::platform
