// The archive database export.
#include "ExportFixture.h"
#include "FileSizeLimit.h"

namespace {

// Every row of a query on a file, each row's columns joined by "|" (NULL as "<null>").
QStringList rows(const QString& path, const QString& sql)
{
    Database db;
    EXPECT_EQ(db.open(path, SQLITE_OPEN_READONLY), SQLITE_OK);
    QStringList out;
    EXPECT_EQ(db.exec(sql,
                      [&](const Row& r) {
                          QStringList columns;
                          for (int i = 0; i < r.count; ++i)
                              columns.append(r.isNull(i) ? QStringLiteral("<null>") : QString::fromUtf8(r.bytes(i)));
                          out.append(columns.join('|'));
                          return 0;
                      }),
              SQLITE_OK)
        << db.errorText().toStdString();
    return out;
}

// Gives column 0 of the last row the query returns. Each row overwrites out, and the result is
// empty when there are no rows.
QByteArray blobOf(const QString& path, const QString& sql)
{
    Database db;
    EXPECT_EQ(db.open(path, SQLITE_OPEN_READONLY), SQLITE_OK);
    QByteArray out;
    // Every row replaces out, so only the last row's value is kept.
    db.exec(sql, [&](const Row& r) {
        out = r.bytes(0);
        return 0;
    });
    return out;
}

}  // namespace

class ArchiveExportTest : public ExportFixture {};

// The new file's schema must match these four CREATE statements exactly. Ordering by rowid gives
// the order of creation: email, attachments, origemail, tags.
TEST_F(ArchiveExportTest, NewFileHoldsExactlyTheFourTablesAsWritten)
{
    const QString path = answerSavePanel("new.db");
    // A file that is not a database already sits at the chosen path. The export must still succeed
    // and replace it.
    QFile old(path);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("an older file in the way");
    old.close();
    c().exportDb();
    expectDone("Done exporting");
    EXPECT_EQ(platform.notifications[0].second, "The data has been exported to the Velloran database file " + path + ".");
    EXPECT_EQ(rows(path, "SELECT type,name,sql FROM sqlite_master ORDER BY rowid"),
              QStringList({
                  "table|email|CREATE TABLE email (id INTEGER PRIMARY KEY,from_fld varchar(256) NOT NULL,to_fld "
                  "varchar(256) NOT NULL,subj_fld varchar(256) NOT NULL,date_fld datetime NOT NULL,mailbox "
                  "varchar(255) NOT NULL,mailto varchar(127) NOT NULL,body_fld mediumtext NOT NULL,numAttach INTEGER "
                  "NOT NULL DEFAULT 0,attachNames mediumtext NOT NULL DEFAULT '',attachText mediumtext NOT NULL "
                  "DEFAULT '',headings mediumtext NOT NULL DEFAULT '')",
                  "table|attachments|CREATE TABLE attachments (id INT,type_fld varchar(127) NOT NULL,filename_fld "
                  "varchar(127) NOT NULL,encode_fld INT default 0,attach_fld BLOB NOT NULL)",
                  "table|origemail|CREATE TABLE origemail (id INTEGER PRIMARY KEY,orig_fld BLOB NOT NULL)",
                  "table|tags|CREATE TABLE tags (id INTEGER PRIMARY KEY,cat_fld varchar(127) NOT NULL,key_fld "
                  "varchar(127) NOT NULL,priority_fld INT DEFAULT 0,notes_fld BLOB NOT NULL)",
              }));
    // Nothing was listed, so the tables are created but stay empty.
    EXPECT_TRUE(rows(path, "SELECT id FROM email").isEmpty());
}

