// The import folder with "delete the files after archiving them" on: a file goes only when every message it
// held is in the archive, only after the commit that holds them, and only while it is still the file that
// was read; the archive, the program's own files and the folders that hold them are never read nor emptied.
#include "archiving/ArchiveWorker.h"
#include "archiving/BatchCommitter.h"
#include "shell/VelloranController.h"
#include "store/Sqlite.h"

#include "../export/FileSizeLimit.h"
#include "PlatformDouble.h"
#include "TestHelpers.h"
#include "TestHome.h"
#include "ui_settingsPanel.h"
#include "ui_storeDatePanel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QSet>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray eml(const QByteArray& subject, const QByteArray& date, const QByteArray& body = "Hello.\n")
{
    return "From: Sender <sender@example.com>\nTo: reader@example.com\nSubject: " + subject + "\nDate: " + date +
           "\nMessage-ID: <" + subject.toHex() + "@example.com>\n\n" + body;
}

QByteArray mboxOf(const QList<QByteArray>& messages)
{
    QByteArray out;
    for (const QByteArray& m : messages) out += "From sender@example.com Mon Jul  1 10:00:00 2024\n" + m + "\n";
    return out;
}

qint64 countIn(const QString& dbPath, const QString& sql)
{
    Database db;
    if (db.open(dbPath) != SQLITE_OK) return -1;
    qint64 n = -1;
    db.exec(sql, [&](const Row& r) {
        n = QByteArray(r.text(0)).toLongLong();
        return 0;
    });
    return n;
}

QStringList subjectsIn(const QString& dbPath)
{
    Database db;
    QStringList out;
    if (db.open(dbPath) != SQLITE_OK) return out;
    db.exec("SELECT subj_fld FROM email ORDER BY subj_fld", [&](const Row& r) {
        out << QString::fromUtf8(r.bytes(0));
        return 0;
    });
    return out;
}

// n messages of about 2 KB, each its own (no duplicates among them).
QList<QByteArray> bulkyMessages(int n)
{
    const QByteArray filler = QByteArray("A line of text that fills the message body up.\n").repeated(40);
    QList<QByteArray> messages;
    for (int i = 0; i < n; ++i) {
        const QByteArray number = QByteArray::number(i);
        messages << eml("Message " + number, "Mon, 01 Jul 2024 10:00:00 +0000", "Message " + number + ".\n" + filler);
    }
    return messages;
}

// The newest line of Velloran.log.
QString lastRunLine(const TestHome& home)
{
    const QByteArray log = fileBytes(home.file("Library/Application Support/Velloran/Velloran.log"));
    return QString::fromUtf8(log).section('\n', 0, 0);
}

// A regular file that this process cannot read: by its mode, or, for root, whom no mode stops, a link to a file
// whose every read fails.
void makeUnreadable(const QString& path)
{
    if (geteuid() == 0) {
        ASSERT_TRUE(QFile::link("/proc/self/mem", path));
        return;
    }
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(eml("Locked", "Mon, 01 Jul 2024 10:00:00 +0000"));
    f.close();
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0), 0);
}

// The settings a user saves for unattended runs: the archive, and an import folder to be emptied.
void saveImportSettings(const QString& dbPath, const QString& importFolder, const QStringList& storedDates = {})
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
    setup.prefs.setValue("dbPath", dbPath);
    for (const QString& date : storedDates)
        ASSERT_EQ(setup.archiveDb.exec("INSERT INTO email (from_fld,to_fld,subj_fld,date_fld,mailbox,mailto,body_fld) "
                                       "VALUES('a','b','Stored before',?,'m','','x')",
                                       {date}),
                  SQLITE_OK);
    setup.savePreferences();
    ASSERT_FALSE(setup.readOnlyDatabase);
}

