// A whole unattended run, as the schedule agent starts it: a Mail store, an mbox file and an .eml file in
// the import folder, tag rules, a duplicate, an attachment, then the rows, logs and counters it leaves.
#include "PlatformDouble.h"
#include "HangGuard.h"
#include "TestHome.h"
#include "shell/VelloranController.h"
#include "store/Sqlite.h"
#include "ui_settingsPanel.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QSignalSpy>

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
