// Unattended runs as the schedule starts them. A whole run in this process: a Mail store, an mbox file and an
// .eml file in the import folder, tag rules, a duplicate, an attachment, then the rows, logs and counters it
// leaves. Then the real program, `velloran 1`, in each state a desktop leaves it in: its exit status and the
// lines it tells; signals that stop it; a run after one that did not finish; its panel and the keyboard.
#include "AtFirstCount.h"
#include "PlatformDouble.h"
#include "HangGuard.h"
#include "TestHelpers.h"
#include "ScheduledRun.h"
#include "TestHome.h"
#include "archiving/ArchiveWorker.h"
#include "shell/VelloranController.h"
#include "store/Sqlite.h"
#include "store/UserDefaults.h"
#include "ui_ProgressPanel.h"
#include "ui_settingsPanel.h"
#include "ui_storeDatePanel.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QLockFile>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QWindow>

#include <atomic>
#include <functional>
#include <memory>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray message(const QByteArray& from, const QByteArray& subject, const QByteArray& date,
                   const QByteArray& body, const QByteArray& extraHeaders = {})
{
    return "From: " + from + "\nTo: Reader <reader@example.com>\nSubject: " + subject + "\nDate: " + date +
           "\nMessage-ID: <" + subject.toHex() + "@example.com>\n" + extraHeaders +
           (extraHeaders.contains("Content-Type") ? "" : "Content-Type: text/plain; charset=utf-8\n") + "\n" + body;
}

QByteArray emlx(const QByteArray& msg, const QByteArray& plistKeys = {})
{
    return QByteArray::number(msg.size()) + "\n" + msg +
           "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n<dict>\n" +
           plistKeys + "\t<key>flags</key>\n\t<integer>8590195713</integer>\n</dict>\n</plist>\n";
}

QByteArray withAttachment(const QByteArray& from, const QByteArray& subject, const QByteArray& date)
{
    return "From: " + from + "\nTo: reader@example.com\nSubject: " + subject + "\nDate: " + date +
           "\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"b1\"\n\n"
           "--b1\nContent-Type: text/plain; charset=utf-8\n\nSee the report.\n"
           "--b1\nContent-Type: application/pdf; name=\"../../report.pdf\"\n"
           "Content-Disposition: attachment; filename=\"../../report.pdf\"\n"
           "Content-Transfer-Encoding: base64\n\nJVBERi0xLjQKJcOkw7zDtsOfCg==\n--b1--\n";
}

struct Counts {
    int email = 0, tags = 0, orig = 0, attachments = 0;
};

int countOf(Database& db, const QString& sql)
{
    int n = -1;
    db.exec(sql, [&](const Row& r) {
        n = QString::fromUtf8(r.bytes(0)).toInt();
        return 0;
    });
    return n;
}

}  // namespace

