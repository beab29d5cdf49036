/*
 * Tests ArchiveWorker::storeEmail against a real archive database that VelloranController opens in
 * a temporary home. Each test builds CurrentMessage values, hands them to the worker through
 * store, and reads back the email, tags, origemail and attachments tables, the worker's counters
 * and its store log. Tests that need other RunSettings call makeWorker first, because settings are
 * fixed when a worker is built. Duplicate tests run two passes through startPass and endPass: a
 * first import with the search indexes set aside, then a pass over the now filled archive. A
 * second Database connection in committedEmails shows what the BatchCommitter has committed, as
 * opposed to what is still pending.
 */
#include "archiving/ArchiveWorker.h"
#include "archiving/BatchCommitter.h"
#include "shell/VelloranController.h"

#include "PlatformDouble.h"
#include "TestHelpers.h"
#include "TestHome.h"
#include "ui_settingsPanel.h"

#include <QCoreApplication>
#include <QFile>
#include <QLineEdit>
#include <QThread>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Only the date and body vary, so two calls with equal arguments give messages that the duplicate
// test treats as one (see the skipDupsState test). Sender, recipient, subject, mailbox, path and
// headers are fixed.
CurrentMessage mail(const QString& date, const QString& body = QStringLiteral("Hello there"))
{
    CurrentMessage m;
    m.dateString = date;
    m.fromString = QStringLiteral("Ann Example <ann@example.org>");
    m.toString = QStringLiteral("bob@example.org");
    m.subjectString = QStringLiteral("Greetings");
    m.bodyText = body;
    m.currentMailbox = QStringLiteral("INBOX");
    m.currentFilePath = QStringLiteral("/mail/INBOX.mbox/1.emlx");
    // The raw source carries the body, so messages with different bodies also differ in their
    // stored origemail bytes.
    m.rawSource = "From: ann@example.org\n\n" + body.toUtf8();
    m.headingsText = QStringLiteral("From: ann@example.org\nSubject: Greetings\n");
    return m;
}

// Builds one entry for RunSettings::tagRules with a single (field, "contains", text) criterion;
// the tests show that a message matching it ends up with no stored row.
QVariantMap excludeRule(const QString& field, const QString& text)
{
    return {{"ruleActive", 1},
            {"ruleAll", "any"},
            {"tagOrExclude", 1},
            {"ruleCriteria", QVariantList{QVariant(QVariantList{field, "contains", text})}}};
}

// The duplicate test as a first import runs it, with the indexes set aside, and as any later run does.
enum class Archive { Empty, Filled };

}  // namespace

class StoreEmailTest : public ::testing::Test {
protected:
    // The path is put into the settings panel field before openDatabase is called, and both
    // asserts stop the test before any store if the archive did not open.
    void SetUp() override
    {
        controller = std::make_unique<VelloranController>(platform, QStringList{});
        controller->settingsUi->dbPath->setText(home.file("archive.db"));
        controller->openDatabase();
        ASSERT_EQ(controller->parseCancelled.load(), 0);
        ASSERT_TRUE(controller->archiveDb.isOpen());
        makeWorker({});
    }
    void TearDown() override
    {
        // Finishes a batch left open by the test's last store, before members are destroyed.
        if (worker && worker->committer) worker->committer->finish();
    }

