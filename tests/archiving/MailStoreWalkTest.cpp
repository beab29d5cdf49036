// The walk over a Mail store as the user selects it: a ticked mailbox without the mailboxes nested in it,
// folder names read in the mailbox folders only (never in the account's own name), what is passed over told in
// the store log; and the real `velloran 1` over a store of nested mailboxes of several sizes, in both modes.
#include "archiving/ArchiveWorker.h"
#include "archiving/SourcesTableModel.h"
#include "shell/Matrix.h"
#include "shell/VelloranController.h"
#include "store/Sqlite.h"

#include "HangGuard.h"
#include "LinkedMailStore.h"
#include "PlatformDouble.h"
#include "TestHelpers.h"
#include "ScheduledRun.h"
#include "TestHome.h"
#include "ui_settingsPanel.h"

#include <QDateTime>
#include <QDir>
#include <QMap>
#include <QProcess>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

const QString kStore = QStringLiteral("Library/Mail/V10/");

QByteArray emlx(const QByteArray& subject, int n)
{
    const QDateTime date = QDateTime(QDate(2024, 7, 1), QTime(10, 0), Qt::UTC).addSecs(60 * n);
    const QByteArray msg = "From: Sender <sender@example.com>\nTo: reader@example.com\nSubject: " + subject +
                           "\nDate: " + date.toString(Qt::RFC2822Date).toUtf8() + "\nMessage-ID: <" +
                           subject.toHex() + "@example.com>\n\nMessage " + subject + ".\n";
    return QByteArray::number(msg.size()) + "\n" + msg +
           "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
           "\t<key>flags</key>\n\t<integer>8590195713</integer>\n</dict>\n</plist>\n";
}

// A mailbox of the store: its folder below V10, where its messages lie inside it, and how many it holds.
struct Mailbox {
    QString folder;    // "IMAP-me@spamcop.net/Archive.mbox/2020.mbox"
    QString messages;  // "Messages", or Mail's "<id>/Data/Messages"
    int count;
};

// Writes each mailbox's messages, each with a subject of its own ("<folder> #<n>"); answers the subjects by
// mailbox folder. Dates differ, so that no message is the duplicate of another.
QMap<QString, QStringList> writeStore(const TestHome& home, const std::vector<Mailbox>& mailboxes)
{
    QMap<QString, QStringList> subjects;
    int n = 0;
    for (const Mailbox& m : mailboxes) {
        for (int i = 1; i <= m.count; ++i) {
            const QString subject = QStringLiteral("%1 #%2").arg(m.folder).arg(i);
            home.write(kStore + m.folder + "/" + m.messages + QStringLiteral("/%1.emlx").arg(i),
                       emlx(subject.toUtf8(), ++n));
            subjects[m.folder] << subject;
        }
    }
    return subjects;
}

QStringList storedSubjects(const QString& dbPath)
{
    Database db;
    QStringList out;
    if (db.open(dbPath, SQLITE_OPEN_READONLY) != SQLITE_OK) return out;
    db.exec("SELECT subj_fld FROM email ORDER BY subj_fld", [&](const Row& r) {
        out << QString::fromUtf8(r.bytes(0));
        return 0;
    });
    return out;
}

QStringList subjectsOf(const QMap<QString, QStringList>& subjects, const QStringList& folders)
{
    QStringList out;
    for (const QString& f : folders) out << subjects.value(f);
    out.sort();
    return out;
}

}  // namespace

class MailStoreWalk : public ::testing::Test {
protected:
    void SetUp() override
    {
        controller = std::make_unique<VelloranController>(platform, QStringList{"velloran"});
        c().settingsUi->dbPath->setText(dbPath);
        c().tempFolder = home.file("tmp");
        QDir().mkpath(c().tempFolder);
        c().openDatabase();
        ASSERT_TRUE(c().archiveDb.isOpen());
        c().mailStoreVersion = 10;
    }
    VelloranController& c() { return *controller; }
    bool run()
    {
        QSignalSpy finished(&c(), &VelloranController::runFinished);
        c().parseEmail();
        return finished.count() > 0 || finished.wait(kHangGuardMs);
    }
    QString storeLog() const { return QString::fromUtf8(fileBytes(home.file("tmp/archive.db.storelog"))); }

    TestHome home;
    const QString dbPath = home.file("archive.db");
    PlatformDouble platform;
    std::unique_ptr<VelloranController> controller;
};

