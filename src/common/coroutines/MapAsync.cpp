#include "common/coroutines/MapAsync.h"

#include <algorithm>
#include <mutex>
#include <thread>

#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/info.h>
#include <oneapi/tbb/task_group.h>

namespace ziredoro::common::coroutines {

namespace {
thread_local tbb::task_arena* tlsArena = nullptr;
}  // namespace

int backgroundThreadCount() {
    // The processors this process may run on (its affinity mask), not all the
    // machine has: pinned to one core, eight threads would only take turns.
    static const int count = std::max(2, tbb::info::default_concurrency());
    return count;
}

tbb::task_arena& BackgroundDispatcher() {
    // Made once and never destroyed: worker threads may still be running while
    // the process ends, and a static destructor must not pull the pool away.
    // The main thread only waits (it never joins the arena), so no slot is
    // reserved for it and the pool gets all its threads as workers; TBB's
    // global limit counts the waiting thread too, hence the + 1.
    static tbb::global_control* const control = new tbb::global_control(
        tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(backgroundThreadCount()) + 1);
    static tbb::task_arena* const arena = [] {
        auto* created = new tbb::task_arena(backgroundThreadCount(), 0);
        created->initialize();
        return created;
    }();
    (void)control;
    return *arena;
}

bool isCancelled() noexcept { return tbb::is_current_task_group_canceling(); }

void ensureActive() {
    if (isCancelled()) throw CancellationException(std::string("Job was cancelled"));
}

namespace detail {

tbb::task_arena* currentArena() noexcept { return tlsArena; }

ArenaScope::ArenaScope(tbb::task_arena* arena) noexcept : saved_(tlsArena) { tlsArena = arena; }
ArenaScope::~ArenaScope() { tlsArena = saved_; }

void runTasks(tbb::task_arena& arena, std::size_t count, const std::function<void(std::size_t)>& body) {
    if (count == 0) return;
    std::mutex failureMutex;
    std::exception_ptr firstFailure;
    bool cancelled = false;
    auto runAll = [&] {
        ArenaScope scope(&arena);
        tbb::task_group group;
        for (std::size_t i = 0; i < count; ++i) {
            group.run([&, i] {
                ArenaScope taskScope(&arena);
                try {
                    body(i);
                } catch (...) {
                    {
                        std::lock_guard guard(failureMutex);
                        if (!firstFailure) firstFailure = std::current_exception();
                    }
                    group.cancel();
                }
            });
        }
        // The waiting thread runs pending tasks itself, so nesting cannot
        // starve the pool.
        cancelled = group.wait() == tbb::task_group_status::canceled;
    };
    // Already a task of this pool: run the group right here, so it is bound to
    // the calling task's group and a cancellation of the caller reaches it.
    // (Re-entering the arena through execute() would bind it to the arena's
    // own context instead.)
    if (currentArena() == &arena) {
        runAll();
    } else {
        arena.execute(runAll);
    }
    if (firstFailure) std::rethrow_exception(firstFailure);
    // Cancelled without a failure of its own: the calling task was cancelled.
    if (cancelled) throw CancellationException(std::string("Job was cancelled"));
}

}  // namespace detail

}  // namespace ziredoro::common::coroutines