    // Each worker logs to store.log in the home and starts from a fresh RunCounters, so counters
    // always count from the latest makeWorker call.
    void makeWorker(RunSettings s)
    {
        s.storeLogPath = home.file("store.log");
        worker = std::make_unique<ArchiveWorker>(*controller, s, RunCounters{});
        // As a pass runs: one batch for every message stored within the commit interval.
        ArchiveWorker* w = worker.get();
        // The committer's log callback writes through the new worker, so committer failures land
        // in the same store.log that storeLogLines reads.
        worker->committer = std::make_shared<BatchCommitter>(
            controller->archiveDb, [w](const QString& line) { w->storeLog(line); });
    }
    // A pass into the empty archive sets the indexes aside as a run does; endPass builds them again.
    void startPass(Archive archive)
    {
        // A fresh worker per pass restarts duplicateCount, which is why a pass with one duplicate
        // can expect exactly 1.
        makeWorker({});
        if (archive == Archive::Empty) worker->setAsideSearchIndexes();
    }
    void endPass()
    {
        // The batch is finished before rebuildIndexes, so the rebuild runs after this pass's rows
        // have left the open batch.
        worker->committer->finish();
        worker->rebuildIndexes();
    }
    void store(const CurrentMessage& m)
    {
        // storeEmail takes its input from worker->msg, so the message must be set there first.
        worker->msg = m;
        worker->storeEmail();
    }
    // Runs sql on the worker's own connection and collects column 0 of every row as UTF-8 text; a
    // failing statement fails the test and prints the SQL and the database's error text.
    QStringList column(const QString& sql)
    {
        QStringList out;
        EXPECT_EQ(controller->archiveDb.exec(sql,
                                             [&](const Row& r) {
                                                 out << QString::fromUtf8(r.bytes(0));
                                                 return 0;
                                             }),
                  SQLITE_OK)
            << sql.toStdString() << " " << controller->archiveDb.errorText().toStdString();
        return out;
    }
    QString value(const QString& sql)
    {
        const QStringList v = column(sql);
        return v.isEmpty() ? QStringLiteral("<none>") : v.last();
    }
    QStringList storeLogLines()
    {
        // Flushes first so that lines still buffered by the worker reach the file before it is
        // read.
        worker->storeLogFile->flush();
        QFile f(home.file("store.log"));
        // A log file that was never created counts as no lines.
        if (!f.open(QIODevice::ReadOnly)) return {};
        // SkipEmptyParts drops the empty piece after the final newline, so n lines give a list of
        // n.
        return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    int emailCount() { return value("SELECT count(*) FROM email").toInt(); }
    // What another connection sees: only committed rows.
    QString committedEmails()
    {
        // Uses a separate connection on the same file, so an open batch on the worker's connection
        // stays invisible to it.
        Database reader;
        QString n = QStringLiteral("<none>");
        if (reader.open(home.file("archive.db")) != SQLITE_OK) return n;
        reader.exec("SELECT group_concat(date_fld) FROM email", [&](const Row& r) {
            n = QString::fromUtf8(r.bytes(0));
            return 0;
        });
        return n;
    }

    // Members are destroyed in reverse order: the worker goes before the controller whose database
    // it writes, and the controller before the platform passed to it.
    TestHome home;
    PlatformDouble platform;
    std::unique_ptr<VelloranController> controller;
    std::unique_ptr<ArchiveWorker> worker;
};

TEST_F(StoreEmailTest, NewMessageStoresItsRowTagsRawSourceHeaderBlockAndAttachments)
{
    CurrentMessage m = mail("2024-05-01 10:00:00", "  \n Body with \\ and \"quotes\" \n\n");
    m.tagCategory = "Work";
    // key_fld takes these keywords sorted without regard to case, "beta Alpha gamma" becoming
    // "Alpha beta gamma"; tagKeywords below does not reach the tags row.
    m.mailTagsKeywords = "beta Alpha gamma";
    m.tagKeywords = "dropped by the first evaluation";
    m.tagPriority = "3";
    // The notes newline is dropped on storage: "first\nsecond" becomes "firstsecond".
    m.tagNotes = "first\nsecond";
    // The message's own bytes: backslashes, quotes, a NUL, 8-bit latin-1 and CRLF stay exactly as they are.
    static const char kRaw[] = "Subject: caf\xe9 \\\"x\\\"\r\nX: a\0b\r\n\r\nbody\\n";
    // The explicit length keeps the embedded NUL and drops only the literal's terminator; building
    // from the pointer alone would stop at the NUL.
    m.rawSource = QByteArray(kRaw, sizeof kRaw - 1);
    m.headingsText = "Subject: it's a \\\"test\\\" \\ done\n";
    m.htmlVersionAdded = 1;
    // With htmlVersionAdded set, all three entries go to attachments, but numAttach and
    // attachNames leave out htmlversion.html: 2 and "a.pdf,b.png".
    m.attachmentList = {{"text/html", "htmlversion.html", "<p>Body</p>"},
                        {"application/pdf", "a.pdf", QByteArray("%PDF\0\x01", 6)},
                        {"image/png", "b.png", "PNG"}};
    m.attachContentsText = "text of a text attachment";
    store(m);

    const QString id = value("SELECT id FROM email");
    EXPECT_EQ(value("SELECT date_fld||'|'||from_fld||'|'||to_fld||'|'||subj_fld||'|'||mailbox||'|'||mailto FROM email"),
              "2024-05-01 10:00:00|Ann Example <ann@example.org>|bob@example.org|Greetings|INBOX|");
    EXPECT_EQ(value("SELECT body_fld FROM email"), "Body with \\ and \"quotes\"");
    EXPECT_EQ(value("SELECT numAttach FROM email"), "2");
    EXPECT_EQ(value("SELECT attachNames FROM email"), "a.pdf,b.png");
    EXPECT_EQ(value("SELECT attachText FROM email"), "text of a text attachment");
    EXPECT_EQ(value("SELECT headings FROM email"), m.headingsText);
    EXPECT_EQ(column("SELECT id||'|'||cat_fld||'|'||key_fld||'|'||priority_fld||'|'||notes_fld FROM tags"),
              QStringList{id + "|Work|Alpha beta gamma|3|firstsecond"});

    QByteArray raw;
    // typeof proves the raw source is stored as a blob, so the NUL, 8-bit and CRLF bytes can be
    // compared byte for byte.
    controller->archiveDb.exec("SELECT orig_fld, typeof(orig_fld) FROM origemail WHERE id=" + id, [&](const Row& r) {
        raw = r.bytes(0);
        EXPECT_STREQ(r.text(1), "blob");
        return 0;
    });
    EXPECT_EQ(raw, m.rawSource);
    EXPECT_EQ(column("SELECT filename_fld FROM attachments WHERE id=" + id + " ORDER BY rowid"),
              (QStringList{"htmlversion.html", "a.pdf", "b.png"}));

    // A single stored message is both the first and the last new id of this worker's run.
    EXPECT_EQ(worker->counters.archivedCount, 1);
    EXPECT_EQ(worker->counters.firstNewId, id.toInt());
    EXPECT_EQ(worker->counters.lastNewId, id.toInt());
    EXPECT_EQ(controller->processedCount.load(), 1);

    // A second message leaves firstNewId alone and moves lastNewId on, e.g. ids 1 then 2 give
    // first 1 and last 2.
    store(mail("2024-05-02 10:00:00"));
    EXPECT_EQ(worker->counters.archivedCount, 2);
    EXPECT_EQ(worker->counters.firstNewId, id.toInt());
    EXPECT_EQ(worker->counters.lastNewId, id.toInt() + 1);
    // Successful stores write nothing to the store log.
    EXPECT_TRUE(storeLogLines().isEmpty()) << storeLogLines().join("\n").toStdString();
}

TEST_F(StoreEmailTest, MailTextIsStoredAsTheMessageHadItAndNeverChangesTheStatement)
{
    struct Case {
        const char* column;
        void (*set)(CurrentMessage&, const QString&);
        QString in, want;
    };
    // "in" is what the message carries and "want" is what the column must hold: backslash-quotes
    // become quotes, SQL-like text is stored literally, the recipient loses its newline while the
    // subject keeps it, and a body is cut at an embedded NUL.
    const Case cases[] = {
        {"from_fld", [](CurrentMessage& m, const QString& v) { m.fromString = v; },
         "\\\"Doe, J\\\" <j@x.org>", "\"Doe, J\" <j@x.org>"},
        {"from_fld", [](CurrentMessage& m, const QString& v) { m.fromString = v; }, "a\"); DROP TABLE email; --",
         "a\"); DROP TABLE email; --"},
        {"to_fld", [](CurrentMessage& m, const QString& v) { m.toString = v; }, "x@y.org,\nz@y.org",
         "x@y.org,z@y.org"},
        {"subj_fld", [](CurrentMessage& m, const QString& v) { m.subjectString = v; }, "say \\\"hi\\\" it's 100%",
         "say \"hi\" it's 100%"},
        {"subj_fld", [](CurrentMessage& m, const QString& v) { m.subjectString = v; }, "two\nlines",
         "two\nlines"},
        {"mailbox", [](CurrentMessage& m, const QString& v) { m.currentMailbox = v; }, "My \\\"Box\\\"",
         "My \"Box\""},
        {"date_fld", [](CurrentMessage& m, const QString& v) { m.dateString = v; }, "2024-01-01 00:00:00' OR '1",
         "2024-01-01 00:00:00' OR '1"},
        {"body_fld", [](CurrentMessage& m, const QString& v) { m.bodyText = v; }, "C:\\dir\\file \"x\" 'y'",
         "C:\\dir\\file \"x\" 'y'"},
        {"body_fld", [](CurrentMessage& m, const QString& v) { m.bodyText = v; },
         QStringLiteral("before") + QChar(0) + "after", "before"},
        {"subj_fld", [](CurrentMessage& m, const QString& v) { m.subjectString = v; },
         QString::fromUtf8("Gr\xc3\xbc\xc3\x9f\x65 \xf0\x9f\x98\x80"), QString::fromUtf8("Gr\xc3\xbc\xc3\x9f\x65 \xf0\x9f\x98\x80")},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Each case gets its own day (2024-02-01, 2024-02-02, …), so no case can be a duplicate of
        // an earlier one.
        CurrentMessage m = mail(QStringLiteral("2024-02-%1 08:00:00").arg(++n, 2, 10, QLatin1Char('0')));
        c.set(m, c.in);
        store(m);
        // ORDER BY id with value taking the last row reads back the row just stored.
        EXPECT_EQ(value(QStringLiteral("SELECT %1 FROM email ORDER BY id").arg(QLatin1String(c.column))), c.want)
            << c.column << ": " << c.in.toStdString();
    }
    EXPECT_EQ(emailCount(), n);
    // Every value, including the one cut at the NUL, is stored as text and none as a blob.
    EXPECT_EQ(value("SELECT count(*) FROM email WHERE typeof(subj_fld)<>'text' OR typeof(body_fld)<>'text'"), "0");
}

TEST_F(StoreEmailTest, DuplicateTestComparesDateToFromAndTheFirst400BodyCharactersLiterally)
{
    const QString longBody = QString(400, QLatin1Char('a'));
    struct Case {
        QString stored, incoming;
        bool duplicate;
        // Empty means the incoming copy keeps the sender from mail().
        QString incomingFrom = {};
    };
    const Case cases[] = {
        {"Same words here", "Same words here", true},
        {"Same Words HERE", "same words here", true},  // LIKE ignores ASCII case
        {longBody + "first tail", longBody + "other tail", true},
        {"Different body", "Other body", false},
        {"Price: 100 units", "Price: 1%", false},  // % is no wildcard
        {"axc", "a_c", false},                     // _ is no wildcard
        {"He said \"hi\"", "He said \"bye\"", false},
        {"He said \"hi\"", "He said \"hi\"", true},
        {"C:\\dir\\x", "C:\\dir\\x", true},
        {"C:\\dir\\x", "C:\\dirx", false},
        {"Same words here", "Same words here", false, "Someone Else <e@x.org>"},
    };
    // The same cases run as a first import with the indexes set aside and then against the archive
    // that the first pass filled and re-indexed.
    for (const Archive archive : {Archive::Empty, Archive::Filled}) {
        SCOPED_TRACE(archive == Archive::Empty ? "first import" : "archive with messages");
        startPass(archive);
        int n = 0;
        for (const Case& c : cases) {
            // Month 3 or 4 by pass and day n give each pair a date that no other case or pass
            // uses, e.g. 2023-04-05 for the fifth case of the second pass.
            const QString date = QStringLiteral("2023-0%1-%2 09:00:00")
                                     .arg(archive == Archive::Empty ? 3 : 4)
                                     .arg(++n, 2, 10, QLatin1Char('0'));
            store(mail(date, c.stored));
            const int duplicatesBefore = worker->counters.duplicateCount;
            CurrentMessage incoming = mail(date, c.incoming);
            if (!c.incomingFrom.isEmpty()) incoming.fromString = c.incomingFrom;
            store(incoming);
            // The difference isolates this case from duplicates counted by earlier cases in the
            // same pass.
            EXPECT_EQ(worker->counters.duplicateCount - duplicatesBefore, c.duplicate ? 1 : 0)
                << c.stored.left(40).toStdString() << " / " << c.incoming.left(40).toStdString();
            // A duplicate leaves one row at the date, a stored copy makes two.
            EXPECT_EQ(value(QStringLiteral("SELECT count(*) FROM email WHERE date_fld='%1'").arg(date)),
                      c.duplicate ? "1" : "2");
        }
        endPass();
    }
    EXPECT_TRUE(storeLogLines().isEmpty());
}

// Look-alikes from the same sender to the same address at the same second: a bill run, a scanner.
TEST_F(StoreEmailTest, ALookAlikeWithAnotherSubjectOrMessageIdIsStoredAndTheSameMessageStaysOne)
{
    // The 600-character style block makes the first 400 body characters identical for every
    // invoice, so only the subject and the Message-ID can tell invoices apart.
    const QString style = "<head><style>" + QString(600, QLatin1Char('s')) + "</style></head>";
    const auto invoice = [&](const QString& date, const QString& subject, const QString& messageId = {}) {
        CurrentMessage m = mail(date, style + "<body>" + subject + "</body>");
        m.subjectString = subject;
        m.fromString = "billing@shop.example";
        m.headingsText = "From: billing@shop.example\nSubject: " + subject + "\n";
        // The Message-ID header is added only when an id is given.
        if (!messageId.isEmpty()) m.headingsText += "Message-ID: <" + messageId + ">\n";
        m.attachmentList = {{"text/html", "htmlversion.html", (style + subject).toUtf8()}};
        m.htmlVersionAdded = 1;
        return m;
    };
    const auto scan = [&](const QString& date, const QString& messageId, const QByteArray& pdf) {
        CurrentMessage m = mail(date, "");
        m.subjectString = "Scanned document";
        // This header is written as "Message-Id", with its value folded onto the next line.
        m.headingsText = "From: scanner@office.example\nMessage-Id:\n <" + messageId + ">\n";
        m.attachmentList = {{"application/pdf", "scan.pdf", pdf}};
        return m;
    };
    struct Case {
        const char* what;
        std::function<CurrentMessage(const QString&)> stored, incoming;
        bool duplicate;
    };
    const Case cases[] = {
        {"another subject", [&](const QString& d) { return invoice(d, "Invoice #1001 paid"); },
         [&](const QString& d) { return invoice(d, "Invoice #1002 OVERDUE"); }, false},
        {"another subject in letter case only", [&](const QString& d) { return invoice(d, "Invoice #1001 paid"); },
         [&](const QString& d) { return invoice(d, "INVOICE #1001 PAID"); }, false},
        {"empty bodies, other Message-IDs", [&](const QString& d) { return scan(d, "p1@scan", "%PDF page 1"); },
         [&](const QString& d) { return scan(d, "p2@scan", "%PDF page 2"); }, false},
        {"other Message-IDs alone", [&](const QString& d) { return invoice(d, "Invoice", "a@shop"); },
         [&](const QString& d) { return invoice(d, "Invoice", "b@shop"); }, false},
        {"the same message", [&](const QString& d) { return invoice(d, "Invoice", "a@shop"); },
         [&](const QString& d) { return invoice(d, "Invoice", "a@shop"); }, true},
        {"the same scan", [&](const QString& d) { return scan(d, "p1@scan", "%PDF page 1"); },
         [&](const QString& d) { return scan(d, "p1@scan", "%PDF page 1"); }, true},
        {"the same message, its body in other letter case",
         [&](const QString& d) { return invoice(d, "Invoice", "a@shop"); },
         [&](const QString& d) {
             CurrentMessage m = invoice(d, "Invoice", "a@shop");
             m.bodyText = m.bodyText.toUpper();
             return m;
         },
         true},
        {"the same message, one copy without a Message-ID",
         [&](const QString& d) { return invoice(d, "Invoice", "a@shop"); },
         [&](const QString& d) { return invoice(d, "Invoice"); }, true},
    };
    for (const Archive archive : {Archive::Empty, Archive::Filled}) {
        SCOPED_TRACE(archive == Archive::Empty ? "first import" : "archive with messages");
        startPass(archive);
        int n = 0;
        for (const Case& c : cases) {
            const QString date = QStringLiteral("2024-0%1-%2 09:30:00")
                                     .arg(archive == Archive::Empty ? 3 : 4)
                                     .arg(++n, 2, 10, QLatin1Char('0'));
            store(c.stored(date));
            const int duplicatesBefore = worker->counters.duplicateCount;
            store(c.incoming(date));
            EXPECT_EQ(worker->counters.duplicateCount - duplicatesBefore, c.duplicate ? 1 : 0) << c.what;
            EXPECT_EQ(value(QStringLiteral("SELECT count(*) FROM email WHERE date_fld='%1'").arg(date)),
                      c.duplicate ? "1" : "2")
                << c.what;
            // A duplicate adds no attachment row; two stored copies give one attachment row each.
            EXPECT_EQ(value(QStringLiteral("SELECT count(*) FROM attachments WHERE id IN (SELECT id FROM email "
                                           "WHERE date_fld='%1')")
                                .arg(date)),
                      c.duplicate ? "1" : "2")
                << c.what;
        }
        endPass();
    }
    EXPECT_TRUE(storeLogLines().isEmpty()) << storeLogLines().join("\n").toStdString();
}

TEST_F(StoreEmailTest, AmongStoredCopiesWithTheSameHeadersTheOneWhoseBodyMatchesIsTheDuplicate)
{
    for (const Archive archive : {Archive::Empty, Archive::Filled}) {
        SCOPED_TRACE(archive == Archive::Empty ? "first import" : "archive with messages");
        startPass(archive);
        const QString date = archive == Archive::Empty ? "2023-05-01 09:00:00" : "2023-05-02 09:00:00";
        // Three messages share date and sender; the third matches the first only without regard to
        // case, so the first is the duplicate and its mailbox changes from Old to New while the
        // second keeps INBOX.
        CurrentMessage first = mail(date, "First body");
        first.currentMailbox = "Old";
        store(first);
        store(mail(date, "Second body"));
        CurrentMessage again = mail(date, "FIRST BODY");
        again.currentMailbox = "New";
        store(again);
        EXPECT_EQ(column(QStringLiteral("SELECT mailbox FROM email WHERE date_fld='%1' ORDER BY id").arg(date)),
                  QStringList({"New", "INBOX"}));
        EXPECT_EQ(worker->counters.duplicateCount, 1);
        endPass();
    }
    // After both passes coverindex is back among the index statements and the file passes the
    // integrity check.
    EXPECT_TRUE(indexStatements(controller->archiveDb).join(' ').contains("coverindex"));
    EXPECT_EQ(integrityCheck(controller->archiveDb), "ok");
}

TEST_F(StoreEmailTest, AFirstImportAtItsIdLimitBuildsCoverindexAndTheTestReadsTheTable)
{
    // The index set before the pass is what endPass must restore at its end.
    const QStringList indexes = indexStatements(controller->archiveDb);
    const auto hasCoverindex = [this] { return value("SELECT count(*) FROM sqlite_master WHERE name='coverindex'"); };
    startPass(Archive::Empty);
    // With a limit of 2, the first store keeps headers in passHeaders; the second reaches the
    // limit, clears passHeaders and builds coverindex; from then on, lookups read the table.
    worker->passHeadersLimit = 2;
    store(mail("2023-06-01 09:00:00", "One"));
    EXPECT_TRUE(worker->passHeaders.has_value());
    EXPECT_EQ(hasCoverindex(), "0");
    store(mail("2023-06-02 09:00:00", "Two"));
    EXPECT_FALSE(worker->passHeaders.has_value());
    EXPECT_EQ(hasCoverindex(), "1");
    // This matches the first message without regard to case, so it is found in the table even
    // though it was stored before the switch: one duplicate and three rows.
    store(mail("2023-06-01 09:00:00", "ONE"));  // stored before the switch, found in the table
    store(mail("2023-06-03 09:00:00", "Three"));
    EXPECT_EQ(worker->counters.duplicateCount, 1);
    EXPECT_EQ(emailCount(), 3);
    endPass();
    EXPECT_EQ(indexStatements(controller->archiveDb), indexes);
    EXPECT_EQ(integrityCheck(controller->archiveDb), "ok");
}

TEST_F(StoreEmailTest, DuplicateTakesTheNewMailboxUnlessTheStoredOneContainsIt)
{
    struct Case {
        QString stored, incoming, want;
    };
    // The stored mailbox stays when it contains the incoming one without regard to case, with _
    // and % taken literally: "My_Box" does not contain "MyXBox", while "100% done" contains
    // "100%".
    const Case cases[] = {
        {"Archive/INBOX", "INBOX", "Archive/INBOX"},
        {"Archive/inbox", "INBOX", "Archive/inbox"},
        {"Archive/INBOX", "Sent", "Sent"},
        {"My_Box", "MyXBox", "MyXBox"},
        {"100% done", "100%", "100% done"},
    };
    int n = 0;
    for (const Case& c : cases) {
        const QString date = QStringLiteral("2022-04-%1 09:00:00").arg(++n, 2, 10, QLatin1Char('0'));
        CurrentMessage m = mail(date);
        m.subjectString = "Re: it's \\\"here\\\"";
        m.currentMailbox = c.stored;
        store(m);
        m.currentMailbox = c.incoming;
        // The second store of the same message is always a duplicate; only its mailbox differs.
        store(m);
        EXPECT_EQ(value(QStringLiteral("SELECT mailbox FROM email WHERE date_fld='%1'").arg(date)), c.want)
            << c.stored.toStdString() << " / " << c.incoming.toStdString();
    }
    EXPECT_EQ(emailCount(), n);
    EXPECT_EQ(worker->counters.duplicateCount, n);
    // listCount ends at minus the number of duplicates, while processedCount counts both stores of
    // every case.
    EXPECT_EQ(worker->counters.listCount, -n);
    EXPECT_EQ(worker->counters.archivedCount, n);
    EXPECT_EQ(controller->processedCount.load(), 2 * n);
    // Each log line is "date: from sender to recipient, subject, mailbox", with the subject's
    // backslash-quotes turned into quotes and the incoming mailbox, INBOX in the first case.
    EXPECT_TRUE(worker->counters.duplicateLogText.startsWith(
        "2022-04-01 09:00:00: from Ann Example <ann@example.org> to bob@example.org, Re: it's \"here\", INBOX\n"))
        << worker->counters.duplicateLogText.toStdString();
    EXPECT_EQ(worker->counters.duplicateLogText.count(QLatin1Char('\n')), n);
}

TEST_F(StoreEmailTest, DuplicateWithTagsReplacesTheStoredTagsAndOneWithoutLeavesThem)
{
    CurrentMessage m = mail("2021-06-01 12:00:00");
    m.tagCategory = "Work";
    m.mailTagsKeywords = "x";
    m.tagPriority = "2";
    m.tagNotes = "keep me";
    store(m);
    const QString id = value("SELECT id FROM email");
    const QString tagsRow = "SELECT cat_fld||'|'||key_fld||'|'||priority_fld||'|'||notes_fld FROM tags WHERE id=" + id;
    ASSERT_EQ(value(tagsRow), "Work|x|2|keep me");

    CurrentMessage untagged = mail("2021-06-01 12:00:00");
    store(untagged);
    // A duplicate without tags leaves the stored tags row as it was.
    EXPECT_EQ(value(tagsRow), "Work|x|2|keep me");

    CurrentMessage keywordsOnly = mail("2021-06-01 12:00:00");
    keywordsOnly.mailTagsKeywords = "red Blue \\\"q\\\"";
    store(keywordsOnly);
    // A duplicate with only keywords replaces the whole row: the category and notes become empty,
    // the priority becomes 0, and the keywords are unescaped and sorted ("red Blue \"q\"" gives
    // "\"q\" Blue red").
    EXPECT_EQ(value(tagsRow), "|\"q\" Blue red|0|");

    // A stored copy without tags gains a tags row.
    store(mail("2021-06-02 12:00:00"));
    CurrentMessage tagged = mail("2021-06-02 12:00:00");
    tagged.tagNotes = "new\nnote";
    store(tagged);
    EXPECT_EQ(value("SELECT notes_fld FROM tags WHERE id=(SELECT id FROM email WHERE date_fld='2021-06-02 12:00:00')"),
              "newnote");
    EXPECT_EQ(emailCount(), 2);
    // Three duplicates: the untagged copy, the keywords-only copy and the tagged copy of the
    // second date.
    EXPECT_EQ(worker->counters.duplicateCount, 3);
}

TEST_F(StoreEmailTest, SkippingTheDuplicateTestStoresIdenticalMessagesTwice)
{
    RunSettings s;
    // A nonzero skipDupsState turns the duplicate test off, so identical messages are both stored.
    s.skipDupsState = 1;
    makeWorker(s);
    store(mail("2020-01-01 00:00:00"));
    store(mail("2020-01-01 00:00:00"));
    EXPECT_EQ(emailCount(), 2);
    EXPECT_EQ(worker->counters.archivedCount, 2);
    EXPECT_EQ(worker->counters.duplicateCount, 0);
}

TEST_F(StoreEmailTest, FailedInsertIsRetriedWithoutSubjectAndNeverCostsTheNextMessage)
{
    Database& db = controller->archiveDb;
    // These triggers make inserts fail only for chosen values, so each failure path can be driven
    // on its own.
    ASSERT_EQ(db.exec("CREATE TRIGGER refuseSubject BEFORE INSERT ON email WHEN NEW.subj_fld='poison' "
                      "BEGIN SELECT RAISE(ABORT,'subject refused'); END"),
              SQLITE_OK);
    ASSERT_EQ(db.exec("CREATE TRIGGER refuseSender BEFORE INSERT ON email WHEN NEW.from_fld='reject@x.org' "
                      "BEGIN SELECT RAISE(ABORT,'sender refused'); END"),
              SQLITE_OK);
    ASSERT_EQ(db.exec("CREATE TRIGGER refuseRaw BEFORE INSERT ON origemail WHEN instr(NEW.orig_fld,'RAWFAIL')>0 "
                      "BEGIN SELECT RAISE(ABORT,'raw refused'); END"),
              SQLITE_OK);

    CurrentMessage poisoned = mail("2019-01-01 00:00:00");
    poisoned.subjectString = "poison";
    poisoned.currentFilePath = "/mail/poison.emlx";
    // A refused subject is retried with an empty subject, which stores the row and logs one line
    // naming the file.
    store(poisoned);
    EXPECT_EQ(value("SELECT subj_fld FROM email WHERE date_fld='2019-01-01 00:00:00'"), "");
    EXPECT_EQ(storeLogLines(), QStringList{"SQL error6: subject refused, /mail/poison.emlx"});

    CurrentMessage rejected = mail("2019-01-02 00:00:00");
    rejected.fromString = "reject@x.org";
    store(rejected);
    // The sender is still there on the retry, so both attempts fail and two lines are logged.
    EXPECT_EQ(storeLogLines().filter("sender refused").size(), 2);

    // The raw source fails after the email row: the message goes back out whole and is not counted.
    CurrentMessage rawFails = mail("2019-01-03 00:00:00");
    rawFails.rawSource = "RAWFAIL";
    rawFails.attachmentList = {{"text/plain", "n.txt", "x"}};
    rawFails.tagCategory = "Work";
    store(rawFails);
    // The logged path is mail()'s default path, not a path set on this message.
    EXPECT_TRUE(storeLogLines().contains("8-raw refused: /mail/INBOX.mbox/1.emlx"));

    // The message after three failures is stored normally.
    store(mail("2019-01-04 00:00:00"));
    EXPECT_EQ(column("SELECT date_fld FROM email ORDER BY id"),
              (QStringList{"2019-01-01 00:00:00", "2019-01-04 00:00:00"}));
    EXPECT_EQ(value("SELECT count(*) FROM attachments"), "0");
    EXPECT_EQ(value("SELECT count(*) FROM tags"), "0");
    EXPECT_EQ(worker->counters.archivedCount, 2);
    EXPECT_EQ(worker->counters.lastNewId, value("SELECT max(id) FROM email").toInt());
    // All four messages count as processed, although only two were archived.
    EXPECT_EQ(controller->processedCount.load(), 4);
    worker->committer->finish();
    // After finish, the other connection sees exactly the two surviving rows.
    EXPECT_EQ(committedEmails(), "2019-01-01 00:00:00,2019-01-04 00:00:00");
}

TEST_F(StoreEmailTest, TagRulesExcludeBeforeAnythingIsWrittenAndTakeBackAMessageTheyExcludeLater)
{
    RunSettings s;
    // Matches only once the subject's backslash-quotes have become quotes, i.e. after the insert.
    s.tagRules = {excludeRule("from", "spam@"), excludeRule("subject", "say \"x\"")};
    makeWorker(s);

    CurrentMessage spam = mail("2018-01-01 00:00:00");
    spam.fromString = "spam@example.org";
    store(spam);
    // A message excluded before any insert is not even counted as processed.
    EXPECT_EQ(controller->processedCount.load(), 0);

    CurrentMessage late = mail("2018-01-02 00:00:00");
    late.subjectString = "say \\\"x\\\"";
    late.rawSource = "raw";
    store(late);
    // The late exclusion counts the message as processed, but its email and origemail rows are
    // removed again: only the third message's rows remain.
    EXPECT_EQ(controller->processedCount.load(), 1);

    store(mail("2018-01-03 00:00:00"));
    EXPECT_EQ(column("SELECT date_fld FROM email"), QStringList{"2018-01-03 00:00:00"});
    EXPECT_EQ(value("SELECT count(*) FROM origemail"), "1");
    EXPECT_EQ(worker->counters.archivedCount, 1);
    EXPECT_EQ(worker->counters.firstNewId, worker->counters.lastNewId);
}

TEST_F(StoreEmailTest, NothingArchivedLeavesTheNewIdRangeAtItsStart)
{
    RunSettings s;
    s.tagRules = {excludeRule("body", "Hello")};
    makeWorker(s);
    store(mail("2018-02-01 00:00:00"));
    // With nothing archived, firstNewId and lastNewId keep the start values that the test expects.
    EXPECT_EQ(worker->counters.firstNewId, 999999);
    EXPECT_EQ(worker->counters.lastNewId, 0);
}

TEST_F(StoreEmailTest, BatchIsCommittedWhenDueAndAtTheEndOfThePass)
{
    // A long commit interval keeps both stores inside one open batch; the null callback means
    // there is no log callback.
    worker->committer = std::make_shared<BatchCommitter>(controller->archiveDb, nullptr, 3600 * 1000);
    store(mail("2017-01-01 00:00:00"));
    store(mail("2017-01-02 00:00:00"));
    EXPECT_EQ(committedEmails(), "");
    // The worker's connection sees its own uncommitted rows while the reader sees none.
    EXPECT_EQ(emailCount(), 2);  // the worker's own connection sees its batch
    worker->committer->finish();
    EXPECT_EQ(committedEmails(), "2017-01-01 00:00:00,2017-01-02 00:00:00");
    EXPECT_FALSE(worker->committer->inBatch());

    // With an interval of 0, each store is committed as soon as it is made.
    worker->committer = std::make_shared<BatchCommitter>(controller->archiveDb, nullptr, 0);
    store(mail("2017-01-03 00:00:00"));
    EXPECT_EQ(committedEmails(), "2017-01-01 00:00:00,2017-01-02 00:00:00,2017-01-03 00:00:00");
}

// A damaged file fails every message alike: the pass stops at the first, and the run ends saying why, once.
// Nothing is shown from the worker.
TEST_F(StoreEmailTest, DamagedFileStopsThePassWithItsReason)
{
    RunSettings s;
    // archivePath lets the worker name the damaged file in its failure text.
    s.archivePath = home.file("archive.db");
    makeWorker(s);
    store(mail("2016-01-01 00:00:00"));
    worker->committer->finish();
    {
        QFile f(home.file("archive.db"));
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        // Overwrites the first 100 bytes of the file after its batch was committed, so the
        // database header is no longer valid.
        f.write(QByteArray(100, 'x'));
    }
    // The store runs on its own thread; events it posted are then delivered here, so the empty
    // alert list also covers anything sent through the event queue.
    QThread* thread = QThread::create([this] { store(mail("2016-01-02 00:00:00")); });
    thread->start();
    thread->wait();
    delete thread;
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(platform.alerts.isEmpty());
    EXPECT_TRUE(worker->storeFailed);
    EXPECT_EQ(worker->storeFailure, home.file("archive.db") + " is not a valid database file.");
    EXPECT_TRUE(worker->cancelRequested());  // the walk takes no further file
    // Only the message stored before the damage was archived.
    EXPECT_EQ(worker->counters.archivedCount, 1);
}
