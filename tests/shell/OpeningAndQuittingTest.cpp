// A new user's first hour: no archive named yet, a file that is not an archive, a second start handing over
// its file, closing the main window, and what is left behind at quit.
#include "PlatformDouble.h"
#include "StartingFixture.h"
#include "TestHelpers.h"
#include "TestHome.h"
#include "archiving/ArchiveWorker.h"
#include "shell/InstanceHandOver.h"
#include "shell/VelloranController.h"

#include "ui_createDbFilePanel.h"
#include "ui_settingsPanel.h"
#include "ui_storePanel.h"
#include "ui_storeDatePanel.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QMainWindow>
#include <QTimer>
#include <QWindow>

#include <functional>
#include <memory>
#include <vector>

namespace {

QString openFileOf(Database& db)
{
    QString file;
    db.exec("SELECT file FROM pragma_database_list WHERE name='main'", [&](const Row& r) {
        file = QString::fromUtf8(r.bytes(0));
        return 0;
    });
    return file;
}

// The lock file path whose derived name is the hand-over server that a running copy listens on.
QString lockPathIn(const TestHome& home)
{
    return home.file("Library/Application Support/Velloran/velloran.lock");
}

const QByteArray kNotes = "Shopping: bread, milk, 2 lemons.\n";

// A file that is refused as the archive, and the alert's text ("%1" for its path).
struct RefusedFile {
    // name is used only in SCOPED_TRACE.
    const char* name;
    // make creates the file in the given home and returns its path.
    std::function<QString(TestHome&)> make;
    // text is the expected alert text, with %1 replaced by the file's path before comparing.
    QString text;
};
std::vector<RefusedFile> refusedFiles()
{
    return {
        {"a text file", [](TestHome& h) { return h.write("notes.txt", kNotes); }, "%1 is not a Velloran archive."},
        {"an archive older than 7.4.1",
         [](TestHome& h) {
             // An SQLite file with an email table and one row in the layout the expected alert
             // calls the older format.
             const QString path = h.file("old.db");
             Database db;
             db.open(path);
             db.exec("CREATE TABLE IF NOT EXISTS email (id INTEGER PRIMARY KEY NOT NULL,from_fld VARCHAR(256) NOT "
                     "NULL,to_fld VARCHAR(256) NOT NULL,subj_fld VARCHAR(256) NOT NULL,date_fld datetime NOT NULL,"
                     "mailbox VARCHAR(255) NOT NULL,mailto VARCHAR(127) NOT NULL,body_fld mediumtext NOT NULL);"
                     "INSERT INTO email VALUES (1,'a','b','s','2001-01-01 00:00:00','INBOX','','x')");
             return path;
         },
         "This appears to be a pre-version 7.4.1 database format. The database format has been revised.  You can "
         "convert your old database files to the new format by selecting 'Convert Database to New Format' from the "
         "File menu."},
    };
}

// Built on StartingFixture, which supplies home, platform, make() and the controller that make()
// fills and reset() ends.
class OpeningAndQuitting : public StartingFixture {
protected:
    // A started controller whose archive is archive.db, stored in the preferences.
    VelloranController& startedWithArchive()
    {
        {
            // The block closes this connection before the controller opens the same file.
            Database db;  // an archive file that is there, as yet empty
            EXPECT_EQ(db.open(home.file("archive.db")), SQLITE_OK);
        }
        VelloranController& c = make();
        // dbPath is set before awakeFromNib, so start-up reads it as the stored archive.
        c.prefs.setValue("dbPath", home.file("archive.db"));
        c.awakeFromNib();
        return c;
    }
};

}  // namespace