TEST(UnattendedRun, ArchivesStoreMboxAndImportFolderThenWritesLogsAndQuits)
{
    TestHome home;
    const QString store = "Library/Mail/V10/IMAP-work@example.com/";
    home.write(store + "INBOX.mbox/Messages/1.emlx",
               emlx(message("Alice <alice@example.com>", "Plan", "Mon, 01 Jul 2024 10:00:00 +0000",
                            "First paragraph.\n\nSecond paragraph with \"quotes\" and \\backslash.\n"),
                    "\t<key>mailTagsKeyWords</key>\n\t<string>alpha beta</string>\n"
                    "\t<key>mailTagsPriority</key>\n\t<integer>3</integer>\n"));
    home.write(store + "INBOX.mbox/Messages/2.emlx",
               emlx(withAttachment("Bob <bob@example.com>", "Report", "Tue, 02 Jul 2024 11:00:00 +0000")));
    home.write(store + "Sent Messages.mbox/Messages/3.emlx",
               emlx(message("Reader <reader@example.com>", "SPAMMY offer", "Wed, 03 Jul 2024 12:00:00 +0000",
                            "Excluded by a rule.\n")));
    home.write(store + "Archive.mbox/Messages/4.emlx",
               emlx(message("Carol <carol@example.com>", "Archived", "Thu, 04 Jul 2024 12:00:00 +0000", "x\n")));
    home.write(store + "Junk.mbox/INBOX/5.emlx",
               emlx(message("Junk <junk@example.com>", "Junk", "Fri, 05 Jul 2024 12:00:00 +0000", "x\n")));
    home.write("Library/LaunchAgents/velloran.schedule.plist", "<plist/>");

    // The import folder: an mbox of two messages with CR LF line ends, and the store's first message again.
    QByteArray mbox = "From dave@example.com Sat Jul  6 08:00:00 2024\r\n" +
                      message("Dave <dave@example.com>", "Latin", "Sat, 06 Jul 2024 08:00:00 +0000",
                              "Caf\xe9 cr\xe8me.\r\n", "Content-Type: text/plain; charset=iso-8859-1\r\n")
                          .replace("\n", "\r\n") +
                      "\r\nFrom erin@example.com Sun Jul  7 08:00:00 2024\r\n" +
                      message("Erin <erin@example.com>", "Hello", "Sun, 07 Jul 2024 08:00:00 +0000", "Hi.\n")
                          .replace("\n", "\r\n");
    const QString importFolder = home.path() + "/Import";
    home.write("Import/old.mbox", mbox);
    home.write("Import/again.eml",
               message("Alice <alice@example.com>", "Plan", "Mon, 01 Jul 2024 10:00:00 +0000",
                       "First paragraph.\n\nSecond paragraph with \"quotes\" and \\backslash.\n"));

    const QString dbPath = home.path() + "/archive.db";
    {
        // The user's settings, saved as the settings panel would.
        PlatformDouble p;
        VelloranController setup(p, {"velloran"});
        setup.settingsUi->dbPath->setText(dbPath);
        setup.openDatabase();
        setup.selectedAccounts = {"IMAP-work@example.com"};
        setup.settingsUi->importFolderCheck->setChecked(true);
        setup.settingsUi->deleteFolderCheck->setChecked(true);
        setup.settingsUi->importFolderTextField->setText(importFolder);
        setup.importFolderPath = importFolder;
        setup.prefs.setValue("dbPath", dbPath);
        const QVariantList criterion{"subject", "contains", "SPAMMY"};
        QVariantMap exclude{{"ruleActive", 1}, {"ruleDescription", "no spam"}, {"ruleAll", "all"},
                            {"tagOrExclude", 1}, {"ruleCriteria", QVariantList{QVariant(criterion)}}};
        const QVariantList fromBob{"from", "contains", "bob@"};
        QVariantMap tag{{"ruleActive", 1}, {"ruleDescription", "bob"}, {"ruleAll", "all"}, {"tagOrExclude", 0},
                        {"ruleCat", "Reports"}, {"ruleKeywords", "q3"}, {"rulePriority", "4"},
                        {"ruleCriteria", QVariantList{QVariant(fromBob)}}};
        setup.prefs.setValue("tagRules", QVariantList{exclude, tag});
        setup.savePreferences();
        ASSERT_FALSE(setup.readOnlyDatabase);
    }

    PlatformDouble platform;
    VelloranController c(platform, {"velloran", "1"});
    QSignalSpy finished(&c, &VelloranController::runFinished);
    c.awakeFromNib();
    ASSERT_FALSE(c.isTerminated());
    c.applicationDidFinishLaunching();
    ASSERT_TRUE(finished.wait(kHangGuardMs));
    EXPECT_TRUE(c.isTerminated());
    EXPECT_TRUE(platform.alerts.isEmpty()) << platform.alertTitles().join(", ").toStdString();
    ASSERT_EQ(platform.notifications.size(), 1);
    EXPECT_EQ(platform.notifications[0].first, "Done Archiving Email");
    // Store: 1, 2 (3 excluded, Archive and Junk not walked); import: 2 from the mbox, 1 duplicate .eml.
    EXPECT_EQ(platform.notifications[0].second, "Processed: 5\nArchived: 4\nDuplicates: 1\n");
    // Nobody sees a list once the run has quit: its new messages are not listed.
    EXPECT_TRUE(c.resultRows.empty());
    EXPECT_TRUE(c.resultIds.isEmpty());
    EXPECT_EQ(c.listViewCount, 0);

    Database db;
    ASSERT_EQ(db.open(dbPath), SQLITE_OK);
    EXPECT_EQ(countOf(db, "SELECT COUNT(*) FROM email"), 4);
    EXPECT_EQ(countOf(db, "SELECT COUNT(*) FROM origemail"), 4);
    EXPECT_EQ(countOf(db, "SELECT COUNT(*) FROM attachments"), 1);

    QString body, headings, mailbox;
    db.exec("SELECT body_fld, headings, mailbox FROM email WHERE subj_fld='Plan'", [&](const Row& r) {
        body = QString::fromUtf8(r.bytes(0));
        headings = QString::fromUtf8(r.bytes(1));
        mailbox = QString::fromUtf8(r.bytes(2));
        return 0;
    });
    EXPECT_TRUE(body.contains("First paragraph.")) << body.toStdString();
    EXPECT_TRUE(body.contains("\"quotes\" and \\backslash")) << body.toStdString();
    EXPECT_TRUE(headings.contains("Subject: Plan"));
    // The duplicate in the import folder moved the stored copy to its mailbox.
    EXPECT_EQ(mailbox, "Import/again.eml") << mailbox.toStdString();

    QString keywords, priority;
    db.exec("SELECT key_fld, priority_fld FROM tags JOIN email USING(id) WHERE subj_fld='Plan'", [&](const Row& r) {
        keywords = QString::fromUtf8(r.bytes(0));
        priority = QString::fromUtf8(r.bytes(1));
        return 0;
    });
    EXPECT_EQ(keywords, "alpha beta");
    EXPECT_EQ(priority, "3");
    QString category;
    db.exec("SELECT cat_fld FROM tags JOIN email USING(id) WHERE subj_fld='Report'", [&](const Row& r) {
        category = QString::fromUtf8(r.bytes(0));
        return 0;
    });
    EXPECT_EQ(category, "Reports");

    // The Latin-1 message keeps its own bytes as raw source and reads right as text.
    QByteArray raw;
    QString latinBody, latinMailbox;
    db.exec("SELECT orig_fld, body_fld, mailbox FROM origemail JOIN email USING(id) WHERE subj_fld='Latin'",
            [&](const Row& r) {
                raw = r.bytes(0);
                latinBody = QString::fromUtf8(r.bytes(1));
                latinMailbox = QString::fromUtf8(r.bytes(2));
                return 0;
            });
    EXPECT_TRUE(raw.contains("Caf\xe9 cr\xe8me.")) << raw.toStdString();
    EXPECT_FALSE(raw.contains('\r'));
    EXPECT_TRUE(latinBody.contains(QString::fromUtf8("Café crème."))) << latinBody.toStdString();
    EXPECT_EQ(latinMailbox, importFolder + "/old.mbox");

    QString attachName;
    int encode = -1;
    db.exec("SELECT filename_fld, encode_fld FROM attachments", [&](const Row& r) {
        attachName = QString::fromUtf8(r.bytes(0));
        encode = QString::fromUtf8(r.bytes(1)).toInt();
        return 0;
    });
    EXPECT_EQ(attachName, "../../report.pdf");  // kept as the message names it; made safe where it becomes a path
    EXPECT_EQ(encode, 19);

    // The import folder was emptied after its pass; the lasting logs hold the run.
    EXPECT_TRUE(QDir(importFolder).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
    QFile log(home.file("Library/Application Support/Velloran/Velloran.log"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(log.readAll().endsWith("    Processed: 5    Archived: 4    Duplicates: 1\n"));
    QFile dups(home.file("Library/Application Support/Velloran/Duplicates.log"));
    ASSERT_TRUE(dups.open(QIODevice::ReadOnly));
    const QByteArray dupText = dups.readAll();
    EXPECT_TRUE(dupText.contains("Plan")) << dupText.toStdString();
    EXPECT_EQ(c.processedCount, 0);
}

namespace {

const QString kAccount = QStringLiteral("IMAP-work@example.com");

QString velloranLogPath(const TestHome& home) { return home.file("Library/Application Support/Velloran/Velloran.log"); }
QString prefsPath(const TestHome& home) { return home.file("Library/Preferences/org.velloran.Velloran.plist"); }

QStringList linesOf(const QByteArray& text)
{
    QStringList out;
    for (const QByteArray& line : text.split('\n'))
        if (!line.isEmpty()) out << QString::fromUtf8(line);
    return out;
}

// Message n of the account's inbox.
void writeStoreMessage(const TestHome& home, int n, const QByteArray& date)
{
    home.write(QStringLiteral("Library/Mail/V10/%1/INBOX.mbox/Messages/%2.emlx").arg(kAccount).arg(n),
               emlx(message("Sender <sender@example.com>", "Number " + QByteArray::number(n), date,
                            "Message " + QByteArray::number(n) + ".\n")));
}

int rowsIn(const QString& dbPath, const QString& sql = QStringLiteral("SELECT COUNT(*) FROM email"))
{
    Database db;
    if (db.open(dbPath, SQLITE_OPEN_READONLY) != SQLITE_OK) return -1;
    return countOf(db, sql);
}

// A home as the user leaves it to the schedule: an archive that holds one message, one account of a Mail store
// with two messages not stored yet, an import folder with a third, and the schedule's agent file.
struct ScheduledHome {
    ScheduledHome()
    {
        writeStoreMessage(home, 1, "Mon, 01 Jul 2024 10:00:00 +0000");
        writeStoreMessage(home, 2, "Tue, 02 Jul 2024 10:00:00 +0000");
        home.write("Import/one.eml", message("Importer <imp@example.com>", "Imported",
                                             "Wed, 03 Jul 2024 10:00:00 +0000", "From the import folder.\n"));
        home.write("Library/LaunchAgents/velloran.schedule.plist", "<plist/>");
        QDir().mkpath(workingFolder);
        QDir().mkpath(home.file("mail"));
        PlatformDouble p;
        VelloranController setup(p, {"velloran"});
        setup.settingsUi->dbPath->setText(dbPath);
        setup.openDatabase();
        // Stored by an earlier run: the next one starts at its date.
        setup.archiveDb.exec("INSERT INTO email (from_fld,to_fld,subj_fld,date_fld,mailbox,mailto,body_fld) "
                             "VALUES('a@example.com','b@example.com','Stored before','2024-06-01 10:00:00','x','',"
                             "'Stored before.')");
        setup.selectedAccounts = {kAccount};
        setup.settingsUi->importFolderCheck->setChecked(true);
        setup.settingsUi->importFolderTextField->setText(importFolder);
        setup.importFolderPath = importFolder;
        setup.settingsUi->leaveLogCheck->setChecked(true);  // the store log stays beside the archive
        setup.prefs.setValue("dbPath", dbPath);
        setup.savePreferences();
        EXPECT_FALSE(setup.readOnlyDatabase);
    }

    TestHome home;
    QString dbPath = home.file("mail/archive.db");
    QString importFolder = home.file("Import");
    QString workingFolder = home.file("work");  // where the service manager starts the program
    // What a state holds on to while the program runs.
    std::unique_ptr<QLockFile> heldLock;
    std::unique_ptr<QProcess> otherProgram;
};

struct Outcome {
    bool ended = false;
    bool crashed = false;
    int exitCode = -1;
    QString errors;        // standard error: the journal's lines
    QStringList newLines;  // the lines Velloran.log gained
};

// `velloran 1` started as the timer starts it. `whileRunning`, when given, is called once the program has
// started and may signal it.
Outcome runScheduledProgram(const ScheduledHome& h, const QProcessEnvironment& env,
                            const std::function<void(QProcess&)>& whileRunning = {})
{
    const QStringList before = linesOf(fileBytes(velloranLogPath(h.home)));
    QProcess velloran;
    velloran.setProcessEnvironment(env);
    velloran.setWorkingDirectory(h.workingFolder);
    velloran.setProcessChannelMode(QProcess::SeparateChannels);
    velloran.start(QStringLiteral(VELLORAN_BINARY), {"1"});
    Outcome o;
    if (!velloran.waitForStarted(kHangGuardMs)) return o;
    if (whileRunning) whileRunning(velloran);
    o.ended = velloran.state() == QProcess::NotRunning || velloran.waitForFinished(kHangGuardMs);
    if (!o.ended) {
        velloran.kill();
        velloran.waitForFinished(kHangGuardMs);
    }
    o.crashed = velloran.exitStatus() == QProcess::CrashExit;
    o.exitCode = velloran.exitCode();
    o.errors = QString::fromLocal8Bit(velloran.readAllStandardError());
    for (const QString& line : linesOf(fileBytes(velloranLogPath(h.home))))
        if (!before.contains(line)) o.newLines << line;
    return o;
}

// Overwrites the root page of the named table or index with bytes that are no page at all.
void damageRootPage(const QString& dbPath, const QString& index)
{
    qint64 page = 0, pageSize = 0;
    {
        Database db;
        ASSERT_EQ(db.open(dbPath), SQLITE_OK);
        page = countOf(db, "SELECT rootpage FROM sqlite_master WHERE name='" + index + "'");
        pageSize = countOf(db, "PRAGMA page_size");
    }
    ASSERT_GT(page, 1);
    QFile f(dbPath);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.seek((page - 1) * pageSize));
    f.write(QByteArray(int(pageSize), '\xee'));
}

QStringList workingFoldersIn(const TestHome& home)
{
    return QDir(home.file("tmp")).entryList({"velloran_*"}, QDir::Dirs);
}

// The messages 3 onwards of a long run, in the day before 20 July 2024 and in no order of their files: a run
// stopped part-way leaves mail behind that is older than some it stored.
void writeManyStoreMessages(const TestHome& home, int count)
{
    const QDateTime newest(QDate(2024, 7, 20), QTime(10, 0), Qt::UTC);
    for (int n = 3; n < count + 3; ++n)
        writeStoreMessage(home, n, newest.addSecs(-60 * ((n * 7919) % count)).toString(Qt::RFC2822Date).toUtf8());
}

// Waits until the program has noted its run as under way, just before the run stores anything, then sends it
// the signal.
void signalOnceUnderWay(QProcess& velloran, const ScheduledHome& h, int signal)
{
    const QString noted = h.home.file("Library/Application Support/Velloran/UnfinishedRuns.txt");
    waitUntil([&] { return fileBytes(noted).contains(h.dbPath.toUtf8()) || velloran.state() != QProcess::Running; },
              kHangGuardMs);
    if (velloran.state() == QProcess::Running) ::kill(pid_t(velloran.processId()), signal);
}

}  // namespace

// `velloran 1` in each state that a desktop leaves it in. Whatever the state, it never waits for a person,
// never changes the preferences, never creates an archive, leaves no working folder and no store log where it
// was started, and tells what happened on standard error (the journal) and in one line of Velloran.log; its
// exit status says whether it archived all it was meant to.
TEST(UnattendedRunStates, EachStateEndsWithItsStatusAndItsLine)
{
    struct State {
        const char* name;
        std::function<void(ScheduledHome&)> make;
        std::function<void(QProcessEnvironment&)> environment;
        int exitCode;
        QString onStderr;  // a line standard error carries ("%db" the archive, "%prefs" the preferences file,
                           // "%home" the home folder)
        QString inLog;     // what the one new line of Velloran.log holds; empty for no new line
        int rowsAfter;     // messages in the archive afterwards; -1 where it is not to be read
    };
    const auto replaceArchive = [](const QByteArray& bytes) {
        return [bytes](ScheduledHome& h) {
            QFile::rename(h.dbPath, h.dbPath + ".kept");
            if (bytes.isEmpty()) {
                Database other;
                other.open(h.dbPath);
                other.exec("CREATE TABLE people (name TEXT); INSERT INTO people VALUES('Ann')");
            } else {
                h.home.write("mail/archive.db", bytes);
            }
        };
    };
    const QString done = QStringLiteral("Processed: 3    Archived: 3    Duplicates: 0");
    const State states[] = {
        {"all is well", {}, {}, 0, "Velloran: Done Archiving Email    " + done, done, 4},
        {"no display", {},
         [](QProcessEnvironment& env) {
             env.remove("DISPLAY");
             env.remove("WAYLAND_DISPLAY");
             env.remove("QT_QPA_PLATFORM");
         },
         0, "Velloran: Done Archiving Email    " + done, done, 4},
        {"the schedule was removed",
         [](ScheduledHome& h) { QFile::remove(h.home.file("Library/LaunchAgents/velloran.schedule.plist")); }, {}, 0,
         "", "", 1},
        {"the window copy holds the lock",
         [](ScheduledHome& h) {
             QDir().mkpath(h.home.file("Library/Application Support/Velloran"));
             h.heldLock =
                 std::make_unique<QLockFile>(h.home.file("Library/Application Support/Velloran/velloran.lock"));
             ASSERT_TRUE(h.heldLock->tryLock(0));
         },
         {}, 1, "Velloran: Scheduled Run Did Not Run: Velloran was open.",
         "Scheduled Run Did Not Run: Velloran was open.", 1},
        {"no archive named",
         [](ScheduledHome& h) {
             UserDefaults prefs(prefsPath(h.home));
             ASSERT_TRUE(prefs.load());
             prefs.remove("dbPath");
             ASSERT_TRUE(prefs.synchronize());
         },
         {}, 1, "Velloran: No Archive File: No archive file is open.", "No Archive File: No archive file is open.", 1},
        {"the archive is missing, its folder is there",
         [](ScheduledHome& h) { QFile::rename(h.dbPath, h.dbPath + ".kept"); }, {}, 1,
         "Velloran: Open Failed: %db does not exist.", "Open Failed: %db does not exist.", -1},
        {"another program's database is at the archive path", replaceArchive({}), {}, 1,
         "Velloran: Open Failed: %db is not a Velloran archive.", "Open Failed: %db is not a Velloran archive.", -1},
        {"a text file is at the archive path", replaceArchive("Notes for Monday.\n"), {}, 1,
         "Velloran: Open Failed: %db is not a Velloran archive.", "Open Failed: %db is not a Velloran archive.", -1},
        {"the preferences file is cut short",
         [](ScheduledHome& h) {
             const QByteArray prefs = fileBytes(prefsPath(h.home));
             h.home.write("Library/Preferences/org.velloran.Velloran.plist", prefs.left(prefs.size() / 2));
         },
         {}, 1, "Velloran: Preferences Unreadable: %prefs could not be read.",
         "Preferences Unreadable: %prefs could not be read.", 1},
        {"another program holds the archive locked",
         [](ScheduledHome& h) {
             // Another process: the locks of this one would go with the first file it closes.
             h.otherProgram = std::make_unique<QProcess>();
             h.otherProgram->start(QStringLiteral("python3"),
                                   {"-c",
                                    "import sqlite3, sys\n"
                                    "c = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
                                    "c.execute('BEGIN EXCLUSIVE')\n"
                                    "print('locked', flush=True)\n"
                                    "sys.stdin.read()\n",
                                    h.dbPath});
             ASSERT_TRUE(h.otherProgram->waitForStarted(kHangGuardMs));
             while (!h.otherProgram->canReadLine() && h.otherProgram->waitForReadyRead(kHangGuardMs)) {
             }
             ASSERT_EQ(h.otherProgram->readLine(), "locked\n");
         },
         {}, 1, "Velloran: Database Busy: Another program is using the database %db.",
         "Database Busy: Another program is using the database %db.", -1},
        {"an index page of the archive is damaged", [](ScheduledHome& h) { damageRootPage(h.dbPath, "fromIndex"); }, {},
         1, "Velloran: Archiving Failed: %db is not a valid database file.",
         "Failed: %db is not a valid database file.", 1},
        {"the selected account is gone",
         [](ScheduledHome& h) { QDir(h.home.file("Library/Mail/V10/" + kAccount)).removeRecursively(); }, {}, 1,
         "Velloran: Archiving Failed: Sources not found: %home/Library/Mail/V10/" + kAccount,
         "Failed: Sources not found: %home/Library/Mail/V10/" + kAccount, 2},
        {"the Mail store is gone",
         [](ScheduledHome& h) { QDir(h.home.file("Library/Mail")).removeRecursively(); }, {}, 1,
         "Velloran: Archiving Failed: Sources not found: no Mail store was found under %home/Library/Mail",
         "Failed: Sources not found: no Mail store was found under %home/Library/Mail", 2},
        {"the Mail store's version folder is gone",
         [](ScheduledHome& h) { QDir(h.home.file("Library/Mail/V10")).removeRecursively(); }, {}, 1,
         "Velloran: Archiving Failed: Sources not found: no Mail store was found under %home/Library/Mail",
         "Failed: Sources not found: no Mail store was found under %home/Library/Mail", 2},
        {"the import folder is gone", [](ScheduledHome& h) { QDir(h.importFolder).removeRecursively(); }, {}, 1,
         "Velloran: Archiving Failed: Sources not found: %home/Import", "Failed: Sources not found: %home/Import", 3},
    };
    for (const State& s : states) {
        SCOPED_TRACE(s.name);
        ScheduledHome h;
        if (s.make) s.make(h);
        const auto filled = [&h](QString text) {
            return text.replace("%db", h.dbPath).replace("%prefs", prefsPath(h.home)).replace("%home", h.home.path());
        };
        const QByteArray prefsBefore = fileBytes(prefsPath(h.home));
        const QByteArray archiveBefore = fileBytes(h.dbPath);
        const bool archiveThere = QFile::exists(h.dbPath);
        const QStringList besideArchive = QDir(h.home.file("mail")).entryList(QDir::Files);
        QProcessEnvironment env = scheduledEnvironment(h.home);
        if (s.environment) s.environment(env);

        const Outcome o = runScheduledProgram(h, env);
        ASSERT_TRUE(o.ended);
        EXPECT_FALSE(o.crashed) << o.errors.toStdString();
        EXPECT_EQ(o.exitCode, s.exitCode) << o.errors.toStdString();
        // Nobody is there to see a window: none is raised.
        EXPECT_FALSE(o.errors.contains("raise()")) << o.errors.toStdString();
        // What went wrong is said once, in one line.
        EXPECT_LE(o.errors.count("Velloran: "), 1) << o.errors.toStdString();
        EXPECT_FALSE(o.errors.contains("SQL error")) << o.errors.toStdString();
        if (s.onStderr.isEmpty()) {
            EXPECT_FALSE(o.errors.contains("Velloran: ")) << o.errors.toStdString();
        } else {
            EXPECT_TRUE(o.errors.contains(filled(s.onStderr))) << o.errors.toStdString();
        }
        if (s.inLog.isEmpty()) {
            EXPECT_TRUE(o.newLines.isEmpty()) << o.newLines.join('\n').toStdString();
        } else {
            EXPECT_EQ(o.newLines.size(), 1) << o.newLines.join('\n').toStdString();
            EXPECT_TRUE(o.newLines.value(0).contains(filled(s.inLog))) << o.newLines.join('\n').toStdString();
        }
        if (s.rowsAfter >= 0) {
            EXPECT_EQ(rowsIn(h.dbPath), s.rowsAfter);
        }

        EXPECT_EQ(fileBytes(prefsPath(h.home)), prefsBefore);
        EXPECT_EQ(QFile::exists(h.dbPath), archiveThere);
        if (!archiveThere) {  // nothing is left where the archive should be: it may be an unmounted disk's folder
            EXPECT_EQ(QDir(h.home.file("mail")).entryList(QDir::Files), besideArchive);
        }
        if (s.rowsAfter < 0) {
            EXPECT_EQ(fileBytes(h.dbPath), archiveBefore);
        }
        EXPECT_TRUE(QDir(h.workingFolder).isEmpty());
        EXPECT_TRUE(workingFoldersIn(h.home).isEmpty());
        EXPECT_FALSE(QFile::exists(h.dbPath + "-journal"));
        // A damaged archive is told once, not once per message.
        EXPECT_LE(o.errors.count("is not a valid database file"), 1) << o.errors.toStdString();

        // The state passes: the archive back where it was, the next run archives all it was meant to.
        if (QFile::exists(h.dbPath + ".kept")) {
            QFile::remove(h.dbPath);
            ASSERT_TRUE(QFile::rename(h.dbPath + ".kept", h.dbPath));
            const Outcome next = runScheduledProgram(h, scheduledEnvironment(h.home));
            EXPECT_EQ(next.exitCode, 0) << next.errors.toStdString();
            EXPECT_EQ(rowsIn(h.dbPath), 4);
        }
    }
}

// A logout or `systemctl --user stop` sends SIGTERM, a terminal SIGINT: the run stops as Cancel stops it. What
// the batch under way holds is committed whole or not at all, the logs say it stopped with its counts, which
// equal the rows, the working folder goes, and the status is a failure. Killed outright (kill -9), it says
// nothing. Either way the next scheduled run covers every date, so what was left behind is archived then.
TEST(UnattendedRunStopped, StoppedOrKilledTheNextRunArchivesWhatWasLeftBehind)
{
    for (const int signal : {SIGTERM, SIGINT, SIGKILL}) {
        const QString name = signal == SIGTERM ? "SIGTERM" : signal == SIGINT ? "SIGINT" : "SIGKILL";
        SCOPED_TRACE(name.toStdString());
        ScheduledHome h;
        const int messages = 3000;
        writeManyStoreMessages(h.home, messages);
        const Outcome stopped = runScheduledProgram(
            h, scheduledEnvironment(h.home), [&](QProcess& velloran) { signalOnceUnderWay(velloran, h, signal); });
        ASSERT_TRUE(stopped.ended);
        if (signal == SIGKILL) {
            EXPECT_TRUE(stopped.crashed);
        } else {
            EXPECT_FALSE(stopped.crashed);
            EXPECT_EQ(stopped.exitCode, 1) << stopped.errors.toStdString();
            const QString says = QStringLiteral("Archiving Stopped (%1)").arg(name);
            EXPECT_TRUE(stopped.errors.contains("Velloran: " + says)) << stopped.errors.toStdString();
            ASSERT_EQ(stopped.newLines.size(), 1) << stopped.newLines.join('\n').toStdString();
            const QString line = stopped.newLines[0];
            EXPECT_TRUE(line.endsWith(QStringLiteral("    Stopped (%1)").arg(name))) << line.toStdString();
            const int archived = line.section("    Archived: ", 1).section("    ", 0, 0).toInt();
            EXPECT_EQ(rowsIn(h.dbPath), 1 + archived) << line.toStdString();
            EXPECT_TRUE(fileBytes(h.dbPath + ".storelog").contains(says.toUtf8()));
            EXPECT_FALSE(QFile::exists(h.dbPath + "-journal"));
            EXPECT_TRUE(workingFoldersIn(h.home).isEmpty());
            Database db;
            ASSERT_EQ(db.open(h.dbPath, SQLITE_OPEN_READONLY), SQLITE_OK);
            EXPECT_EQ(integrityCheck(db), "ok");
        }

        const Outcome next = runScheduledProgram(h, scheduledEnvironment(h.home));
        EXPECT_EQ(next.exitCode, 0) << next.errors.toStdString();
        EXPECT_EQ(rowsIn(h.dbPath), 1 + messages + 3);
    }
}

namespace {

// An unattended run in this process, as the schedule starts it, to its end. False when no run started.
bool runScheduledHere(PlatformDouble& platform, int* exitStatus = nullptr)
{
    VelloranController c(platform, {"velloran", "1"});
    QSignalSpy finished(&c, &VelloranController::runFinished);
    c.awakeFromNib();
    if (c.isTerminated()) return false;
    c.applicationDidFinishLaunching();
    const bool ran = c.activeWorker != nullptr && finished.wait(kHangGuardMs);
    EXPECT_TRUE(c.isTerminated());
    if (exitStatus) *exitStatus = c.exitStatus;
    return ran;
}

}  // namespace

// A run that did not finish leaves behind mail older than what it stored, which a run that starts at the newest
// stored date would never see. After such a run the next scheduled run covers every date (the duplicate test
// keeps what is stored from being stored twice); once one has finished so, they start at the newest date again.
TEST(UnattendedRun, AfterARunThatDidNotFinishTheNextCoversEveryDate)
{
    ScheduledHome h;
    PlatformDouble first;
    ASSERT_TRUE(runScheduledHere(first));
    ASSERT_EQ(rowsIn(h.dbPath), 4);

    // Mail older than the newest stored, and a run that fails before it is done: its import folder is gone.
    writeStoreMessage(h.home, 3, "Mon, 01 Jan 2018 10:00:00 +0000");
    ASSERT_TRUE(QFile::rename(h.importFolder, h.importFolder + ".away"));
    PlatformDouble failed;
    int status = 0;
    ASSERT_TRUE(runScheduledHere(failed, &status));
    EXPECT_EQ(status, 1);
    EXPECT_EQ(rowsIn(h.dbPath), 4);
    ASSERT_TRUE(QFile::rename(h.importFolder + ".away", h.importFolder));

    PlatformDouble covering;
    ASSERT_TRUE(runScheduledHere(covering, &status));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(rowsIn(h.dbPath), 5);
    ASSERT_EQ(covering.notifications.size(), 1);
    EXPECT_EQ(covering.notifications[0].first, "Done Archiving Email");
    EXPECT_EQ(covering.notifications[0].second, "Processed: 4\nArchived: 1\nDuplicates: 3\n");

    // That run finished over every date: the next starts at the newest stored date again.
    writeStoreMessage(h.home, 4, "Tue, 02 Jan 2018 10:00:00 +0000");
    PlatformDouble later;
    ASSERT_TRUE(runScheduledHere(later, &status));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(rowsIn(h.dbPath), 5);
    ASSERT_EQ(later.notifications.size(), 1);
    EXPECT_TRUE(later.notifications[0].second.contains("Outside the chosen dates: "))
        << later.notifications[0].second.toStdString();
}

// Somebody types in another window while a scheduled run stores: its panel never takes the keyboard, and
// Return, Enter or space at the panel never cancel the run.
TEST(UnattendedRun, ItsPanelNeverTakesTheKeyboardAndNoKeyCancelsIt)
{
    ScheduledHome h;
    for (int n = 3; n < 300; ++n) writeStoreMessage(h.home, n, "Thu, 04 Jul 2024 10:00:00 +0000");
    PlatformDouble platform;
    VelloranController c(platform, {"velloran", "1"});
    QSignalSpy finished(&c, &VelloranController::runFinished);
    c.awakeFromNib();
    c.applicationDidFinishLaunching();
    ASSERT_NE(c.activeWorker, nullptr);
    EXPECT_TRUE(c.ProgressPanel->isVisible());
    // What the window manager is told: show it without activating it, and give it no keyboard focus. (The
    // offscreen platform of the tests activates every window it shows, whatever it is told.)
    EXPECT_TRUE(c.ProgressPanel->testAttribute(Qt::WA_ShowWithoutActivating));
    ASSERT_NE(c.ProgressPanel->windowHandle(), nullptr);
    EXPECT_TRUE(c.ProgressPanel->windowHandle()->flags().testFlag(Qt::WindowDoesNotAcceptFocus));
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) {
        QWidget* target = c.ProgressPanel->focusWidget() ? c.ProgressPanel->focusWidget() : c.ProgressPanel;
        QTest::keyClick(target, key);
        QTest::keyClick(c.ProgressPanel, key);
    }
    EXPECT_EQ(c.parseCancelled.load(), 0);
    ASSERT_TRUE(finished.wait(kHangGuardMs));
    EXPECT_EQ(c.exitStatus, 0);
    ASSERT_EQ(platform.notifications.size(), 1);
    EXPECT_EQ(platform.notifications[0].first, "Done Archiving Email");
}

// Cancel still stops a scheduled run (a click at its panel), and a cancelled run has not archived all it was
// meant to: its status is a failure.
TEST(UnattendedRun, ACancelledRunEndsWithAFailureStatus)
{
    ScheduledHome h;
    PlatformDouble platform;
    VelloranController c(platform, {"velloran", "1"});
    c.awakeFromNib();
    ASSERT_FALSE(c.isTerminated());
    // The pass walked on this thread with Cancel pressed first, then the end of the run as the worker hands it over.
    ArchiveWorker worker(c, c.runSettings(), {});
    c.cancelParse();
    worker.getEmailPaths();
    c.taskCompleted(&worker);
    EXPECT_TRUE(c.isTerminated());
    EXPECT_EQ(c.exitStatus, 1);
    ASSERT_EQ(platform.notifications.size(), 1);
    EXPECT_EQ(platform.notifications[0].first, "Archiving Cancelled");
    EXPECT_TRUE(platform.logLines.join('\n').contains("Velloran: Archiving Cancelled    Processed: 0"))
        << platform.logLines.join('\n').toStdString();
}

// A damaged page fails every message alike: the run ends at the first, told once, in one line appended to
// Velloran.log (the lines already there stay as they are, in the same file).
TEST(UnattendedRun, ADamagedArchiveEndsTheRunAtOnceToldOnce)
{
    ScheduledHome h;
    for (int n = 3; n < 60; ++n) writeStoreMessage(h.home, n, "Thu, 04 Jul 2024 10:00:00 +0000");
    damageRootPage(h.dbPath, "fromIndex");
    const QString older = "2024-06-01 09:00:00 +0000    Processed: 1    Archived: 1    Duplicates: 0\n";
    h.home.write("Library/Application Support/Velloran/Velloran.log", older.toUtf8());
    struct stat before {};
    ASSERT_EQ(::stat(QFile::encodeName(velloranLogPath(h.home)).constData(), &before), 0);

    PlatformDouble platform;
    int status = 0;
    ASSERT_TRUE(runScheduledHere(platform, &status));
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(platform.alerts.isEmpty()) << platform.alertTitles().join(", ").toStdString();
    ASSERT_EQ(platform.notifications.size(), 1) << platform.notifications.size();
    EXPECT_EQ(platform.notifications[0].first, "Archiving Failed");
    EXPECT_TRUE(platform.notifications[0].second.startsWith(h.dbPath + " is not a valid database file.\n"))
        << platform.notifications[0].second.toStdString();
    EXPECT_TRUE(platform.notifications[0].second.contains("\nProcessed: 1\nArchived: 0\n"))
        << platform.notifications[0].second.toStdString();

    const QString log = QString::fromUtf8(fileBytes(velloranLogPath(h.home)));
    EXPECT_TRUE(log.startsWith(older)) << log.toStdString();
    const QStringList lines = linesOf(log.toUtf8());
    ASSERT_EQ(lines.size(), 2) << log.toStdString();
    EXPECT_TRUE(lines[1].endsWith("    Failed: " + h.dbPath + " is not a valid database file.")) << log.toStdString();
    struct stat after {};
    ASSERT_EQ(::stat(QFile::encodeName(velloranLogPath(h.home)).constData(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
}

// A first import leaves the indexes to its end. When they cannot be built (the disk is full) the run has failed,
// and says why where its failures are told; the next open builds them. An index of the user's own is never
// set aside, so that no failure or kill in between can lose it.
TEST(UnattendedRun, AFailedIndexBuildFailsTheRunAndTheNextOpenBuildsThem)
{
    ScheduledHome h;
    {
        Database db;
        ASSERT_EQ(db.open(h.dbPath), SQLITE_OK);
        ASSERT_EQ(db.exec("DELETE FROM email; CREATE INDEX myMailboxIdx ON email (mailbox)"), SQLITE_OK);
    }
    PlatformDouble platform;
    VelloranController c(platform, {"velloran", "1"});
    c.awakeFromNib();
    ASSERT_FALSE(c.isTerminated());
    const QStringList fixedSet = {"attachNameIndex", "coverindex", "dateIndex", "fromIndex", "subjIndex", "toIndex"};
    const auto indexNames = [&c] {
        QStringList names;
        for (const QString& s : indexStatements(c.archiveDb)) names << s.section(':', 0, 0);
        return names;
    };
    ASSERT_EQ(indexNames(), QStringList({"attachNameIndex", "coverindex", "dateIndex", "fromIndex", "idIndex",
                                         "myMailboxIdx", "subjIndex", "toIndex"}));

    ArchiveWorker worker(c, c.runSettings(), {});
    worker.setAsideSearchIndexes();
    EXPECT_EQ(indexNames(), QStringList({"idIndex", "myMailboxIdx"}));
    // What the pass stored, then a disk with no room left for the indexes.
    const QByteArray wide(600, 'w');
    for (int n = 0; n < 400; ++n)
        ASSERT_EQ(c.archiveDb.exec("INSERT INTO email (from_fld,to_fld,subj_fld,date_fld,mailbox,mailto,body_fld) "
                                   "VALUES(?,?,?,'2024-07-01 10:00:00','m','','b')",
                                   {QString::number(n) + wide, QString::number(n) + wide, QString::number(n) + wide}),
                  SQLITE_OK);
    int pages = countOf(c.archiveDb, "PRAGMA page_count");
    c.archiveDb.exec(QStringLiteral("PRAGMA max_page_count = %1").arg(pages));
    worker.rebuildIndexes();
    c.taskCompleted(&worker);

    EXPECT_EQ(c.exitStatus, 1);
    const QString reason = "SQL error building the indexes: database or disk is full";
    ASSERT_EQ(platform.notifications.size(), 1);
    EXPECT_EQ(platform.notifications[0].first, "Archiving Failed");
    EXPECT_TRUE(platform.notifications[0].second.startsWith(reason)) << platform.notifications[0].second.toStdString();
    EXPECT_TRUE(platform.logLines.join('\n').contains("Velloran: Archiving Failed: " + reason))
        << platform.logLines.join('\n').toStdString();
    EXPECT_TRUE(linesOf(fileBytes(velloranLogPath(h.home))).value(0).endsWith("    Failed: " + reason));

    PlatformDouble next;
    VelloranController reopened(next, {"velloran"});
    reopened.settingsUi->dbPath->setText(h.dbPath);
    reopened.openDatabase();
    QStringList names;
    for (const QString& s : indexStatements(reopened.archiveDb)) names << s.section(':', 0, 0);
    for (const QString& index : fixedSet) EXPECT_TRUE(names.contains(index)) << index.toStdString();
    EXPECT_TRUE(names.contains("myMailboxIdx"));
}

// What an alert of an unattended run would have said goes to standard error as one line, its title said once.
TEST(UnattendedRun, ATellingSaysItsTitleOnce)
{
    ScheduledHome h;
    PlatformDouble platform;
    VelloranController c(platform, {"velloran", "1"});
    c.awakeFromNib();
    c.tellUnattended("SQL Error", "SQL Error: 13 database or disk is full");
    c.tellUnattended("No mailboxes selected", "You have not selected any mailboxes.");
    EXPECT_EQ(platform.logLines.mid(platform.logLines.size() - 2),
              QStringList({"Velloran: SQL Error: 13 database or disk is full",
                           "Velloran: No mailboxes selected: You have not selected any mailboxes."}));
    EXPECT_EQ(c.exitStatus, 1);
}

namespace {

// At the first progress update that names an index being built: the worker is then inside the index build of a
// first import (or, on a fast machine, past it).
class AtIndexBuild : public AtProgress {
public:
    AtIndexBuild(VelloranController& c, std::function<void()> step)
        : AtProgress(c, [&c] { return c.progressUi->parseFileTextField->text().startsWith("Indexing "); },
                     std::move(step))
    {
    }
};

// The archive of a ScheduledHome emptied: the next run is a first import, which builds its indexes at its end.
void emptyArchive(const ScheduledHome& h)
{
    Database db;
    ASSERT_EQ(db.open(h.dbPath), SQLITE_OK);
    ASSERT_EQ(db.exec("DELETE FROM email"), SQLITE_OK);
}

const QStringList kIndexSet = {"attachNameIndex", "coverindex", "dateIndex", "fromIndex", "subjIndex", "toIndex"};

// A first import of the store's messages 1 to count + 2, as the run's last pass: it builds its indexes at its end.
void makeFirstImport(const ScheduledHome& h, int count)
{
    emptyArchive(h);
    Database db;
    ASSERT_EQ(db.open(h.dbPath), SQLITE_OK);
    ASSERT_EQ(db.exec("UPDATE settings SET importFolderState=0"), SQLITE_OK);
    writeManyStoreMessages(h.home, count);
}

QStringList missingIndexes(const QString& dbPath)
{
    Database db;
    if (db.open(dbPath, SQLITE_OPEN_READONLY) != SQLITE_OK) return kIndexSet;
    QStringList names;
    for (const QString& s : indexStatements(db)) names << s.section(':', 0, 0);
    QStringList missing;
    for (const QString& index : kIndexSet)
        if (!names.contains(index)) missing << index;
    return missing;
}

}  // namespace

// A signal that comes while a first import builds its indexes, at the end of the run's last pass, ends the run at
// once, as stopped, with a failure status and its counts; the next start builds the indexes that were left.
TEST(UnattendedRunStopped, DuringTheIndexBuildEndsStoppedAndTheNextStartBuildsThem)
{
    ScheduledHome h;
    makeFirstImport(h, 2000);
    PlatformDouble platform;
    {
        VelloranController c(platform, {"velloran", "1"});
        QSignalSpy finished(&c, &VelloranController::runFinished);
        AtIndexBuild stop(c, [&c] { c.stopBySignal("SIGTERM"); });
        c.awakeFromNib();
        ASSERT_FALSE(c.isTerminated());
        c.applicationDidFinishLaunching();
        ASSERT_TRUE(finished.count() == 1 || finished.wait(kHangGuardMs));
        ASSERT_TRUE(stop.ran);
        EXPECT_TRUE(c.isTerminated());
        EXPECT_EQ(c.exitStatus, 1);
        EXPECT_EQ(c.activeWorker, nullptr) << "the import folder's pass was started";
    }
    ASSERT_EQ(platform.notifications.size(), 1);
    EXPECT_EQ(platform.notifications[0].first, "Archiving Stopped");
    EXPECT_EQ(platform.notifications[0].second, "Processed: 2002\nArchived: 2002\nDuplicates: 0\n");
    EXPECT_TRUE(linesOf(fileBytes(velloranLogPath(h.home))).value(0).endsWith(
        "    Processed: 2002    Archived: 2002    Duplicates: 0    Stopped (SIGTERM)"));
    EXPECT_TRUE(platform.logLines.join('\n').contains("Velloran: Archiving Stopped (SIGTERM)"))
        << platform.logLines.join('\n').toStdString();
    EXPECT_EQ(rowsIn(h.dbPath), 2002);

    PlatformDouble next;
    int status = -1;
    ASSERT_TRUE(runScheduledHere(next, &status));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(missingIndexes(h.dbPath), QStringList());
    EXPECT_EQ(rowsIn(h.dbPath), 2002);
}

// A stop that comes once the import folder's pass has stored its mail, before or while its files are deleted:
// no file goes after it, and the run ends as stopped.
TEST(UnattendedRunStopped, BeforeTheImportFolderIsEmptiedDeletesNoFileAfterIt)
{
    ScheduledHome h;
    for (int n = 2; n <= 4; ++n)
        h.home.write(QStringLiteral("Import/%1.eml").arg(n),
                     message("Importer <imp@example.com>", "Imported " + QByteArray::number(n),
                             "Wed, 03 Jul 2024 10:00:00 +0000", "Import number " + QByteArray::number(n) + ".\n"));
    PlatformDouble platform;
    VelloranController c(platform, {"velloran", "1"});
    c.awakeFromNib();
    ASSERT_FALSE(c.isTerminated());
    RunSettings settings = c.runSettings();
    settings.mboxMode = 1;
    settings.sources = QStringList{h.importFolder};
    settings.importFolderPath = h.importFolder;
    settings.deleteImportFilesPending = 1;
    c.mboxMode = 1;
    c.deleteImportFilesPending = 1;
    ArchiveWorker worker(c, settings, {});
    worker.getEmailPaths();
    ASSERT_EQ(worker.counters.archivedCount, 4);
    // What a signal does to the run under way, after its walk.
    c.stoppedBy = "SIGTERM";
    worker.processEnding = true;
    c.parseCancelled = 1;
    worker.deleteArchivedImportFiles();
    c.taskCompleted(&worker);

    EXPECT_EQ(QDir(h.importFolder).entryList(QDir::Files).size(), 4);
    EXPECT_EQ(c.exitStatus, 1);
    ASSERT_EQ(platform.notifications.size(), 1);
    EXPECT_EQ(platform.notifications[0].first, "Archiving Stopped");
    EXPECT_TRUE(linesOf(fileBytes(velloranLogPath(h.home))).value(0).endsWith("    Stopped (SIGTERM)"));
}

// A page of the raw sources that the run never reads is damaged: the run archives what it reads, but it does not
// say that all is well, deletes no file of the import folder, names the archive and says to restore it.
TEST(UnattendedRun, ADamagedPageThatTheRunNeverReadsFailsItAndDeletesNothing)
{
    ScheduledHome h;
    {
        Database db;
        ASSERT_EQ(db.open(h.dbPath), SQLITE_OK);
        ASSERT_EQ(db.exec("UPDATE settings SET deleteFolderState=1"), SQLITE_OK);
        for (int n = 0; n < 40; ++n)
            ASSERT_EQ(db.exec("INSERT INTO origemail (id, orig_fld) VALUES(?, ?)",
                              {qint64(100000 + n), SqlValue::blob(QByteArray(3000, char('a' + n % 26)))}),
                      SQLITE_OK);
    }
    qint64 page = 0, pageSize = 0;
    {
        Database db;
        ASSERT_EQ(db.open(h.dbPath), SQLITE_OK);
        page = countOf(db, "SELECT max(pageno) FROM dbstat WHERE name='origemail' AND pagetype='leaf'");
        pageSize = countOf(db, "PRAGMA page_size");
    }
    ASSERT_GT(page, 1);
    {
        QFile f(h.dbPath);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.seek((page - 1) * pageSize));
        f.write(QByteArray(int(pageSize), '\xee'));
    }

    PlatformDouble platform;
    int status = 0;
    ASSERT_TRUE(runScheduledHere(platform, &status));
    EXPECT_EQ(status, 1);
    ASSERT_EQ(platform.notifications.size(), 1);
    EXPECT_EQ(platform.notifications[0].first, "Archiving Failed");
    const QString told = platform.notifications[0].second;
    EXPECT_TRUE(told.startsWith(h.dbPath + " is damaged (")) << told.toStdString();
    EXPECT_TRUE(told.contains("Restore it from a copy.")) << told.toStdString();
    EXPECT_TRUE(QFile::exists(h.importFolder + "/one.eml"));
    EXPECT_TRUE(linesOf(fileBytes(velloranLogPath(h.home))).value(0).contains("    Failed: " + h.dbPath + " is damaged"));
    // A check that failed is no check that passed: the next run checks again.
    EXPECT_FALSE(fileBytes(h.home.file("Library/Application Support/Velloran/ArchiveChecks.txt")).contains(h.dbPath.toUtf8()));
}

// A message that the archive refuses to store (both tries of its insert fail) fails the run, which counts it.
TEST(UnattendedRun, AMessageThatCouldNotBeStoredFailsTheRun)
{
    ScheduledHome h;
    {
        Database db;
        ASSERT_EQ(db.open(h.dbPath), SQLITE_OK);
        ASSERT_EQ(db.exec("CREATE TRIGGER refuse BEFORE INSERT ON email WHEN NEW.body_fld LIKE 'Message 2.%' "
                          "BEGIN SELECT RAISE(ABORT, 'refused'); END"),
                  SQLITE_OK);
    }
    PlatformDouble platform;
    int status = 0;
    ASSERT_TRUE(runScheduledHere(platform, &status));
    EXPECT_EQ(status, 1);
    ASSERT_EQ(platform.notifications.size(), 1);
    EXPECT_EQ(platform.notifications[0].first, "Archiving Failed");
    EXPECT_TRUE(platform.notifications[0].second.startsWith("Messages that could not be stored: 1\n"))
        << platform.notifications[0].second.toStdString();
    EXPECT_EQ(rowsIn(h.dbPath), 3);
    // The archive itself passed its check, which is kept for the day.
    EXPECT_TRUE(fileBytes(h.home.file("Library/Application Support/Velloran/ArchiveChecks.txt")).contains(h.dbPath.toUtf8()));
    EXPECT_TRUE(linesOf(fileBytes(velloranLogPath(h.home))).value(0).endsWith(
        "    Failed: Messages that could not be stored: 1"));
}

// Another program reads the archive in a transaction that it keeps open while the scheduled run starts: the run
// says in one line that the archive is busy, and the selection it was to archive stays stored, so that the next
// run, once the other program is done, archives all it was meant to.
TEST(UnattendedRunStates, AnotherProgramReadingTheArchiveAtStartMakesItBusyForThatRunOnly)
{
    ScheduledHome h;
    h.otherProgram = std::make_unique<QProcess>();
    h.otherProgram->start(QStringLiteral("python3"), {"-c",
                                                      "import sqlite3, sys\n"
                                                      "c = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
                                                      "c.execute('BEGIN')\n"
                                                      "c.execute('SELECT count(*) FROM email').fetchall()\n"
                                                      "print('reading', flush=True)\n"
                                                      "sys.stdin.read()\n",
                                                      h.dbPath});
    ASSERT_TRUE(h.otherProgram->waitForStarted(kHangGuardMs));
    while (!h.otherProgram->canReadLine() && h.otherProgram->waitForReadyRead(kHangGuardMs)) {
    }
    ASSERT_EQ(h.otherProgram->readLine(), "reading\n");
    const Outcome o = runScheduledProgram(h, scheduledEnvironment(h.home));
    h.otherProgram->closeWriteChannel();
    h.otherProgram->waitForFinished(kHangGuardMs);
    ASSERT_TRUE(o.ended);
    EXPECT_EQ(o.exitCode, 1) << o.errors.toStdString();
    const QString busy = "Database Busy: Another program is using the database " + h.dbPath + ".";
    EXPECT_EQ(o.errors.count("Velloran: "), 1) << o.errors.toStdString();
    EXPECT_TRUE(o.errors.contains("Velloran: " + busy)) << o.errors.toStdString();
    EXPECT_FALSE(o.errors.contains("SQL error")) << o.errors.toStdString();
    ASSERT_EQ(o.newLines.size(), 1);
    EXPECT_TRUE(o.newLines[0].contains(busy)) << o.newLines[0].toStdString();
    EXPECT_EQ(rowsIn(h.dbPath, "SELECT COUNT(*) FROM accounts WHERE account='" + kAccount + "'"), 1);

    const Outcome next = runScheduledProgram(h, scheduledEnvironment(h.home));
    EXPECT_EQ(next.exitCode, 0) << next.errors.toStdString();
    EXPECT_EQ(rowsIn(h.dbPath), 4);
}

// The archive passed its check today; since then a page of its tags has been overwritten. The run's statements
// that read it answer that the file is damaged: the run fails, says so as the check says it, and no file leaves
// the import folder.
TEST(UnattendedRun, ADamagedPageFoundAfterTodaysCheckFailsTheRunAndDeletesNothing)
{
    ScheduledHome h;
    {
        Database db;
        ASSERT_EQ(db.open(h.dbPath), SQLITE_OK);
        ASSERT_EQ(db.exec("UPDATE settings SET deleteFolderState=1"), SQLITE_OK);
        for (int n = 1; n <= 5; ++n)
            ASSERT_EQ(db.exec("INSERT INTO tags (id,cat_fld,key_fld,priority_fld,notes_fld) VALUES(?,'Work','k',0,'')",
                              {qint64(n)}),
                      SQLITE_OK);
    }
    damageRootPage(h.dbPath, "tags");
    h.home.write("Library/Application Support/Velloran/ArchiveChecks.txt",
                 QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toUtf8() + '\t' + h.dbPath.toUtf8() + '\n');

    PlatformDouble platform;
    int status = 0;
    runScheduledHere(platform, &status);
    EXPECT_EQ(status, 1);
    const QString damaged = h.dbPath + " is damaged (database disk image is malformed). Restore it from a copy.";
    ASSERT_EQ(platform.notifications.size(), 1);
    EXPECT_EQ(platform.notifications[0].first, "Archiving Failed");
    EXPECT_TRUE(platform.notifications[0].second.startsWith(damaged)) << platform.notifications[0].second.toStdString();
    EXPECT_TRUE(QFile::exists(h.importFolder + "/one.eml"));
    EXPECT_TRUE(linesOf(fileBytes(velloranLogPath(h.home))).value(0).contains("    Failed: " + damaged))
        << fileBytes(velloranLogPath(h.home)).constData();
    EXPECT_TRUE(platform.logLines.join('\n').contains("Velloran: Archiving Failed: " + damaged))
        << platform.logLines.join('\n').toStdString();
}

namespace {

// One step of a statement that takes long, as a check or an index build of a large archive read cold does: the
// engine calls held() from inside the statement, where nothing but an interrupt of the statement reaches it.
// The first call asks the program to stop as SIGTERM does, then keeps the step going until the statement is
// interrupted (or the hang guard passes). Every connection opened while this lives knows the function.
class HeldStep {
public:
    explicit HeldStep(VelloranController* stopping)
    {
        target = stopping;
        calls = 0;
        interrupted = false;
        sqlite3_auto_extension(reinterpret_cast<void (*)()>(&registerOn));
    }
    ~HeldStep()
    {
        sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&registerOn));
        target = nullptr;
    }
    HeldStep(const HeldStep&) = delete;
    HeldStep& operator=(const HeldStep&) = delete;

    // The controller that the first call stops; none: held() answers at once.
    static inline std::atomic<VelloranController*> target{nullptr};
    static inline std::atomic<int> calls{0};
    static inline std::atomic<bool> interrupted{false};

private:
    static int registerOn(sqlite3* db, const char**, const void*)
    {
        return sqlite3_create_function(db, "held", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, &held, nullptr,
                                       nullptr);
    }
    static void held(sqlite3_context* context, int, sqlite3_value**)
    {
        VelloranController* c = target.load();
        if (!c || calls++ > 0) return sqlite3_result_int(context, 1);
        QMetaObject::invokeMethod(c, [c] { c->stopBySignal("SIGTERM"); }, Qt::QueuedConnection);
        // A statement of its own inside this one fails at its start once the connection is interrupted.
        sqlite3* db = sqlite3_context_db_handle(context);
        const QDeadlineTimer guard(kHangGuardMs);
        while (!guard.hasExpired()) {
            if (sqlite3_exec(db, "SELECT 1", nullptr, nullptr, nullptr) == SQLITE_INTERRUPT) {
                interrupted = true;
                return sqlite3_result_error_code(context, SQLITE_INTERRUPT);
            }
            QThread::yieldCurrentThread();
        }
        sqlite3_result_int(context, 1);
    }
};

// SIGTERM during the archive check, inside one of its long steps: the check is interrupted at once, neither passed
// nor failed, and the run ends as stopped, told once.
// A scheduled run in this process over an archive that sql (run first, with held() known) makes read held() in a
// statement of the run; the first call stops the run as SIGTERM does. Answers the exit status.
int runStoppedInAHeldStep(PlatformDouble& platform, const ScheduledHome& h, const QString& sql)
{
    VelloranController c(platform, {"velloran", "1"});
    HeldStep hold(nullptr);
    {
        Database db;
        EXPECT_EQ(db.open(h.dbPath), SQLITE_OK);
        EXPECT_EQ(db.exec(sql), SQLITE_OK);
    }
    QSignalSpy finished(&c, &VelloranController::runFinished);
    c.awakeFromNib();
    EXPECT_FALSE(c.isTerminated());
    HeldStep::target = &c;
    c.applicationDidFinishLaunching();
    EXPECT_TRUE(finished.count() == 1 || finished.wait(kHangGuardMs));
    EXPECT_EQ(HeldStep::calls.load(), 1);
    EXPECT_TRUE(HeldStep::interrupted.load()) << "the statement went on after the stop";
    EXPECT_TRUE(c.isTerminated());
    return c.exitStatus;
}

}  // namespace

// SIGTERM during the archive check, inside one of its long steps: the check is interrupted at once, neither passed
// nor failed, and the run ends as stopped, told once.
TEST(UnattendedRunStopped, DuringTheArchiveCheckInterruptsItAtOnce)
{
    ScheduledHome h;
    PlatformDouble platform;
    // The check reads this table's one row through held().
    EXPECT_EQ(runStoppedInAHeldStep(platform, h, "CREATE TABLE heldcheck (x CHECK (held(x))); "
                                                 "INSERT INTO heldcheck VALUES(1)"),
              1);
    ASSERT_EQ(platform.notifications.size(), 1);
    EXPECT_EQ(platform.notifications[0].first, "Archiving Stopped");
    EXPECT_TRUE(linesOf(fileBytes(velloranLogPath(h.home))).value(0).endsWith("    Stopped (SIGTERM)"));
    EXPECT_EQ(platform.logLines.filter("Velloran: Archiving Stopped (SIGTERM)").size(), 1)
        << platform.logLines.join('\n').toStdString();
    EXPECT_FALSE(fileBytes(h.home.file("Library/Application Support/Velloran/ArchiveChecks.txt")).contains(h.dbPath.toUtf8()));
    EXPECT_TRUE(QFile::exists(h.importFolder + "/one.eml"));
}

// SIGTERM while a first import builds its indexes, inside one long step of a build: the build is interrupted, and
// nothing on the way out builds what was left; the next start builds it.
TEST(UnattendedRunStopped, DuringALongIndexStepLeavesTheIndexesToTheNextStart)
{
    ScheduledHome h;
    makeFirstImport(h, 200);
    PlatformDouble platform;
    // The program's own subject index, as an earlier start built it, but read through held().
    EXPECT_EQ(runStoppedInAHeldStep(platform, h, "DROP INDEX IF EXISTS subjIndex; "
                                                 "CREATE INDEX subjIndex ON email (subj_fld) WHERE held(id)"),
              1);
    ASSERT_EQ(platform.notifications.size(), 1);
    EXPECT_EQ(platform.notifications[0].first, "Archiving Stopped");
    EXPECT_TRUE(missingIndexes(h.dbPath).contains("subjIndex")) << missingIndexes(h.dbPath).join(", ").toStdString();
    EXPECT_EQ(rowsIn(h.dbPath), 202);

    PlatformDouble next;
    int status = -1;
    ASSERT_TRUE(runScheduledHere(next, &status));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(missingIndexes(h.dbPath), QStringList());
}

// SIGTERM as soon as `velloran 1` has started, before its windows are made: it is held there reading its
// preferences, which come through a pipe. The run ends as stopped, with a failure status, and says so once.
TEST(UnattendedRunStopped, RightAtStartEndsStoppedAndSaysSo)
{
    ScheduledHome h;
    const QString prefs = prefsPath(h.home);
    const QByteArray prefsBytes = fileBytes(prefs);
    ASSERT_FALSE(prefsBytes.isEmpty());
    ASSERT_TRUE(QFile::remove(prefs));
    ASSERT_EQ(::mkfifo(QFile::encodeName(prefs).constData(), 0600), 0);

    const Outcome o = runScheduledProgram(h, scheduledEnvironment(h.home), [&](QProcess& velloran) {
        // The pipe opens for writing once the program has opened it for reading.
        int fd = -1;
        waitUntil(
            [&] {
                fd = ::open(QFile::encodeName(prefs).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                return fd >= 0 || velloran.state() != QProcess::Running;
            },
            kHangGuardMs);
        ASSERT_GE(fd, 0);
        ::kill(pid_t(velloran.processId()), SIGTERM);
        ::fcntl(fd, F_SETFL, 0);
        EXPECT_EQ(::write(fd, prefsBytes.constData(), size_t(prefsBytes.size())), prefsBytes.size());
        ::close(fd);
    });
    ASSERT_TRUE(o.ended);
    EXPECT_FALSE(o.crashed) << "ended by the signal itself";
    EXPECT_EQ(o.exitCode, 1) << o.errors.toStdString();
    EXPECT_EQ(o.errors.count("Velloran: Archiving Stopped"), 1) << o.errors.toStdString();
    ASSERT_EQ(o.newLines.size(), 1) << o.newLines.join('\n').toStdString();
    EXPECT_TRUE(o.newLines[0].contains("Stopped") && o.newLines[0].contains("SIGTERM")) << o.newLines[0].toStdString();
}
