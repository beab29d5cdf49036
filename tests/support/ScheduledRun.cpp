/*
 * Prepares and runs the program as an unattended scheduled run, in a separate process over a
 * test's home. saveImportSettings works in-process through a controller with its own platform
 * double, so nothing it asks reaches the screen; startScheduled and scheduledRunSucceeds then
 * launch the built binary with an environment pointing into the same home.
 */
#include "ScheduledRun.h"
#include "HangGuard.h"

#include "PlatformDouble.h"
#include "shell/VelloranController.h"
#include "store/Sqlite.h"
#include "ui_settingsPanel.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QLineEdit>

QProcessEnvironment scheduledEnvironment(const TestHome& home)
{
    // The child inherits the test's environment apart from these: its home and working folder are
    // the test's, it draws offscreen, and it gets no session bus.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home.path());
    env.insert("TMPDIR", home.file("tmp"));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox");
    env.remove("DBUS_SESSION_BUS_ADDRESS");
    QDir().mkpath(home.file("tmp"));
    return env;
}

void startScheduled(QProcess& velloran, const TestHome& home)
{
    home.write("Library/LaunchAgents/velloran.schedule.plist", "<plist/>");
    velloran.setProcessEnvironment(scheduledEnvironment(home));
    velloran.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    velloran.start(QStringLiteral(VELLORAN_BINARY), {"1"});
}

::testing::AssertionResult scheduledRunSucceeds(const TestHome& home)
{
    QProcess velloran;
    startScheduled(velloran, home);
    // Each failure says which of three it was: still running after the hang guard, a crash, or a
    // nonzero exit code.
    if (!velloran.waitForFinished(kHangGuardMs)) return ::testing::AssertionFailure() << "velloran 1 did not end";
    if (velloran.exitStatus() != QProcess::NormalExit) return ::testing::AssertionFailure() << "velloran 1 crashed";
    if (velloran.exitCode() != 0) return ::testing::AssertionFailure() << "velloran 1 ended " << velloran.exitCode();
    return ::testing::AssertionSuccess();
}

void saveImportSettings(const QString& dbPath, const QString& importFolder, const QStringList& storedDates)
{
    PlatformDouble p;
    VelloranController setup(p, {"velloran"});
    setup.settingsUi->dbPath->setText(dbPath);
    setup.openDatabase();
    ASSERT_TRUE(setup.archiveDb.isOpen());
    setup.settingsUi->importFolderCheck->setChecked(true);
    setup.settingsUi->deleteFolderCheck->setChecked(true);
    setup.settingsUi->importFolderTextField->setText(importFolder);
    setup.importFolderPath = importFolder;
    setup.settingsUi->leaveLogCheck->setChecked(true);  // a scheduled run's store log stays beside the archive
    setup.prefs.setValue("dbPath", dbPath);
    // An ASSERT here returns only from this helper, so a caller must check HasFatalFailure to stop
    // on it.
    for (const QString& date : storedDates)
        ASSERT_EQ(setup.archiveDb.exec("INSERT INTO email (from_fld,to_fld,subj_fld,date_fld,mailbox,mailto,body_fld) "
                                       "VALUES('a','b','Stored before',?,'m','','x')",
                                       {date}),
                  SQLITE_OK);
    setup.savePreferences();
    ASSERT_FALSE(setup.readOnlyDatabase);
}
