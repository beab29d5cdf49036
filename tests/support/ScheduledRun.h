#pragma once
// Starting the real program as the schedule agent does (`velloran 1`) over a test's home.
#include "TestHome.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QStringList>
#include <QProcessEnvironment>

// The environment the user's service manager gives `velloran 1`, in the test's home: offscreen, no session bus.
QProcessEnvironment scheduledEnvironment(const TestHome& home);

// Writes the agent file that a scheduled run needs, then starts `velloran 1` in that environment, its standard
// error passed through to the test's.
void startScheduled(QProcess& velloran, const TestHome& home);

// Runs `velloran 1` to its end: success when it ended by itself with status 0.
::testing::AssertionResult scheduledRunSucceeds(const TestHome& home);

// The settings a user saves for unattended runs: the archive, and an import folder to be emptied, with a message
// stored at each of storedDates.
void saveImportSettings(const QString& dbPath, const QString& importFolder, const QStringList& storedDates = {});
