/* Finds the plane waves that make up a 256 by 256 image by a two-dimensional Fourier transform, and
   transforms back to the image. */
#include <complex.h>
#include <math.h>
#include <stdio.h>
#include <zul/domains.h>

enum { SIDE = 256 };

int main(void) {
    static double complex image[SIDE * SIDE], spectrum[SIDE * SIDE], back[SIDE * SIDE];
    const double pi = acos(-1);
    /* Waves of 3 periods along x and 5 along y, and of 40 along x alone, at half the strength. */
    for (int y = 0; y < SIDE; ++y) {
        for (int x = 0; x < SIDE; ++x) {
            image[x + y * SIDE] =
                cexp(2 * pi * I * (3.0 * x + 5.0 * y) / SIDE) + 0.5 * cos(2 * pi * 40.0 * x / SIDE);
        }
    }

    const int64_t lengths[2] = {SIDE, SIDE};
    void* h = NULL;
    int status = FourierCreateDescriptor_d_md(&h, ZUL_FOURIER_COMPLEX, 2, lengths);
    if (!status) status = FourierConfigure(h, ZUL_FOURIER_OUT_OF_PLACE, 1, 1.0 / (SIDE * SIDE));
    if (!status) status = FourierCommitDescriptor(h);
    if (!status) status = FourierComputeForwardOut(h, image, spectrum);
    if (!status) status = FourierComputeBackwardOut(h, spectrum, back);
    FourierFreeDescriptor(&h);

    /* All the energy lies in three bins: (3, 5), and (40, 0) with its mirror (216, 0). */
    const double total = SIDE * SIDE;
    double outside = 0, round_trip = 0;
    for (int k = 0; k < SIDE * SIDE; ++k) {
        double expected = 0;
        if (k == 3 + 5 * SIDE) expected = total;
        if (k == 40 || k == SIDE - 40) expected = total / 4;
        outside = fmax(outside, cabs(spectrum[k] - expected) / total);
        round_trip = fmax(round_trip, cabs(back[k] - image[k]));
    }
    printf("status %d, largest error in the spectrum %.1e, after the round trip %.1e\n", status,
           outside, round_trip);
    return status || outside > 1e-12 || round_trip > 1e-12;
}