TEST_F(ArchiveExportTest, MessagesGetNewIdsInQueryOrderWithTheirRows)
{
    StoredMessage a;
    a.id = 5000;
    // The backslashes before the quotes are stored as written and must reach from_fld unchanged.
    a.from = "Quote \\\"Q\\\" <q@example.com>";
    a.raw = QByteArray("From: q@example.com\n\nbody\n");
    a.tags = StoredMessage::Tags{"", "", 0, ""};  // all empty but the priority "0": still a row
    a.attachments = {{"application/octet-stream", "ten.bin", 10, QByteArray("0123456789")}};
    StoredMessage b;
    b.id = 12;
    b.tags = StoredMessage::Tags{"Work", "k1 k2", 3, "a note"};
    StoredMessage gone;
    gone.id = 13;
    store(a);
    store(b);
    // New ids count from 1 in list order. So a (stored as 5000) becomes 1 and b (stored as 12)
    // becomes 2, even though b's old id is smaller.
    list({a, gone, b});  // 13 has no row: nothing of it is copied and no id is spent on it
    c().sortDescending = 1;  // the screen order does not matter here
    const QString path = answerSavePanel("new.db");
    c().exportDb();
    expectDone("Done exporting");
    // "Hello" is the default subject, and b's sender is the default "Ann Smith" one.
    EXPECT_EQ(rows(path, "SELECT id,from_fld,subj_fld FROM email ORDER BY id"),
              QStringList({"1|Quote \\\"Q\\\" <q@example.com>|Hello", "2|Ann Smith <ann@example.com>|Hello"}));
    EXPECT_EQ(rows(path, "SELECT id,cat_fld,key_fld,priority_fld,notes_fld FROM tags ORDER BY id"),
              QStringList({"1|||0|", "2|Work|k1 k2|3|a note"}));
    // Message 12 has no raw source: its row is kept, empty.
    EXPECT_EQ(rows(path, "SELECT id,length(orig_fld) FROM origemail ORDER BY id"), QStringList({"1|26", "2|0"}));
    // Only message a has an attachment, so the single row carries new id 1.
    EXPECT_EQ(rows(path, "SELECT id,filename_fld,encode_fld,attach_fld FROM attachments"),
              QStringList({"1|ten.bin|10|0123456789"}));
}

TEST_F(ArchiveExportTest, AttachmentsFollowTheirEncoding)
{
    QByteArray bytes300;
    // The bytes run from 0 to 299, with char wrapping past 255. Their Base64 text, used below, is
    // 400 characters long.
    for (int i = 0; i < 300; ++i) bytes300 += char(i);
    StoredMessage m;
    m.id = 3;
    m.attachments = {
        {"application/pdf", "a.pdf", 5, QByteArray("\x00\x01\x02\x03\x04", 5)},
        {"text/html", "page.html", 4, QByteArray("<p/>")},
        {"application/zip", "b.zip", 1, bytes300.toBase64()},        // an older file's Base64 text
        {"text/plain", "notes.txt", 0, QByteArray("plain text")},     // text gives no name
        {"application/octet-stream", "one.bin", 1, QByteArray("\xFF")},  // a one-byte attachment
    };
    store(m);
    list({m});
    const QString path = answerSavePanel("new.db");
    c().exportDb();
    expectDone("Done exporting");
    // The expected rows show how each stored attachment comes out. b.zip's 400 Base64 characters
    // become its 300 bytes, and its encode_fld turns to 300. one.bin, with encode value 1 and a
    // single stored byte, is copied unchanged. notes.txt keeps encode_fld 0 and its 10 bytes.
    EXPECT_EQ(rows(path, "SELECT filename_fld,encode_fld,length(attach_fld) FROM attachments ORDER BY rowid"),
              QStringList({"a.pdf|5|5", "page.html|4|4", "b.zip|300|300", "notes.txt|0|10", "one.bin|1|1"}));
    // Decoding must give back every one of the 300 bytes, not just the right length.
    EXPECT_EQ(blobOf(path, "SELECT attach_fld FROM attachments WHERE filename_fld='b.zip'"), bytes300);
    EXPECT_EQ(blobOf(path, "SELECT attach_fld FROM attachments WHERE filename_fld='one.bin'"), QByteArray("\xFF"));
    // Names are filled in for a message stored without any; text attachments and web pages give none.
    EXPECT_EQ(rows(path, "SELECT attachNames,attachText FROM email"), QStringList({"a.pdf,b.zip,one.bin|"}));
}

