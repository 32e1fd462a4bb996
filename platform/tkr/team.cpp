// Teams. Every thread is reserved before the first is started, so all members run or none does.
#include "platform/testing/tkr.h"
#include "pool.h"
#include "region.h"

namespace tkr {
namespace detail {
namespace {

constinit std::atomic<bool> teams_refused{false};

class Team final : public Region {
public:
    explicit Team(Callback<int64_t> body) : Region(0), body_(body) {}

    bool run(int others) {
        if (others > 0) {
            const int reserved = teams_refused.load() ? 0 : pool::reserve(others);
            if (reserved == 0) return false;
            add_helpers(others);
            pool::start_members(*this, reserved, others);
        }
        join();
        rethrow();
        return true;
    }

private:
    // A member runs even in a cancelled team: the others may be waiting for it.
    void work(int member) noexcept override {
        guarded([&] { body_(member); });
    }
    bool has_work() const noexcept override { return false; }
    void withdraw_invitations() noexcept override {}

    alignas(64) const Callback<int64_t> body_;
};

}  // namespace

bool run_team(int64_t size, Callback<int64_t> body) {
    if (size <= 0) return true;
    return size <= pool::capacity && Team(body).run(int(size - 1));
}

}  // namespace detail

void testing::refuse_teams(bool refuse) noexcept { detail::teams_refused.store(refuse); }

}  // namespace tkr
