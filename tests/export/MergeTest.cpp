// Merging another archive file into the open one.
#include "MaintenanceFixture.h"

#include <QFile>

namespace {

// An archive file of an older layout (no headings column), filled through its own connection.
class MergeFile {
public:
    // Opens the file at path through a connection of its own and creates the four message tables
    // in the older layout, with no headings column. Each statement is checked with EXPECT_EQ, so a
    // failing statement is reported but the test goes on. Every test here calls close() before it
    // merges the file.
    explicit MergeFile(const QString& path) : path(path)
    {
        db.open(path);
        // The statements are plain ASCII, so converting them from Latin-1 changes nothing.
        for (const char* sql : {
                 "CREATE TABLE email (id INTEGER PRIMARY KEY NOT NULL,from_fld VARCHAR(256) NOT NULL,"
                 "to_fld VARCHAR(256) NOT NULL,subj_fld VARCHAR(256) NOT NULL,date_fld datetime NOT NULL,"
                 "mailbox VARCHAR(255) NOT NULL,mailto VARCHAR(127) NOT NULL,body_fld mediumtext NOT NULL,"
                 "numAttach INTEGER NOT NULL DEFAULT 0,attachNames mediumtext NOT NULL DEFAULT '',"
                 "attachText mediumtext NOT NULL DEFAULT '')",
                 "CREATE TABLE attachments (id INT NOT NULL,type_fld VARCHAR(127) NOT NULL,"
                 "filename_fld VARCHAR(127) NOT NULL,encode_fld INT default 0,attach_fld BLOB NOT NULL)",
                 "CREATE TABLE origemail (id INTEGER PRIMARY KEY,orig_fld BLOB NOT NULL)",
                 "CREATE TABLE tags (id INTEGER PRIMARY KEY,cat_fld VARCHAR(127) NOT NULL,"
                 "key_fld VARCHAR(127) NOT NULL,priority_fld INT DEFAULT 0,notes_fld BLOB NOT NULL)",
             })
            EXPECT_EQ(db.exec(QString::fromLatin1(sql)), SQLITE_OK);
    }
    void message(qint64 id, const QString& date, const QString& from, const QString& body,
                 const QString& subject = "Subject", int numAttach = 0)
    {
        EXPECT_EQ(db.exec("INSERT INTO email (id,date_fld,from_fld,to_fld,subj_fld,body_fld,mailbox,mailto,numAttach,"
                          "attachNames,attachText) VALUES(?,?,?,'bob@example.org',?,?,'Merged','',?,'n','t')",
                          {id, date, from, subject, body, numAttach}),
                  SQLITE_OK)
            << db.errorText().toStdString();
    }
    // A message whose texts are stored as the given bytes, valid UTF-8 or not.
    void byteMessage(qint64 id, const QByteArray& date, const QByteArray& from, const QByteArray& to,
                     const QByteArray& body)
    {
        // SqlValue::text binds the bytes as text without checking them as UTF-8. The subject is
        // fixed to 's', and numAttach, attachNames and attachText take the table defaults of 0, ''
        // and ''.
        EXPECT_EQ(db.exec("INSERT INTO email (id,date_fld,from_fld,to_fld,subj_fld,body_fld,mailbox,mailto) "
                          "VALUES(?,?,?,?,'s',?,'Merged','')",
                          {id, SqlValue::text(date), SqlValue::text(from), SqlValue::text(to), SqlValue::text(body)}),
                  SQLITE_OK)
            << db.errorText().toStdString();
    }
    // The insert names no columns, so the values go to id, type_fld, filename_fld, encode_fld and
    // attach_fld in declared order. The content is bound as a blob, so NUL bytes and high bytes
    // are kept exactly.
    void attachment(qint64 id, const QString& name, int encode, const QByteArray& content,
                    const QString& type = "application/pdf")
    {
        EXPECT_EQ(db.exec("INSERT INTO attachments VALUES(?,?,?,?,?)", {id, type, name, encode, SqlValue::blob(content)}),
                  SQLITE_OK);
    }
    // Stores the message's raw source in origemail under the same id as its email row.
    void raw(qint64 id, const QByteArray& bytes)
    {
        EXPECT_EQ(db.exec("INSERT INTO origemail VALUES(?,?)", {id, SqlValue::blob(bytes)}), SQLITE_OK);
    }
    void tags(qint64 id, const QVariant& category, const QVariant& priority)
    {
        // A null QVariant becomes a default SqlValue and anything else becomes its string. The
        // tags test row for message 9 relies on this to pass an empty category and no priority.
        auto v = [](const QVariant& x) { return x.isNull() ? SqlValue() : SqlValue(x.toString()); };
        // key_fld and notes_fld are always empty here; only the category and the priority vary.
        EXPECT_EQ(db.exec("INSERT INTO tags VALUES(?,?,'',?,'')", {id, v(category), v(priority)}), SQLITE_OK);
    }
    // Gives a row a header block by first adding the headings column to the file, so only files
    // used by this helper gain that column.
    void headings(qint64 id, const QString& block)
    {
        db.exec("ALTER TABLE email ADD headings MEDIUMTEXT NOT NULL DEFAULT ''");  // fails once it is there
        // The ALTER's result is not checked, so this UPDATE runs the same way on the first call
        // and on every later call.
        EXPECT_EQ(db.exec("UPDATE email SET headings=? WHERE id=?", {block, id}), SQLITE_OK);
    }
    // Closes the file's own connection, so the merge is the only one with the file open.
    void close() { db.close(); }

