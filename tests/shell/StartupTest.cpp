/*
 * Tests the start-up path of the controller: how probeMailStore picks the mail store, how
 * awakeFromNib reads the arguments, takes the lock and makes a working folder, and how
 * applicationDidFinishLaunching, terminate, quit and relaunch go on or end the process. Most tests
 * use the Startup fixture, which makes the controller in the test's home with no wait for the
 * instance lock. Loops that need a fresh home for each case build their own PlatformDouble and
 * controller instead. Calls follow the program's own order: construction, then awakeFromNib, then
 * applicationDidFinishLaunching. PlatformDouble records alerts, notifications, log lines, lock
 * paths and detached launches, and the tests read these back in place of real system effects.
 */
#include "PlatformDouble.h"
#include "StartingFixture.h"
#include "TestHelpers.h"
#include "TestHome.h"
#include "archiving/ArchiveWorker.h"
#include "shell/Startup.h"
#include "shell/VelloranController.h"

#include "ui_createDbFilePanel.h"
#include "ui_settingsPanel.h"
#include "ui_splashScreen.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QEventLoop>
#include <QFileInfo>
#include <QLineEdit>
#include <QPdfView>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

#include <signal.h>
#include <unistd.h>

namespace {

// Lists a database file's views in name order through a separate Database connection, so views can
// be checked after the controller has closed its own connection.
QStringList viewNames(const QString& dbFile)
{
    Database db;
    db.open(dbFile);
    QStringList names;
    db.exec("SELECT name FROM sqlite_master WHERE type='view' ORDER BY name", [&](const Row& r) {
        names << QString::fromUtf8(r.bytes(0));
        return 0;
    });
    return names;
}

// Gives the fixture tests their suite name.
class Startup : public StartingFixture {};

}  // namespace

TEST(MailStoreProbe, NewestVersionFolderWinsAndOnlyV2MovesTheRoot)
{
    struct Case {
        QStringList folders;
        int version;
        QString root;
    };
    // V10 must beat V8 even though "V8" sorts after "V10" as text, so the version is compared as a
    // number. A lone V2 yields version 0 but moves the root into V2. The expected roots are
    // written without the home path.
    const Case cases[] = {
        {{"V10", "V8"}, 10, "/Library/Mail"},
        {{"V3", "V2"}, 3, "/Library/Mail"},
        {{"V2"}, 0, "/Library/Mail/V2"},
        {{}, 0, "/Library/Mail"},
        {{"V11", "V1"}, 0, "/Library/Mail"},
    };
    for (const auto& c : cases) {
        // A fresh home per case keeps one case's folders from reaching the next.
        TestHome home;
        for (const auto& f : c.folders) QDir().mkpath(home.file("Library/Mail/" + f));
        const MailStoreLocation found = probeMailStore(home.path());
        EXPECT_EQ(found.version, c.version) << c.folders.join(",").toStdString();
        EXPECT_EQ(found.root, c.root) << c.folders.join(",").toStdString();
    }
}

TEST_F(Startup, WiringReadsTheArgumentsTheStoreAndMakesAFreshWorkingFolder)
{
    // V10 and V8 together check that the larger number wins at start as well.
    QDir().mkpath(home.file("Library/Mail/V10"));
    QDir().mkpath(home.file("Library/Mail/V8"));
    // Spaces in the path: programPath is expected with each space escaped by a backslash, while
    // programExecutable keeps the path as given.
    VelloranController& c = make({"/opt/My Apps/Velloran 2/velloran"});
    c.awakeFromNib();
    ASSERT_FALSE(c.isTerminated());
    EXPECT_EQ(c.programPath, "/opt/My\\ Apps/Velloran\\ 2/velloran");
    EXPECT_EQ(c.programExecutable, "/opt/My Apps/Velloran 2/velloran");
    EXPECT_EQ(c.scheduledRun, 0);
    EXPECT_EQ(c.mailStoreVersion, 10);
    EXPECT_EQ(c.mailRoot, "/Library/Mail");
    EXPECT_TRUE(QFileInfo(c.tempFolder).isDir());
    EXPECT_TRUE(QFileInfo(c.tempFolder).fileName().startsWith("velloran_"));
    EXPECT_EQ(platform.lockPaths,
              QStringList{home.file("Library/Application Support/Velloran/velloran.lock")});

    // A second controller on its own double must get a different working folder. The test removes
    // that folder itself, because the fixture cleans only the controller that make() built.
    PlatformDouble otherPlatform;
    VelloranController other(otherPlatform, {"/usr/bin/velloran"});
    other.awakeFromNib();
    EXPECT_NE(other.tempFolder, c.tempFolder);
    QDir(other.tempFolder).removeRecursively();
}

