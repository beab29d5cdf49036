#pragma once
// SIGTERM (a logout, the service manager stopping the schedule's run) and SIGINT end the process from its event
// loop, as Quit ends it, instead of killing it mid-write. The handler only writes the signal's number into a
// pipe; the loop reads it there and calls stop with the signal's name ("SIGTERM", "SIGINT").
#include <QString>

#include <functional>

class QObject;

// First thing in main, before anything that takes time: from here on a stop waits in the pipe until
// routeStopSignals hands it on, and no longer ends the process by the signal's default action. False when the
// pipe could not be made: the signals then keep their default action.
bool catchStopSignals();
// Once per process, from main, before the event loop runs: a stop caught since catchStopSignals (or later)
// reaches stop from the loop. Catches the signals itself when catchStopSignals has not.
bool routeStopSignals(QObject* context, std::function<void(const QString& signalName)> stop);