TEST_F(OpeningAndQuitting, WritingOperationsRefuseWhileNoArchiveFileIsNamed)
{
    struct Case {
        const char* name;
        std::function<void(VelloranController&)> run;
    };
    // Each of these commands writes to the archive and must refuse in the same way when no archive
    // is named.
    const Case cases[] = {
        {"Archive", [](VelloranController& c) { c.setStoreDate(); }},
        {"Import MBOX Files", [](VelloranController& c) { c.openMbox(); }},
        {"OK of the store-date sheet", [](VelloranController& c) { c.parseEmail(); }},
        {"Index", [](VelloranController& c) { c.doIndexes(); }},
        {"Compact", [](VelloranController& c) { c.compactDB(); }},
        {"Merge", [](VelloranController& c) { c.mergeDB(); }},
        {"Find Duplicates", [](VelloranController& c) { c.doCheckDups(); }},
        {"Delete Selected", [](VelloranController& c) { c.deleteSelected(); }},
        {"Delete All", [](VelloranController& c) { c.deleteAll(); }},
        {"Delete Attachments", [](VelloranController& c) { c.deleteAttachments(); }},
    };
    for (const Case& k : cases) {
        // Answer 0 picks the first button, Open Settings, and answer 1 picks Cancel. Every command
        // is run with both answers.
        for (const int answer : {0, 1}) {
            SCOPED_TRACE(std::string(k.name) + (answer == 0 ? ", Open Settings" : ", Cancel"));
            // A fresh platform and controller are made for each run. A file-dialog answer is
            // queued, so a command that wrongly reached a dialog would not block, and the empty
            // openPanels shows that none was shown.
            PlatformDouble p;
            VelloranController c(p, {"velloran"});
            c.tempFolder = home.file("tmp");
            c.settingsUi->dbPath->setText(QString());
            // An account is selected, so Archive would have something to do if it did not refuse.
            c.selectedAccounts = {"IMAP-a"};
            p.openAnswers.enqueue({home.write("inbox.mbox", "")});
            p.alertAnswers.enqueue(answer);

            k.run(c);

            ASSERT_EQ(p.alerts.size(), 1);
            EXPECT_EQ(p.alerts[0].title, "No Archive File");
            EXPECT_TRUE(p.alerts[0].text.contains("Create a new archive file or open an existing one"));
            EXPECT_EQ(p.alerts[0].buttons, (QStringList{"Open Settings", "Cancel"}));
            EXPECT_EQ(c.settingsPanel->isVisible(), answer == 0);
            EXPECT_TRUE(p.openPanels.isEmpty());
            EXPECT_FALSE(c.storeDatePanel->isVisible());
            EXPECT_EQ(c.activeWorker, nullptr);
            EXPECT_FALSE(c.archiveDb.isOpen());
            // The settings panel is hidden before the next case.
            c.settingsPanel->hide();
        }
    }
}

TEST_F(OpeningAndQuitting, UnattendedRunWithoutArchiveFileEndsWithANoticeAndNoAlert)
{
    home.write("Library/LaunchAgents/velloran.schedule.plist", "<plist/>");
    // The extra argument, together with the schedule file written above, makes this the unattended
    // start the test names. A refusal must then be a notification and not an alert, and the
    // program ends.
    VelloranController& c = make({"/usr/bin/velloran", "1"});
    c.awakeFromNib();
    c.selectedAccounts = {"IMAP-a"};  // something to archive, but nowhere to put it
    c.applicationDidFinishLaunching();
    EXPECT_TRUE(platform.alerts.isEmpty());
    ASSERT_EQ(platform.notifications.size(), 1);
    EXPECT_EQ(platform.notifications[0].first, "No Archive File");
    EXPECT_EQ(c.activeWorker, nullptr);
    EXPECT_TRUE(c.isTerminated());
}

TEST_F(OpeningAndQuitting, FileThatCannotBeTheArchiveGetsOneAlertAndChangesNothing)
{
    for (const RefusedFile& k : refusedFiles()) {
        SCOPED_TRACE(k.name);
        VelloranController& c = startedWithArchive();
        const QString archive = home.file("archive.db");
        ASSERT_EQ(c.settingsUi->dbPath->text(), archive);
        ASSERT_TRUE(platform.alerts.isEmpty());
        // Loads the list, so the window title and count hold real values to compare after the
        // refusal.
        c.get500emails();
        const QString title = c.storePanel->windowTitle();
        const QString count = c.storeUi->dbCountTextField->text();
        const QString refused = k.make(home);
        const QByteArray before = fileBytes(refused);

        // applicationOpenFile returns true even when it refuses the file. The refusal shows only
        // as the alert.
        EXPECT_TRUE(c.applicationOpenFile(refused));

        ASSERT_EQ(platform.alerts.size(), 1);
        EXPECT_EQ(platform.alerts[0].title, "Open Failed");
        EXPECT_EQ(platform.alerts[0].text, QString(k.text).replace("%1", refused));
        // The refused file must be left byte for byte as it was, and the archive path, preference,
        // open file, title, count and read-only state must all be unchanged.
        EXPECT_EQ(fileBytes(refused), before);
        EXPECT_EQ(c.settingsUi->dbPath->text(), archive);
        EXPECT_EQ(c.prefs.string("dbPath"), archive);
        EXPECT_EQ(openFileOf(c.archiveDb), archive);
        EXPECT_EQ(c.storePanel->windowTitle(), title);
        EXPECT_EQ(c.storeUi->dbCountTextField->text(), count);
        EXPECT_EQ(c.readOnlyDatabase, 0);

        // The archive that stayed open still archives: no read-only refusal.
        c.setStoreDate();
        EXPECT_EQ(platform.alerts.size(), 1);
        EXPECT_TRUE(c.storeDatePanel->isVisible());
        c.cancelStore();
        // The controller is ended and the alerts are cleared, so the next refused file starts from
        // a fresh start.
        controller.reset();
        platform.alerts.clear();
    }
}

