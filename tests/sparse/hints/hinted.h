// What the tests of hints share.
#pragma once

#include "sparse/sliced.h"
#include "tests/support/machine.h"
#include "tests/support/sparse_handle.h"

namespace zul::test {

using sparse::general;

inline constexpr int ask_esb = 199, ask_dia = 299, many_calls = 1000;

/// Whether a node holds zul_sparse_?_<name>_i#, or no executor for an empty name.
template <Value T, Index I>
bool holds_executor(const sparse::hint_node& node, const std::string& name) {
    if (name.empty()) return !node.executor;
    const std::string full = typed<T>("zul_sparse_?_").text + name + typed<T, I>("_i#").text;
    return node.executor &&
           reinterpret_cast<void*>(node.executor.as<void()>()) == dlsym(RTLD_DEFAULT, full.c_str());
}

/// A handle over `a` that is optimized for general mv and dotmv.
template <Value T, Index I>
OwnedHandle optimized(Csr<T, I>& a, int calls, int operation = 10) {
    OwnedHandle h = handle_over(a);
    EXPECT_EQ(ZUL_SPARSE_FRONT_END(I, set_mv_hint)(h.get(), operation, general, calls), 0);
    EXPECT_EQ(ZUL_SPARSE_FRONT_END(I, set_dotmv_hint)(h.get(), operation, general, calls), 0);
    EXPECT_EQ(ZUL_SPARSE_FRONT_END(I, optimize)(h.get()), 0);
    return h;
}

/// op(A) x, into a y that holds NaN.
template <Value T, Index I>
std::vector<T> times(sparse_matrix* a, const std::vector<T>& x, int operation = 10,
                     sparse_descriptor descr = general) {
    std::vector<T> y(sparse::handle_of<T, I>(a).op_rows(operation), nan<T>);
    EXPECT_EQ(ZUL_SPARSE_ENTRY(T, I, mv)(operation, 1, a, descr, x.data(), 0, y.data()), 0);
    return y;
}

}  // namespace zul::test