// The mailbox list offers a nested mailbox on a row of its own: a ticked mailbox brings only its own messages,
// not those of the mailboxes inside it; a nested mailbox ticked alone brings its own.
TEST_F(MailStoreWalk, ATickedMailboxLeavesTheMailboxesNestedInItToTheirOwnRows)
{
    const auto subjects = writeStore(home, {{"IMAP-a/Archive.mbox", "Messages", 2},
                                            {"IMAP-a/Archive.mbox/2020.mbox", "Messages", 3},
                                            {"IMAP-a/Work.mbox", "AB12/Data/Messages", 1},
                                            {"IMAP-a/Work.mbox/Projects.mbox", "CD34/Data/Messages", 2},
                                            {"IMAP-a/Work.mbox/Projects.mbox/Old.mbox", "Messages", 1}});
    c().mailboxesState = 1;
    c().selectedMailboxes = {"V10/IMAP-a/Archive.mbox", "V10/IMAP-a/Work.mbox/Projects.mbox"};
    ASSERT_TRUE(run());
    EXPECT_EQ(storedSubjects(dbPath).join('\n'),
              subjectsOf(subjects, {"IMAP-a/Archive.mbox", "IMAP-a/Work.mbox/Projects.mbox"}).join('\n'));
    EXPECT_EQ(platform.alerts.value(0).text, "Done Archiving Email");
}

// The words that leave a mailbox out are read in the mailbox folders below the account's own folder: an account
// whose name holds "spam" or "Sent" is archived as any other. What is passed over is named and counted.
TEST_F(MailStoreWalk, FolderWordsAreReadInTheMailboxFoldersOnly)
{
    const auto subjects = writeStore(home, {{"IMAP-me@spamcop.net/INBOX.mbox", "Messages", 2},
                                            {"IMAP-me@spamcop.net/Junk.mbox", "Messages", 1},
                                            {"IMAP-me@spamcop.net/Archive.mbox", "Messages", 1},
                                            {"IMAP-Sentinel@example.com/INBOX.mbox", "Messages", 1},
                                            {"IMAP-Sentinel@example.com/Archive.mbox", "Messages", 2},
                                            {"IMAP-Sentinel@example.com/Drafts.mbox", "Messages", 1}});
    c().selectedAccounts = {"IMAP-me@spamcop.net", "IMAP-Sentinel@example.com"};
    ASSERT_TRUE(run());
    EXPECT_EQ(storedSubjects(dbPath).join('\n'),
              subjectsOf(subjects, {"IMAP-me@spamcop.net/INBOX.mbox", "IMAP-Sentinel@example.com/INBOX.mbox"})
                  .join('\n'));
    const QString log = storeLog();
    for (const char* passed : {"IMAP-me@spamcop.net/Junk.mbox", "IMAP-me@spamcop.net/Archive.mbox",
                               "IMAP-Sentinel@example.com/Archive.mbox", "IMAP-Sentinel@example.com/Drafts.mbox"})
        EXPECT_TRUE(log.contains(QStringLiteral("Mailbox passed over: V10/%1 (").arg(passed))) << passed << "\n"
                                                                                              << log.toStdString();
    EXPECT_TRUE(log.contains("Mailbox passed over: V10/IMAP-Sentinel@example.com/Archive.mbox (Accounts mode "
                             "archives INBOX and Sent only)\n"))
        << log.toStdString();
    EXPECT_TRUE(log.contains("\nMailboxes passed over: 4\n")) << log.toStdString();
    EXPECT_FALSE(log.contains("INBOX.mbox (")) << log.toStdString();
}

// With nothing saved, the Mailboxes list shows every mailbox ticked but those that the Trash and Junk boxes leave
// out: a run archives what it shows.
TEST_F(MailStoreWalk, ARunArchivesTheMailboxesTheListShowsTicked)
{
    const auto subjects = writeStore(home, {{"IMAP-a/INBOX.mbox", "Messages", 2},
                                            {"IMAP-a/Junk.mbox", "Messages", 1},
                                            {"IMAP-a/Deleted Messages.mbox", "Messages", 1},
                                            {"IMAP-a/Archive.mbox", "Messages", 1}});
    c().trashState = 1;
    c().settingsUi->trashCheck->setChecked(true);
    c().settingsUi->selectMailboxesRadio->click();
    QStringList ticked;
    const QAbstractItemModel* model = c().sourcesModel;
    for (int r = 0; r < model->rowCount(); ++r)
        if (model->index(r, 0).data(Qt::CheckStateRole).toInt() == Qt::Checked) ticked << model->index(r, 1).data().toString();
    const QStringList want = {"IMAP-a/Archive.mbox", "IMAP-a/Deleted Messages.mbox", "IMAP-a/INBOX.mbox"};
    EXPECT_EQ(ticked.join(", "), "V10/" + want.join(", V10/"));

    ASSERT_TRUE(run());
    EXPECT_EQ(platform.alerts.value(0).text, "Done Archiving Email");
    EXPECT_EQ(storedSubjects(dbPath).join('\n'), subjectsOf(subjects, want).join('\n'));
}