TEST_F(OpeningAndQuitting, StoredPathOfAFileThatCannotBeTheArchiveIsToldOnceAndForgotten)
{
    for (const RefusedFile& k : refusedFiles()) {
        SCOPED_TRACE(k.name);
        const QString refused = k.make(home);
        const QByteArray before = fileBytes(refused);
        VelloranController& c = make();
        c.prefs.setValue("dbPath", refused);
        // At start-up, a stored path that is refused is reported once, and both the path field and
        // the stored preference are emptied so the alert does not come back.
        c.awakeFromNib();
        ASSERT_EQ(platform.alerts.size(), 1);
        EXPECT_EQ(platform.alerts[0].text, QString(k.text).replace("%1", refused));
        EXPECT_EQ(c.settingsUi->dbPath->text(), QString());
        EXPECT_EQ(c.prefs.string("dbPath"), QString());
        EXPECT_EQ(fileBytes(refused), before);
        EXPECT_EQ(c.readOnlyDatabase, 0);
        controller.reset();
        platform.alerts.clear();
    }
}

TEST_F(OpeningAndQuitting, OpeningAnArchiveFileAfterARefusalWorks)
{
    VelloranController& c = startedWithArchive();
    const QString other = home.file("other.db");
    // other.db does not exist yet. Opening it is accepted, and it becomes the archive, stored and
    // open, with no alert.
    EXPECT_TRUE(c.applicationOpenFile(other));
    EXPECT_TRUE(platform.alerts.isEmpty());
    EXPECT_EQ(c.settingsUi->dbPath->text(), other);
    EXPECT_EQ(c.prefs.string("dbPath"), other);
    EXPECT_EQ(openFileOf(c.archiveDb), other);
}

TEST_F(OpeningAndQuitting, InArchiveShowsTheCountOfTheArchiveNowOpen)
{
    // An archive of three messages, made by an earlier start.
    Database& earlier = startedWithArchive().archiveDb;
    for (int i = 1; i <= 3; ++i)
        ASSERT_EQ(earlier.exec("INSERT INTO email (date_fld,from_fld,to_fld,subj_fld,body_fld,mailbox,mailto) "
                               "VALUES(?,'a','b','s','x','INBOX','')",
                               {QStringLiteral("2024-01-0%1 10:00:00").arg(i)}),
                  SQLITE_OK);
    // Ending the first controller closes the file, so the second start opens the same
    // three-message archive.
    controller.reset();
    VelloranController& c = startedWithArchive();
    QLabel* count = c.storeUi->dbCountTextField;
    c.applicationDidFinishLaunching();
    EXPECT_EQ(count->text(), "3 emails in the database.") << "at start";
    c.browseDatabase();
    EXPECT_EQ(count->text(), "3 emails in the database.") << "after a search";

    QDir().mkpath(home.file("new"));
    // The queued save answer names the file that New creates.
    platform.saveAnswers.enqueue(home.file("new/empty.db"));
    c.newDbPath();
    EXPECT_EQ(count->text(), "0 emails in the database.") << "after New";

    // The queued open answer is the file that Open picks, here the three-message archive again.
    platform.openAnswers.enqueue({home.file("archive.db")});
    c.openDbPath();
    EXPECT_EQ(count->text(), "3 emails in the database.") << "after Open";

    EXPECT_TRUE(c.applicationOpenFile(home.file("new/empty.db")));
    EXPECT_EQ(count->text(), "0 emails in the database.") << "after opening a file";
}

