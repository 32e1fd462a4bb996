// Sums and dot products carried to about twice the precision of double.
#pragma once

#include <cmath>

namespace zul {

/// A sum carried to about twice the precision of double: the rounding error of each product and
/// of each addition is kept aside and added at the end.
struct Compensated {
    double sum = 0, error = 0;
    void add(double v) {
        const double s = sum + v, z = s - sum;
        error += (sum - (s - z)) + (v - z);
        sum = s;
    }
    void add_product(double a, double b) {
        const double p = a * b;
        error += std::fma(a, b, -p);
        add(p);
    }
    double value() const { return sum + error; }
};

}  // namespace zul
