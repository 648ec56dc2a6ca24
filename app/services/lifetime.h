#pragma once

#include <QCoroTask>
#include <QString>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>

namespace tessaril {

// Raised inside a coroutine that resumed after the object it works for was destroyed. It ends
// the coroutine like any exception; detach() lets it go without a word.
class ObjectGone : public std::runtime_error
{
public:
    ObjectGone()
        : std::runtime_error("the object it worked for is gone")
    {
    }
};

// The one rule for coroutines that outlive a suspension: the object a coroutine works for holds
// a Lifetime as a member; the coroutine copies watch() before its first suspension (the copy
// lives in the coroutine's own frame, so reading it needs nothing of the object) and awaits
// everything the object may not survive (the keyring, D-Bus, a timer, a process, a socket)
// through it. A coroutine whose object went then never resumes into it: the watch throws
// ObjectGone instead. On the way out (catch blocks, scope guards, destructors) it touches only
// its own frame, or the object after checking alive(). What an await gives is taken into a local
// before it goes into the object: GCC 12 touches the object in `_member = co_await …` even when
// the await throws.
class Lifetime
{
public:
    class Watch
    {
    public:
        bool alive() const { return !_token.expired(); }

        // Awaits `task`, then throws ObjectGone when the object went meanwhile.
        template<typename T>
        QCoro::Task<T> operator()(QCoro::Task<T> task) const
        {
            return _guard(_token, std::move(task));
        }

    private:
        friend class Lifetime;
        explicit Watch(std::weak_ptr<const char> token)
            : _token(std::move(token))
        {
        }

        // A coroutine of its own whose frame keeps the token, whatever happens to the caller's
        // object; parameters, not captures, so that nothing dangles. A failure of the task
        // becomes ObjectGone too when the object went meanwhile: the caller's catch blocks,
        // which may touch the object, never see it.
        template<typename T>
        static QCoro::Task<T> _guard(std::weak_ptr<const char> token, QCoro::Task<T> task)
        {
            std::exception_ptr failure;
            if constexpr (std::is_void_v<T>) {
                try {
                    co_await std::move(task);
                } catch (...) {
                    failure = std::current_exception();
                }
                _check(token, failure);
            } else {
                std::optional<T> value;
                try {
                    value.emplace(co_await std::move(task));
                } catch (...) {
                    failure = std::current_exception();
                }
                _check(token, failure);
                co_return std::move(*value);
            }
        }

        static void _check(const std::weak_ptr<const char>& token,
                           const std::exception_ptr& failure)
        {
            if (token.expired())
                throw ObjectGone();
            if (failure)
                std::rethrow_exception(failure);
        }

        std::weak_ptr<const char> _token;
    };

    Lifetime() = default;
    // A copy is a new object's lifetime, not this one's.
    Lifetime(const Lifetime&)
        : Lifetime()
    {
    }
    // Assigning keeps this object's own lifetime, so assigning to itself needs no care.
    // NOLINTNEXTLINE(bugprone-unhandled-self-assignment)
    Lifetime& operator=(const Lifetime&) { return *this; }

    Watch watch() const { return Watch(_token); }

private:
    std::shared_ptr<const char> _token = std::make_shared<const char>(0);
};

// Runs `task` to its end with nobody awaiting it. An exception it ends with goes to the log as
// "{what} failed: {why}" under "app", rather than being dropped unseen; ObjectGone, the normal end
// of a flow whose object went, goes unsaid.
void detach(const QString& what, QCoro::Task<void> task);

} // namespace tessaril