// The header of the main window says what is shown: nothing counted while no archive is named, and a start
// list of fewer than 200 messages is not called the 200 most recent.
TEST_F(OpeningAndQuitting, TheHeaderCountsAreTrueOfWhatIsShown)
{
    VelloranController& c = make();
    c.awakeFromNib();
    c.applicationDidFinishLaunching();
    QLabel* listed = c.storeUi->listCountTextField;
    QLabel* inArchive = c.storeUi->dbCountTextField;
    // Without a named archive, both counts stay empty instead of showing zero.
    EXPECT_EQ(inArchive->text().toStdString(), "") << "no archive";
    EXPECT_EQ(listed->text().toStdString(), "") << "no archive";

    platform.saveAnswers.enqueue(home.file("new.db"));
    c.newDbPath();
    EXPECT_EQ(listed->text().toStdString(), "0 emails in this list.") << "new archive";
    EXPECT_EQ(inArchive->text().toStdString(), "0 emails in the database.") << "new archive";

    for (int i = 1; i <= 3; ++i)
        ASSERT_EQ(c.archiveDb.exec("INSERT INTO email (date_fld,from_fld,to_fld,subj_fld,body_fld,mailbox,mailto) "
                                   "VALUES(?,'a','b','s','x','INBOX','')",
                                   {QStringLiteral("2024-01-0%1 10:00:00").arg(i)}),
                  SQLITE_OK);
    // Three rows are fewer than the list's size, and the header must count exactly what is listed.
    c.get500emails();
    EXPECT_EQ(listed->text().toStdString(), "3 emails in this list.") << "three messages";
}

TEST_F(OpeningAndQuitting, LaterStartHandsItsFileToTheRunningCopy)
{
    VelloranController& c = startedWithArchive();
    // The running copy listens on a server whose name is derived from the lock file path.
    // sendHandOver returns whether a copy answered.
    ASSERT_NE(c.handOverServer, nullptr);
    const QString server = handOverServerName(lockPathIn(home));
    const QString other = home.file("other.db");
    const QString notes = home.write("notes.txt", kNotes);

    // A start without a file brings the window to the front.
    ASSERT_FALSE(c.storePanel->isVisible());
    // An empty path is a start without a file, and it only brings the main window forward.
    ASSERT_TRUE(sendHandOver(server, QString(), kHangGuardMs));
    ASSERT_TRUE(waitUntil([&] { return c.storePanel->isVisible(); }, kHangGuardMs));
    EXPECT_EQ(c.settingsUi->dbPath->text(), home.file("archive.db"));

    // A file that is not an archive is refused as when opened from the file manager.
    ASSERT_TRUE(sendHandOver(server, notes, kHangGuardMs));
    // The hand-over arrives through the event loop, so the test waits until the alert is recorded.
    ASSERT_TRUE(waitUntil([&] { return !platform.alerts.isEmpty(); }, kHangGuardMs));
    EXPECT_EQ(platform.alerts[0].text, notes + " is not a Velloran archive.");
    EXPECT_EQ(fileBytes(notes), kNotes);

    ASSERT_TRUE(sendHandOver(server, other, kHangGuardMs));
    ASSERT_TRUE(waitUntil([&] { return c.settingsUi->dbPath->text() == other; }, kHangGuardMs));
    EXPECT_EQ(openFileOf(c.archiveDb), other);
    // The archive file was handed over without a second alert, so the count stays at the one from
    // notes.txt.
    EXPECT_EQ(platform.alerts.size(), 1);

    // Once the copy has ended nobody answers, and the later start goes its own way.
    c.terminate();
    // After terminate, no copy is listening, so the send fails within one second.
    EXPECT_FALSE(sendHandOver(server, other, 1000));
}

TEST_F(OpeningAndQuitting, AFileHandedOverDuringAnArchiveRunWaitsForItsEnd)
{
    VelloranController& c = startedWithArchive();
    // The worker is never started. Setting it as activeWorker is enough for the controller to
    // treat an archive run as in progress, and clearing it afterwards keeps the fixture's shutdown
    // unaffected.
    ArchiveWorker worker(c, RunSettings{}, RunCounters{});
    c.activeWorker = &worker;
    c.applicationOpenFile(home.file("other.db"));
    c.activeWorker = nullptr;
    ASSERT_EQ(platform.alerts.size(), 1);
    EXPECT_TRUE(platform.alerts[0].text.contains("once the archive run has ended"));
    EXPECT_EQ(c.settingsUi->dbPath->text(), home.file("archive.db"));
    // The handed-over file was not opened, so it was not created either.
    EXPECT_FALSE(QFileInfo::exists(home.file("other.db")));
}