    // Kept so a test can pass the same path to merge().
    QString path;
    // Separate from the application's archiveDb; the merge reads the file through its own opening.
    Database db;
};

class MergeTest : public MaintenanceTest {
protected:
    // Queues path as the answer to the next open-file panel, then runs mergeDB, which takes that
    // answer. The tests then read the alerts it raised, which in most cases are the 'Merge'
    // confirmation followed by the result.
    void merge(const QString& path)
    {
        platform.openAnswers.enqueue({path});
        c().mergeDB();
    }
    // Runs sql with id bound to its one parameter. out is overwritten for every row the callback
    // sees, so it holds the first column of the last row; it stays empty when no row matches.
    QByteArray blob(const QString& sql, qint64 id)
    {
        QByteArray out;
        c().archiveDb.exec(sql, [&](const Row& r) {
            out = r.bytes(0);
            return 0;
        }, {id});
        return out;
    }
    QStringList attached()
    {
        QStringList names;
        c().archiveDb.exec("PRAGMA database_list", [&](const Row& r) {
            names << QString::fromUtf8(r.bytes(1));
            return 0;
        });
        return names;
    }
};

// Refuses the open archive whether it is reached by its own path, by a symbolic link, or by a path
// through '..'. Alerts are cleared on each pass, so every path is checked against its own alert
// alone.
TEST_F(MergeTest, TheOpenArchiveUnderAnotherPathIsRefused)
{
    addMessage("2024-01-01 10:00:00");
    // QFile::link makes a symbolic link, so alias.db names the same file under a different path.
    ASSERT_TRUE(QFile::link(home.file("archive.db"), home.file("alias.db")));
    for (const QString& path : {home.file("archive.db"), home.file("alias.db"), home.file("tmp/../archive.db")}) {
        platform.alerts.clear();
        merge(path);
        ASSERT_EQ(platform.alertTitles(), QStringList({"Choose a different merge file."})) << path.toStdString();
        EXPECT_EQ(platform.alerts[0].text, "Merge file is the same as your database file.  Choose a different merge file.");
    }
    // Still only the one message added above, with nothing attached: a refused merge copies
    // nothing.
    EXPECT_EQ(count("SELECT count(*) FROM email"), 1);
    EXPECT_EQ(attached(), QStringList({"main"}));
}

TEST_F(MergeTest, AnEmptyFileMergesNothing)
{
    // A zero-byte file is not rejected: the merge confirms, reports zero copied and zero skipped,
    // and leaves an empty list.
    const QString path = home.write("empty.db", "");
    list({});
    merge(path);
    EXPECT_EQ(platform.alertTitles(), QStringList({"Merge", "Done merging"}));
    EXPECT_EQ(platform.alerts[1].text, "Done merging databases.\n0 emails copied, 0 skipped as duplicates.");
    EXPECT_TRUE(c().resultRows.empty());
    EXPECT_EQ(c().storeUi->listCountTextField->text(), "0 emails in this list.");
    EXPECT_EQ(attached(), QStringList({"main"}));
}

TEST_F(MergeTest, NotADatabaseIsReportedAndTheArchiveStaysOpen)
{
    // 4096 bytes of 'x' do not form a SQLite database, so the merge fails while opening the file.
    const QString path = home.write("junk.db", QByteArray(4096, 'x'));
    sqlite3* before = c().archiveDb.handle();
    merge(path);
    EXPECT_EQ(platform.alertTitles(), QStringList({"Merge", "Open Failed"}));
    EXPECT_EQ(platform.alerts[1].text, path + " is not a valid database file.");
    // The same connection handle as before shows the archive was not closed or reopened while the
    // merge file failed.
    EXPECT_EQ(c().archiveDb.handle(), before);
    EXPECT_EQ(c().parseCancelled.load(), 0);
    EXPECT_EQ(c().settingsUi->dbPath->text(), home.file("archive.db"));
}

// A valid SQLite file without the archive tables is rejected with 'Open Failed'.
TEST_F(MergeTest, AnotherProgramsDatabaseIsNotWritten)
{
    {
        Database other;
        other.open(home.file("other.sqlite"));
        ASSERT_EQ(other.exec("CREATE TABLE notes (body TEXT)"), SQLITE_OK);
    }
    merge(home.file("other.sqlite"));
    EXPECT_EQ(platform.alertTitles(), QStringList({"Merge", "Open Failed"}));
    EXPECT_EQ(platform.alerts[1].text, home.file("other.sqlite") + " is not a Velloran archive.");
    Database check;
    check.open(home.file("other.sqlite"));
    QStringList tables;
    // Afterwards the file holds only its own notes table, so the merge created no tables in it. An
    // older-layout archive file, by contrast, does gain a headings column.
    check.exec("SELECT name FROM sqlite_master WHERE type='table'", [&](const Row& r) {
        tables << QString::fromUtf8(r.bytes(0));
        return 0;
    });
    EXPECT_EQ(tables, QStringList({"notes"}));
}

TEST_F(MergeTest, NewMessagesGetIdsAfterTheArchivesOwnWithTheirRowsCopiedByteForByte)
{
    // The open archive: real mail through an archive run, and a row with a high id.
    archiveMbox(mboxMessage("Stored", "Mon, 01 Jul 2024 10:00:00 +0000", "Already here."));
    // A row with id 1000 makes the highest id 1000. Copied messages therefore get 1001 and 1002 in
    // the file's order, not the file's own ids 7 and 9.
    ASSERT_EQ(c().archiveDb.exec("INSERT INTO email (id,date_fld,from_fld,to_fld,subj_fld,body_fld,mailbox,mailto) "
                                 "VALUES(1000,'2020-01-01 00:00:00','x','y','z','w','m','')"),
              SQLITE_OK);
    // These flags are set to known values so the test can check afterwards that the merge left
    // them as they were.
    c().readOnlyDatabase = 0;
    c().indexDateState = 1;
    const int before = count("SELECT count(*) FROM email");

    MergeFile m(home.file("other.db"));
    // The date holds a quote, a semicolon and SQL text. It must come through as a single literal
    // value, and the email table must still exist after the merge.
    const QString hostileDate = "2024-01-01'); DROP TABLE email; --";
    m.message(7, "2024-03-05 08:09:10", "Ann \\\"The Boss\\\" <ann@example.org>", "Tagged body", "Report", 2);
    m.tags(7, "work", "2");
    // Raw source with backslashes and high bytes, compared byte for byte after the merge.
    const QByteArray raw = "From: ann\n\nbody \\\"quoted\\\" caf\xE9 \x80";
    m.raw(7, raw);
    // The explicit length of 10 keeps the embedded NUL; without it the QByteArray would stop at
    // the NUL.
    const QByteArray pdf("%PDF\x00\xFF\x01\x02\x03\x04", 10);
    // This filename holds a quote and a newline. The check after the merge expects the quote kept
    // and the newline gone.
    m.attachment(7, "re\"port\n.pdf", 10, pdf);
    m.attachment(7, "x.bin", 1, "\xE9");
    m.attachment(7, "htmlversion.html", 0, "<p>\xE9</p>", "text/html");
    m.message(9, hostileDate, "eve@example.org", "Plain body");
    // A tags row with an empty category and no priority. After the merge no tags row exists for
    // 1002.
    m.tags(9, "", QVariant());  // a tags row of nothing: no row copied, still marked
    m.close();

    merge(m.path);
    ASSERT_EQ(platform.alertTitles(), QStringList({"Merge", "Done merging"}));
    // The confirmation names the merge file first and the open archive second.
    EXPECT_EQ(platform.alerts[0].text, "Do you want to merge:\n" + m.path + "\nInto:\n" + home.file("archive.db") + "?");
    EXPECT_EQ(count("SELECT count(*) FROM email"), before + 2);
    EXPECT_EQ(listedIds(), std::vector<int>({1001, 1002}));
    EXPECT_EQ(c().resultIds, QStringList({"1001", "1002"}));

    const Emailrow& first = c().resultRows[0];
    EXPECT_EQ(first.emailFrom, "Ann \\\"The Boss\\\" <ann@example.org>");  // as the merge file holds it
    // In this test the list shows each copied message's date followed by '*'.
    EXPECT_EQ(first.emailDate, "2024-03-05 08:09:10*");
    // The list shows 3, the number of attachment rows, although the file's numAttach is 2.
    EXPECT_EQ(first.emailAtch, 3);
    EXPECT_EQ(first.emailSubject, "Report");
    EXPECT_EQ(first.emailMailbox, "Merged");
    EXPECT_EQ(column("SELECT from_fld FROM email WHERE id=1001"), QStringList({"Ann \\\"The Boss\\\" <ann@example.org>"}));
    EXPECT_EQ(blob("SELECT orig_fld FROM origemail WHERE id=?", 1001), raw);
    EXPECT_EQ(column("SELECT cat_fld||'/'||priority_fld FROM tags WHERE id=1001"), QStringList({"work/2"}));
    // Ordering by rowid keeps the insertion order of the three attachments, each with its
    // encode_fld value carried over.
    EXPECT_EQ(column("SELECT filename_fld||'/'||encode_fld FROM attachments WHERE id=1001 ORDER BY rowid"),
              QStringList({"re\"port.pdf/10", "x.bin/1", "htmlversion.html/0"}));
    EXPECT_EQ(blob("SELECT attach_fld FROM attachments WHERE id=? AND encode_fld=10", 1001), pdf);
    EXPECT_EQ(blob("SELECT attach_fld FROM attachments WHERE id=? AND encode_fld=1", 1001), "\xE9");
    EXPECT_EQ(blob("SELECT attach_fld FROM attachments WHERE id=? AND encode_fld=0", 1001), "<p>\xE9</p>");

    // The hostile date is stored as it stands; the email table is still there.
    EXPECT_EQ(column("SELECT date_fld FROM email WHERE id=1002"), QStringList({hostileDate}));
    EXPECT_EQ(c().resultRows[1].emailDate, hostileDate + "*");
    EXPECT_EQ(count("SELECT count(*) FROM tags WHERE id=1002"), 0);

    // The open archive keeps its connection, path and flags; the merge's log is not a run's.
    EXPECT_EQ(c().settingsUi->dbPath->text(), home.file("archive.db"));
    EXPECT_EQ(c().readOnlyDatabase, 0);
    EXPECT_EQ(c().indexDateState, 1);
    // An empty storeLogPath and a zero processedCount show the merge did not set up an archive
    // run's log or counters.
    EXPECT_TRUE(c().storeLogPath.isEmpty());
    EXPECT_EQ(c().processedCount.load(), 0);
    EXPECT_EQ(attached(), QStringList({"main"}));
    EXPECT_EQ(c().storePanel->windowTitle(), "done merging...");
    EXPECT_EQ(c().storeUi->listCountTextField->text(), "2 emails in this list.");
    // The database count is before + 2, which includes the archived message and the row with id
    // 1000.
    EXPECT_EQ(c().storeUi->dbCountTextField->text(), QString::number(before + 2) + " emails in the database.");
    // The merge file was brought up to date on its own connection.
    Database check;
    check.open(m.path);
    // The SELECT succeeds only if the headings column now exists, so the merge upgraded the older
    // file.
    EXPECT_EQ(check.exec("SELECT headings FROM email LIMIT 1"), SQLITE_OK);
}

TEST_F(MergeTest, ASecondMergeCopiesNothingAndADuplicateOnlyGainsAMissingRawSource)
{
    MergeFile m(home.file("other.db"));
    // Messages 1 and 2 differ only by '_' against ' '. Both are copied, so '%' and '_' are
    // compared literally and not as wildcards.
    m.message(1, "2024-01-01 10:00:00", "a@example.org", "Body with \\\"quotes\\\" and 100% of_it");
    m.raw(1, "raw one");
    m.message(2, "2024-01-01 10:00:00", "a@example.org", "Body with \\\"quotes\\\" and 100% of it");  // % and _ literal
    m.message(3, "2024-01-02 10:00:00", "c@example.org", "Third");
    m.raw(3, "raw three");
    // Message 4 matches message 2 apart from letter case, so it is counted as a duplicate.
    m.message(4, "2024-01-01 10:00:00", "a@example.org", "BODY WITH \\\"QUOTES\\\" AND 100% OF IT");
    m.close();
    // dateFormat 2 with separator 1 gives the list date "01/01/2024 10:00:00", without the '*' the
    // default form showed above.
    c().dateFormat = 2;
    c().separator = 1;
    merge(m.path);
    ASSERT_EQ(listedIds(), std::vector<int>({1, 2, 3}));
    ASSERT_EQ(platform.alertTitles(), QStringList({"Merge", "Done merging"}));
    // The fourth differs from the second only in the letter case of its body: the same message.
    EXPECT_EQ(platform.alerts[1].text, "Done merging databases.\n3 emails copied, 1 skipped as duplicates.");
    EXPECT_EQ(c().resultRows[0].emailDate, "01/01/2024 10:00:00");  // the list's own date form
    // Removing the stored raw source of message 3 lets the second merge show that a duplicate
    // still gains a raw source it lacks.
    ASSERT_EQ(c().archiveDb.exec("DELETE FROM origemail WHERE id=3"), SQLITE_OK);

    platform.alerts.clear();
    merge(m.path);
    EXPECT_EQ(platform.alertTitles(), QStringList({"Merge", "Done merging"}));
    // All four are now duplicates. Message 3 regains "raw three" yet is still counted as skipped,
    // and message 1's raw source is unchanged.
    EXPECT_EQ(platform.alerts[1].text, "Done merging databases.\n0 emails copied, 4 skipped as duplicates.");
    EXPECT_TRUE(c().resultRows.empty());
    EXPECT_EQ(count("SELECT count(*) FROM email"), 3);
    EXPECT_EQ(blob("SELECT orig_fld FROM origemail WHERE id=?", 3), "raw three");
    EXPECT_EQ(blob("SELECT orig_fld FROM origemail WHERE id=?", 1), "raw one");
}

// Look-alikes from one sender at one second: a bill run's invoices, a scanner's pages.
TEST_F(MergeTest, ALookAlikeOfAStoredMessageIsCopiedAndTheStoredMessageIsNot)
{
    // The 600-character style block makes the two invoice bodies agree on a long leading stretch.
    // Each pair also shares sender and date, and the two scans share subject and an empty body.
    // They differ in Message-ID and, for the scans, in the PDF.
    const QString style = "<head><style>" + QString(600, QLatin1Char('s')) + "</style></head>";
    const QString date = "2024-03-01 09:30:00";
    struct Message {
        QString from, subject, body, messageId;
        QByteArray pdf;
    };
    const Message messages[] = {
        {"billing@shop.example", "Invoice #1001 paid", style + "Invoice #1001 paid", "1001@shop", {}},
        {"scanner@office.example", "Scanned document", "", "p1@scan", "%PDF page 1"},
        {"billing@shop.example", "Invoice #1002 OVERDUE", style + "Invoice #1002 OVERDUE", "1002@shop", {}},
        {"scanner@office.example", "Scanned document", "", "p2@scan", "%PDF page 2"},
    };
    MergeFile m(home.file("other.db"));
    for (int i = 0; i < 4; ++i) {
        const Message& x = messages[i];
        const qint64 id = i + 1;
        m.message(id, date, x.from, x.body, x.subject);
        m.headings(id, "From: " + x.from + "\nMessage-ID: <" + x.messageId + ">\n");
        // Only the scans carry an attachment; encode_fld is set to the PDF's length.
        if (!x.pdf.isEmpty()) m.attachment(id, "scan.pdf", int(x.pdf.size()), x.pdf);
        // The open archive holds the first invoice and the first scan.
        if (i < 2) {
            // Only the first invoice and first scan go into the open archive, each with a header
            // block that holds just its Message-ID.
            const qint64 stored = addMessage(date, x.from, "bob@example.org", x.subject, x.body);
            ASSERT_EQ(c().archiveDb.exec("UPDATE email SET headings=? WHERE id=?",
                                         {"Message-ID: <" + x.messageId + ">\n", stored}),
                      SQLITE_OK);
        }
    }
    m.close();
    merge(m.path);
    ASSERT_EQ(platform.alertTitles(), QStringList({"Merge", "Done merging"}));
    EXPECT_EQ(platform.alerts[1].text, "Done merging databases.\n2 emails copied, 2 skipped as duplicates.");
    // The stored pair keeps ids 1 and 2, and the copied look-alikes get 3 and 4. This follows the
    // file's order: invoice 1002 first, then scan page 2.
    EXPECT_EQ(column("SELECT subj_fld||'/'||length(body_fld) FROM email ORDER BY id"),
              QStringList({"Invoice #1001 paid/" + QString::number(messages[0].body.size()), "Scanned document/0",
                           "Invoice #1002 OVERDUE/" + QString::number(messages[2].body.size()),
                           "Scanned document/0"}));
    EXPECT_EQ(blob("SELECT attach_fld FROM attachments WHERE id=?", 4), "%PDF page 2");

    platform.alerts.clear();
    merge(m.path);
    // value(1) yields an empty alert if fewer than two were raised, so the comparison fails
    // instead of reading past the end.
    EXPECT_EQ(platform.alerts.value(1).text, "Done merging databases.\n0 emails copied, 4 skipped as duplicates.");
    EXPECT_EQ(count("SELECT count(*) FROM email"), 4);
}

TEST_F(MergeTest, MessagesWhoseTextsAreNotUtf8AreCopiedOnce)
{
    MergeFile m(home.file("other.db"));
    // The body mixes high bytes with a backslash-quote, '%' and '_', so a merge that altered any
    // of these would fail the byte comparison.
    const QByteArray latin1Body = "Gr\xFC\xDF" + QByteArray(500, '\xE9') + "\n\\\" 100% _x";
    m.byteMessage(1, "2024-01-01 10:00:00", "Jos\xE9 <jose@example.org>", "Ren\xE9" "e <r@example.org>", latin1Body);
    m.byteMessage(2, "2024-01-02 10:00:00", "a@example.org", "b@example.org", "caf\xE9 " + QByteArray(398, 'x') + "\xC3\xA9\xF0\x9F\x98\x80 tail");
    // The date itself ends in a byte that is not valid UTF-8.
    m.byteMessage(3, "2024-01-03 10:00:00 \xFF", "\\\"q\\\" <q@example.org>", "c@example.org", "\x80\xBF lone");
    m.close();
    // Three rounds: the first copies all three messages and each later round finds all three as
    // duplicates. The count stays at 3 after every round.
    for (int round = 1; round <= 3; ++round) {
        platform.alerts.clear();
        merge(m.path);
        ASSERT_EQ(platform.alertTitles(), QStringList({"Merge", "Done merging"})) << round;
        EXPECT_EQ(count("SELECT count(*) FROM email"), 3) << round;
        EXPECT_EQ(c().resultRows.size(), round == 1 ? 3u : 0u) << round;
    }
    // After three rounds the sender is still the exact stored bytes, and the date is unchanged
    // too.
    EXPECT_EQ(blob("SELECT from_fld FROM email WHERE date_fld='2024-01-01 10:00:00' AND id=?", 1),
              "Jos\xE9 <jose@example.org>");
    EXPECT_EQ(blob("SELECT body_fld FROM email WHERE id=?", 1), latin1Body);
}

TEST_F(MergeTest, AMessageThatFailsIsLeftOutWholeAndCounted)
{
    MergeFile m(home.file("other.db"));
    m.message(1, "2024-01-01 10:00:00", "a@example.org", "one");
    m.message(2, "2024-01-02 10:00:00", "b@example.org", "two");
    m.raw(2, "raw two");
    m.tags(2, "work", "1");
    m.attachment(2, "good.pdf", 3, "abc");
    m.attachment(2, "bad.pdf", 3, "def");
    m.message(3, "2024-01-03 10:00:00", "c@example.org", "three");
    m.close();
    // Makes the insert of the attachment named bad.pdf fail, which happens partway through copying
    // message 2.
    failOn("attachments", "INSERT", "new.filename_fld='bad.pdf'");
    merge(m.path);
    ASSERT_EQ(platform.alertTitles(), QStringList({"Merge", "Done merging"}));
    // The failed message is not counted as copied or as a duplicate but on a line of its own. Only
    // the start of the text is compared.
    EXPECT_TRUE(platform.alerts[1].text.startsWith("Done merging databases.\n2 emails copied, 0 skipped as duplicates."
                                                   "\n1 emails could not be copied"))
        << platform.alerts[1].text.toStdString();
    // The third message takes the id the failed one gave back, and inherits none of its rows.
    EXPECT_EQ(listedIds(), std::vector<int>({1, 2}));
    // Message 1 keeps id 1 and message 3 gets id 2, the id message 2 would have had.
    EXPECT_EQ(column("SELECT body_fld FROM email ORDER BY id"), QStringList({"one", "three"}));
    // Messages 1 and 3 bring no tags, raw source or attachments, so any row here would be one left
    // behind by the failed message 2.
    for (const char* t : {"tags", "origemail", "attachments"})
        EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM %1").arg(t)), 0) << t;
    EXPECT_EQ(attached(), QStringList({"main"}));
    EXPECT_EQ(c().processedCount.load(), 0);
    // The error goes to a log in tempFolder named after the archive file with ".storelog" added.
    QFile log(c().tempFolder + "/archive.db.storelog");
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_EQ(log.readAll(), "SQL error: injected failure\n");
}

TEST_F(MergeTest, AnErrorThatEndsTheTransactionLeavesListCountAndAlertAsTheArchiveIs)
{
    MergeFile m(home.file("other.db"));
    for (int id = 1; id <= 5; ++id) {
        m.message(id, QStringLiteral("2024-01-0%1 10:00:00").arg(id), "a@example.org", QStringLiteral("body %1").arg(id));
        m.attachment(id, id == 3 ? "bad.pdf" : "good.pdf", 3, "abc");
    }
    m.close();
    // A failure on message 3's attachment that ends the open transaction, unlike the
    // single-message failure in the previous test.
    endTransactionOn("attachments", "INSERT", "new.filename_fld='bad.pdf'");
    merge(m.path);
    ASSERT_EQ(platform.alertTitles(), QStringList({"Merge", "SQL Error"}));
    EXPECT_EQ(platform.alerts[1].text, "SQL Error: the disk gave up");
    // Which messages survive is left open; the list, sorted, must match exactly the ids the
    // archive holds.
    std::vector<int> listed = listedIds();
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, storedIds());
    // Message 3's body is absent, so its email row did not survive the failed attachment insert.
    EXPECT_EQ(column("SELECT body_fld FROM email WHERE body_fld='body 3'"), QStringList());
    EXPECT_EQ(c().storeUi->listCountTextField->text(), QStringLiteral("%1 emails in this list.").arg(listed.size()));
    EXPECT_EQ(c().storeUi->dbCountTextField->text(), storedCountText());
    // No transaction is left open after the error.
    EXPECT_FALSE(c().archiveDb.inTransaction());
    EXPECT_EQ(attached(), QStringList({"main"}));
    EXPECT_EQ(c().processedCount.load(), 0);
}

