// The vector drivers over views. Each cuts long vectors into one slice a worker when it is granted
// several threads; the BLAS domain grants one, so the exports run on the calling thread.
// Where all operands are read-only, name the type: nrm2<T>(x).
#pragma once

#include "support/value.h"
#include "support/views.h"
#include "zul/service.h"

namespace zul::blas {

inline int domain_threads() { return zul_serv_domain_get_max_threads(ZUL_DOMAIN_BLAS); }

/// y = alpha x + y.
template <Value T>
void axpy(same<T> alpha, VectorIn<T> x, VectorView<T> y, int granted = domain_threads());

/// y = alpha x + beta y.
template <Value T>
void axpby(same<T> alpha, VectorIn<T> x, same<T> beta, VectorView<T> y,
           int granted = domain_threads());

/// y = x.
template <Value T>
void copy(VectorIn<T> x, VectorView<T> y, int granted = domain_threads());

template <Value T>
void swap(VectorView<T> x, VectorView<T> y, int granted = domain_threads());

/// x = alpha x, where S is T or its real type.
template <Value T, Value S = T>
void scal(same<S> alpha, VectorView<T> x, int granted = domain_threads());

/// (x, y) = (c x + s y, c y - conj(s) x), where S is T or its real type.
template <Value T, Value S = T>
void rot(VectorView<T> x, VectorView<T> y, real_t<T> c, same<S> s, int granted = domain_threads());

/// The modified rotation that `param` describes.
template <Real T>
void rotm(VectorView<T> x, VectorView<T> y, const T* param, int granted = domain_threads());

/// x^T y.
template <Value T>
T dotu(VectorIn<T> x, VectorIn<T> y, int granted = domain_threads());

/// x^H y.
template <Value T>
T dotc(VectorIn<T> x, VectorIn<T> y, int granted = domain_threads());

/// x^T y and bias + x^T y, summed in double precision.
double dsdot(VectorIn<float> x, VectorIn<float> y, int granted = domain_threads());
float sdsdot(float bias, VectorIn<float> x, VectorIn<float> y, int granted = domain_threads());

/// The sum of abs1.
template <Value T>
real_t<T> asum(VectorIn<T> x, int granted = domain_threads());

template <Value T>
real_t<T> nrm2(VectorIn<T> x, int granted = domain_threads());

/// The one-based position of the first NaN, or else of the first largest or smallest abs1. It is 0
/// for an empty x or an increment below 1. These two never split.
template <Value T>
int64_t iamax(VectorIn<T> x);
template <Value T>
int64_t iamin(VectorIn<T> x);

}  // namespace zul::blas
