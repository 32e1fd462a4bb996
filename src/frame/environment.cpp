// Parses the threading variables. A malformed value is never reported: each variable has a safe
// meaning for it. A value too long for its buffer, or a number too large for an int, is malformed.

#include "frame/environment.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/services.h"

namespace zul::frame {
namespace {

/// A copy of one variable's value.
class Variable {
public:
    explicit Variable(const char* name)
        : length_(zul_serv_getenv(name, buffer_.data(), capacity)) {}

    bool present() const { return length_ > 0; }

    /// Terminated. A value that did not fit reads as empty, which no rule takes for well-formed.
    const char* text() const { return present() && length_ < capacity ? buffer_.data() : ""; }

private:
    static constexpr int capacity = 256;

    std::array<char, capacity> buffer_{};
    int length_;
};

// ---- Pieces of text ----------------------------------------------------------------------------

/// Removes the first `count` characters, or all there are, and gives them.
std::string_view take(std::string_view& text, size_t count) {
    const std::string_view taken = text.substr(0, count);
    text.remove_prefix(taken.size());
    return taken;
}

std::string_view take_until(std::string_view& text, std::string_view stops) {
    return take(text, text.find_first_of(stops));
}

void skip(std::string_view& text, std::string_view characters) {
    take(text, text.find_first_not_of(characters));
}

/// The value of a text made of decimal digits only.
std::optional<int> parse_digits(std::string_view text) {
    int value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc{} || stop != end || text.starts_with('-')) return std::nullopt;
    return value;
}

// ---- Thread counts -----------------------------------------------------------------------------

/// The first count above 0 wins, and a malformed one asks for a single thread.
void offer_count(int& count, std::string_view text) {
    const int offered = parse_digits(text).value_or(1);
    if (offered > 0 && count == Environment::unset) count = offered;
}

int read_count(const char* name) {
    int count = Environment::unset;
    if (const Variable variable(name); variable.present()) offer_count(count, variable.text());
    return count;
}

/// A list such as "ZUL_DOMAIN_ALL=2, ZUL_DOMAIN_BLAS 4".
void parse_domain_list(std::string_view list, Environment& environment) {
    constexpr std::string_view separators = " ,;:\"'";
    constexpr std::pair<std::string_view, int Environment::*> domains[] = {
        {"ZUL_DOMAIN_ALL", &Environment::threads},
        {"ZUL_DOMAIN_BLAS", &Environment::blas_threads},
        {"ZUL_DOMAIN_FFT", &Environment::fft_threads},
        {"ZUL_DOMAIN_VML", &Environment::vml_threads},
        {"ZUL_DOMAIN_QUARVEN", &Environment::quarven_threads},
    };
    while (true) {
        skip(list, separators);
        const std::string_view name = take_until(list, "= \"'");
        if (name.empty()) return;
        skip(list, "= ");
        const std::string_view value = take_until(list, separators);
        for (const auto& [domain, count] : domains) {
            if (name == domain) offer_count(environment.*count, value);
        }
    }
}

// ---- The other settings ------------------------------------------------------------------------

int parse_dynamic(std::string_view text) {
    constexpr std::string_view padding = " \"'";
    skip(text, padding);
    const std::string_view word = take_until(text, padding);
    return word == "FALSE" || word == "false" ? 0 : 1;
}

int read_mpi_thread_level() {
    constexpr int highest_level = 3;  // MPI_THREAD_MULTIPLE.
    const Variable variable("Q_MPI_THREAD_LEVEL");
    if (!variable.present()) return Environment::unset;
    const int level = parse_digits(variable.text()).value_or(0);
    return level <= highest_level ? level : 0;
}

int read_processes_per_node() {
    // Each launcher's variable in order of precedence, and the character that follows its number.
    constexpr std::pair<const char*, char> sources[] = {
        {"ZUL_MPI_PPN", '\0'},      {"Q_MPI_NUMBER_OF_MPI_PROCESSES_PER_NODE", '\0'},
        {"Q_MPI_PIN_MAPPING", ':'}, {"OMPI_COMM_WORLD_LOCAL_SIZE", '\0'},
        {"MPI_LOCALNRANKS", '\0'},
    };
    for (const auto& [name, follower] : sources) {
        const Variable variable(name);
        char* stop = nullptr;
        const long count = std::strtol(variable.text(), &stop, 10);
        if (*stop == follower && count > 0 && std::in_range<int>(count)) {
            return static_cast<int>(count);
        }
    }
    return Environment::unset;
}

/// 0 until known. Racing first callers store the same answer.
std::atomic<int> known_processes_per_node{0};

}  // namespace

Environment read_environment() {
    Environment environment;
    environment.threads = read_count("ZUL_NUM_THREADS");
    environment.stripes =
        parse_digits(Variable("ZUL_NUM_STRIPES").text()).value_or(Environment::unset);
    parse_domain_list(Variable("ZUL_DOMAIN_NUM_THREADS").text(), environment);
    environment.dynamic = parse_dynamic(Variable("ZUL_DYNAMIC").text());
    environment.omp_threads = read_count("OMP_NUM_THREADS");
    environment.processes_per_node = processes_per_node();
    environment.mpi_thread_level = read_mpi_thread_level();
    return environment;
}

int processes_per_node() {
    int count = known_processes_per_node.load(std::memory_order_relaxed);
    if (count == 0) {
        count = read_processes_per_node();
        known_processes_per_node.store(count, std::memory_order_relaxed);
    }
    return count;
}

void forget_processes_per_node() { known_processes_per_node.store(0, std::memory_order_relaxed); }

}  // namespace zul::frame