// A copy that was killed leaves its working folder behind: the next start removes the folders of copies that no
// longer run, whatever they hold, and leaves those of running copies and folders it cannot tell alone.
TEST_F(Startup, WorkingFoldersOfCopiesNoLongerRunningGoAtStart)
{
    // Above the largest process id the kernel hands out: no process has it.
    const qint64 deadPid = 0x3ffffff;
    // Signal 0 only checks whether the process exists, so this confirms that no process has
    // deadPid.
    ASSERT_NE(::kill(pid_t(deadPid), 0), 0);
    const QString tmp = home.file("tmp");
    // The three folder names are a dead copy's, one owned by the test's parent (alive for the
    // whole test), and one with no process id, whose owner cannot be told.
    const QString gone = tmp + "/velloran_" + QString::number(deadPid) + "_0a1b2c3d-0000-4000-8000-000000000001";
    const QString running = tmp + "/velloran_" + QString::number(getppid()) + "_0a1b2c3d-0000-4000-8000-000000000002";
    const QString untold = tmp + "/velloran_0a1b2c3d-0000-4000-8000-000000000003";
    for (const QString& folder : {gone, running, untold}) ASSERT_TRUE(QDir().mkpath(folder + "/attachments"));
    // A file inside the dead copy's folder means it can only go by a recursive removal.
    home.write("tmp/" + QFileInfo(gone).fileName() + "/attachments/report.pdf", "left by a kill");

    VelloranController& c = make({"/usr/bin/velloran"});
    c.awakeFromNib();
    ASSERT_FALSE(c.isTerminated());
    EXPECT_FALSE(QFileInfo::exists(gone));
    EXPECT_TRUE(QFileInfo::exists(running));
    EXPECT_TRUE(QFileInfo::exists(untold));
    EXPECT_TRUE(QFileInfo(c.tempFolder).isDir());
    // The folder of this process names it, so that it too goes once this copy has gone.
    EXPECT_TRUE(QFileInfo(c.tempFolder).fileName().startsWith("velloran_" + QString::number(getpid()) + "_"));
    // A second sweep after start finds nothing more to remove.
    EXPECT_EQ(removeLeftWorkingFolders(tmp), 0);
}

TEST_F(Startup, SecondArgumentIsTheScheduledRunOrAFileToOpen)
{
    // The schedule's agent file must exist, or an unattended run ends at once, as the next test
    // shows.
    home.write("Library/LaunchAgents/velloran.schedule.plist", "<plist/>");
    const QString dbFile = home.write("mail archive.db", "");
    struct Case {
        QStringList args;
        int scheduledRun;
        QString openFile;
    };
    // The numbers "1" and "3" set scheduledRun, and a file given after a number is not taken as a
    // file to open. An existing path becomes openFileArgument, and a missing one is dropped.
    const Case cases[] = {
        {{"/usr/bin/velloran"}, 0, ""},
        {{"/usr/bin/velloran", "1"}, 1, ""},
        {{"/usr/bin/velloran", "3", dbFile}, 3, ""},
        {{"/usr/bin/velloran", dbFile}, 0, dbFile},
        {{"/usr/bin/velloran", home.file("missing.db")}, 0, ""},
    };
    for (const auto& c : cases) {
        // make() replaces the previous controller without removing its working folder, so each
        // iteration removes its own folder at the end of the loop.
        VelloranController& v = make(c.args);
        v.settingsUi->dbPath->setText(dbFile);  // a scheduled run needs its archive to be there
        v.awakeFromNib();
        EXPECT_FALSE(v.isTerminated()) << c.args.join(" ").toStdString();
        EXPECT_EQ(v.scheduledRun, c.scheduledRun) << c.args.join(" ").toStdString();
        EXPECT_EQ(v.openFileArgument, c.openFile) << c.args.join(" ").toStdString();
        QDir(v.tempFolder).removeRecursively();
    }
}