// Messages whose stored values hold a backslash before a double quote, as archiving leaves them from such
// header fields; each differs from the others in its date and holds one such value where the duplicate test
// looks (the sender, the recipient, the subject, the Message-ID of its header block).
void storeBackslashQuotes(Database& db)
{
    // Four messages, each with a backslash-quote in one place the duplicate test looks: subject,
    // sender, recipient or Message-ID.
    struct Message { QString from, to, subject, headings; };
    const Message messages[] = {
        {"ann@example.org", "bob@example.org", "C:\\\"Program Files\\\"",
         "Subject: C:\\\\\"Program Files\\\\\"\nMessage-ID: <1@example.org>\n"},
        {"\"Doe, John \\\"JD\\\"\" <jd@example.org>", "bob@example.org", "Hello",
         "From: \"Doe, John \\\"JD\\\"\" <jd@example.org>\nMessage-ID: <2@example.org>\n"},
        {"ann@example.org", "\"Roe, Rick \\\"RR\\\"\" <rr@example.org>", "Hello",
         "To: \"Roe, Rick \\\"RR\\\"\" <rr@example.org>\nMessage-ID: <3@example.org>\n"},
        {"ann@example.org", "bob@example.org", "Hello", "Message-ID: <\"odd\\\"id\"@example.org>\n"},
    };
    // day serves both as the id, 1 to 4, and as the day of the date, so every message differs in
    // date.
    int day = 0;
    for (const Message& m : messages) {
        ++day;
        // Body, mailbox and attachNames are the same in all four and each holds a backslash-quote,
        // so these fields alone cannot tell the messages apart.
        ASSERT_EQ(db.exec("INSERT INTO email (id,date_fld,from_fld,to_fld,subj_fld,body_fld,mailbox,mailto,numAttach,"
                          "attachNames,attachText,headings) VALUES(?,?,?,?,?,?,?,?,?,?,?,?)",
                          {day, QStringLiteral("2024-02-0%1 10:00:00").arg(day), m.from, m.to, m.subject,
                           "He wrote \\\"C:\\\\temp\\\" and left.", "Projects\\\"Q1\\\"", "ann@example.org", 1,
                           "scan \\\"1\\\".pdf", "", m.headings}),
                  SQLITE_OK)
            << db.errorText().toStdString();
        // One tags, origemail and attachments row per message, each holding backslash-quotes, so
        // those tables are compared as well.
        ASSERT_EQ(db.exec("INSERT INTO tags (id,cat_fld,key_fld,priority_fld,notes_fld) VALUES(?,?,?,?,?)",
                          {day, "\\\"work\\\"", "a\\\"b", 2, "said \\\"hi\\\""}),
                  SQLITE_OK);
        // The raw source is the header block followed by a body line, stored as a blob.
        ASSERT_EQ(db.exec("INSERT INTO origemail (id,orig_fld) VALUES(?,?)",
                          {day, SqlValue::blob(m.headings.toUtf8() + "\nHe wrote \\\"C:\\\\temp\\\".\n")}),
                  SQLITE_OK);
        ASSERT_EQ(db.exec("INSERT INTO attachments (id,type_fld,filename_fld,encode_fld,attach_fld) VALUES(?,?,?,?,?)",
                          {day, "application/pdf", "scan \\\"1\\\".pdf", 4, SqlValue::blob("%PDF")}),
                  SQLITE_OK);
    }
}

