/*
 * Tests how ArchiveWorker::storeEmail writes a message's attachments: one attachments row per
 * attachment, holding its type, cleaned file name, byte count and blob content, plus the email
 * row's comma-joined attachNames and numAttach. A fixture opens a fresh database in a TestHome
 * through VelloranController and builds a worker whose store log goes to a file. storeWith fills
 * worker->msg, stores it and answers counters.lastNewId. TearDown finishes any batch committer so
 * pending writes are completed before the fixture is destroyed.
 */
#include "archiving/ArchiveWorker.h"
#include "archiving/BatchCommitter.h"
#include "shell/VelloranController.h"

#include "PlatformDouble.h"
#include "TestHome.h"
#include "ui_settingsPanel.h"

#include <QFile>
#include <QLineEdit>

#include <gtest/gtest.h>

class StoreAttachmentsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        controller = std::make_unique<VelloranController>(platform, QStringList{});
        controller->settingsUi->dbPath->setText(home.file("archive.db"));
        controller->openDatabase();
        // The stores below would be pointless if the controller started out cancelled.
        ASSERT_EQ(controller->parseCancelled.load(), 0);
        RunSettings s;
        s.storeLogPath = home.file("store.log");
        worker = std::make_unique<ArchiveWorker>(*controller, s, RunCounters{});
    }
    void TearDown() override
    {
        if (worker->committer) worker->committer->finish();
    }

    // Stores a message with these attachments and answers its id.
    qint64 storeWith(std::vector<ParsedAttachment> attachments, int htmlVersionAdded = 0)
    {
        CurrentMessage m;
        // The seconds field is the call count padded to two digits (the third call gives "03"), so
        // each stored message has a distinct date string.
        m.dateString = QStringLiteral("2024-05-01 10:00:%1").arg(++stored, 2, 10, QLatin1Char('0'));
        m.fromString = "ann@example.org";
        m.toString = "bob@example.org";
        m.subjectString = "files";
        m.bodyText = "see attached";
        m.currentMailbox = "INBOX";
        m.currentFilePath = "/mail/files.emlx";
        m.rawSource = "raw";
        m.attachmentList = std::move(attachments);
        m.htmlVersionAdded = htmlVersionAdded;
        worker->msg = m;
        worker->storeEmail();
        return worker->counters.lastNewId;
    }
    QString text(const QString& sql)
    {
        QString out;
        controller->archiveDb.exec(sql, [&](const Row& r) {
            out = QString::fromUtf8(r.bytes(0));
            return 0;
        });
        return out;
    }

    TestHome home;
    PlatformDouble platform;
    std::unique_ptr<VelloranController> controller;
    std::unique_ptr<ArchiveWorker> worker;
    int stored = 0;
};