TEST_F(ArchiveExportTest, MissingHeadingsComeFromTheRawSourceIntoTheNewRowOnly)
{
    StoredMessage m;
    m.id = 4;
    // For this message, only the header lines before the blank line, without a final newline, are
    // expected in headings.
    m.raw = QByteArray("From: a@example.com\nSubject: two lines\n\nThe body.\n");
    StoredMessage kept;
    kept.id = 5;
    // Stored headings are kept as they are, even though a raw source exists to derive them from.
    kept.headings = "Stored: yes";
    kept.raw = m.raw;
    // From Mail's own file: the headings begin with the header, not Mail's length line; the raw source is
    // copied as stored, framing and all.
    StoredMessage framed;
    framed.id = 6;
    framed.raw = QByteArray("52\nFrom: a@example.com\nSubject: framed\n\nThe body.\n<?xml version=\"1.0\"?>\n"
                            "<plist version=\"1.0\"><dict></dict></plist>\n");
    // A message of header fields alone is all header block.
    StoredMessage fieldsAlone;
    fieldsAlone.id = 7;
    fieldsAlone.raw = QByteArray("From: a@example.com\nMessage-ID: <alone@example.com>\n");
    store(m);
    store(kept);
    store(framed);
    store(fieldsAlone);
    list({m, kept, framed, fieldsAlone});
    const QString path = answerSavePanel("new.db");
    c().exportDb();
    expectDone("Done exporting");
    // The new ids follow list order, 1 to 4. For fieldsAlone, where there is no blank line, the
    // whole source minus its last newline becomes the headings.
    EXPECT_EQ(rows(path, "SELECT id,headings FROM email ORDER BY id"),
              QStringList({"1|From: a@example.com\nSubject: two lines", "2|Stored: yes",
                           "3|From: a@example.com\nSubject: framed",
                           "4|From: a@example.com\nMessage-ID: <alone@example.com>"}));
    // In the archive, message 4's headings stay empty. The derived value is written only into the
    // exported file.
    EXPECT_EQ(rows(home.file("archive.db"), "SELECT headings FROM email WHERE id=4"), QStringList({""}));
    // New id 3 is the framed message. Its length line and trailing plist are both still in
    // orig_fld.
    EXPECT_EQ(blobOf(path, "SELECT orig_fld FROM origemail WHERE id=3"), *framed.raw);

    // Without raw sources neither the origemail rows nor the headings are taken.
    c().origState = 0;
    platform.alerts.clear();
    platform.notifications.clear();
    const QString second = answerSavePanel("second.db");
    c().exportDb();
    // Ids are again 1 to 4 in list order. Only the kept message's stored headings remain.
    EXPECT_EQ(rows(second, "SELECT id,headings FROM email ORDER BY id"), QStringList({"1|", "2|Stored: yes", "3|", "4|"}));
    EXPECT_TRUE(rows(second, "SELECT id FROM origemail").isEmpty());
}

TEST_F(ArchiveExportTest, ArchivedEightBitSourceIsCopiedByteForByte)
{
    const QByteArray message = "From: Zo\xEB <zoe@example.com>\nTo: you@example.com\nSubject: =?iso-8859-1?q?caf=E9?=\n"
                               "Date: Mon, 01 Jul 2024 10:00:00 +0000\nContent-Type: text/plain; charset=iso-8859-1\n"
                               "\nCaf\xE9 cr\xE8me, a backslash \\ and \"quotes\".\n";
    // The mbox goes through real archiving, so the stored source is whatever archiving kept. That
    // stored source is the reference the export must match byte for byte.
    archiveMbox("From zoe@example.com Mon Jul  1 10:00:00 2024\n" + message);
    const std::vector<StoredMessage> stored = storedMessages();
    ASSERT_EQ(stored.size(), 1u);
    const QByteArray kept = blobOf(home.file("archive.db"), "SELECT orig_fld FROM origemail");
    ASSERT_FALSE(kept.isEmpty());
    list(stored);
    const QString path = answerSavePanel("new.db");
    c().exportDb();
    expectDone("Done exporting");
    EXPECT_EQ(blobOf(path, "SELECT orig_fld FROM origemail WHERE id=1"), kept);
    // The Latin-1 bytes are still in the kept source, not converted. This shows the comparison
    // above really covers 8-bit data.
    EXPECT_TRUE(kept.contains("Caf\xE9 cr\xE8me"));
}

TEST_F(ArchiveExportTest, TheNewFileOpensAsAnArchive)
{
    StoredMessage m;
    m.id = 1;
    store(m);
    list({m});
    const QString path = answerSavePanel("new.db");
    c().exportDb();
    platform.alerts.clear();
    c().settingsUi->dbPath->setText(path);
    c().openDatabase();
    EXPECT_TRUE(platform.alerts.isEmpty()) << platform.alertTitles().join(",").toStdString();
    // COUNT(*) always returns one row. The check therefore only passes if opening the file created
    // a settings table, which the four exported tables do not include.
    EXPECT_EQ(rows(path, "SELECT COUNT(*) FROM settings").size(), 1);
}