// Every row of the four message tables, ids included, each value as its bytes.
QStringList messageRows(Database& db)
{
    // Each row is prefixed with its table's name, so rows from different tables cannot be confused
    // in the comparison.
    const char* const queries[] = {
        "SELECT 'email',id,date_fld,from_fld,to_fld,subj_fld,body_fld,mailbox,mailto,numAttach,attachNames,"
        "attachText,headings FROM email ORDER BY id",
        "SELECT 'tags',id,cat_fld,key_fld,priority_fld,notes_fld FROM tags ORDER BY id",
        "SELECT 'origemail',id,orig_fld FROM origemail ORDER BY id",
        "SELECT 'attachments',id,type_fld,filename_fld,encode_fld,attach_fld FROM attachments ORDER BY id,rowid",
    };
    QStringList out;
    for (const char* sql : queries)
        EXPECT_EQ(db.exec(sql,
                          [&](const Row& r) {
                              QStringList columns;
                              // Each column's bytes are read as UTF-8 and joined with '|', so two
                              // lists match only when every column matches.
                              for (int i = 0; i < r.count; ++i) columns << QString::fromUtf8(r.bytes(i));
                              out << columns.join(u'|');
                              return 0;
                          }),
                  SQLITE_OK)
            << db.errorText().toStdString();
    return out;
}

