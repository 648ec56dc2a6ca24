#pragma once

#include <QCoroTask>
#include <QEventLoop>
#include <QTimer>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>

namespace tessaril::test {

// Runs a task to its end on a local event loop (at most `timeoutMs`), so a test can await
// coroutines; rethrows what the task threw.
//
// The task may outlive a wait that timed out: what it writes when it ends lives in a state that
// it shares, not in this function's locals.
template<typename T>
T await(QCoro::Task<T> task, int timeoutMs = 10000)
{
    struct State
    {
        QEventLoop* loop = nullptr;
        std::exception_ptr failure;
        bool finished = false;
        std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> result {};
    };
    const auto state = std::make_shared<State>();
    // Parameters, not captures: the lambda object is gone once it has been called.
    const auto runner = [](std::shared_ptr<State> state, QCoro::Task<T> task) -> QCoro::Task<void> {
        try {
            if constexpr (std::is_void_v<T>)
                co_await std::move(task);
            else
                state->result = co_await std::move(task);
        } catch (...) {
            state->failure = std::current_exception();
        }
        state->finished = true;
        if (state->loop)
            state->loop->quit();
    };
    runner(state, std::move(task));
    if (!state->finished) {
        QEventLoop loop;
        state->loop = &loop;
        QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
        loop.exec();
        state->loop = nullptr;
    }
    if (!state->finished)
        throw std::runtime_error("the task did not finish in time");
    if (state->failure)
        std::rethrow_exception(state->failure);
    if constexpr (!std::is_void_v<T>)
        return std::move(*state->result);
}

} // namespace tessaril::test
