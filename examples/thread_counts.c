/* Shows the machine that Zul sees, gives one thread's calls two workers, and catches a bad
   argument with an error handler instead of a printed message. */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <zul/zul.h>

static char bad_routine[16];
static int64_t bad_position;

static void remember_error(const char* name, const int64_t* info, int name_length) {
    snprintf(bad_routine, sizeof bad_routine, "%.*s", name_length, name);
    bad_position = *info;
}

int main(void) {
    enum { ORDER = 600 };
    static double a[ORDER * ORDER], c_all[ORDER * ORDER], c_two[ORDER * ORDER];
    const int64_t n = ORDER;
    const double one = 1, zero = 0;
    for (int i = 0; i < ORDER * ORDER; ++i) a[i] = rand() / (double)RAND_MAX - 0.5;
    printf("%d package(s) of %d cores, %d logical processors: %d threads a call\n",
           zul_serv_get_ncpus(), zul_serv_get_ncorespercpu(), zul_serv_get_nlogicalcores(),
           zul_serv_get_max_threads());

    zul_blas_dgemm("N", "T", &n, &n, &n, &one, a, &n, a, &n, &zero, c_all, &n);
    const int previous = zul_serv_set_num_threads_local(2);
    const int limited = zul_serv_get_max_threads();
    zul_blas_dgemm("N", "T", &n, &n, &n, &one, a, &n, a, &n, &zero, c_two, &n);
    zul_serv_set_num_threads_local(previous);
    double difference = 0;
    for (int i = 0; i < ORDER * ORDER; ++i)
        difference = fmax(difference, fabs(c_all[i] - c_two[i]));
    printf("limited to %d threads, the product differs by %.1e\n", limited, difference);

    /* A negative order is the first argument of dgetrf, and is reported as position 1. */
    zul_serv_set_xerbla(remember_error);
    const int64_t negative = -1;
    int64_t pivots[1], info = 0;
    zul_lapack_dgetrf(&negative, &n, a, &n, pivots, &info);
    zul_serv_set_xerbla(NULL);
    printf("the handler saw %s, argument %d; info %d\n", bad_routine, (int)bad_position, (int)info);

    return limited != 2 || difference > 1e-12 || strncmp(bad_routine, "DGETRF", 6) != 0 ||
           bad_position != 1 || info != -1;
}