TEST_F(ArchiveExportTest, AFileThatCannotBeWrittenOutIsAnErrorAndNotDone)
{
    // The new file may not grow past 64 KB, as on a disk that is full: the walk's writes stay in the engine's
    // cache until the commit, or, for a message larger than that cache, fail as they are made.
    struct Case { const char* what; int messages; int bodySize; };
    // The first case fills the file only when the transaction commits. The second case's single
    // four-million-character body overflows the engine's cache and fails while being written.
    const Case cases[] = {{"the commit fails", 3, 100000}, {"a write fails", 1, 4000000}};
    // Ids keep counting across rounds, so every round adds new rows to the archive. stored holds
    // the archive's expected email total.
    int nextId = 1, round = 0;
    qsizetype stored = 0;
    for (const Case& k : cases) {
        ++round;
        std::vector<StoredMessage> messages;
        for (int i = 0; i < k.messages; ++i) {
            StoredMessage m;
            m.id = nextId++;
            m.body = QString(k.bodySize, 'b');
            store(m);
            messages.push_back(m);
        }
        stored += k.messages;
        list(messages);
        platform.alerts.clear();
        platform.notifications.clear();
        const QString path = answerSavePanel(QStringLiteral("full%1.db").arg(round));
        {
            // The limit applies only inside this block. Its end lifts the limit, so the retry
            // below has room to write.
            const FileSizeLimit limit(64 * 1024);
            c().exportDb();
        }
        // One or more alerts must appear, and every one of them must be a critical "SQL Error".
        EXPECT_FALSE(platform.alertTitles().isEmpty()) << k.what;
        for (const RecordedAlert& a : platform.alerts) {
            EXPECT_EQ(a.title, "SQL Error") << k.what;
            EXPECT_EQ(a.style, AlertStyle::Critical) << k.what;
        }
        EXPECT_TRUE(platform.notifications.isEmpty()) << k.what;
        EXPECT_FALSE(c().ProgressPanel->isVisible()) << k.what;
        // An autocommit value of 1 shows that the failed export left no transaction open on the
        // archive.
        EXPECT_EQ(sqlite3_get_autocommit(c().archiveDb.handle()), 1) << k.what;
        // The archive still holds exactly the messages stored in all rounds so far.
        EXPECT_EQ(rows(home.file("archive.db"), "SELECT count(*) FROM email"), QStringList({QString::number(stored)}))
            << k.what;
        EXPECT_FALSE(QFile::exists(path + "-journal")) << k.what;
        // The failed file is still readable and keeps its tables, but has no email rows.
        EXPECT_EQ(rows(path, "SELECT count(*) FROM email"), QStringList({"0"})) << k.what;

        // The file is let go: the same list exports whole once there is room.
        platform.alerts.clear();
        // Each retry writes to a new name, so the failed file does not get in its way.
        const QString again = answerSavePanel(QStringLiteral("room%1.db").arg(round));
        c().exportDb();
        expectDone("Done exporting");
        EXPECT_EQ(rows(again, "SELECT count(*) FROM email"), QStringList({QString::number(messages.size())})) << k.what;
    }
}

// The file merged back into the archive it came from adds nothing, however often: empty bodies, and bodies
// whose 400th byte falls inside a character, are found as the messages they are.
TEST_F(ArchiveExportTest, AnExportMergedBackIntoItsSourceAddsNothing)
{
    const QString cyrillic = QString::fromUtf8("\xd0\x96");                      // 2 bytes
    const QString japanese = QString::fromUtf8("\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e");  // 3 bytes each
    const QString emoji = QString::fromUtf8("\xf0\x9f\x98\x80");                 // 4 bytes, 2 UTF-16 units
    // In the third body, 'x' takes byte 1 and each two-byte letter takes the next pair. Byte 400
    // is therefore the first half of the 200th letter.
    const QString bodies[] = {
        "",
        "",
        "x" + cyrillic.repeated(300),
        japanese.repeated(100) + " 100% _done_ \\o/",
        "ab" + emoji.repeated(150),
        QString::fromUtf8("\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82 ") + QString(395, 'y') + japanese,
    };
    std::vector<StoredMessage> messages;
    int id = 0;
    for (const QString& body : bodies) {
        StoredMessage m;
        m.id = ++id;
        m.subject = QStringLiteral("Message %1").arg(id);  // one date, sender and recipient for all
        m.body = body;
        // Each message gets its own Message-ID. Together with the subject, this is all that tells
        // the six apart.
        m.headings = QStringLiteral("Message-ID: <%1@example.com>\n").arg(id);
        store(m);
        messages.push_back(m);
    }
    list(messages);
    const QString path = answerSavePanel("export.db");
    c().exportDb();
    expectDone("Done exporting");
    // The merge runs twice, to show that the first merge added nothing a second merge could then
    // count.
    for (int round = 1; round <= 2; ++round) {
        platform.alerts.clear();
        // The exported path is queued as the open panel's answer before mergeDB asks for it.
        platform.openAnswers.enqueue({path});
        c().mergeDB();
        ASSERT_EQ(platform.alertTitles(), QStringList({"Merge", "Done merging"})) << round;
        EXPECT_EQ(platform.alerts[1].text, "Done merging databases.\n0 emails copied, 6 skipped as duplicates.")
            << round;
        // The archive stays at exactly the six messages it started with.
        EXPECT_EQ(rows(home.file("archive.db"), "SELECT count(*) FROM email"), QStringList({"6"})) << round;
    }
}

