// The import folder with "delete the files after archiving them" on: a file goes only when every message it
// held is in the archive, only after the commit that holds them, and only while it is still the file that
// was read; the archive, the program's own files and the folders that hold them are never read nor emptied.
#include "archiving/ArchiveWorker.h"
#include "archiving/BatchCommitter.h"
#include "archiving/ImportLedger.h"
#include "shell/VelloranController.h"
#include "store/Sqlite.h"

#include "../export/FileSizeLimit.h"
#include "LocalZone.h"
#include "PlatformDouble.h"
#include "TestHelpers.h"
#include "ScheduledRun.h"
#include "TestHome.h"
#include "ui_settingsPanel.h"
#include "shell/PopUpTitles.h"
#include "ui_storeDatePanel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMap>
#include <QProcess>
#include <QSet>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <functional>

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

// A file is put into the import folder to be archived: a scheduled run archives its mail whatever its date,
// also when the run's window begins at the newest stored date, and the files go.
TEST(ImportFolderScheduled, ArchivesTheImportFolderWhateverTheDates)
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
    EXPECT_EQ(subjectsIn(dbPath), QStringList({"Mbox new", "Mbox old", "New", "Old", "Stored before"}));
    EXPECT_EQ(entriesOf(folder), QStringList());
    const QString line = lastRunLine(home);
    EXPECT_TRUE(line.contains("    Archived: 4    ")) << line.toStdString();
    EXPECT_FALSE(line.contains("Outside the chosen dates: ") && !line.contains("Outside the chosen dates: 0"))
        << line.toStdString();
    EXPECT_FALSE(line.contains("Files kept in the import folder")) << line.toStdString();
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
        // As the settings panel shows them: the end of a run saves the settings from the panel.
        c().settingsUi->importFolderCheck->setChecked(true);
        c().settingsUi->deleteFolderCheck->setChecked(true);
        c().settingsUi->importFolderTextField->setText(folder);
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
// read is named in the store log and counted; what is not mail is not read, not stored and not deleted, and
// named and counted too. A message file without an envelope line is one message, kept whole.
TEST_F(ImportFolderRun, KeepsEveryFileItDidNotStoreWhole)
{
    const QByteArray gzip = QByteArray("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10) + QByteArray(600, '\x9c');
    struct Entry {
        QString name;
        QByteArray bytes;
        bool deleted;
        bool notMail;
    };
    const Entry entries[] = {
        {"stored.eml", eml("Stored", "Mon, 01 Jul 2024 10:00:00 +0000"), true, false},
        {"two.mbox", mboxOf({eml("First", "Mon, 01 Jul 2024 11:00:00 +0000"),
                              eml("Second", "Mon, 01 Jul 2024 12:00:00 +0000")}), true, false},
        {"Report.EML", "Subject: Report\nFrom: Sender <sender@example.com>\nDate: Mon, 01 Jul 2024 14:00:00 +0000\n\n"
                       "Figures.\n", true, false},
        {"1719842400.M1P2.host,S=120:2,S", eml("Maildir", "Mon, 01 Jul 2024 15:00:00 +0000"), true, false},
        {".hidden.eml", eml("Hidden", "Mon, 01 Jul 2024 10:00:00 +0000"), false, false},
        {"doc.pdf", eml("Pdf", "Mon, 01 Jul 2024 10:00:00 +0000"), false, true},
        {"arch.zip", eml("Zip", "Mon, 01 Jul 2024 10:00:00 +0000"), false, true},
        {"CONTRACT.PDF", eml("Contract", "Mon, 01 Jul 2024 10:00:00 +0000"), false, true},
        {"packed.mbox", gzip, false, true},
        {"empty.mbox", "", false, true},
        {"note.txt", "Shopping list\nmilk\n\neggs\n", false, true},
        {"sub/inner.eml", eml("Inner", "Mon, 01 Jul 2024 13:00:00 +0000"), false, false},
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
    EXPECT_EQ(subjectsIn(dbPath), QStringList({"First", "Inner", "Maildir", "Report", "Second", "Stored"}));
    Database db;
    ASSERT_EQ(db.open(dbPath), SQLITE_OK);
    QByteArray report, reportFrom;
    db.exec("SELECT orig_fld, from_fld FROM origemail JOIN email USING(id) WHERE subj_fld='Report'", [&](const Row& r) {
        report = r.bytes(0);
        reportFrom = r.bytes(1);
        return 0;
    });
    EXPECT_EQ(report, entries[2].bytes);
    EXPECT_EQ(reportFrom, "Sender <sender@example.com>");

    const QString log = storeLog();
    EXPECT_TRUE(log.contains("Could not read " + folder + "/unreadable.eml")) << log.toStdString();
    EXPECT_TRUE(log.contains("Could not read " + folder + "/unreadable.mbox")) << log.toStdString();
    for (const Entry& e : entries)
        EXPECT_EQ(log.contains("Passed over, not mail: " + folder + "/" + e.name + "\n"), e.notMail) << e.name.toStdString();
    // A file in a folder inside the import folder is archived but never deleted: it is named and counted.
    EXPECT_TRUE(log.contains("Kept in the import folder: " + folder + "/sub/inner.eml (it is in a folder inside the "
                             "import folder)\n"))
        << log.toStdString();
    EXPECT_TRUE(log.endsWith("Archived: 6\nDuplicates: 0\nFiles that could not be read: 2\n"
                             "Files that are not mail: 6\nFiles kept in the import folder: 3\n"))
        << log.toStdString();
    ASSERT_EQ(platform.alerts.size(), 1);
    EXPECT_TRUE(platform.alerts[0].text.endsWith("Files that are not mail: 6\nFiles kept in the import folder: 3"))
        << platform.alerts[0].text.toStdString();
}

// Names that differ only by what follows a ":" are files of their own: each is read, stored and deleted as
// itself, never taken for another.
TEST_F(ImportFolderRun, NamesThatDifferByColonsAreEachReadAsThemselves)
{
    struct Entry {
        QString name;
        QByteArray bytes;
        QStringList subjects;
    };
    const Entry entries[] = {
        {"a", eml("A", "Mon, 01 Jul 2024 10:00:00 +0000"), {"A"}},
        {"a:::::b.eml", eml("A colons B", "Mon, 01 Jul 2024 11:00:00 +0000"), {"A colons B"}},
        {"note", eml("Note", "Mon, 01 Jul 2024 12:00:00 +0000"), {"Note"}},
        {"note:", eml("Note colon", "Mon, 01 Jul 2024 13:00:00 +0000"), {"Note colon"}},
        {"box", mboxOf({eml("Box 1", "Tue, 02 Jul 2024 10:00:00 +0000"), eml("Box 2", "Tue, 02 Jul 2024 11:00:00 +0000")}),
         {"Box 1", "Box 2"}},
        {"box:", mboxOf({eml("Box colon 1", "Wed, 03 Jul 2024 10:00:00 +0000")}), {"Box colon 1"}},
        {":::::", eml("Only colons", "Wed, 03 Jul 2024 11:00:00 +0000"), {"Only colons"}},
    };
    QStringList want;
    for (const Entry& e : entries) {
        home.write("Import/" + e.name, e.bytes);
        want << e.subjects;
    }
    want.sort();
    ASSERT_TRUE(run());
    EXPECT_EQ(subjectsIn(dbPath), want);
    EXPECT_EQ(entriesOf(folder), QStringList());
    ASSERT_EQ(platform.alerts.size(), 1);
    EXPECT_EQ(platform.alerts[0].text, "Done Archiving Email");
    EXPECT_TRUE(storeLog().endsWith("Processed: 8\nArchived: 8\nDuplicates: 0\n")) << storeLog().toStdString();
}

// An import folder inside a folder named Attachments, or Trash, is read as any other: the rules for the Mail
// store's folders look only at the folders inside it. What they pass over there is named, counted and kept.
TEST_F(ImportFolderRun, TheImportFolderItselfIsNeverPassedOverForItsName)
{
    const QString inside = home.file("Attachments/Junk mail/incoming");
    c().importFolderPath = inside;
    c().settingsUi->importFolderTextField->setText(inside);
    c().mailboxesState = 1;  // Trash and Junk are then left out of the import folder too
    c().mailboxListCurrent = 1;
    home.write("Attachments/Junk mail/incoming/new.eml", eml("New", "Mon, 01 Jul 2024 10:00:00 +0000"));
    home.write("Attachments/Junk mail/incoming/list.mbox", mboxOf({eml("Listed", "Mon, 01 Jul 2024 11:00:00 +0000")}));
    home.write("Attachments/Junk mail/incoming/Attachments/part.eml", eml("Part", "Mon, 01 Jul 2024 12:00:00 +0000"));
    home.write("Attachments/Junk mail/incoming/Junk/offer.eml", eml("Offer", "Mon, 01 Jul 2024 13:00:00 +0000"));
    ASSERT_TRUE(run());
    EXPECT_EQ(subjectsIn(dbPath), QStringList({"Listed", "New"}));
    EXPECT_EQ(entriesOf(inside), QStringList({"Attachments", "Junk"}));
    EXPECT_TRUE(QFile::exists(inside + "/Attachments/part.eml"));
    EXPECT_TRUE(QFile::exists(inside + "/Junk/offer.eml"));
    const QString log = storeLog();
    EXPECT_TRUE(log.contains("File passed over: " + inside + "/Attachments/part.eml (")) << log.toStdString();
    EXPECT_TRUE(log.contains("File passed over: " + inside + "/Junk/offer.eml (")) << log.toStdString();
    EXPECT_TRUE(log.contains("\nFiles passed over: 2\n")) << log.toStdString();
}

// Import MBOX Files reads only mail as well: a file that is not mail is named and counted, never split.
TEST_F(ImportFolderRun, AnMboxRunReadsOnlyMail)
{
    home.write("Picked/list.mbox", mboxOf({eml("Listed", "Mon, 01 Jul 2024 10:00:00 +0000")}));
    home.write("Picked/Saved.EML", "Subject: Saved\nFrom: Sender <sender@example.com>\n"
                                   "Date: Mon, 01 Jul 2024 11:00:00 +0000\n\nKept whole.\n");
    home.write("Picked/letter.odt", QByteArray("PK\x03\x04\x14\x00\x00\x00\n\nFrom: x\n", 18));
    home.write("Picked/notes.txt", "From the desk of Ann\n\nFrom here on, notes.\n");
    c().importFolderState = 0;
    platform.openAnswers.enqueue({home.file("Picked")});
    c().openMbox();
    ASSERT_TRUE(run());
    EXPECT_EQ(subjectsIn(dbPath), QStringList({"Listed", "Saved"}));
    const QString log = storeLog();
    EXPECT_TRUE(log.contains("Passed over, not mail: " + home.file("Picked/letter.odt"))) << log.toStdString();
    EXPECT_TRUE(log.contains("Passed over, not mail: " + home.file("Picked/notes.txt"))) << log.toStdString();
    ASSERT_EQ(platform.alerts.size(), 1);
    EXPECT_EQ(platform.alerts[0].text, "Done Archiving Email\n\nFiles that are not mail: 2");
    EXPECT_EQ(entriesOf(home.file("Picked")), QStringList({"Saved.EML", "letter.odt", "list.mbox", "notes.txt"}));
}

// The duplicate test decides what is stored; the delete asks more: a file goes only when a stored raw source
// gives back its bytes. A look-alike of a stored message counts as a duplicate, but stays, and says why; one
// with another subject or another Message-ID is another message, stored, and goes.
TEST_F(ImportFolderRun, ALookAlikeOfAStoredMessageStaysAndACopyGoes)
{
    const auto withAttachment = [](const QByteArray& date, const QByteArray& content) {
        return "From: Sender <sender@example.com>\nTo: reader@example.com\nSubject: Statement\nDate: " + date +
               "\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"b\"\n\n--b\nContent-Type: text/plain\n\n"
               "See the statement.\n--b\nContent-Type: application/octet-stream; name=\"s.bin\"\n"
               "Content-Transfer-Encoding: base64\n\n" + content.toBase64() + "\n--b--\n";
    };
    const auto encrypted = [](const QByteArray& date, const QByteArray& id) {
        return "From: Sender <sender@example.com>\nTo: reader@example.com\nDate: " + date + "\nMessage-ID: <" + id +
               "@example.com>\nContent-Type: application/pkcs7-mime; name=smime.p7m\n"
               "Content-Transfer-Encoding: base64\n\n" + id.toBase64() + "\n";
    };
    const QByteArray filler = QByteArray("Line of the statement that says nothing much.\n").repeated(10);
    const QByteArray framedMessage = eml("From Mail", "Mon, 01 Jul 2024 16:00:00 +0000");
    struct Case {
        QString name;
        QByteArray stored;  // stored by the first run
        QByteArray again;   // in the folder for the second run
        bool goes;
        bool archived = false;  // the second is another message
    };
    const Case cases[] = {
        {"subject", eml("Invoice", "Mon, 01 Jul 2024 10:00:00 +0000"),
         eml("Invoice", "Mon, 01 Jul 2024 10:00:00 +0000").replace("Subject: Invoice\n", "Subject: Invoice CORRECTED\n"),
         true, true},
        {"attachment", withAttachment("Mon, 01 Jul 2024 11:00:00 +0000", "first"),
         withAttachment("Mon, 01 Jul 2024 11:00:00 +0000", "second"), false},
        {"after 400", eml("Balance", "Mon, 01 Jul 2024 12:00:00 +0000", filler + "Balance: 100\n"),
         eml("Balance", "Mon, 01 Jul 2024 12:00:00 +0000", filler + "Balance: 900\n"), false},
        {"letter case", eml("Case", "Mon, 01 Jul 2024 13:00:00 +0000", "Pay now.\n"),
         eml("Case", "Mon, 01 Jul 2024 13:00:00 +0000", "PAY NOW.\n"), false},
        {"empty body", encrypted("Mon, 01 Jul 2024 14:00:00 +0000", "one"),
         encrypted("Mon, 01 Jul 2024 14:00:00 +0000", "two"), true, true},
        {"copy", eml("Copy", "Mon, 01 Jul 2024 15:00:00 +0000"), eml("Copy", "Mon, 01 Jul 2024 15:00:00 +0000"), true},
        {"copy of a message from Mail's own file",
         QByteArray::number(framedMessage.size()) + "\n" + framedMessage +
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
             "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">\n<dict>\n</dict>\n</plist>\n",
         framedMessage, true},
    };
    for (const Case& k : cases) {
        // The store's copy of Mail's message is its .emlx file.
        const bool framed = k.stored.startsWith(QByteArray::number(framedMessage.size()) + "\n");
        home.write("Import/" + k.name + (framed ? ".emlx" : ".eml"), k.stored);
    }
    ASSERT_TRUE(run());
    ASSERT_EQ(entriesOf(folder), QStringList());
    ASSERT_EQ(countIn(dbPath, "SELECT COUNT(*) FROM origemail"), qint64(std::size(cases)));

    for (const Case& k : cases) home.write("Import/" + k.name + " again.eml", k.again);
    platform.alerts.clear();
    ASSERT_TRUE(run());
    const QString log = storeLog();
    for (const Case& k : cases) {
        const QString path = folder + "/" + k.name + " again.eml";
        EXPECT_NE(QFile::exists(path), k.goes) << k.name.toStdString();
        if (!k.goes) {
            ASSERT_FALSE(k.archived);
            EXPECT_TRUE(log.contains("Kept in the import folder: " + path +
                                     " (1 of its 1 messages was taken for a duplicate of a stored message whose "
                                     "raw source differs)"))
                << k.name.toStdString() << "\n" << log.toStdString();
        }
    }
    EXPECT_EQ(countIn(dbPath, "SELECT COUNT(*) FROM email"), qint64(std::size(cases)) + 2);
    EXPECT_TRUE(log.endsWith("Archived: 2\nDuplicates: 5\nFiles kept in the import folder: 3\n")) << log.toStdString();
}

// With a date window chosen, a file whose every message the archive already holds byte for byte goes, whatever
// the window; one with a message left out for its date that the archive does not hold stays.
TEST_F(ImportFolderRun, WithADateWindowAFileWhoseMailTheArchiveHoldsGoes)
{
    const QByteArray old = eml("Old", "Fri, 01 Mar 2019 10:00:00 +0000");
    const QByteArray oldMbox = mboxOf({eml("Old one", "Sat, 02 Mar 2019 10:00:00 +0000"),
                                       eml("Old two", "Sun, 03 Mar 2019 10:00:00 +0000")});
    home.write("Import/old.eml", old);
    home.write("Import/old.mbox", oldMbox);
    ASSERT_TRUE(run());
    ASSERT_EQ(entriesOf(folder), QStringList());

    home.write("Import/old.eml", old);
    home.write("Import/old.mbox", oldMbox);
    home.write("Import/older.eml", eml("Older", "Thu, 01 Mar 2018 10:00:00 +0000"));
    home.write("Import/look-alike.eml", QByteArray(old).replace("Subject: Old\n", "Subject: Old CORRECTED\n"));
    home.write("Import/half.mbox", mboxOf({eml("Old one", "Sat, 02 Mar 2019 10:00:00 +0000"),
                                            eml("Old three", "Mon, 04 Mar 2019 10:00:00 +0000")}));
    home.write("Import/new.eml", eml("New", "Mon, 01 Mar 2021 10:00:00 +0000"));
    selectTitle(c().storeDateUi->beginStoreYr, "2021");
    platform.alerts.clear();
    ASSERT_TRUE(run());
    EXPECT_EQ(entriesOf(folder), QStringList({"half.mbox", "look-alike.eml", "older.eml"}));
    EXPECT_EQ(subjectsIn(dbPath), QStringList({"New", "Old", "Old one", "Old two"}));
    const QString log = storeLog();
    EXPECT_TRUE(log.endsWith("Archived: 1\nDuplicates: 0\nOutside the chosen dates: 7\n"
                             "Files kept in the import folder: 3\n"))
        << log.toStdString();
}

// Into an empty archive the duplicate test takes its candidates from the pass itself; the delete's test does
// too. Whichever of the three comes first is stored: each file that goes is a stored raw source, each that
// stays is none.
TEST_F(ImportFolderRun, IntoAnEmptyArchiveOnlyFilesThatTheArchiveGivesBackGo)
{
    const QByteArray invoice = eml("Invoice", "Mon, 01 Jul 2024 10:00:00 +0000");
    const QMap<QString, QByteArray> files{
        {"a.eml", invoice}, {"b.eml", invoice}, {"c.eml", QByteArray(invoice).replace("Hello.\n", "HELLO.\n")}};
    for (auto f = files.begin(); f != files.end(); ++f) home.write("Import/" + f.key(), f.value());
    ASSERT_TRUE(run());
    QList<QByteArray> stored;
    Database db;
    ASSERT_EQ(db.open(dbPath), SQLITE_OK);
    db.exec("SELECT orig_fld FROM origemail", [&](const Row& r) {
        stored << r.bytes(0);
        return 0;
    });
    ASSERT_EQ(stored.size(), 1);
    int gone = 0;
    for (auto f = files.begin(); f != files.end(); ++f) {
        const bool goes = !QFile::exists(folder + "/" + f.key());
        gone += goes;
        EXPECT_EQ(goes, stored[0] == f.value()) << f.key().toStdString();
    }
    EXPECT_GE(gone, 1);
    EXPECT_LE(gone, 2);
}

// A message too large to keep is left out: its mbox is not all in the archive, so it stays.
TEST_F(ImportFolderRun, KeepsAnMboxWithAMessageTooLargeToKeep)
{
    const QString path = folder + "/huge.mbox";
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(mboxOf({eml("Before", "Mon, 01 Jul 2024 10:00:00 +0000")}) +
                "From huge@example.com Mon Jul  1 10:00:00 2024\nSubject: huge\n");
        ASSERT_TRUE(f.resize(f.size() + (qint64(300) << 20)));  // takes no disk space
        ASSERT_TRUE(f.seek(f.size()));
        f.write("\n\n" + mboxOf({eml("After", "Tue, 02 Jul 2024 10:00:00 +0000")}));
    }
    home.write("Import/small.eml", eml("Small", "Mon, 01 Jul 2024 11:00:00 +0000"));

    ASSERT_TRUE(run());
    EXPECT_EQ(subjectsIn(dbPath), QStringList({"After", "Before", "Small"}));
    EXPECT_EQ(entriesOf(folder), QStringList({"huge.mbox"}));
    // Which message was left out, and why: the file was read to its end.
    const qsizetype at = mboxOf({eml("Before", "Mon, 01 Jul 2024 10:00:00 +0000")}).size();
    EXPECT_TRUE(storeLog().contains(QStringLiteral("Kept in the import folder: %1 (its message 2, at byte %2, was "
                                                   "skipped: it is longer than 256 MB)\n").arg(path).arg(at)))
        << storeLog().toStdString();
}

// A name that is not valid UTF-8 cannot be carried through the run: such a file, or folder, is named among the
// files that could not be read, and stays. A file whose valid name reads the same on screen is read once.
TEST_F(ImportFolderRun, AFileWhoseNameIsNotUtf8IsNamedAmongTheUnreadFiles)
{
    const auto writeRaw = [](const QByteArray& path, const QByteArray& bytes) {
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0) << path.toStdString();
        ASSERT_EQ(::write(fd, bytes.constData(), size_t(bytes.size())), bytes.size());
        ::close(fd);
    };
    const QByteArray raw = QFile::encodeName(folder);
    writeRaw(raw + "/caf\xe9.eml", eml("Latin name", "Mon, 01 Jul 2024 10:00:00 +0000"));
    ASSERT_EQ(::mkdir((raw + "/d\xe9p\xf4t").constData(), 0700), 0);
    writeRaw(raw + "/d\xe9p\xf4t/inner.eml", eml("Inner", "Mon, 01 Jul 2024 11:00:00 +0000"));
    writeRaw(raw + "/x\xff.eml", eml("Invalid byte", "Mon, 01 Jul 2024 12:00:00 +0000"));
    writeRaw(raw + "/x\xef\xbf\xbd.eml", eml("Replacement character", "Mon, 01 Jul 2024 13:00:00 +0000"));

    ASSERT_TRUE(run());
    EXPECT_EQ(subjectsIn(dbPath), QStringList({"Replacement character"}));
    for (const char* kept : {"/caf\xe9.eml", "/d\xe9p\xf4t/inner.eml", "/x\xff.eml"})
        EXPECT_EQ(::access((raw + kept).constData(), F_OK), 0) << kept;
    EXPECT_NE(::access((raw + "/x\xef\xbf\xbd.eml").constData(), F_OK), 0);
    const QString log = storeLog();
    for (const char* shown : {"/caf\\xE9.eml", "/d\\xE9p\\xF4t", "/x\\xFF.eml"})
        EXPECT_TRUE(log.contains("Could not read " + folder + shown + ": its name is not valid UTF-8\n"))
            << shown << "\n" << log.toStdString();
    EXPECT_TRUE(log.endsWith("Archived: 1\nDuplicates: 0\nFiles that could not be read: 3\n")) << log.toStdString();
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
// that was stored: it stays, also when it was rewritten in place to the same size and its time put back.
// Nothing goes before the commit that holds its mail.
TEST_F(ImportFolderRun, DeletesOnlyTheFilesReadAndUnchangedAfterTheirCommit)
{
    home.write("Import/a.eml", eml("A", "Mon, 01 Jul 2024 10:00:00 +0000"));
    home.write("Import/b.eml", eml("B", "Mon, 01 Jul 2024 11:00:00 +0000"));
    home.write("Import/d.eml", eml("D", "Mon, 01 Jul 2024 13:00:00 +0000", "Pay 100.\n"));
    ArchiveWorker worker(c(), importPass(), {});
    worker.committer = std::make_shared<BatchCommitter>(c().archiveDb, nullptr, 3600 * 1000);
    worker.getEmailPaths();  // on this thread: the walk, without the end of the pass
    EXPECT_EQ(entriesOf(folder), QStringList({"a.eml", "b.eml", "d.eml"}));

    QFile b(folder + "/b.eml");
    ASSERT_TRUE(b.open(QIODevice::Append));
    b.write("A line written after the read.\n");
    b.close();
    {
        // Every byte of the identity but the change time as it was: device, inode, size, modification time.
        const QByteArray d = QFile::encodeName(folder + "/d.eml");
        struct stat before {};
        ASSERT_EQ(::stat(d.constData(), &before), 0);
        QFile file(folder + "/d.eml");
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        const QByteArray text = file.readAll();
        ASSERT_TRUE(file.seek(0));
        file.write(QByteArray(text).replace("Pay 100.", "Pay 900."));
        file.close();
        const timespec times[2] = {before.st_atim, before.st_mtim};
        struct stat after {};
        // The change time moves with the clock's tick: the rewrite counts once it has moved.
        const QDeadlineTimer deadline(kHangGuardMs);
        do {
            ASSERT_EQ(::utimensat(AT_FDCWD, d.constData(), times, 0), 0);
            ASSERT_EQ(::stat(d.constData(), &after), 0);
        } while (after.st_ctim.tv_sec == before.st_ctim.tv_sec && after.st_ctim.tv_nsec == before.st_ctim.tv_nsec &&
                 !deadline.hasExpired());
        ASSERT_EQ(after.st_size, before.st_size);
        ASSERT_EQ(after.st_ino, before.st_ino);
        ASSERT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
        ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    }
    home.write("Import/c.eml", eml("C", "Mon, 01 Jul 2024 12:00:00 +0000"));
    worker.committer->finish();
    worker.deleteArchivedImportFiles();
    EXPECT_EQ(entriesOf(folder), QStringList({"b.eml", "c.eml", "d.eml"}));
    EXPECT_EQ(countIn(dbPath, "SELECT COUNT(*) FROM email"), 3);
    EXPECT_TRUE(fileBytes(folder + "/d.eml").contains("Pay 900."));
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

    const int watch = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, QFile::encodeName(folder).constData(), IN_DELETE), 0);
    QProcess velloran;
    startScheduled(velloran, home);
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