TEST_F(OpeningAndQuitting, ClosingTheMainWindowQuitsButHidingItDoesNot)
{
    VelloranController& c = startedWithArchive();
    c.storePanel->show();
    // Hiding the window leaves the program running.
    c.storePanel->hide();
    EXPECT_FALSE(c.isTerminated());
    c.storePanel->show();
    ASSERT_NE(c.storePanel->windowHandle(), nullptr);
    // Closing the native window, as the title bar's close button does, ends the program and closes
    // the archive.
    c.storePanel->windowHandle()->close();  // the title bar's close button
    EXPECT_TRUE(c.isTerminated());
    EXPECT_FALSE(c.archiveDb.isOpen());
}

// Closing the main window asks to quit as the menu does: during a run it is told how to end the run, and
// the window, the run and the program stay.
TEST_F(OpeningAndQuitting, ClosingTheMainWindowDuringARunIsAnsweredAsQuitIs)
{
    VelloranController& c = startedWithArchive();
    c.storePanel->show();
    ArchiveWorker worker(c, RunSettings{}, RunCounters{});
    c.activeWorker = &worker;
    // Both the window close and the Quit item go through the same path, so each records one
    // Archiving alert. parseCancelled stays 0 because the run is not cancelled for the user.
    c.storePanel->windowHandle()->close();
    c.storeUi->quitVelloran->trigger();
    c.activeWorker = nullptr;
    ASSERT_EQ(platform.alertTitles(), QStringList({"Archiving", "Archiving"}));
    EXPECT_EQ(platform.alerts[0].text,
              "An archive run is going on. Try again once it has ended, or cancel it on its progress panel.");
    EXPECT_EQ(c.parseCancelled, 0);
    EXPECT_FALSE(c.isTerminated());
    EXPECT_TRUE(c.storePanel->isVisible());
}

TEST_F(OpeningAndQuitting, WorkingFolderGoesAtQuitButTheArchiveFolderOfTheDebugLogStays)
{
    VelloranController& c = startedWithArchive();
    const QString folder = c.tempFolder;
    // The working folder made at start-up has the velloran_ prefix. A store log written into it
    // must not keep the folder from being removed at quit.
    ASSERT_TRUE(QFileInfo(folder).fileName().startsWith("velloran_"));
    QFile log(folder + "/archive.db.storelog");
    ASSERT_TRUE(log.open(QIODevice::WriteOnly));
    log.close();
    c.terminate();
    EXPECT_FALSE(QFileInfo::exists(folder));

    // With the debug log on, the working folder is the archive's own folder: nothing of it is removed.
    QDir().mkpath(home.file("mail"));
    const QString archive = home.write("mail/archive.db", "");
    PlatformDouble p;
    VelloranController debug(p, {"/usr/bin/velloran"});
    // The lock wait is set to zero for this second controller, which shares the test home with the
    // first.
    debug.instanceLockWaitMs = 0;
    debug.debugLog = true;
    debug.prefs.setValue("dbPath", archive);
    debug.awakeFromNib();
    // With the debug log on from start-up, the working folder is the archive's folder, with a
    // trailing slash.
    ASSERT_EQ(debug.tempFolder, home.file("mail/"));
    home.write("mail/archive.db.log", "debug lines\n");
    debug.terminate();
    // Quitting removes neither the archive nor the debug log lying next to it.
    EXPECT_TRUE(QFileInfo::exists(archive));
    EXPECT_TRUE(QFileInfo::exists(home.file("mail/archive.db.log")));
}

// Switching the debug log off makes a new working folder each time: every one of them goes at quit, with
// the attachments written into it, while the archive's own folder stays.
TEST_F(OpeningAndQuitting, EveryWorkingFolderThisProcessMadeGoesAtQuit)
{
    VelloranController& c = startedWithArchive();
    QStringList folders = {c.tempFolder};
    // Two rounds of on and off give three distinct folders made by this process, counting the
    // start-up one.
    for (int i = 0; i < 2; ++i) {
        c.setDebugLog();  // on: the archive's folder
        // The archive sits at the top of the test home, so the debug-log folder is the home folder
        // itself.
        ASSERT_EQ(c.tempFolder, home.file("")) << i;
        c.setDebugLog();  // off: a new folder of this process
        ASSERT_FALSE(folders.contains(c.tempFolder)) << i;
        folders << c.tempFolder;
        // A written attachment makes each folder non-empty, so removal at quit must also take its
        // contents.
        QFile attachment(c.tempFolder + "/0-VL-report.pdf");
        ASSERT_TRUE(attachment.open(QIODevice::WriteOnly));
        attachment.close();
    }
    c.terminate();
    for (const QString& folder : folders) EXPECT_FALSE(QFileInfo::exists(folder)) << folder.toStdString();
    // The archive's own folder, the test home, keeps the archive.
    EXPECT_TRUE(QFileInfo::exists(home.file("archive.db")));
}

