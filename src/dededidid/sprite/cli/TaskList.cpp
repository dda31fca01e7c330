#include "dededidid/sprite/cli/TaskList.h"

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>

#include "common/coroutines/MapAsync.h"

namespace ziredoro::dededidid::sprite::cli {

// Shared with the running tasks, so a task that outlives the list (after an
// early failure) still has somewhere to put its result.
struct TaskList::State {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::optional<int>> results;
    std::size_t running = 0;
    std::exception_ptr firstFailure;
};

TaskList::TaskList() : state_(std::make_shared<State>()) { state_->results.reserve(10); }

TaskList::~TaskList() = default;

void TaskList::start(std::function<int()> work) {
    std::size_t index = 0;
    {
        std::lock_guard lock(state_->mutex);
        index = state_->results.size();
        state_->results.emplace_back();
        ++state_->running;
    }
    auto state = state_;
    tbb::task_arena& pool = ::ziredoro::common::coroutines::BackgroundDispatcher();
    ::ziredoro::common::coroutines::startOnPool([state, index, work = std::move(work), &pool] {
        std::optional<int> result;
        std::exception_ptr failure;
        try {
            // Runs the work as a task of our pool, so maps inside it stay there.
            result = ::ziredoro::common::coroutines::runOnPool(pool, work);
        } catch (...) {
            failure = std::current_exception();
        }
        std::lock_guard lock(state->mutex);
        if (failure && !state->firstFailure) state->firstFailure = failure;
        state->results[index] = result;
        --state->running;
        state->changed.notify_all();
    });
}

std::vector<int> TaskList::awaitAll() {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait(lock, [&] { return state_->running == 0 || state_->firstFailure; });
    if (state_->firstFailure) std::rethrow_exception(state_->firstFailure);
    std::vector<int> out;
    out.reserve(state_->results.size());
    for (const auto& r : state_->results) out.push_back(r.value_or(0));
    return out;
}

}  // namespace ziredoro::dededidid::sprite::cli
