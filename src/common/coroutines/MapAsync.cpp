#include "common/coroutines/MapAsync.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>

#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/task_group.h>

#include "platform/cpu/Cpu.h"

namespace ziredoro::common::coroutines {

namespace {

thread_local tbb::task_arena* tlsArena = nullptr;

// The stack of each of the pool's threads, what oneTBB gives its own workers.
constexpr std::size_t POOL_THREAD_STACK_BYTES = std::size_t{4} << 20;
// Under a memory limit, what each of the pool's threads is counted to need
// besides its stack: the buffers it keeps from one piece of work to the
// next. The work itself (files, pictures, frames, strips in flight) is sized
// from the memory the limit leaves, whatever the thread count.
constexpr std::size_t POOL_THREAD_WORK_BYTES = platform::THREAD_KEEPS_UNDER_LIMITS_BYTES;

struct Pool {
    tbb::task_arena* arena;
    int ownThreads;
};

// The pool's threads are made here rather than by oneTBB, which ends the
// process (std::terminate) when the system refuses it a thread. Each joins
// the arena for good, as a thread that waits there for ever and runs its
// tasks meanwhile; the arena itself asks for no workers, so oneTBB never
// starts a thread of its own.
Pool makePool() {
    // oneTBB starts a worker after all when a task is queued while its global
    // limit allows none; one waiting thread besides the arena's own keeps it
    // from that.
    static tbb::global_control* const control =
        new tbb::global_control(tbb::global_control::max_allowed_parallelism, 2);
    (void)control;

    struct Start {
        std::mutex mutex;
        std::condition_variable changed;
        tbb::task_arena* arena = nullptr;
        int joined = 0;
        int failed = 0;  // threads that could not join after all
    };
    // Never freed: a thread may still read it after the last notification.
    auto* start = new Start;
    auto joinForGood = [start] {
        // Interrupts only while a task runs (see AcceptInterrupts).
        platform::holdInterruptsOnThisThread();
        tbb::task_arena* arena = nullptr;
        {
            std::unique_lock lock(start->mutex);
            start->changed.wait(lock, [&] { return start->arena != nullptr; });
            arena = start->arena;
        }
        try {
            arena->execute([start] {
                tbb::task_group never;
                // Held, never run: the wait below lasts as long as the process.
                tbb::task_handle held = never.defer([] {});
                {
                    std::lock_guard lock(start->mutex);
                    ++start->joined;
                }
                start->changed.notify_all();
                never.wait();
            });
        } catch (...) {
            // Out of memory before it was in: the pool goes on without it.
            {
                std::lock_guard lock(start->mutex);
                ++start->failed;
            }
            start->changed.notify_all();
        }
    };

    // Before the first of the pool's threads, the only threads of the program.
    platform::boundTheHeapUnderLimits();
    int wanted = std::max(2, platform::usableProcessorCount());
    // Under a memory limit the threads, with their stacks and what they keep,
    // are given at most half of what is left: where little is left, the pool
    // has as few threads (or none) whatever the processor count.
    if (const std::optional<std::size_t> left = platform::memoryLeftUnderLimits()) {
        wanted = static_cast<int>(std::min<std::size_t>(
            static_cast<std::size_t>(wanted), *left / 2 / (POOL_THREAD_STACK_BYTES + POOL_THREAD_WORK_BYTES)));
    }
    int made = 0;
    while (made < wanted && platform::startDetachedThread(joinForGood, POOL_THREAD_STACK_BYTES)) ++made;

    // Every slot reserved for threads that join by themselves: no workers. Two
    // slots more than the pool's threads take, so a thread that waits on the
    // pool finds a free one and helps.
    auto* arena = new tbb::task_arena(made + 2, static_cast<unsigned>(made + 2));
    arena->initialize();
    {
        std::unique_lock lock(start->mutex);
        start->arena = arena;
        start->changed.notify_all();
        // All in before anyone else may enter, so none of them is turned away
        // and handed on as someone else's task.
        start->changed.wait(lock, [&] { return start->joined + start->failed == made; });
        return Pool{arena, start->joined};
    }
}

const Pool& pool() {
    // Made once and never destroyed: its threads run until the process ends,
    // and a static destructor must not pull the pool away from under them.
    static const Pool made = makePool();
    return made;
}

}  // namespace

int backgroundThreadCount() { return std::max(1, pool().ownThreads); }

tbb::task_arena& BackgroundDispatcher() { return *pool().arena; }

void startOnPool(std::function<void()> job) {
    tbb::task_arena& arena = BackgroundDispatcher();
    if (pool().ownThreads == 0) {
        runOnPool(arena, job);
    } else {
        arena.enqueue([job = std::move(job)] {
            const platform::AcceptInterrupts accept;
            job();
        });
    }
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
                const platform::AcceptInterrupts accept;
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
