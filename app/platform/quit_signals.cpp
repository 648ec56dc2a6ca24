/*
 * Carries a signal from its handler to the event loop through a pipe. The handler writes the
 * signal's number as one byte; the notifier on the read end then wakes the loop, which reads the
 * byte back and emits the signal's name. The pipe is global because a signal handler is given no
 * object to work on, and -1 in it means that no instance is watching.
 */
#include "platform/quit_signals.h"

#include <QSocketNotifier>
#include <csignal>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace tessaril {

namespace {

int signalPipe[2] = {-1, -1};

void onSignal(int number)
{
    const auto byte = static_cast<unsigned char>(number);
    // Only async-signal-safe calls here: the event loop does the rest.
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
}

constexpr int handledSignals[] = {SIGTERM, SIGINT, SIGHUP};

QString signalName(int number)
{
    switch (number) {
    case SIGTERM:
        return QStringLiteral("SIGTERM");
    case SIGINT:
        return QStringLiteral("SIGINT");
    case SIGHUP:
        return QStringLiteral("SIGHUP");
    default:
        return QStringLiteral("signal %1").arg(number);
    }
}

} // namespace

QuitSignals::QuitSignals(QObject* parent)
    : QObject(parent)
{
    if (signalPipe[0] != -1)
        throw std::logic_error("quit signals are already watched");
    // pipe2() would do it in one call, but macOS has none.
    if (::pipe(signalPipe) != 0)
        throw std::runtime_error("cannot create the signal pipe");
    // Both ends are non-blocking: a full pipe must not hang the handler, and the read loop in
    // _onReadable has to end once the pipe is empty.
    for (const int end : signalPipe) {
        ::fcntl(end, F_SETFD, FD_CLOEXEC);
        ::fcntl(end, F_SETFL, ::fcntl(end, F_GETFL) | O_NONBLOCK);
    }

    _notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(_notifier, &QSocketNotifier::activated, this, &QuitSignals::_onReadable);

    struct sigaction action
    {
    };
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int number : handledSignals) {
        // A signal ignored by whoever started the program stays ignored: `nohup tessaril &`
        // must survive its terminal closing.
        struct sigaction inherited
        {
        };
        if (::sigaction(number, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN)
            continue;
        ::sigaction(number, &action, nullptr);
        _watched.append(number);
    }
}

QuitSignals::~QuitSignals()
{
    // The handlers go before the pipe is closed, so that a signal arriving meanwhile does not make
    // onSignal write to a closed descriptor.
    for (int number : std::as_const(_watched))
        ::signal(number, SIG_DFL);
    delete _notifier;
    ::close(signalPipe[0]);
    ::close(signalPipe[1]);
    signalPipe[0] = signalPipe[1] = -1;
}

void QuitSignals::_onReadable()
{
    unsigned char byte = 0;
    while (::read(signalPipe[0], &byte, 1) == 1)
        emit quitRequested(signalName(byte));
}

} // namespace tessaril
