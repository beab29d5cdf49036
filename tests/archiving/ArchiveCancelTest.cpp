// Cancelling an archive run: inside a large mbox file, and during the Mail-store pass before the import
// folder's pass. What was stored stays whole and in file order; nothing later starts; the run says it was
// cancelled.
#include "archiving/ArchiveWorker.h"
#include "shell/VelloranController.h"

#include "AtFirstCount.h"
#include "PlatformDouble.h"
#include "TestHelpers.h"
#include "TestHome.h"
#include "ui_ProgressPanel.h"
#include "ui_settingsPanel.h"

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

// Message n of the generated mbox: its number in the subject, a body of several lines ending with a line that
// names it again, and on every tenth message an attachment of n * 7 + 100 bytes.
QByteArray bodyOf(int n)
{
    QByteArray body;
    for (int line = 0; line < 6; ++line) body += "Line " + QByteArray::number(line) + " of message " + QByteArray::number(n) + ".\n";
    return body + "End of message " + QByteArray::number(n) + ".";
}

QByteArray attachmentOf(int n) { return QByteArray(n * 7 + 100, char('a' + n % 26)); }

QByteArray mboxMessage(int n)
{
    const QByteArray head = "From sender@example.com Mon Jul  1 10:00:00 2024\nFrom: Sender <sender@example.com>\n"
                            "To: reader@example.com\nSubject: Message " + QByteArray::number(n) +
                            "\nDate: Mon, 01 Jul 2024 10:00:00 +0000\nMessage-ID: <" + QByteArray::number(n) +
                            "@example.com>\n";
    if (n % 10 != 0) return head + "\n" + bodyOf(n) + "\n\n";
    return head + "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"b\"\n\n--b\n"
                  "Content-Type: text/plain; charset=utf-8\n\n" + bodyOf(n) +
           "\n--b\nContent-Type: application/octet-stream; name=\"part.bin\"\nContent-Transfer-Encoding: base64\n"
           "Content-Disposition: attachment; filename=\"part.bin\"\n\n" + attachmentOf(n).toBase64() + "\n--b--\n\n";
}

QString firstLine(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readLine()).trimmed() : QString();
}

}  // namespace

class ArchiveCancel : public ::testing::Test {
protected:
    void SetUp() override
    {
        c().settingsUi->dbPath->setText(home.file("archive.db"));
        c().tempFolder = home.file("tmp");
        QDir().mkpath(c().tempFolder);
        c().openDatabase();
        ASSERT_TRUE(c().archiveDb.isOpen());
        // A Mail-store pass followed by the import folder's pass, which is to empty the folder.
        QDir().mkpath(home.file("Library/Mail/IMAP-a"));
        c().selectedAccounts = {"IMAP-a"};
        c().importFolderState = 1;
        c().deleteFolderState = 1;
        c().importFolderPath = home.file("Import");
    }
    VelloranController& c() { return controller; }
    qint64 count(const QString& sql)
    {
        qint64 n = -1;
        c().archiveDb.exec(sql, [&](const Row& r) {
            n = QByteArray(r.text(0)).toLongLong();
            return 0;
        });
        return n;
    }

    TestHome home;
    PlatformDouble platform;
    VelloranController controller{platform, {"velloran"}};
};

