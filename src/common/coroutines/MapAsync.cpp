#include "common/coroutines/MapAsync.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>

#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/task_group.h>

#include "platform/cpu/Cpu.h"

namespace ziredoro::common::coroutines {

namespace {

thread_local tbb::task_arena* tlsArena = nullptr;

using platform::POOL_THREAD_STACK_BYTES;

// The pool's threads are made here rather than by oneTBB, which ends the
// process (std::terminate) when the system refuses it a thread. Each joins
// the arena for good, as a thread that waits there for ever and runs its
// tasks meanwhile; the arena itself asks for no workers, so oneTBB never
// starts a thread of its own.
//
// Without a memory limit every thread is made before the pool is first
// used. Under one the pool starts with none (the thread that waits on it does
// the work) and takes a thread only when the work admits it (addPoolThreads):
// a thread's stack is memory the work no longer has, so a thread made up
// front would leave a run less at a larger limit, where it is made, than at
// a smaller one, where it is not.
class Pool {
public:
    Pool() {
        // oneTBB starts a worker after all when a task is queued while its
        // global limit allows none; one waiting thread besides the arena's
        // own keeps it from that.
        static tbb::global_control* const control =
            new tbb::global_control(tbb::global_control::max_allowed_parallelism, 2);
        (void)control;
        // Before the first of the pool's threads, the only threads of the
        // program.
        platform::boundTheHeapUnderLimits();
        // At least two without a limit, so that a run on one processor
        // reads the next file while it works on one. Under a limit one
        // fewer than the processors, since the thread that waits on the pool
        // works too: on one processor none, so that no thread's stack is
        // ever taken from the work there, and on more no more than a large
        // piece of work after small ones must do without.
        const bool limited = platform::underMemoryLimits();
        wanted_ = limited ? platform::usableProcessorCount() - 1 : std::max(2, platform::usableProcessorCount());
        // Every slot reserved for threads that join by themselves: no
        // workers. Two slots more than the pool's threads take, so a thread
        // that waits on the pool finds a free one and helps.
        arena_ = new tbb::task_arena(wanted_ + 2, static_cast<unsigned>(wanted_ + 2));
        arena_->initialize();
        // What each thread's start needs, made now, before any work: a
        // block made as a thread comes in during the work would stay in the
        // heap for good above that work's buffers, and keep the heap from
        // giving them back.
        joinings_ = std::make_unique<Joining[]>(static_cast<std::size_t>(std::max(0, wanted_)));
        for (int i = 0; i < wanted_; ++i) joinings_[static_cast<std::size_t>(i)].arena = arena_;
        if (!limited) add(wanted_);
    }

    tbb::task_arena& arena() const { return *arena_; }
    int ownThreads() const { return own_.load(std::memory_order_acquire); }
    int wanted() const { return wanted_; }

    // Makes up to `count` more threads, no more than the processors call
    // for, and waits until each is in the arena (or could not join after
    // all). Returns how many joined.
    int add(int count) {
        const std::lock_guard adding(adding_);
        const int room = std::min(count, wanted_ - made_);
        int joined = 0;
        for (int i = 0; i < room; ++i) {
            // Never given back: the thread may still read it after its
            // notification.
            Joining* joining = &joinings_[static_cast<std::size_t>(made_)];
            if (!platform::startDetachedThread(joinForGood, joining, POOL_THREAD_STACK_BYTES)) break;
            ++made_;
            std::unique_lock lock(joining->mutex);
            joining->changed.wait(lock, [&] { return joining->ended; });
            if (!joining->joined) continue;
            ++joined;
            own_.fetch_add(1, std::memory_order_acq_rel);
        }
        return joined;
    }

private:
    struct Joining {
        tbb::task_arena* arena = nullptr;
        std::mutex mutex;
        std::condition_variable changed;
        bool ended = false;
        bool joined = false;
    };

    static void* joinForGood(void* argument) {
        auto* joining = static_cast<Joining*>(argument);
        // Interrupts only while a task runs (see AcceptInterrupts).
        platform::holdInterruptsOnThisThread();
        auto tell = [joining](bool joined) {
            {
                std::lock_guard lock(joining->mutex);
                joining->ended = true;
                joining->joined = joined;
            }
            joining->changed.notify_all();
        };
        try {
            joining->arena->execute([&] {
                tbb::task_group never;
                // Held, never run: the wait below lasts as long as the process.
                tbb::task_handle held = never.defer([] {});
                tell(true);
                never.wait();
            });
        } catch (...) {
            // Out of memory before it was in: the pool goes on without it.
            tell(false);
        }
        return nullptr;
    }

    tbb::task_arena* arena_ = nullptr;
    int wanted_ = 0;
    std::unique_ptr<Joining[]> joinings_;
    std::mutex adding_;
    int made_ = 0;  // threads started, joined or not
    std::atomic<int> own_{0};
};

Pool& pool() {
    // Made once and never destroyed: its threads run until the process ends,
    // and a static destructor must not pull the pool away from under them.
    static Pool* const made = new Pool;
    return *made;
}

}  // namespace

int backgroundThreadCount() { return platform::workingAlone() ? 1 : std::max(1, pool().ownThreads()); }

bool poolMayHaveThreadsOfItsOwn() { return pool().wanted() > 0; }

int addPoolThreads(int count) { return count > 0 && !platform::workingAlone() ? pool().add(count) : 0; }

tbb::task_arena& BackgroundDispatcher() { return pool().arena(); }

void startOnPool(std::function<void()> job) {
    tbb::task_arena& arena = BackgroundDispatcher();
    if (pool().ownThreads() == 0) {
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
    if (platform::workingAlone()) {
        // One after another on this thread, the first failure ending the rest.
        ArenaScope scope(&arena);
        for (std::size_t i = 0; i < count; ++i) {
            ensureActive();
            body(i);
        }
        return;
    }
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