TEST_F(OpeningAndQuitting, AFileHandedOverWhileTheUserAnswersASheetOpensAfterIt)
{
    VelloranController& c = startedWithArchive();
    c.storePanel->show();
    // A modal dialog stands in for a sheet the user is answering. The handed-over file must wait
    // until the dialog closes.
    QDialog question(c.storePanel);
    question.setModal(true);
    question.show();
    ASSERT_EQ(QApplication::activeModalWidget(), &question);
    const QString other = home.file("other.db");
    // Called directly, as if a later start had sent this path. The archive stays unchanged while
    // the dialog is open.
    c.handOverRequest(other);
    EXPECT_EQ(c.settingsUi->dbPath->text(), home.file("archive.db"));
    question.close();
    // After the dialog closes, the waiting hand-over runs on its own through the event loop.
    ASSERT_TRUE(waitUntil([&] { return c.settingsUi->dbPath->text() == other; }, kHangGuardMs));
    EXPECT_EQ(openFileOf(c.archiveDb), other);
}

// The stored archive path names a file that is not there (moved; a disk not mounted on its folder): the start
// says so, by its name, and offers the General page's Open… and New…; nothing is created in its place, also
// not by a command given afterwards.
TEST_F(OpeningAndQuitting, AStartWhoseArchiveFileIsMissingCreatesNothingAndOffersToOpenOrCreateOne)
{
    // The folder exists but the file does not, like a file that was moved away.
    QDir().mkpath(home.file("disk"));
    const QString missing = home.file("disk/archive.db");
    VelloranController& c = make();
    c.prefs.setValue("dbPath", missing);
    c.awakeFromNib();
    c.applicationDidFinishLaunching();

    EXPECT_FALSE(QFileInfo::exists(missing));
    EXPECT_TRUE(platform.alerts.isEmpty());
    ASSERT_TRUE(c.createDbFilePanel->isVisible());
    EXPECT_EQ(c.createDbUi->createDbFileTextField->text(),
              QStringLiteral("The archive file %1 is missing. It may have been moved, or be on a disk that is not "
                             "mounted. Open it where it is now, or create a new archive file.")
                  .arg(missing));
    EXPECT_EQ(c.createDbUi->openDbButton->text(), "Open Database File...");
    EXPECT_EQ(c.createDbUi->newDbButton->text(), "Create New Database File...");
    EXPECT_NE(c.storeUi->dbCountTextField->text(), "0 emails in the database.");
    // The missing path stays stored, so the same archive is used again once it is back.
    EXPECT_EQ(c.prefs.string("dbPath"), missing);  // kept for when the disk is back

    c.createDbFilePanel->close();
    // Each writing command is called through a member pointer. Every one must show the same panel
    // again and create no file at the missing path.
    for (auto run : {&VelloranController::setStoreDate, &VelloranController::openMbox, &VelloranController::mergeDB,
                     &VelloranController::compactDB, &VelloranController::doIndexes}) {
        (c.*run)();
        EXPECT_FALSE(QFileInfo::exists(missing));
        EXPECT_TRUE(c.createDbFilePanel->isVisible());
        c.createDbFilePanel->close();
    }
    EXPECT_TRUE(platform.openPanels.isEmpty());

    // Open… is the General page's: the file chosen is the archive from now on.
    const QString moved = home.file("moved.db");
    {
        Database db;
        ASSERT_EQ(db.open(moved), SQLITE_OK);
    }
    // The queued open answer is the file that the panel's Open button picks.
    platform.openAnswers.enqueue({moved});
    // Loading the list with the file missing also brings the panel up, and its Open button is then
    // clicked.
    c.get500emails();
    ASSERT_TRUE(c.createDbFilePanel->isVisible());
    c.createDbUi->openDbButton->click();
    EXPECT_EQ(c.settingsUi->dbPath->text(), moved);
    EXPECT_EQ(c.prefs.string("dbPath"), moved);
    EXPECT_FALSE(c.createDbFilePanel->isVisible());
    EXPECT_FALSE(QFileInfo::exists(missing));
}