// `velloran 1` in this process, as the schedule agent starts it; answers whether a run started and ended, and
// gives the status the process would end with.
bool runScheduled(const TestHome& home, PlatformDouble& platform, int* exitStatus = nullptr)
{
    home.write("Library/LaunchAgents/velloran.schedule.plist", "<plist/>");
    VelloranController c(platform, {"velloran", "1"});
    QSignalSpy finished(&c, &VelloranController::runFinished);
    c.awakeFromNib();
    c.applicationDidFinishLaunching();
    const bool ran = c.activeWorker != nullptr && finished.wait(kHangGuardMs);
    EXPECT_TRUE(c.isTerminated());
    if (exitStatus) *exitStatus = c.exitStatus;
    return ran;
}

QStringList entriesOf(const QString& folder)
{
    QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    names.sort();
    return names;
}

}  // namespace

// Every scheduled run after the first begins at the newest stored date: the older mail in the import folder is
// left out, and its files stay where they are, an mbox whose other message was stored as well.
TEST(ImportFolderScheduled, KeepsEveryFileWithMailLeftOutForItsDate)
{
    TestHome home;
    const QString dbPath = home.file("archive.db");
    const QString folder = home.file("Import");
    home.write("Import/new.eml", eml("New", "Mon, 01 Mar 2021 10:00:00 +0000"));
    home.write("Import/old.eml", eml("Old", "Fri, 01 Mar 2019 10:00:00 +0000"));
    home.write("Import/both.mbox", mboxOf({eml("Mbox old", "Sat, 02 Mar 2019 10:00:00 +0000"),
                                           eml("Mbox new", "Tue, 02 Mar 2021 10:00:00 +0000")}));
    saveImportSettings(dbPath, folder, {"2020-06-01 10:00:00"});

    PlatformDouble platform;
    ASSERT_TRUE(runScheduled(home, platform));
    EXPECT_TRUE(platform.alerts.isEmpty()) << platform.alertTitles().join(", ").toStdString();
    EXPECT_EQ(subjectsIn(dbPath), QStringList({"Mbox new", "New", "Stored before"}));
    EXPECT_EQ(entriesOf(folder), QStringList({"both.mbox", "old.eml"}));
    const QString line = lastRunLine(home);
    EXPECT_TRUE(line.contains("    Archived: 2    ")) << line.toStdString();
    EXPECT_TRUE(line.contains("    Outside the chosen dates: 2")) << line.toStdString();
    EXPECT_TRUE(line.contains("    Files kept in the import folder: 2")) << line.toStdString();
    ASSERT_EQ(platform.notifications.size(), 1);
    EXPECT_TRUE(platform.notifications[0].second.endsWith("Files kept in the import folder: 2\n"))
        << platform.notifications[0].second.toStdString();
}

// A scheduled run whose commit fails keeps the file, says why in Velloran.log and ends with a failure status.
TEST(ImportFolderScheduled, AFailedCommitEndsTheProcessWithAFailureStatus)
{
    TestHome home;
    const QString dbPath = home.file("archive.db");
    const QString folder = home.file("Import");
    home.write("Import/big.mbox", mboxOf(bulkyMessages(300)));
    saveImportSettings(dbPath, folder);

    PlatformDouble platform;
    int exitStatus = 0;
    bool ran = false;
    {
        const FileSizeLimit limit(QFileInfo(dbPath).size() + 64 * 1024);
        ran = runScheduled(home, platform, &exitStatus);
    }
    ASSERT_TRUE(ran);
    EXPECT_TRUE(platform.alerts.isEmpty()) << platform.alertTitles().join(", ").toStdString();
    EXPECT_TRUE(QFile::exists(folder + "/big.mbox"));
    EXPECT_TRUE(lastRunLine(home).contains("    Failed: ")) << lastRunLine(home).toStdString();
    EXPECT_NE(exitStatus, 0);
}