class OwnCopyMergeTest : public MergeTest {
protected:
    // Merges a copy of the open archive into it, twice, then into a new, empty archive: the copy adds nothing,
    // and the empty archive receives rows equal to the copy's in every column, ids included.
    void mergeOwnCopyBackThenIntoAnEmptyArchive(int messages)
    {
        // The snapshot taken before any merge, against which every later state is compared.
        const QStringList original = messageRows(c().archiveDb);
        // At least one row per message, since each message has an email row.
        ASSERT_GE(original.size(), messages);
        const QString copy = home.file("copy.db");
        // VACUUM INTO writes a copy of the open archive to the bound path, headings column
        // included.
        ASSERT_EQ(c().archiveDb.exec("VACUUM INTO ?", {copy}), SQLITE_OK);
        // Two rounds show that a repeated merge of the copy stays a no-op: every message is
        // skipped and the rows are unchanged.
        for (int round = 1; round <= 2; ++round) {
            platform.alerts.clear();
            merge(copy);
            ASSERT_EQ(platform.alertTitles(), QStringList({"Merge", "Done merging"})) << round;
            EXPECT_EQ(platform.alerts[1].text,
                      QStringLiteral("Done merging databases.\n0 emails copied, %1 skipped as duplicates.").arg(messages))
                << round;
            EXPECT_EQ(messageRows(c().archiveDb), original) << round;
        }

        // Pointing the path field at a new file and reopening gives an empty archive, which the
        // next check confirms.
        c().settingsUi->dbPath->setText(home.file("empty.db"));
        c().openDatabase();
        ASSERT_TRUE(messageRows(c().archiveDb).isEmpty());
        platform.alerts.clear();
        merge(copy);
        ASSERT_EQ(platform.alertTitles(), QStringList({"Merge", "Done merging"}));
        EXPECT_EQ(platform.alerts[1].text,
                  QStringLiteral("Done merging databases.\n%1 emails copied, 0 skipped as duplicates.").arg(messages));
        // The empty archive now equals the original in every column, ids included.
        EXPECT_EQ(messageRows(c().archiveDb), original);
    }
};