TEST_F(ArchiveCancel, InsideALargeMboxStopsBetweenMessagesAndKeepsEveryStoredOneWhole)
{
    constexpr int kMessages = 20000;
    QByteArray mbox;
    for (int n = 1; n <= kMessages; ++n) mbox += mboxMessage(n);
    const QString mboxPath = home.write("Import/large.mbox", mbox);

    c().storePanel->setGeometry(30, 40, 520, 380);
    c().storePanel->show();
    c().storePanel->move(150, 90);

    const QStringList indexes = indexStatements(c().archiveDb);
    ASSERT_GE(indexes.size(), 7);
    AtFirstCount cancel(c(), [this] { c().cancelParse(); });
    QSignalSpy finished(&c(), &VelloranController::runFinished);
    c().parseEmail();
    ASSERT_TRUE(finished.wait(kHangGuardMs));
    ASSERT_TRUE(cancel.ran);
    // A first import loads without its search indexes; a cancelled one builds them all the same.
    EXPECT_EQ(indexStatements(c().archiveDb), indexes);
    EXPECT_EQ(integrityCheck(c().archiveDb), "ok");

    const qint64 stored = count("SELECT COUNT(*) FROM email");
    ASSERT_GT(stored, 0);
    EXPECT_LT(stored, kMessages) << "Cancel waited for the end of the file";

    // Stored in file order, each one whole: its row, its raw source, its attachment.
    Statement rows = c().archiveDb.prepare(
        "SELECT e.id,e.subj_fld,e.body_fld,e.numAttach,o.orig_fld FROM email e LEFT JOIN origemail o ON o.id=e.id "
        "ORDER BY e.id");
    qint64 expected = 1;
    while (rows.step() == SQLITE_ROW) {
        const int n = int(expected);
        ASSERT_EQ(rows.columnInt(0), expected);
        EXPECT_EQ(rows.columnBytes(1), "Message " + QByteArray::number(n));
        EXPECT_EQ(rows.columnBytes(2), bodyOf(n));
        const QByteArray raw = rows.columnBytes(4);
        EXPECT_TRUE(raw.startsWith("From: Sender")) << n;
        EXPECT_TRUE(raw.contains("End of message " + QByteArray::number(n) + ".")) << n;
        EXPECT_EQ(rows.columnInt(3), n % 10 == 0 ? 1 : 0) << n;
        ++expected;
    }
    EXPECT_EQ(expected - 1, stored);
    EXPECT_EQ(count("SELECT COUNT(*) FROM origemail"), stored);
    Statement parts = c().archiveDb.prepare("SELECT id,length(attach_fld),attach_fld FROM attachments ORDER BY id");
    qint64 attachments = 0;
    while (parts.step() == SQLITE_ROW) {
        const int n = int(parts.columnInt(0));
        EXPECT_EQ(n % 10, 0);
        EXPECT_EQ(parts.columnBytes(2), attachmentOf(n));
        ++attachments;
    }
    EXPECT_EQ(attachments, stored / 10);

    // The end says so, with the counts so far; the folder keeps its file.
    ASSERT_EQ(platform.alerts.size(), 1);
    EXPECT_EQ(platform.alerts[0].text, QStringLiteral("Archiving Cancelled\n\nProcessed: %1\nArchived: %1\nDuplicates: 0\n")
                                           .arg(stored));
    EXPECT_EQ(firstLine(home.file("Library/Application Support/Velloran/Velloran.log")).section("    ", 1),
              QStringLiteral("Processed: %1    Archived: %1    Duplicates: 0    Cancelled").arg(stored));
    EXPECT_TRUE(QFile::exists(mboxPath));
    EXPECT_EQ(c().deleteImportFilesPending, 0);  // no later run deletes for the cancelled pass
    EXPECT_EQ(c().parseCancelled.load(), 0);
    EXPECT_EQ(c().processedCount.load(), 0);
    // The run's progress sheet came up over the main window where it now stands.
    EXPECT_LE((c().ProgressPanel->frameGeometry().center() - c().storePanel->frameGeometry().center()).manhattanLength(),
              8);
}

TEST_F(ArchiveCancel, DuringTheStorePassStartsNoImportPass)
{
    home.write("Library/Mail/V10/IMAP-a/INBOX.mbox/Messages/1.emlx",
               "40\nFrom: a@example.com\nSubject: one\n\nx\n");
    const QString note = home.write("Import/note.eml", "From: b@example.com\nSubject: note\n"
                                                       "Date: Mon, 01 Jul 2024 10:00:00 +0000\n\nkept\n");
    c().mailStoreVersion = 10;
    c().debugLog = true;  // names every message file read
    c().debugLogPath = home.file("tmp/archive.db.log");
    c().archiveBeginDate.clear();  // every date on "All"
    c().archiveEndDate.clear();

    // The Mail-store pass, walked on this thread, with Cancel pressed before it reaches its first file; then
    // the end of the run as the worker would hand it over.
    QSignalSpy finished(&c(), &VelloranController::runFinished);
    ArchiveWorker worker(c(), c().runSettings(), {});
    c().cancelParse();
    worker.getEmailPaths();
    c().taskCompleted(&worker);
    ASSERT_EQ(finished.count(), 1);

    EXPECT_EQ(c().activeWorker, nullptr) << "an import pass was started";
    EXPECT_EQ(c().mboxMode, 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM email"), 0);
    EXPECT_TRUE(QFile::exists(note));
    QFile debug(c().debugLogPath);
    const QByteArray read = debug.open(QIODevice::ReadOnly) ? debug.readAll() : QByteArray();
    EXPECT_FALSE(read.contains("note.eml")) << read.constData();

    ASSERT_EQ(platform.alerts.size(), 1);
    EXPECT_EQ(platform.alerts[0].text, "Archiving Cancelled\n\nProcessed: 0\nArchived: 0\nDuplicates: 0\n");
    ASSERT_EQ(platform.notifications.size(), 1);
    EXPECT_EQ(platform.notifications[0].first, "Archiving Cancelled");
    EXPECT_TRUE(firstLine(home.file("Library/Application Support/Velloran/Velloran.log")).endsWith("    Cancelled"));
}
