#include "daemon/worker_pool.hpp"

#include <algorithm>
#include <chrono>

#include <sched.h>

#include "daemon/reply_writes.hpp"

namespace stashel::daemon {

namespace {

using namespace std::chrono_literals;

// How long a stopping daemon lets client tasks finish the reply lines they
// are writing: a client that reads gets its whole line, one that does not
// read cannot hold up the stop for longer.
constexpr auto reply_drain_bound = 5s;

// The CPUs this process may run on, fewer than the machine's when it is
// pinned: threads beyond them only wake one another to find nothing to do.
unsigned usable_cpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0)
        return static_cast<unsigned>(CPU_COUNT(&set));
    return std::thread::hardware_concurrency();
}

} // namespace

WorkerPool::WorkerPool() : guard_(asio::make_work_guard(context_)) {
    reply_writes().open();
    const unsigned count = std::clamp(usable_cpus(), 2u, 4u);
    for (unsigned i = 0; i < count; ++i)
        threads_.emplace_back([this] { context_.run(); });
}

WorkerPool::~WorkerPool() {
    reply_writes().close_and_wait(reply_drain_bound);
    guard_.reset();
    context_.stop();
    for (auto& thread : threads_)
        thread.join();
}

} // namespace stashel::daemon