// A stored value is copied and compared as it stands.
TEST_F(OwnCopyMergeTest, StoredBackslashQuotesAreComparedAndCopiedAsTheyStand)
{
    // Stores the four messages directly into the open archive before it is copied.
    storeBackslashQuotes(c().archiveDb);
    mergeOwnCopyBackThenIntoAnEmptyArchive(4);
    // The list shows the copied texts as the archive holds them.
    ASSERT_EQ(c().resultRows.size(), 4u);
    // The list shows the backslash-quotes exactly as stored, without unescaping.
    EXPECT_EQ(c().resultRows[0].emailSubject, "C:\\\"Program Files\\\"");
    EXPECT_EQ(c().resultRows[1].emailFrom, "\"Doe, John \\\"JD\\\"\" <jd@example.org>");
    EXPECT_EQ(c().resultRows[2].emailTo, "\"Roe, Rick \\\"RR\\\"\" <rr@example.org>");
    EXPECT_EQ(c().resultRows[3].emailMailbox, "Projects\\\"Q1\\\"");
}

// The same for messages as an archive run stores them from header fields that hold a backslash before a quote.
TEST_F(OwnCopyMergeTest, ArchivedBackslashQuotesMergeBackAsDuplicatesAndCopyUnchanged)
{
    // An mbox of three messages whose headers hold backslash-quotes in the subject, the sender and
    // the Message-ID.
    archiveMbox("From a@example.org Mon Jul  1 10:00:00 2024\n"
                "From: Ann <ann@example.org>\nTo: bob@example.org\nSubject: C:\\\\\"Program Files\\\\\"\n"
                "Date: Mon, 01 Jul 2024 10:00:00 +0000\nMessage-ID: <1@example.org>\n\nFirst.\n\n"
                "From a@example.org Mon Jul  1 11:00:00 2024\n"
                "From: \"Doe, John \\\"JD\\\"\" <jd@example.org>\nTo: bob@example.org\nSubject: Hello\n"
                "Date: Mon, 01 Jul 2024 11:00:00 +0000\nMessage-ID: <2@example.org>\n\nSecond.\n\n"
                "From a@example.org Mon Jul  1 12:00:00 2024\n"
                "From: Ann <ann@example.org>\nTo: bob@example.org\nSubject: Hello\n"
                "Date: Mon, 01 Jul 2024 12:00:00 +0000\nMessage-ID: <\"odd\\\"id\"@example.org>\n\nThird.\n\n");
    ASSERT_EQ(count("SELECT count(*) FROM email"), 3);
    // instr finds a backslash-quote in all three stored header blocks, so the archive run kept
    // them.
    ASSERT_EQ(count("SELECT count(*) FROM email WHERE instr(headings,'\\\"')>0"), 3);
    mergeOwnCopyBackThenIntoAnEmptyArchive(3);
}

TEST_F(MergeTest, NothingStartsWhileMessagesAreCounted)
{
    // While processedCount is nonzero, mergeDB returns without showing an open panel.
    c().processedCount = 1;
    c().mergeDB();
    EXPECT_TRUE(platform.openPanels.isEmpty());
    // Set back to 0 after the check.
    c().processedCount = 0;
}

}  // namespace