// The user's own folders as the import folder: the scheduled run refuses them before reading anything, and
// says so where the user will see it later, since nobody is there to answer an alert.
TEST(ImportFolderScheduled, RefusesAFolderThatHoldsTheArchiveOrIsTheHomeFolder)
{
    struct Case {
        const char* name;
        QString archive;  // relative to the home folder
        QString folder;   // "" for the home folder itself
        QStringList files;
    };
    const Case cases[] = {
        {"archive inside the import folder", "data/archive.db", "data", {"data/new.eml"}},
        {"the home folder", "archive.db", "", {"document.txt", ".hidden", "new.eml"}},
    };
    for (const Case& k : cases) {
        TestHome home;
        const QString dbPath = home.file(k.archive);
        QDir().mkpath(QFileInfo(dbPath).absolutePath());
        const QString folder = k.folder.isEmpty() ? home.path() : home.file(k.folder);
        for (const QString& f : k.files) home.write(f, eml("New", "Mon, 01 Mar 2021 10:00:00 +0000"));
        saveImportSettings(dbPath, folder, {"2020-06-01 10:00:00"});

        PlatformDouble platform;
        EXPECT_FALSE(runScheduled(home, platform)) << k.name;
        EXPECT_TRUE(platform.alerts.isEmpty()) << k.name;
        for (const QString& f : k.files) EXPECT_TRUE(QFile::exists(home.file(f))) << k.name << " " << f.toStdString();
        EXPECT_TRUE(QFile::exists(home.file("Library/LaunchAgents/velloran.schedule.plist"))) << k.name;
        EXPECT_EQ(countIn(dbPath, "SELECT COUNT(*) FROM email"), 1) << k.name;
        ASSERT_EQ(platform.notifications.size(), 1) << k.name;
        EXPECT_EQ(platform.notifications[0].first, "Unsafe Import Folder") << k.name;
        EXPECT_TRUE(platform.notifications[0].second.startsWith(folder + " cannot be the import folder")) << k.name;
    }
}

class ImportFolderRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        controller = std::make_unique<VelloranController>(platform, QStringList{"velloran"});
        QDir().mkpath(home.file("data"));
        c().settingsUi->dbPath->setText(dbPath);
        c().tempFolder = home.file("tmp");
        QDir().mkpath(c().tempFolder);
        c().openDatabase();
        ASSERT_TRUE(c().archiveDb.isOpen());
        c().importFolderState = 1;
        c().deleteFolderState = 1;
        c().importFolderPath = folder;
        QDir().mkpath(folder);
    }
    VelloranController& c() { return *controller; }
    // A run as the user starts it (every date on "All"); answers whether it ended in time.
    bool run(int timeoutMs = kHangGuardMs)
    {
        QSignalSpy finished(&c(), &VelloranController::runFinished);
        c().parseEmail();
        return finished.count() > 0 || finished.wait(timeoutMs);
    }
    QString storeLog() const { return QString::fromUtf8(fileBytes(home.file("tmp/archive.db.storelog"))); }
    // The import folder's pass, for a worker driven step by step.
    RunSettings importPass() const
    {
        RunSettings s;
        s.mboxMode = 1;
        s.sources = {folder};
        s.importFolderPath = folder;
        s.deleteImportFilesPending = 1;
        s.archiveBeginDate = "1901-01-01 00:00:00";
        s.archiveEndDate = "2050-12-31 23:59:59";
        return s;
    }

    TestHome home;
    const QString dbPath = home.file("data/archive.db");
    const QString folder = home.file("Import");
    PlatformDouble platform;
    std::unique_ptr<VelloranController> controller;
};