// Values that hold a backslash before a double quote, as archiving stores them from such header fields, go
// into the new file as they stand, and the file merged back is found message for message.
TEST_F(ArchiveExportTest, StoredBackslashQuotesAreExportedAsTheyStandAndMergeBackAsDuplicates)
{
    struct Case { QString from, to, subject, headings; };
    const Case cases[] = {
        {"ann@example.com", "bob@example.com", "C:\\\"Program Files\\\"",
         "Subject: C:\\\\\"Program Files\\\\\"\nMessage-ID: <1@example.com>\n"},
        {"\"Doe, John \\\"JD\\\"\" <jd@example.com>", "bob@example.com", "Hello",
         "From: \"Doe, John \\\"JD\\\"\" <jd@example.com>\nMessage-ID: <2@example.com>\n"},
        {"ann@example.com", "\"Roe, Rick \\\"RR\\\"\" <rr@example.com>", "Hello",
         "To: \"Roe, Rick \\\"RR\\\"\" <rr@example.com>\nMessage-ID: <3@example.com>\n"},
        {"ann@example.com", "bob@example.com", "Hello", "Message-ID: <\"odd\\\"id\"@example.com>\n"},
    };
    std::vector<StoredMessage> messages;
    for (const Case& k : cases) {
        StoredMessage m;
        // Ids run 1 to 4, the same as the new ids the export gives in list order. This lets the
        // exported rows be compared directly with the archived rows.
        m.id = int(messages.size()) + 1;
        m.from = k.from;
        m.to = k.to;
        m.subject = k.subject;
        m.headings = k.headings;
        m.body = "He wrote \\\"C:\\\\temp\\\" and left.";
        m.mailbox = "Projects\\\"Q1\\\"";
        m.mailto = "a\\\"b@example.com";
        m.numAttach = 1;
        m.attachNames = "scan \\\"1\\\".pdf";
        m.raw = k.headings.toUtf8() + "\nHe wrote \\\"C:\\\\temp\\\".\n";
        m.tags = StoredMessage::Tags{"\\\"work\\\"", "a\\\"b", 2, "said \\\"hi\\\""};
        m.attachments = {{"application/pdf", "scan \\\"1\\\".pdf", 4, QByteArray("%PDF")},
                         {"text/plain", "note \\\"2\\\".txt", 0, QByteArray("text \\\" here")}};
        store(m);
        messages.push_back(m);
    }
    // Together these queries read every column of the four tables. Attachments are ordered by id
    // and then rowid because each message has two of them.
    const char* const tables[] = {
        "SELECT id,date_fld,from_fld,to_fld,subj_fld,body_fld,mailbox,mailto,numAttach,attachNames,attachText,headings "
        "FROM email ORDER BY id",
        "SELECT id,cat_fld,key_fld,priority_fld,notes_fld FROM tags ORDER BY id",
        "SELECT id,orig_fld FROM origemail ORDER BY id",
        "SELECT id,type_fld,filename_fld,encode_fld,attach_fld FROM attachments ORDER BY id,rowid",
    };
    auto everyRow = [&](const QString& path) {
        QStringList out;
        for (const char* sql : tables) out << rows(path, sql);
        return out;
    };
    const QStringList archived = everyRow(home.file("archive.db"));
    // There are 4 messages, each with one email, tags and origemail row plus two attachment rows.
    // That gives 5 rows each, 20 in all.
    ASSERT_EQ(archived.size(), 4 * 5);

    list(messages);
    const QString path = answerSavePanel("export.db");
    c().exportDb();
    expectDone("Done exporting");
    // Every value, backslashes included, must come out exactly as archived.
    EXPECT_EQ(everyRow(path), archived);

    platform.alerts.clear();
    platform.openAnswers.enqueue({path});
    c().mergeDB();
    ASSERT_EQ(platform.alertTitles(), QStringList({"Merge", "Done merging"}));
    EXPECT_EQ(platform.alerts[1].text, "Done merging databases.\n0 emails copied, 4 skipped as duplicates.");
    // The merge reports all four messages as duplicates and leaves every archived row as it was.
    EXPECT_EQ(everyRow(home.file("archive.db")), archived);
}