// A real scheduled run over one folder that holds each kind of file a person keeps there: only mail is read
// as mail, and every file that goes is given back, byte for byte, by the raw sources the archive holds; a
// look-alike of a stored message stays, a copy of one goes.
TEST(ImportFolderUnattended, ReadsOnlyMailAndDeletesOnlyWhatTheArchiveGivesBack)
{
    LocalZone zone("UTC0");
    TestHome home;
    const QString dbPath = home.file("archive.db");
    const QString folder = home.file("Import");
    const QByteArray firstEnvelope = "From ann@example.com Mon Jul  1 10:00:00 2024";
    const QByteArray secondEnvelope = "From bob@example.com Mon Jul  1 11:00:00 2024";
    const QByteArray directions = eml("Directions", "Mon, 01 Jul 2024 10:00:00 +0000",
                                      "Come by train.\n\nFrom the station, walk north two blocks.\nThen left.\n");
    const QByteArray invoice = eml("Invoice", "Tue, 02 Jul 2024 09:00:00 +0000", "Balance due: 100.\n");
    const QByteArray plist = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                             "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                             "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">\n<dict>\n"
                             "\t<key>date-received</key>\n\t<integer>978307200</integer>\n"
                             "\t<key>mailTagsProject</key>\n\t<string>Injected</string>\n"
                             "\t<key>mailTagsPriority</key>\n\t<integer>5</integer>\n</dict>\n</plist>\n";
    struct Entry {
        QString name;
        QByteArray bytes;
        bool mail;
        QStringList subjects;  // of the messages it gives, in file order
    };
    const Entry entries[] = {
        {"note.txt", "Shopping list\nmilk\n\neggs\n\nbread\n", false, {}},
        {"photo.jpg", QByteArray("\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\r\n\r\nFrom: x\n\n\xd9", 26), false, {}},
        {"Contract.PDF", "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n\n1 0 obj\n<< /Type /Catalog >>\nendobj\n", false, {}},
        {"OLD-ARCHIVE.SQLITE", QByteArray("SQLite format 3\0\x10\x00\x01\x01", 20) + "\n\n" + eml("Inside", "Mon, 01 Jul 2024 10:00:00 +0000"),
         false, {}},
        {"Report.EML", "Subject: Report\nFrom: Sender <sender@example.com>\nTo: reader@example.com\n"
                       "Date: Mon, 01 Jul 2024 14:00:00 +0000\n\nQuarterly figures.\n", true, {"Report"}},
        {"1719842400.M1P2.host,S=180:2,S", eml("Maildir", "Mon, 01 Jul 2024 15:00:00 +0000"), true, {"Maildir"}},
        {"list.mbox", firstEnvelope + "\n" + directions + "\n" + secondEnvelope + "\n" +
                          eml("Second", "Mon, 01 Jul 2024 11:00:00 +0000"), true, {"Directions", "Second"}},
        {"invoice.eml", invoice, true, {"Invoice"}},
        {"invoice-in-capitals.eml", QByteArray(invoice).replace("Balance due: 100.", "BALANCE DUE: 100."), true, {}},
        {"tagged.eml", "From: Stranger <stranger@example.net>\nTo: reader@example.com\nSubject: Tagged\n\n"
                       "See you.\n" + plist, true, {"Tagged"}},
    };
    for (const Entry& e : entries) home.write("Import/" + e.name, e.bytes);
    // The tagged message has no date of its own: its file's time dates it, not the property list it ends with.
    {
        QFile tagged(folder + "/tagged.eml");
        ASSERT_TRUE(tagged.open(QIODevice::ReadWrite));
        ASSERT_TRUE(tagged.setFileTime(QDateTime(QDate(2023, 6, 1), QTime(12, 0), Qt::UTC),
                                       QFileDevice::FileModificationTime));
    }
    saveImportSettings(dbPath, folder);
    {
        // The invoice was archived by an earlier run, as that run stores it.
        Database earlier;
        ASSERT_EQ(earlier.open(dbPath), SQLITE_OK);
        ASSERT_EQ(earlier.exec("INSERT INTO email (date_fld,from_fld,to_fld,subj_fld,mailbox,mailto,body_fld) "
                               "VALUES('2024-07-02 09:00:00','Sender <sender@example.com>','reader@example.com',"
                               "'Invoice','Import/invoice.eml','','Balance due: 100.')"),
                  SQLITE_OK);
        ASSERT_EQ(earlier.exec("INSERT INTO origemail (id,orig_fld) VALUES(last_insert_rowid(),?)",
                               {SqlValue::blob(invoice)}),
                  SQLITE_OK);
    }

    EXPECT_TRUE(scheduledRunSucceeds(home));

    Database db;
    ASSERT_EQ(db.open(dbPath), SQLITE_OK);
    QMap<QString, QByteArray> raw;  // by subject
    QList<QByteArray> rawSources;
    db.exec("SELECT subj_fld, orig_fld FROM email JOIN origemail USING(id)", [&](const Row& r) {
        raw.insert(QString::fromUtf8(r.bytes(0)), r.bytes(1));
        rawSources << r.bytes(1);
        return 0;
    });
    EXPECT_EQ(QStringList(raw.keys()), QStringList({"Directions", "Invoice", "Maildir", "Report", "Second", "Tagged"}));
    EXPECT_EQ(rawSources.size(), 6);
    for (const Entry& e : entries) {
        const bool stays = QFile::exists(folder + "/" + e.name);
        if (!e.mail || e.subjects.isEmpty()) {
            EXPECT_TRUE(stays) << e.name.toStdString();
            EXPECT_EQ(fileBytes(folder + "/" + e.name), e.bytes) << e.name.toStdString();
            for (const QByteArray& r : std::as_const(rawSources))
                EXPECT_FALSE(e.bytes.contains(r)) << e.name.toStdString();
            continue;
        }
        EXPECT_FALSE(stays) << e.name.toStdString();
        if (e.name.endsWith(".mbox")) {
            // Each message's envelope line, then its raw source; a line end between them.
            EXPECT_EQ(firstEnvelope + "\n" + raw.value("Directions") + "\n" + secondEnvelope + "\n" + raw.value("Second"),
                      e.bytes);
        } else {
            EXPECT_EQ(raw.value(e.subjects.first()), e.bytes) << e.name.toStdString();
        }
    }
    // The "From " line of a body is in its message, whole.
    QString body;
    db.exec("SELECT body_fld FROM email WHERE subj_fld='Directions'", [&](const Row& r) {
        body = QString::fromUtf8(r.bytes(0));
        return 0;
    });
    EXPECT_TRUE(body.contains("\nFrom the station, walk north two blocks.\n")) << body.toStdString();
    // A plain message's property list is its text: no tags, no date from it, and its body keeps it.
    EXPECT_EQ(countIn(dbPath, "SELECT COUNT(*) FROM tags"), 0);
    QString taggedBody, taggedDate;
    db.exec("SELECT body_fld, date_fld FROM email WHERE subj_fld='Tagged'", [&](const Row& r) {
        taggedBody = QString::fromUtf8(r.bytes(0));
        taggedDate = QString::fromUtf8(r.bytes(1));
        return 0;
    });
    EXPECT_TRUE(taggedBody.contains("<key>mailTagsProject</key>")) << taggedBody.toStdString();
    EXPECT_EQ(taggedDate, "2023-06-01 12:00:00");

    const QString log = QString::fromUtf8(fileBytes(dbPath + ".storelog"));
    for (const Entry& e : entries)
        EXPECT_EQ(log.contains("Passed over, not mail: " + folder + "/" + e.name + "\n"), !e.mail) << e.name.toStdString();
    EXPECT_TRUE(log.contains("Kept in the import folder: " + folder + "/invoice-in-capitals.eml (")) << log.toStdString();
    const QString line = lastRunLine(home);
    EXPECT_TRUE(line.contains("    Archived: 5    Duplicates: 2    ")) << line.toStdString();
    EXPECT_TRUE(line.contains("    Files that are not mail: 4    Files kept in the import folder: 1"))
        << line.toStdString();
}