// Only a file from which the run read and stored every message, at least one, is deleted; what could not be
// read is named in the store log and counted.
TEST_F(ImportFolderRun, KeepsEveryFileItDidNotStoreWhole)
{
    const QByteArray gzip = QByteArray("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10) + QByteArray(600, '\x9c');
    struct Entry {
        QString name;
        QByteArray bytes;
        bool deleted;
    };
    const Entry entries[] = {
        {"stored.eml", eml("Stored", "Mon, 01 Jul 2024 10:00:00 +0000"), true},
        {"two.mbox", mboxOf({eml("First", "Mon, 01 Jul 2024 11:00:00 +0000"),
                              eml("Second", "Mon, 01 Jul 2024 12:00:00 +0000")}), true},
        {".hidden.eml", eml("Hidden", "Mon, 01 Jul 2024 10:00:00 +0000"), false},
        {"doc.pdf", eml("Pdf", "Mon, 01 Jul 2024 10:00:00 +0000"), false},
        {"arch.zip", eml("Zip", "Mon, 01 Jul 2024 10:00:00 +0000"), false},
        {"packed.mbox", gzip, false},
        {"empty.mbox", "", false},
        {"note.txt", "Shopping list\nmilk\neggs\n", false},
        {"sub/inner.eml", eml("Inner", "Mon, 01 Jul 2024 13:00:00 +0000"), false},
    };
    for (const Entry& e : entries) home.write("Import/" + e.name, e.bytes);
    makeUnreadable(folder + "/unreadable.eml");
    makeUnreadable(folder + "/unreadable.mbox");
    ASSERT_TRUE(QFile::link(folder + "/gone.eml", folder + "/dangling.eml"));

    ASSERT_TRUE(run());
    for (const Entry& e : entries)
        EXPECT_NE(QFileInfo::exists(folder + "/" + e.name), e.deleted) << e.name.toStdString();
    for (const char* kept : {"unreadable.eml", "unreadable.mbox", "dangling.eml", "sub"})
        EXPECT_TRUE(QFileInfo(folder + "/" + kept).isSymLink() || QFileInfo::exists(folder + "/" + kept)) << kept;

    const QString log = storeLog();
    EXPECT_TRUE(log.contains("Could not read " + folder + "/unreadable.eml")) << log.toStdString();
    EXPECT_TRUE(log.contains("Could not read " + folder + "/unreadable.mbox")) << log.toStdString();
    EXPECT_TRUE(log.endsWith("Archived: 4\nDuplicates: 0\nFiles that could not be read: 2\n"
                             "Files kept in the import folder: 7\n"))
        << log.toStdString();
    ASSERT_EQ(platform.alerts.size(), 1);
    EXPECT_TRUE(platform.alerts[0].text.endsWith("Files kept in the import folder: 7"))
        << platform.alerts[0].text.toStdString();
}

// A message too large to keep is left out: its mbox is not all in the archive, so it stays.
TEST_F(ImportFolderRun, KeepsAnMboxWithAMessageTooLargeToKeep)
{
    const QString path = folder + "/huge.mbox";
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(mboxOf({eml("Before", "Mon, 01 Jul 2024 10:00:00 +0000")}) +
                "From huge@example.com Mon Jul  1 10:00:00 2024\n");
        ASSERT_TRUE(f.resize(f.size() + (qint64(300) << 20)));  // takes no disk space
        ASSERT_TRUE(f.seek(f.size()));
        f.write("\n" + mboxOf({eml("After", "Tue, 02 Jul 2024 10:00:00 +0000")}));
    }
    home.write("Import/small.eml", eml("Small", "Mon, 01 Jul 2024 11:00:00 +0000"));

    ASSERT_TRUE(run());
    EXPECT_EQ(subjectsIn(dbPath), QStringList({"After", "Before", "Small"}));
    EXPECT_EQ(entriesOf(folder), QStringList({"huge.mbox"}));
    EXPECT_TRUE(storeLog().contains("Kept in the import folder: " + path)) << storeLog().toStdString();
}

