#include "shell/StopSignals.h"

#include <QObject>
#include <QSocketNotifier>

#include <csignal>

#include <fcntl.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

// Runs at any point of any thread: write() is all it may safely do.
void onStopSignal(int signal)
{
    const int savedErrno = errno;
    const char number = char(signal);
    // The pipe full means a stop is already on its way.
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &number, 1);
    errno = savedErrno;
}

void installHandler()
{
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGINT}) sigaction(signal, &action, nullptr);
}

}  // namespace

bool catchStopSignals()
{
    if (signalPipe[0] >= 0) return true;
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    installHandler();
    return true;
}

bool routeStopSignals(QObject* context, std::function<void(const QString& signalName)> stop)
{
    if (!catchStopSignals()) return false;
    // Again: a library set up meanwhile (the web engine's) may have put in a handler of its own.
    installHandler();
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, context, [stop = std::move(stop)] {
        char number = 0;
        while (::read(signalPipe[0], &number, 1) == 1)
            stop(number == SIGINT ? QStringLiteral("SIGINT") : QStringLiteral("SIGTERM"));
    });
    return true;
}