TEST_F(Startup, ProcessThatMayNotRunEndsBeforeTouchingAnything)
{
    struct Case {
        const char* name;
        QStringList args;
        bool agentFile;
        bool lockFree;
    };
    // Case one has no agent file. Cases two and three find the lock held, either for a plain start
    // or for an unattended run.
    const Case cases[] = {
        {"unattended run after the schedule was removed", {"/usr/bin/velloran", "1"}, false, true},
        {"second copy of a running one", {"/usr/bin/velloran"}, false, false},
        {"unattended run while the user's copy runs", {"/usr/bin/velloran", "1"}, true, false},
    };
    for (const auto& c : cases) {
        TestHome caseHome;
        if (c.agentFile) caseHome.write("Library/LaunchAgents/velloran.schedule.plist", "<plist/>");
        // The preferences point at an archive that does not exist. The test later checks that the
        // archive was not created and the preferences bytes are unchanged, so start-up touched
        // neither.
        const QByteArray prefs = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>dbPath</key><string>" +
                                 caseHome.file("archive.db").toUtf8() + "</string></dict></plist>";
        const QString prefsFile = caseHome.write("Library/Preferences/org.velloran.Velloran.plist", prefs);
        PlatformDouble p;
        // A lock that is not available stands for another running copy.
        p.lockAvailable = c.lockFree;
        VelloranController v(p, c.args);
        // With no wait, the lock attempt fails at once instead of holding up the test.
        v.instanceLockWaitMs = 0;
        v.awakeFromNib();
        EXPECT_TRUE(v.isTerminated()) << c.name;
        EXPECT_TRUE(v.tempFolder.isEmpty()) << c.name;
        EXPECT_FALSE(v.archiveDb.isOpen()) << c.name;
        EXPECT_FALSE(QFileInfo::exists(caseHome.file("archive.db"))) << c.name;
        EXPECT_EQ(fileBytes(prefsFile), prefs) << c.name;
        // The process has already ended, so this call must show no panel and raise no alert.
        v.applicationDidFinishLaunching();  // the event loop never starts; if it did, nothing would happen
        EXPECT_FALSE(v.storePanel->isVisible()) << c.name;
        EXPECT_TRUE(p.alerts.isEmpty()) << c.name;
    }
}

TEST_F(Startup, FullDiskAccessAlertStopsTheLaunchOnlyOnListedSystems)
{
    struct Case {
        const char* osVersion;
        bool unreadable;
        bool alert;
    };
    // An unreadable PersistenceInfo.plist alerts only on 14.5 and 10.15.7. Version 26.1 and an
    // empty version do not alert, and a readable file never alerts.
    const Case cases[] = {
        {"14.5", true, true},
        {"10.15.7", true, true},
        {"26.1", true, false},
        {"", true, false},
        {"14.5", false, false},
    };
    for (const auto& c : cases) {
        TestHome caseHome;
        QDir().mkpath(caseHome.file("Library/Mail/V10"));
        // A folder in the file's place cannot be opened for reading, even by root.
        if (c.unreadable) QDir().mkpath(caseHome.file("Library/Mail/PersistenceInfo.plist"));
        else caseHome.write("Library/Mail/PersistenceInfo.plist", "<plist/>");
        PlatformDouble p;
        VelloranController v(p, {"/usr/bin/velloran"});
        v.awakeFromNib();
        // The version is set after awakeFromNib and before the launch step, so the launch reads
        // the case's value.
        v.osVersion = c.osVersion;
        v.applicationDidFinishLaunching();
        const bool alerted = !p.alerts.isEmpty();
        EXPECT_EQ(alerted, c.alert) << c.osVersion;
        if (alerted) {
            EXPECT_EQ(p.alerts.first().title, "Make sure you have granted Full Disk Access to Velloran in the "
                                              "Security and Privacy system preferences panel.");
            EXPECT_EQ(p.alerts.first().style, AlertStyle::Informational);
        }
        // The store panel appears exactly when there is no alert. The alert holds back the panel
        // but does not end the process.
        EXPECT_EQ(v.storePanel->isVisible(), !c.alert) << c.osVersion;
        EXPECT_FALSE(v.isTerminated());
        QDir(v.tempFolder).removeRecursively();
    }
}