// A named pipe would block the read for ever: only regular files, and links to them, are read.
TEST_F(ImportFolderRun, PassesOverANamedPipe)
{
    const QString pipe = folder + "/pipe";
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    home.write("Import/a.eml", eml("A", "Mon, 01 Jul 2024 10:00:00 +0000"));
    const bool ended = run();
    if (!ended) {
        // Let a walk stuck in the pipe go on, so that the test ends.
        const int fd = ::open(QFile::encodeName(pipe).constData(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
        QSignalSpy finished(&c(), &VelloranController::runFinished);
        finished.wait(kHangGuardMs);
    }
    EXPECT_TRUE(ended);
    EXPECT_EQ(entriesOf(folder), QStringList({"pipe"}));
    EXPECT_EQ(subjectsIn(dbPath), QStringList({"A"}));
}

// A full disk: the batch cannot be committed, the run stops and says so, every count is what the archive holds,
// and the mbox stays.
TEST_F(ImportFolderRun, AFailedCommitKeepsTheFilesAndCountsOnlyWhatTheArchiveHolds)
{
    home.write("Import/big.mbox", mboxOf(bulkyMessages(300)));
    bool ended = false;
    {
        const FileSizeLimit limit(QFileInfo(dbPath).size() + 64 * 1024);
        ended = run();
    }
    ASSERT_TRUE(ended);
    EXPECT_TRUE(QFile::exists(folder + "/big.mbox"));
    const qint64 rows = countIn(dbPath, "SELECT COUNT(*) FROM email");
    EXPECT_LT(rows, 300);
    const QString line = lastRunLine(home);
    EXPECT_TRUE(line.contains(QStringLiteral("    Archived: %1    ").arg(rows))) << line.toStdString() << " " << rows;
    EXPECT_TRUE(line.contains("    Failed: ")) << line.toStdString();
    ASSERT_EQ(platform.alerts.size(), 1);
    EXPECT_TRUE(platform.alerts[0].text.startsWith("Archiving Failed: ")) << platform.alerts[0].text.toStdString();
    EXPECT_TRUE(platform.alerts[0].text.contains(QStringLiteral("\nArchived: %1\n").arg(rows)))
        << platform.alerts[0].text.toStdString();
    ASSERT_EQ(platform.notifications.size(), 1);
    EXPECT_EQ(platform.notifications[0].first, "Archiving Failed");
}

// Batches committed one after another until the disk is full: the one that cannot be committed is rolled back
// and leaves the counts, the pass stops there, and the mbox stays.
TEST_F(ImportFolderRun, ARolledBackBatchLeavesTheCountsWithWhatWasCommitted)
{
    home.write("Import/big.mbox", mboxOf(bulkyMessages(300)));
    ArchiveWorker worker(c(), importPass(), {});
    worker.committer = std::make_shared<BatchCommitter>(c().archiveDb, nullptr, 0);  // a commit after each message
    {
        const FileSizeLimit limit(QFileInfo(dbPath).size() + 256 * 1024);
        worker.getEmailPaths();
        worker.finishBatches();
    }
    worker.deleteArchivedImportFiles();
    const qint64 rows = countIn(dbPath, "SELECT COUNT(*) FROM email");
    EXPECT_GT(rows, 0);
    EXPECT_EQ(worker.counters.archivedCount, rows);
    EXPECT_LT(c().processedCount.load(), 300);  // stopped at the failure
    EXPECT_TRUE(worker.storeFailed);
    EXPECT_FALSE(worker.storeFailure.isEmpty());
    EXPECT_TRUE(QFile::exists(folder + "/big.mbox"));
}

// "~/imp" is one folder: the one below the home folder is read and emptied, a folder named "~" below the
// working folder is left alone.
TEST_F(ImportFolderRun, ATildePathIsTheSameFolderForReadingAndDeleting)
{
    const QString oldCurrent = QDir::currentPath();
    QDir().mkpath(home.file("cwd"));
    ASSERT_TRUE(QDir::setCurrent(home.file("cwd")));
    home.write("cwd/~/imp/bystander.eml", eml("Bystander", "Mon, 01 Jul 2024 10:00:00 +0000"));
    home.write("imp/mail.eml", eml("Mail", "Mon, 01 Jul 2024 10:00:00 +0000"));
    c().importFolderPath = "~/imp";
    const bool ended = run();
    QDir::setCurrent(oldCurrent);
    ASSERT_TRUE(ended);
    EXPECT_EQ(subjectsIn(dbPath), QStringList({"Mail"}));
    EXPECT_EQ(entriesOf(home.file("imp")), QStringList());
    EXPECT_EQ(entriesOf(home.file("cwd/~/imp")), QStringList({"bystander.eml"}));
}

// The chooser and the run refuse a folder that is, or holds, the archive, the home folder, "/", the Mail store
// or the program's own files, however it is spelt; a folder of mail is taken.
TEST_F(ImportFolderRun, RefusesFoldersThatAreOrHoldWhatIsNotMailToImport)
{
    QDir().mkpath(home.file("Library/Mail/V10"));
    QDir().mkpath(home.file("Library/Application Support/Velloran"));
    ASSERT_TRUE(QFile::link(home.file("data"), home.file("alias")));
    struct Case {
        QString folder;
        QString why;  // empty: taken
    };
    const Case cases[] = {
        {home.file("data"), "it holds the archive file"},
        {home.file("alias"), "it holds the archive file"},
        {home.path(), "it is your home folder"},
        {"~", "it is your home folder"},
        {"/", "it is the root folder"},
        {home.file("Library/Mail"), "it is the Mail store"},
        {home.file("Library"), "it holds Velloran's own files"},
        {home.file("Library/Application Support/Velloran"), "it is Velloran's own folder"},
        {folder, ""},
    };
    for (const Case& k : cases) {
        const QString shown = k.folder == "~" ? home.path() : k.folder;
        const QString text = QStringLiteral("%1 cannot be the import folder: %2.").arg(shown, k.why);
        // The chooser.
        c().importFolderPath = folder;
        c().settingsUi->importFolderTextField->setText(folder);
        platform.alerts.clear();
        platform.openAnswers.enqueue({k.folder});
        c().openImportFolderPath();
        if (k.why.isEmpty()) {
            EXPECT_TRUE(platform.alerts.isEmpty()) << k.folder.toStdString();
        } else {
            ASSERT_EQ(platform.alerts.size(), 1) << k.folder.toStdString();
            EXPECT_EQ(platform.alerts[0].title, "Unsafe Import Folder");
            EXPECT_EQ(platform.alerts[0].text, text);
            EXPECT_EQ(c().importFolderPath, folder) << k.folder.toStdString();
            EXPECT_EQ(c().settingsUi->importFolderTextField->text(), folder) << k.folder.toStdString();
        }
        if (k.why.isEmpty()) continue;
        // The run, with the folder typed into the field.
        platform.alerts.clear();
        c().importFolderPath = k.folder;
        c().parseEmail();
        EXPECT_EQ(c().activeWorker, nullptr) << k.folder.toStdString();
        ASSERT_EQ(platform.alerts.size(), 1) << k.folder.toStdString();
        EXPECT_EQ(platform.alerts[0].text, text);
    }
    EXPECT_TRUE(QFile::exists(dbPath));
}

// An mbox run over a folder that holds the archive reads the mail beside it, never the archive itself.
TEST_F(ImportFolderRun, AnMboxRunNeverReadsTheArchiveAsMail)
{
    home.write("data/new.eml", eml("New", "Mon, 01 Jul 2024 10:00:00 +0000"));
    c().importFolderState = 0;
    platform.openAnswers.enqueue({home.file("data")});
    c().openMbox();
    c().storeDateUi->beginStoreYr->setCurrentText("2000");
    ASSERT_TRUE(run());
    ASSERT_EQ(platform.alerts.size(), 1);
    EXPECT_EQ(platform.alerts[0].text, "Done Archiving Email\n\nOutside the chosen dates: 0");
    EXPECT_EQ(subjectsIn(dbPath), QStringList({"New"}));
}

// A file that arrives after the walk listed the folder, or that changes after it was read, is not the file
// that was stored: it stays. Nothing goes before the commit that holds its mail.
TEST_F(ImportFolderRun, DeletesOnlyTheFilesReadAndUnchangedAfterTheirCommit)
{
    home.write("Import/a.eml", eml("A", "Mon, 01 Jul 2024 10:00:00 +0000"));
    home.write("Import/b.eml", eml("B", "Mon, 01 Jul 2024 11:00:00 +0000"));
    ArchiveWorker worker(c(), importPass(), {});
    worker.committer = std::make_shared<BatchCommitter>(c().archiveDb, nullptr, 3600 * 1000);
    worker.getEmailPaths();  // on this thread: the walk, without the end of the pass
    EXPECT_EQ(entriesOf(folder), QStringList({"a.eml", "b.eml"}));

    QFile b(folder + "/b.eml");
    ASSERT_TRUE(b.open(QIODevice::Append));
    b.write("A line written after the read.\n");
    b.close();
    home.write("Import/c.eml", eml("C", "Mon, 01 Jul 2024 12:00:00 +0000"));
    worker.committer->finish();
    worker.deleteArchivedImportFiles();
    EXPECT_EQ(entriesOf(folder), QStringList({"b.eml", "c.eml"}));
    EXPECT_EQ(countIn(dbPath, "SELECT COUNT(*) FROM email"), 2);
}

// The program killed the moment it deletes its first import file: everything it deleted is in the archive.
TEST(ImportFolderKilled, EveryDeletedFileIsAlreadyCommitted)
{
    TestHome home;
    const QString dbPath = home.file("archive.db");
    const QString folder = home.file("Import");
    const int files = 3000;
    const QDateTime first(QDate(2024, 7, 1), QTime(10, 0), Qt::UTC);
    for (int n = 0; n < files; ++n)  // each its own date: none duplicates another
        home.write(QStringLiteral("Import/%1.eml").arg(n), eml("Message " + QByteArray::number(n),
                                                               first.addSecs(n).toString(Qt::RFC2822Date).toUtf8()));
    saveImportSettings(dbPath, folder);
    home.write("Library/LaunchAgents/velloran.schedule.plist", "<plist/>");

    const int watch = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, QFile::encodeName(folder).constData(), IN_DELETE), 0);
    QProcess velloran;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home.path());
    env.insert("TMPDIR", home.file("tmp"));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.remove("DBUS_SESSION_BUS_ADDRESS");
    velloran.setProcessEnvironment(env);
    velloran.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    velloran.start(QStringLiteral(VELLORAN_BINARY), {"1"});
    ASSERT_TRUE(velloran.waitForStarted(kHangGuardMs));

    bool deleting = false;
    const QDeadlineTimer deadline(kHangGuardMs);
    while (!deleting && !deadline.hasExpired() && velloran.state() != QProcess::NotRunning) {
        pollfd p{watch, POLLIN, 0};
        if (::poll(&p, 1, 50) > 0) deleting = true;
        else velloran.waitForFinished(0);
    }
    if (deleting) ::kill(pid_t(velloran.processId()), SIGKILL);
    ::close(watch);
    velloran.waitForFinished(kHangGuardMs);
    ASSERT_TRUE(deleting) << "no import file was deleted";

    const QStringList subjects = subjectsIn(dbPath);
    const QSet<QString> stored(subjects.begin(), subjects.end());
    int gone = 0;
    for (int n = 0; n < files; ++n) {
        if (QFile::exists(QStringLiteral("%1/%2.eml").arg(folder).arg(n))) continue;
        ++gone;
        EXPECT_TRUE(stored.contains(QStringLiteral("Message %1").arg(n))) << "deleted unstored: " << n;
        if (!stored.contains(QStringLiteral("Message %1").arg(n))) break;
    }
    EXPECT_GT(gone, 0);
}