// The delete moves a file to a private name, checks it there, and only then deletes it: a file that a program
// saves under the name in that moment stays, and so does the moved one when it changed.
TEST(ImportLedgerDelete, OnlyTheFileThatWasReadIsDeleted)
{
    struct Case {
        const char* name;
        std::function<void(const QString& path, const QString& moved)> meanwhile;
        QByteArray left;  // what the name holds afterwards; empty for nothing
        QString why;      // the reason it stays
    };
    const Case cases[] = {
        {"nothing happens", {}, {}, {}},
        {"a new file is saved under the name",
         [](const QString& path, const QString&) {
             QFile f(path);
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             f.write("saved meanwhile\n");
         },
         "saved meanwhile\n", {}},
        {"the file is written to",
         [](const QString&, const QString& moved) {
             QFile f(moved);
             ASSERT_TRUE(f.open(QIODevice::Append));
             f.write("one more line\n");
         },
         "read\none more line\n", "it changed after it was read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestHome home;
        const QString path = home.write("Import/m.eml", "read\n");
        const std::optional<FileIdentity> found = identityOf(path);
        ASSERT_TRUE(found);
        ImportLedger ledger;
        const int file = ledger.noteRead(path, *found);
        ledger.noteYield(file, 1, true, found);
        ledger.noteArchived(file);
        ledger.afterMove = c.meanwhile;
        const std::vector<ImportLedger::Kept> kept = ledger.deleteArchivedFiles();
        EXPECT_EQ(fileBytes(path), c.left);
        EXPECT_EQ(QFile::exists(path), !c.left.isEmpty());
        ASSERT_EQ(kept.size(), c.why.isEmpty() ? 0u : 1u);
        if (!kept.empty()) {
            EXPECT_EQ(kept[0].why, c.why);
        }
        // Nothing is left under a private name.
        EXPECT_EQ(entriesOf(home.file("Import")), c.left.isEmpty() ? QStringList() : QStringList{"m.eml"});
    }
}

// The file read must be the file found: one that took the name between the walk and the read stays.
TEST(ImportLedgerDelete, AFileReadOtherThanTheOneFoundStays)
{
    TestHome home;
    const QString path = home.write("Import/m.eml", "found\n");
    const QString other = home.write("Import/other.eml", "read\n");
    ImportLedger ledger;
    const int file = ledger.noteRead(path, *identityOf(path));
    ledger.noteYield(file, 1, true, identityOf(other));
    ledger.noteArchived(file);
    const std::vector<ImportLedger::Kept> kept = ledger.deleteArchivedFiles();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].why, "it changed before it was read");
    EXPECT_EQ(fileBytes(path), "found\n");
}