// Nobody is there to answer an alert: what would have been one goes to the logs and a notification, and the
// process ends with a failure status.
TEST_F(Startup, UnattendedLaunchWhoseRunCannotStartEndsHiddenWithoutWaitingOnAnAlert)
{
    // An agent file plus an existing archive let awakeFromNib pass the scheduled run. The run then
    // fails at launch because no sources are selected.
    home.write("Library/LaunchAgents/velloran.schedule.plist", "<plist/>");
    VelloranController& c = make({"/usr/bin/velloran", "1"});
    c.settingsUi->dbPath->setText(home.write("archive.db", ""));
    c.awakeFromNib();
    ASSERT_FALSE(c.isTerminated());
    // The panel is shown first so the test can see the failed launch hide it.
    c.storePanel->show();
    c.applicationDidFinishLaunching();  // no sources are selected: no run starts
    EXPECT_FALSE(c.storePanel->isVisible());
    EXPECT_EQ(c.activeWorker, nullptr);
    EXPECT_TRUE(c.isTerminated());
    EXPECT_NE(c.exitStatus, 0);

    EXPECT_TRUE(platform.alerts.isEmpty()) << platform.alertTitles().join(", ").toStdString();
    ASSERT_EQ(platform.notifications.size(), 1);
    EXPECT_EQ(platform.notifications[0].first, "No accounts selected");
    const QString log = QString::fromUtf8(fileBytes(home.file("Library/Application Support/Velloran/Velloran.log")));
    // The first line of the log file carries the message followed by a colon and a space.
    EXPECT_TRUE(log.section('\n', 0, 0).contains("No accounts selected: ")) << log.toStdString();
    EXPECT_TRUE(platform.logLines.join('\n').contains("Velloran: No accounts selected")) << log.toStdString();
}

TEST_F(Startup, TerminationDropsEveryListViewAndClosesTheDatabase)
{
    const QString dbFile = home.file("archive.db");
    VelloranController& c = make();
    // The archive is opened directly, without awakeFromNib.
    ASSERT_EQ(c.archiveDb.open(dbFile), SQLITE_OK);
    ASSERT_EQ(c.archiveDb.exec("CREATE TABLE email (id INTEGER PRIMARY KEY);"
                               "CREATE VIEW listView1 AS SELECT id FROM email;"
                               "CREATE VIEW listView3 AS SELECT id FROM email;"
                               "CREATE VIEW listView4 AS SELECT id FROM email;"
                               "CREATE VIEW keepMe AS SELECT id FROM email;"),
              SQLITE_OK);
    // listView4 lies above listViewCount and survives, as does the unrelated keepMe. So only views
    // numbered up to the count are dropped, and the missing listView2 must not stop the drops
    // after it.
    c.listViewCount = 3;  // listView2 is already gone: its drop must not stop the others
    c.terminate();
    EXPECT_TRUE(c.isTerminated());
    EXPECT_FALSE(c.archiveDb.isOpen());
    EXPECT_EQ(viewNames(dbFile), (QStringList{"keepMe", "listView4"}));
    c.terminate();  // twice, and without an event loop: nothing more happens
    EXPECT_FALSE(c.archiveDb.isOpen());
}

// The user's Quit is refused during a run (the run is cancelled on its panel); a process that ends anyway (a stop
// signal, the session's end) stops the run first.
TEST_F(Startup, EndingDuringAnArchiveRunStopsTheRunBeforeClosingTheDatabase)
{
    VelloranController& c = make();
    ASSERT_EQ(c.archiveDb.open(QString()), SQLITE_OK);
    // Setting a worker as active makes terminate see a run in progress.
    ArchiveWorker worker(c, RunSettings{}, RunCounters{});
    c.activeWorker = &worker;
    bool cancelledFirst = false;
    bool openAtRunEnd = false;
    // A zero-delay timer fires only while an event loop runs. Because the flags are already set
    // when terminate returns, terminate must run a loop while it waits for runFinished. The flags
    // show the cancel came first and the database was still open when the run ended.
    QTimer::singleShot(0, &c, [&] {  // the end of the run, as the worker hands it to the main thread
        cancelledFirst = c.parseCancelled == 1;
        openAtRunEnd = c.archiveDb.isOpen();
        c.activeWorker = nullptr;
        emit c.runFinished();
    });
    c.terminate();
    EXPECT_TRUE(cancelledFirst);
    EXPECT_TRUE(openAtRunEnd);
    EXPECT_FALSE(c.archiveDb.isOpen());
}

TEST_F(Startup, QuitClosesTheOpenSheetsThenTerminates)
{
    VelloranController& c = make();
    c.storePanel->show();
    QDialog* retrievePanel = c.retrievePanel;
    int rejected = 0;
    // Counting rejected signals checks that quitting closes the open dialog through reject exactly
    // once.
    QObject::connect(c.createDbFilePanel, &QDialog::rejected, [&] { ++rejected; });
    c.createDbFilePanel->open();
    retrievePanel->open();
    ASSERT_EQ(c.archiveDb.open(QString()), SQLITE_OK);
    c.quitVelloran();
    EXPECT_FALSE(c.createDbFilePanel->isVisible());
    EXPECT_FALSE(retrievePanel->isVisible());
    EXPECT_EQ(rejected, 1);
    EXPECT_TRUE(c.isTerminated());
    EXPECT_FALSE(c.archiveDb.isOpen());
}