namespace {

// `velloran 1` as the timer starts it, over the test's home; answers its exit status, -1 when it did not end.
int runVelloranOne(const TestHome& home, QString* errors)
{
    home.write("Library/LaunchAgents/velloran.schedule.plist", "<plist/>");
    QProcess velloran;
    velloran.setProcessEnvironment(scheduledEnvironment(home));
    velloran.setWorkingDirectory(home.path());
    velloran.start(QStringLiteral(VELLORAN_BINARY), {"1"});
    if (!velloran.waitForStarted(kHangGuardMs) || !velloran.waitForFinished(kHangGuardMs)) {
        velloran.kill();
        velloran.waitForFinished(kHangGuardMs);
        return -1;
    }
    *errors = QString::fromLocal8Bit(velloran.readAllStandardError());
    return velloran.exitStatus() == QProcess::NormalExit ? velloran.exitCode() : 128 + velloran.exitCode();
}

}  // namespace

// A store of mailboxes nested two and three deep, of 1 to 40 messages, some in Mail's "<id>/Data/Messages"
// layout, archived by the real program in each mode: every message the mode takes is stored exactly once.
TEST(MailStoreWalkUnattended, NestedMailboxesOfSeveralSizesAreEachStoredOnce)
{
    const std::vector<Mailbox> store = {
        {"IMAP-me@spamcop.net/INBOX.mbox", "Messages", 1},
        {"IMAP-me@spamcop.net/INBOX.mbox/Lists.mbox", "Messages", 3},
        {"IMAP-me@spamcop.net/Archive.mbox", "Messages", 10},
        {"IMAP-me@spamcop.net/Archive.mbox/2020.mbox", "Messages", 3},
        {"IMAP-me@spamcop.net/Archive.mbox/2020.mbox/Q1.mbox", "Messages", 40},
        {"IMAP-me@spamcop.net/Sent Messages.mbox", "Messages", 3},
        {"Mailboxes/Box.mbox", "3F2A/Data/Messages", 3},
        {"Mailboxes/Box.mbox/Inner.mbox", "9C1B/Data/Messages", 10},
        {"Mailboxes/Box.mbox/Inner.mbox/Deep.mbox", "77AA/Data/Messages", 40},
    };
    struct Mode {
        const char* name;
        int mailboxesState;
        QStringList selected;      // accounts, or mailboxes relative to ~/Library/Mail
        QStringList storedFolders;  // the mailboxes whose messages are to be stored
    };
    QStringList everyMailbox;
    for (const Mailbox& m : store) everyMailbox << "V10/" + m.folder;
    const Mode modes[] = {
        {"Mailboxes, every mailbox ticked", 1, everyMailbox, {}},
        {"Mailboxes, two parents and a child ticked", 1,
         {"V10/IMAP-me@spamcop.net/Archive.mbox", "V10/Mailboxes/Box.mbox", "V10/Mailboxes/Box.mbox/Inner.mbox/Deep.mbox"},
         {"IMAP-me@spamcop.net/Archive.mbox", "Mailboxes/Box.mbox", "Mailboxes/Box.mbox/Inner.mbox/Deep.mbox"}},
        {"Accounts", 0,
         {"IMAP-me@spamcop.net", "Mailboxes"},
         {"IMAP-me@spamcop.net/INBOX.mbox", "IMAP-me@spamcop.net/INBOX.mbox/Lists.mbox",
          "IMAP-me@spamcop.net/Sent Messages.mbox"}},
    };
    for (const Mode& mode : modes) {
        SCOPED_TRACE(mode.name);
        TestHome home;
        const auto subjects = writeStore(home, store);
        const QString dbPath = home.file("archive.db");
        {
            PlatformDouble p;
            VelloranController setup(p, {"velloran"});
            setup.settingsUi->dbPath->setText(dbPath);
            setup.openDatabase();
            matrixSelectCell(setup.settingsUi->selectAcctsMboxMatrix, 0, mode.mailboxesState);
            if (mode.mailboxesState) setup.selectedMailboxes = mode.selected;
            else setup.selectedAccounts = mode.selected;
            setup.settingsUi->leaveLogCheck->setChecked(true);
            setup.prefs.setValue("dbPath", dbPath);
            setup.savePreferences();
            ASSERT_FALSE(setup.readOnlyDatabase);
        }
        QString errors;
        EXPECT_EQ(runVelloranOne(home, &errors), 0) << errors.toStdString();
        QStringList folders = mode.storedFolders;
        if (folders.isEmpty())
            for (const Mailbox& m : store) folders << m.folder;
        const QStringList want = subjectsOf(subjects, folders);
        EXPECT_EQ(storedSubjects(dbPath).join('\n'), want.join('\n'));
        EXPECT_TRUE(errors.contains(QStringLiteral("Done Archiving Email    Processed: %1    Archived: %1    "
                                                   "Duplicates: 0")
                                        .arg(want.size())))
            << errors.toStdString();
        if (mode.mailboxesState == 0) {
            // Accounts mode archives INBOX and Sent: the others are told.
            const QString log = QString::fromUtf8(fileBytes(dbPath + ".storelog"));
            EXPECT_TRUE(log.contains("\nMailboxes passed over: 6\n") || log.startsWith("Mailboxes passed over: 6\n"))
                << log.toStdString();
        }
    }
}

