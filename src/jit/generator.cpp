// The two passes that make a kernel, and the memory that it lives in.
#include "jit/generator.h"

#include <algorithm>

#include "jit/pass.h"
#include "platform/code_memory.h"

namespace zul::jit {
namespace {

/// With all of m, n and k this large, the ordinary product is as fast.
constexpr int64_t large_extent = 128;

char capital(char letter) { return letter >= 'a' && letter <= 'z' ? letter - 'a' + 'A' : letter; }

Problem with_plain_letters(Problem problem) {
    for (char* letter : {&problem.transa, &problem.transb}) {
        *letter = is_transposed(capital(*letter)) ? capital(*letter) : 'N';
    }
    problem.layout = capital(problem.layout);
    return problem;
}

/// Whether every product of two sizes, in bytes, stays well inside 64 bits.
bool is_addressable(const Problem& p) {
    // Sizes are compared as doubles because the absolute value of the lowest int64_t, or a product
    // of large sizes, would overflow an integer.
    const auto size = [](int64_t x) { return std::abs(static_cast<double>(x)); };
    // The floor of 64 keeps leading dimensions below 2^48 even for tiny sizes. At 16 bytes an
    // element, a product under 2^54 stays under 2^58 bytes.
    const double extent = std::max({size(p.m), size(p.n), size(p.k), 64.0});
    return extent < 0x1p30 && extent * std::max({size(p.lda), size(p.ldb), size(p.ldc)}) < 0x1p54;
}

}  // namespace

zul_blas_jit_gemm_t::zul_blas_jit_gemm_t(const Problem& problem, int64_t code_size)
    : Handle(with_plain_letters(problem)), code_size_(code_size) {}

zul_blas_jit_gemm_t::~zul_blas_jit_gemm_t() { release_code(); }

bool zul_blas_jit_gemm_t::plan_and_generate(vecisa isa) {
    // The smallest extent decides: 200 x 200 x 100 goes on to planning, while 128 x 128 x 128 is
    // turned away.
    if (std::min({problem_.m, problem_.n, problem_.k}) >= large_extent) return false;
    if (!is_addressable(problem_)) return false;
    Problem sizes = problem_;
    // Only the planner sees negative sizes as zero. problem_ keeps them, and gemm() answers a
    // non-positive m or n with a bare return.
    for (int64_t* size : {&sizes.m, &sizes.n, &sizes.k}) *size = std::max<int64_t>(*size, 0);
    bool recommended = false;
    Strategy strategy = zul_blas_auto_gemm_strategy(sizes, isa, true, recommended);
    strategy.sanity_check(sizes);
    return generate(strategy);
}

bool zul_blas_jit_gemm_t::generate(Strategy strategy) {
    Outcome outcome = generate_inner(strategy);
    // No code memory has been allocated at this point, so the plan can be tried again without the
    // copy. That changes the strategy, which therefore goes through its check once more.
    if (outcome == Outcome::copy_too_large) {
        strategy.copy_a = false;
        strategy.sanity_check(problem_);
        outcome = generate_inner(strategy);
    }
    if (outcome != Outcome::generated) release_code();
    return outcome == Outcome::generated;
}

// The planning pass has an empty buffer and serves only to find the registers and stack needed.
// The emitting pass must receive both before gemm() runs, since the prologue comes out first.
auto zul_blas_jit_gemm_t::generate_inner(const Strategy& strategy) -> Outcome try {
    const Problem view = strategy.transpose_c ? transposed(problem_) : problem_;
    Pass planning({}, view, strategy);
    planning.gemm();
    const State& planned = planning.state;
    if (planned.stack_bytes > largest_copy) return Outcome::copy_too_large;
    if (planned.regs.exhausted) return Outcome::failed;

    buffer_ = static_cast<std::uint8_t*>(zul_serv_jit_alloc(code_size_));
    if (buffer_ == nullptr) throw std::bad_alloc();
    Pass emitting({buffer_, buffer_ + code_size_}, view, strategy);
    State& emitted = emitting.state;
    emitted.regs = planned.regs;
    emitted.stack_bytes = planned.stack_bytes;
    emitting.gemm();
    setErrorState(emitting.error());
    // The prologue was written from the first pass's findings, so the second must agree.
    const bool agree = emitted.regs == planned.regs && emitted.stack_bytes == planned.stack_bytes;
    if (!agree || getErrorState() != 0) return Outcome::failed;

    if (zul_serv_jit_set_exec(buffer_, code_size_, 1) == 0) {
        setErrorState(error_not_executable);
        return Outcome::failed;
    }
    // The constants lie in front of the entry, so both this span and the kernel's address start
    // behind them.
    code_ = {buffer_ + emitted.label.entry, buffer_ + emitting.position()};
    kernel = reinterpret_cast<zul_jit_kernel>(code_.data());
    return Outcome::generated;
} catch (const Rejected&) {
    return Outcome::failed;
} catch (const std::bad_alloc&) {
    setErrorState(error_no_memory);
    return Outcome::failed;
}

void zul_blas_jit_gemm_t::release_code() {
    // Clearing the pointer keeps the destructor from freeing the same memory again after a failed
    // generate().
    zul_serv_jit_free(std::exchange(buffer_, nullptr), code_size_);
}

}  // namespace zul::jit
