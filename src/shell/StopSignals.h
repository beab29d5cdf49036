#pragma once
// SIGTERM (a logout, the service manager stopping the schedule's run) and SIGINT end the process from its event
// loop, as Quit ends it, instead of killing it mid-write. The handler only writes the signal's number into a
// pipe; the loop reads it there and calls stop with the signal's name ("SIGTERM", "SIGINT").
#include <QString>

#include <functional>

class QObject;

// Once per process, from main, before the event loop runs. False when the pipe could not be made: the signals
// then keep their default action.
bool routeStopSignals(QObject* context, std::function<void(const QString& signalName)> stop);