TEST_F(StoreAttachmentsTest, EachAttachmentBecomesARowWithItsByteCountAndOnlyFileNamesAreListed)
{
    QByteArray binary(1500, '\0');
    // char(i * 7) wraps around, so the 1500 bytes include NULs and every high byte, which the blob
    // must keep.
    for (int i = 0; i < binary.size(); ++i) binary[i] = char(i * 7);
    struct Case {
        QString type, name;
        QByteArray content;
        QString storedName;
        int encode;
        bool listed;
    };
    // encode holds the byte count: 0 for both empty and null content. Lower-case "page.html" and
    // the .etf file are stored but not listed, while "Page.HTML" is listed, so the name check is
    // case-sensitive. Backslash escapes and newlines are removed from the stored name, and a
    // nameless attachment is never listed.
    const Case cases[] = {
        {"application/pdf", "report.pdf", binary, "report.pdf", 1500, true},
        {"text/plain", "empty.txt", QByteArray(""), "empty.txt", 0, true},
        {"image/png", "missing.png", QByteArray(), "missing.png", 0, true},
        {"text/plain", "one.txt", "A", "one.txt", 1, true},
        {"application/octet-stream", "two.bin", QByteArray("\0\xff", 2), "two.bin", 2, true},
        {"text/html", "page.html", "<p>x</p>", "page.html", 8, false},
        {"application/ms-tnef", "mail.etf", "tnef", "mail.etf", 4, false},
        {"text/html", "Page.HTML", "<p>y</p>", "Page.HTML", 8, true},
        {"text/plain", "say \\\"hi\\\".txt", "q", "say \"hi\".txt", 1, true},
        {"text/plain", "two\nlines.txt", "l", "twolines.txt", 1, true},
        {"text/plain; name=\"it's\"", "it's'); DROP TABLE email;--", "s", "it's'); DROP TABLE email;--", 1, true},
        {"application/octet-stream", "", "nameless", "", 8, false},
    };
    std::vector<ParsedAttachment> attachments;
    QStringList listed;
    for (const Case& c : cases) {
        attachments.push_back({c.type, c.name, c.content});
        if (c.listed) listed << c.storedName;
    }
    const qint64 id = storeWith(attachments);
    // OFFSET i in rowid order picks the i-th row, so the check also proves rows are inserted in
    // attachment order.
    const QString where = QStringLiteral(" FROM attachments WHERE id=%1 ORDER BY rowid LIMIT 1 OFFSET %2");

    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const QString at = where.arg(id).arg(i);
        EXPECT_EQ(text("SELECT filename_fld" + at), c.storedName) << i;
        EXPECT_EQ(text("SELECT type_fld" + at), c.type) << i;
        EXPECT_EQ(text("SELECT encode_fld" + at).toInt(), c.encode) << i;
        QByteArray content;
        controller->archiveDb.exec("SELECT attach_fld, typeof(attach_fld)" + at, [&](const Row& r) {
            content = r.bytes(0);
            // Content is stored as a blob even when it is text or empty.
            EXPECT_STREQ(r.text(1), "blob") << i;
            return 0;
        });
        EXPECT_EQ(content, c.content) << i;
    }
    EXPECT_EQ(text(QStringLiteral("SELECT attachNames FROM email WHERE id=%1").arg(id)), listed.join(","));
    // numAttach counts all twelve attachments, including the unlisted ones.
    EXPECT_EQ(text(QStringLiteral("SELECT numAttach FROM email WHERE id=%1").arg(id)).toInt(), int(std::size(cases)));
    // The email table still has exactly one row, so the name containing SQL text was stored as
    // data.
    EXPECT_EQ(text("SELECT count(*) FROM email"), "1");
}

TEST_F(StoreAttachmentsTest, HtmlVersionIsStoredButNeitherListedNorCounted)
{
    const qint64 id = storeWith({{"text/html", "htmlversion.html", "<p>body</p>"},
                                 {"application/pdf", "a.pdf", "pdf"},
                                 {"image/png", "b.png", "png"}},
                                1);
    // All three rows are stored, but the HTML version is kept out of attachNames and numAttach.
    EXPECT_EQ(text(QStringLiteral("SELECT count(*) FROM attachments WHERE id=%1").arg(id)), "3");
    EXPECT_EQ(text(QStringLiteral("SELECT attachNames||'|'||numAttach FROM email WHERE id=%1").arg(id)),
              "a.pdf,b.png|2");
}

TEST_F(StoreAttachmentsTest, RefusedAttachmentIsLoggedAndTouchesNothingElse)
{
    // The trigger aborts only the insert of bad.bin, so the other attachments and the message rows
    // can be checked around a single failure.
    ASSERT_EQ(controller->archiveDb.exec("CREATE TRIGGER refuse BEFORE INSERT ON attachments "
                                         "WHEN NEW.filename_fld='bad.bin' BEGIN SELECT RAISE(ABORT,'refused'); END"),
              SQLITE_OK);
    const qint64 id = storeWith({{"application/pdf", "a.pdf", "pdf"},
                                 {"application/octet-stream", "bad.bin", "bad"},
                                 {"image/png", "b.png", "png"}});
    EXPECT_EQ(text(QStringLiteral("SELECT group_concat(filename_fld) FROM attachments WHERE id=%1").arg(id)),
              "a.pdf,b.png");
    // The failed insert did not undo the original-source row or the count of archived messages.
    EXPECT_EQ(text(QStringLiteral("SELECT count(*) FROM origemail WHERE id=%1").arg(id)), "1");
    EXPECT_EQ(worker->counters.archivedCount, 1);

    storeWith({{"text/plain", "next.txt", "fine"}});
    // The next message stores normally: the two earlier rows plus next.txt make three.
    EXPECT_EQ(text("SELECT count(*) FROM attachments"), "3");

    // The log is buffered, so it must be flushed before the file is read back.
    worker->storeLogFile->flush();
    QFile log(home.file("store.log"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    // One line per refused attachment, giving the database's error text and the message's file
    // path.
    EXPECT_EQ(QString::fromUtf8(log.readAll()), "SQL error for attachment: refused, /mail/files.emlx\n");
}
