#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <vector>

namespace ziredoro::dededidid::sprite::cli {

// The runner's list of command tasks. Each task runs on the worker pool
// (BackgroundDispatcher) and yields an exit code (0 = success); the runner
// waits for them on its own thread, which is never a pool thread, so no pool
// thread ever blocks waiting for pool work.
class TaskList {
public:
    TaskList();
    ~TaskList();
    TaskList(const TaskList&) = delete;
    TaskList& operator=(const TaskList&) = delete;

    // Starts `work` on the worker pool at once and keeps its handle.
    void start(std::function<int()> work);

    // Waits until every task has ended and returns their results in start
    // order. Returns early, rethrowing its exception, as soon as a task fails.
    // Must not be called from a pool thread.
    std::vector<int> awaitAll();

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace ziredoro::dededidid::sprite::cli
