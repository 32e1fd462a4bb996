/* Opens the library, starts its workers and closes it under them, several times. */
#include <dlfcn.h>
#include <stdio.h>

#include <zul/blas.h>

/* Tallies calls per index over repeated rounds of load, invoke and unload in one process, looking
   the entry point up anew each round because the old address dies with its handle. */
static void count_call(int64_t index, int64_t count, void* calls) {
    (void)count;
    /* Each index has its own slot, so the increments need no lock while an index runs once per
       invocation. */
    ++((int*)calls)[index];
}

int main(int argc, char** argv) {
    enum { rounds = 5, workers = 16 };
    int calls[workers] = {0};
    for (int round = 0; round < rounds; ++round) {
        void* library = dlopen(argv[argc - 1], RTLD_NOW | RTLD_LOCAL);
        if (!library) return puts(dlerror()), 1;
        void (*invoke)(int64_t, thin_thread_body, void*, void*);
        *(void**)&invoke = dlsym(library, "zul_blas_invoke_thin_thread");
        invoke(workers, count_call, calls, NULL);
        if (dlclose(library) != 0) return 1;
    }
    /* One call per index per round gives 5; a lost or repeated call fails the test. */
    for (int i = 0; i < workers; ++i) {
        if (calls[i] != rounds) return 1;
    }
    return 0;
}