// The first start asks for an archive file in a dialog on the results window, which has the keyboard and which
// the guide never covers: the guide comes once it is answered. A sheet on the results window blocks only that
// window: the guide beside it still scrolls and closes.
TEST_F(Startup, FirstStartDialogComesFirstAndTheGuideAnswersWhateverSheetIsUp)
{
    VelloranController& c = make();
    c.awakeFromNib();
    // A fresh home leaves the guide due at start.
    ASSERT_NE(c.showOnStartupState, 0);
    c.applicationDidFinishLaunching();
    ASSERT_TRUE(c.createDbFilePanel->isVisible());
    // The archive-file dialog holds the keyboard as the application's active modal widget.
    EXPECT_EQ(QApplication::activeModalWidget(), c.createDbFilePanel);
    QWidget* guide = c.splashScreen;
    EXPECT_FALSE(guide->isVisible());
    c.createDbFilePanel->reject();
    // The guide appears only after the dialog is answered. kHangGuardMs bounds the wait, so a
    // guide that never shows fails the test instead of hanging it.
    ASSERT_TRUE(waitUntil([&] { return guide->isVisible(); }, kHangGuardMs));

    // Reopening the dialog tests the guide while the results window is blocked.
    c.createDbFilePanel->open();
    // Clicks as the window system delivers them, which a blocked window never gets.
    const auto click = [guide](QWidget* w, QPoint at) {
        // Clicks go to the guide's window handle at points mapped into the guide, so they travel
        // the window system's path.
        QTest::mouseClick(guide->windowHandle(), Qt::LeftButton, {}, w->mapTo(guide, at));
    };
    QScrollBar* bar = c.splashUi->splashPDFView->verticalScrollBar();
    // The scroll bar has range only once the document has loaded into the view.
    ASSERT_TRUE(waitUntil([&] { return bar->isVisible() && bar->maximum() > 0; }, kHangGuardMs));
    // The click lands near the bottom of the bar, one bar-width plus two pixels above its lower
    // edge. Any scroll makes the value positive.
    click(bar, QPoint(bar->width() / 2, bar->height() - bar->width() - 2));
    EXPECT_GT(bar->value(), 0);
    click(c.splashUi->doneGettingStartedButton, c.splashUi->doneGettingStartedButton->rect().center());
    EXPECT_FALSE(guide->isVisible());
    EXPECT_TRUE(c.createDbFilePanel->isVisible());
    c.createDbFilePanel->reject();
}

TEST_F(Startup, OpeningAFileIsIgnoredDuringAnUnattendedRun)
{
    const QString dbFile = home.write("other.db", "");
    struct Case {
        int scheduledRun;
        QString field;
    };
    // During an unattended run the field keeps its path. Otherwise the opened file replaces it.
    const Case cases[] = {{1, "/kept/archive.db"}, {0, dbFile}};
    for (const auto& k : cases) {
        VelloranController& c = make();
        c.scheduledRun = k.scheduledRun;
        c.settingsUi->dbPath->setText("/kept/archive.db");
        // Both cases report success, so an ignored file is not treated as a failure.
        EXPECT_TRUE(c.applicationOpenFile(dbFile));
        EXPECT_EQ(c.settingsUi->dbPath->text(), k.field) << k.scheduledRun;
    }
}

TEST_F(Startup, RelaunchStartsTheProgramAfterCleaningUp)
{
    // The path contains a space, and the detached launch must receive it unescaped.
    VelloranController& c = make({"/opt/Velloran dir/velloran"});
    c.awakeFromNib();
    c.storePanel->show();
    ASSERT_EQ(c.archiveDb.open(QString()), SQLITE_OK);
    c.quitAndRelaunch();
    EXPECT_TRUE(c.isTerminated());
    EXPECT_FALSE(c.archiveDb.isOpen());
    EXPECT_FALSE(c.storePanel->isVisible());
    // The detached launch can arrive after quitAndRelaunch returns, so the test waits for it and
    // then checks there is exactly one, with no arguments.
    ASSERT_TRUE(waitUntil([&] { return !platform.detached.isEmpty(); }, kHangGuardMs));
    ASSERT_EQ(platform.detached.size(), 1);
    EXPECT_EQ(platform.detached.first().program, "/opt/Velloran dir/velloran");
    EXPECT_TRUE(platform.detached.first().args.isEmpty());
}