// A store reached through links, its sources ticked in the list as it shows them and saved, archived by the real
// program: each linked mailbox once, in each mode, no run lost in a link loop; the mailbox whose name is not UTF-8
// is named in the store log, once.
TEST(MailStoreWalkUnattended, LinkedFoldersAreArchivedOnceAsTheListShowsThem)
{
    struct Mode {
        const char* name;
        int mailboxesState;
        QStringList rows;   // what the list shows, every row ticked
        QList<int> stored;  // the messages stored
    };
    const Mode modes[] = {
        {"Mailboxes", 1,
         {"V10/Home/Archive.mbox", "V10/Home/INBOX.mbox", "V10/Work/INBOX.mbox", "V10/Work/Sent Messages.mbox"},
         {1, 2, 3, 4}},
        {"Accounts", 0, {"Home", "Work"}, {1, 2, 3}},
    };
    const auto subject = [](int n) { return QStringLiteral("Linked #%1").arg(n); };
    for (const Mode& mode : modes) {
        SCOPED_TRACE(mode.name);
        TestHome home;
        buildLinkedStore(home, [&](int n) { return emlx(subject(n).toUtf8(), n); });
        const QString dbPath = home.file("archive.db");
        {
            PlatformDouble p;
            VelloranController setup(p, {"velloran"});
            setup.settingsUi->dbPath->setText(dbPath);
            setup.openDatabase();
            setup.mailStoreVersion = 10;
            setup.getPrefs();
            matrixSelectCell(setup.settingsUi->selectAcctsMboxMatrix, 0, mode.mailboxesState);
            QStringList rows;
            for (const AcctsRow& row : setup.sourceRows)
                if (row.acctCheck) rows << row.acctDesc;
            EXPECT_EQ(rows.join(", "), mode.rows.join(", "));
            setup.settingsUi->leaveLogCheck->setChecked(true);
            setup.prefs.setValue("dbPath", dbPath);
            setup.savePrefButton();
            EXPECT_EQ(p.alertTitles().join(", "), "Settings Saved");
        }
        QString errors;
        EXPECT_EQ(runVelloranOne(home, &errors), 0) << errors.toStdString();
        QStringList want;
        for (int n : mode.stored) want << subject(n);
        EXPECT_EQ(storedSubjects(dbPath).join('\n'), want.join('\n'));
        EXPECT_TRUE(errors.contains(QStringLiteral("Archived: %1    Duplicates: 0").arg(want.size())))
            << errors.toStdString();
        const QString log = QString::fromUtf8(fileBytes(dbPath + ".storelog"));
        const QString unnamed = QStringLiteral("Could not read %1/Library/Mail/V10/Work/INBOX.mbox/Caf\\xE9.mbox: its "
                                               "name is not valid UTF-8\n")
                                    .arg(home.path());
        EXPECT_EQ(log.count(unnamed), 1) << log.toStdString();
    }
}
