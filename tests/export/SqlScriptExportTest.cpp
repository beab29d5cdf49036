// The SQL script export and its statements.
#include "export/SqlScriptFormat.h"

#include "ExportFixture.h"
#include "LocalZone.h"
#include "MariaDbServer.h"

#include <QCryptographicHash>
#include <QPushButton>
#include <QTimer>

TEST(SqlScriptFormat, EscapesAndHex)
{
    struct Case { QString in, single, dbl; };
    const Case cases[] = {
        {"O'Brien \\ x", "O\\'Brien \\\\ x", "O'Brien \\\\ x"},
        {"say \"hi\"", "say \"hi\"", "say \\\"hi\\\""},
        {"text/x'); DROP TABLE tags; -- ", "text/x\\'); DROP TABLE tags; -- ", "text/x'); DROP TABLE tags; -- "},
        {"\\'", "\\\\\\'", "\\\\'"},
        // Bytes the client would stop at or take as line or file ends go in as the escapes it reads.
        {QString("a") + QChar(0) + "b\r\nc\x1A" + "d", "a\\0b\\r\\nc\\Zd", "a\\0b\\r\\nc\\Zd"},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(sqlSingleQuoted(k.in), k.single) << k.in.toStdString();
        EXPECT_EQ(sqlDoubleQuoted(k.in), k.dbl) << k.in.toStdString();
    }
    EXPECT_EQ(sqlHexLiteral(QByteArray("\x00\xFF\x0A", 3)), "X'00FF0A'");
    EXPECT_EQ(sqlHexLiteral(QByteArray()), "X''");
}

TEST(SqlScriptFormat, TheScriptNamesTheFourByteCharacterSet)
{
    const QByteArray head = scriptHead("db");
    EXPECT_TRUE(head.startsWith("CREATE DATABASE IF NOT EXISTS db CHARACTER SET utf8mb4;\nUSE db;\n"));
    EXPECT_TRUE(head.endsWith("\nSET NAMES utf8mb4;\n"));
    EXPECT_FALSE(head.contains("utf8;"));
    // No text column has a width that a long value could pass.
    EXPECT_FALSE(head.contains("VARCHAR"));
    EXPECT_FALSE(head.toLower().contains("mediumtext"));
}

// What a stored date that is no date (an older archive may hold a Date field's or a Received field's own
// text) becomes: the date it names, or the first of 1900, so that a datetime column takes every row.
TEST(SqlScriptFormat, EveryDateGoesInAsADate)
{
    LocalZone zone("UTC0");
    struct Case { QString stored, written; };
    const Case cases[] = {
        {"2021-03-05 09:07:03", "2021-03-05 09:07:03"},
        {"Tue, 28 May 102 21:38:11 +0500", "2002-05-28 16:38:11"},
        {"Tue, 28 May 0102 21:38:11 +0500", "1900-01-01 00:00:00"},  // year 102 has no datetime
        {"Fri, 5 Jan 2024 08:00:00", "2024-01-05 08:00:00"},
        {"2021-03-05 09:07:03'); DROP TABLE email; -- ", "2021-03-05 00:00:00"},
        {"someday", "1900-01-01 00:00:00"},
        {"2021-02-30 09:07:03", "1900-01-01 00:00:00"},
        {"", "1900-01-01 00:00:00"},
    };
    for (const Case& k : cases) {
        EmailRowFields row;
        row.dateString = k.stored;
        const QByteArray insert = emailInsert(1, row, QString());
        EXPECT_TRUE(insert.startsWith("INSERT INTO email VALUES(1,'','','','" + k.written.toUtf8() + "','',"))
            << insert.toStdString();
    }
}

TEST(SqlScriptFormat, DatabaseNames)
{
    EXPECT_EQ(scriptDatabaseName("my mail db"), "mymaildb");
    struct Case { const char* name; bool ok; };
    const Case cases[] = {{"mymaildb", true}, {"x$_1", true}, {"", false}, {"my-db", false},
                          {"a;DROP", false}, {"a`b", false}, {"caf\xC3\xA9", false}};
    for (const Case& k : cases) EXPECT_EQ(isScriptDatabaseName(QString::fromUtf8(k.name)), k.ok) << k.name;
}

TEST(SqlScriptFormat, HeadingsFallBackToTheHeaderBlock)
{
    EXPECT_EQ(scriptHeadings("Stored: 1", "From: a\n\nbody"), "Stored: 1");
    EXPECT_EQ(scriptHeadings("", "From: a\nTo: b\n\nbody"), "From: a\nTo: b");
    EXPECT_EQ(scriptHeadings("", "A: b\n\nbody"), "");  // the blank line starts before position 5
    EXPECT_EQ(scriptHeadings("", ""), "");
    // A message of header fields alone is all header block.
    EXPECT_EQ(scriptHeadings("", "From: a\nMessage-ID: <x@y>\n"), "From: a\nMessage-ID: <x@y>");
    // A header block of 8-bit mail is read as mail text; the raw source itself goes as its bytes.
    EXPECT_EQ(scriptHeadings("", "Subject: caf\xE9\n\nCaf\xE9"), QString::fromUtf8("Subject: caf\xC3\xA9"));
    EXPECT_EQ(rawSourceInsert(3, "A: caf\xE9\n\n'\\"), "INSERT INTO origemail VALUES(3,X'413A20636166E90A0A275C');\n");
}

namespace {

// The text a MySQL literal of the script stands for: hex digits, or a quoted text with its escapes.
QByteArray literalValue(QByteArrayView literal)
{
    if (literal.startsWith("X'")) return QByteArray::fromHex(literal.sliced(2, literal.size() - 3).toByteArray());
    QByteArray out;
    for (qsizetype i = 1; i + 1 < literal.size(); ++i) {
        char c = literal[i];
        if (c == '\\') {
            c = literal[++i];
            c = c == '0' ? '\0' : c == 'n' ? '\n' : c == 'r' ? '\r' : c == 'Z' ? '\x1A' : c;
        }
        out += c;
    }
    return out;
}

// The value a script's statements build up in the variable @column: the first piece, then each one appended.
QByteArray builtUp(const QList<QByteArray>& statements, const QByteArray& column)
{
    const QByteArray first = "SET @" + column + " = ", next = first + "CONCAT(@" + column + ", ";
    QByteArray value;
    for (const QByteArray& s : statements) {
        if (s.startsWith(next))
            value += literalValue(QByteArrayView(s).sliced(next.size(), s.size() - next.size() - 2));
        else if (s.startsWith(first) && !s.endsWith("NULL;"))
            value = literalValue(QByteArrayView(s).sliced(first.size(), s.size() - first.size() - 1));
    }
    return value;
}

}  // namespace

// A row too long for one statement: each long value is built up in a variable, a piece per statement, every
// statement under 1 MiB, and the insert takes the variables; a text is cut only between characters.
TEST(SqlScriptFormat, ALongValueGoesInPiecesOfStatementsUnderOneMebibyte)
{
    QByteArray bytes(3 * 1024 * 1024 + 7, '\0');
    for (qsizetype i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 7);
    const QByteArray attachments = attachmentInsert(5, {"application/octet-stream", "big.bin", int(bytes.size()), bytes});
    EmailRowFields row;
    row.dateString = "2021-03-05 09:07:03";
    row.subjectString = "Long";
    // Two-byte letters with quotes and backslashes between them, more than a mebibyte of each kind of text.
    row.rowBodyText = QString::fromUtf8("\xC3\xA9'\\x").repeated(300 * 1024);
    row.rowAttachText = QString::fromUtf8("\xE6\x97\xA5\"").repeated(300 * 1024);
    row.rowAttachNames = "a.txt";
    const QByteArray email = emailInsert(7, row, "H: v");
    const QByteArray source = QByteArray("Subject: caf\xE9\n\n").repeated(100 * 1024);
    const QByteArray raw = rawSourceInsert(9, source);

    for (const QByteArray* script : {&attachments, &email, &raw}) {
        ASSERT_TRUE(script->endsWith('\n'));
        const QList<QByteArray> statements = script->chopped(1).split('\n');
        EXPECT_GT(statements.size(), 3);
        for (const QByteArray& s : statements) {
            EXPECT_LT(s.size() + 1, 1024 * 1024);
            EXPECT_TRUE(s.endsWith(';'));
            EXPECT_TRUE(QByteArrayView(s).isValidUtf8());
        }
    }
    const QList<QByteArray> a = attachments.chopped(1).split('\n');
    EXPECT_TRUE(a.front().startsWith("SET @attach_fld = X'"));
    EXPECT_EQ(a[a.size() - 2], "INSERT INTO attachments VALUES(5,'application/octet-stream','big.bin',3145735,@attach_fld);");
    EXPECT_EQ(a.back(), "SET @attach_fld = NULL;");
    EXPECT_EQ(builtUp(a, "attach_fld"), bytes);

    const QList<QByteArray> e = email.chopped(1).split('\n');
    EXPECT_EQ(e[e.size() - 3], "INSERT INTO email VALUES(7,'','','Long','2021-03-05 09:07:03','','',@body_fld,0,"
                               "\"a.txt\",@attachText,\"H: v\");");
    EXPECT_EQ(e[e.size() - 2], "SET @body_fld = NULL;");
    EXPECT_EQ(e.back(), "SET @attachText = NULL;");
    EXPECT_EQ(builtUp(e, "body_fld"), row.rowBodyText.toUtf8());
    EXPECT_EQ(builtUp(e, "attachText"), row.rowAttachText.toUtf8());

    const QList<QByteArray> r = raw.chopped(1).split('\n');
    EXPECT_EQ(r[r.size() - 2], "INSERT INTO origemail VALUES(9,@orig_fld);");
    EXPECT_EQ(builtUp(r, "orig_fld"), source);
}

class SqlScriptExportTest : public ExportFixture {
protected:
    // Runs the export with the id panel answered: the first id and name, then OK.
    QByteArray exportScript(const QString& firstId, const QString& name)
    {
        const QString path = answerSavePanel("out.sql");
        QTimer::singleShot(0, &c(), [this, firstId, name] {
            c().exportUi->id.idTextField->setText(firstId);
            c().exportUi->id.dbNameTextField->setText(name);
            c().exportUi->id.okIdButton->click();
        });
        c().exportSQL();
        return readFile(path);
    }
    static QByteArray head(const char* name)
    {
        return scriptHead(QString::fromLatin1(name));
    }
};

TEST_F(SqlScriptExportTest, ScriptHoldsEachMessageWithItsRowsUnderTheChosenIds)
{
    StoredMessage a;
    a.id = 40;
    a.subject = "O'Brien \\ report";
    a.attachNames = "x.bin";
    a.headings = "Subject: \"quoted\"";
    a.tags = StoredMessage::Tags{"", "", 0, ""};
    a.attachments = {
        {"application/octet-stream", "x.bin", 3, QByteArray("\x00\xFF\x0A", 3)},
        {"text/x'); DROP TABLE tags; -- ", "it's.txt", 0, QByteArray("  \n text \n")},
        {"application/octet-stream", "one.bin", 1, QByteArray("\x01")},
    };
    StoredMessage b;
    b.id = 41;
    b.body = "b";
    StoredMessage gone;
    gone.id = 42;
    StoredMessage c3;
    c3.id = 43;
    c3.body = "third";
    store(a);
    store(b);
    store(c3);
    list({a, b, gone, c3});
    c().origState = 0;
    const QByteArray script = exportScript("1000", "my mail db");
    expectDone("Done exporting");
    EXPECT_EQ(platform.savePanels[0].nameFieldLabel, "SQL filename:");
    EXPECT_EQ(platform.savePanels[0].allowedType, "sql");
    EXPECT_EQ(platform.notifications[0].second, "The data has been exported to the SQL file " + home.file("out.sql") + ".");
    EXPECT_EQ(script,
              head("mymaildb") +
                  "INSERT INTO email VALUES(1000,'Ann Smith <ann@example.com>','bob@example.com','O\\'Brien \\\\ report',"
                  "'2021-03-05 09:07:03','Inbox','ann@example.com','Body text.',0,"
                  "\"x.bin\",\"\",\"Subject: \\\"quoted\\\"\");\n"
                  "INSERT INTO tags VALUES(1000,'','',0,'');\n"
                  "INSERT INTO attachments VALUES(1000,'application/octet-stream','x.bin',3,X'00FF0A');\n"
                  "INSERT INTO attachments VALUES(1000,'text/x\\'); DROP TABLE tags; -- ','it\\'s.txt',0,'text');\n"
                  "INSERT INTO attachments VALUES(1000,'application/octet-stream','one.bin',1,X'01');\n"
                  "INSERT INTO email VALUES(1001,'Ann Smith <ann@example.com>','bob@example.com','Hello',"
                  "'2021-03-05 09:07:03','Inbox','ann@example.com','b',0,\"\",\"\",\"\");\n"
                  "INSERT INTO email VALUES(1003,'Ann Smith <ann@example.com>','bob@example.com','Hello',"
                  "'2021-03-05 09:07:03','Inbox','ann@example.com','third',0,\"\",\"\",\"\");\n"
                  "SET SQL_MODE=@OLD_SQL_MODE;\n");
}

TEST_F(SqlScriptExportTest, RawSourceWithItsHeadingsAndTheStoredTagsRow)
{
    StoredMessage m;
    m.id = 1;
    m.tags = StoredMessage::Tags{"Stored", "kw", 2, "note"};
    // Apple Mail framing with MailTags of its own: the stored tags row is what goes out.
    m.raw = QByteArray("30\nFrom: a@example.com\nSubject: s\n\nbody\n<?xml version=\"1.0\"?>\n"
                       "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\">\n<plist><dict>\n"
                       "<key>mailTagsProject</key>\n<string>Other</string>\n</dict></plist>\n");
    store(m);
    list({m});
    const QByteArray script = exportScript("0", "db");
    expectDone("Done exporting");
    EXPECT_EQ(c().exportUi->id.idTextField->text(), "1");
    EXPECT_TRUE(script.contains(",0,\"\",\"\",\"From: a@example.com\\nSubject: s\");\n"));
    EXPECT_TRUE(script.contains("INSERT INTO tags VALUES(1,'Stored','kw',2,'note');\n"));
    EXPECT_TRUE(script.contains("INSERT INTO origemail VALUES(1," +
                                sqlHexLiteral("From: a@example.com\nSubject: s\n\nbody\n") + ");\n"));
}

TEST_F(SqlScriptExportTest, EveryStatementIsOneLineWithoutRawControlBytes)
{
    StoredMessage m;
    m.id = 1;
    m.body = "two\nlines";
    static const char raw[] = "Subject: s\n\nnul \0 and \x1A end\n";
    m.raw = QByteArray(raw, sizeof raw - 1);
    m.attachments = {{"text/plain", "t.txt", 0, QByteArray("x\x1Ay\r\nz")}};
    store(m);
    list({m});
    const QByteArray script = exportScript("1", "db");
    expectDone("Done exporting");
    EXPECT_TRUE(script.contains("'two\\nlines'"));
    EXPECT_TRUE(script.contains("INSERT INTO origemail VALUES(1," + sqlHexLiteral(*m.raw) + ");\n"));
    EXPECT_TRUE(script.contains("INSERT INTO attachments VALUES(1,'text/plain','t.txt',0,'x\\Zy\\r\\nz');\n"));
    EXPECT_FALSE(script.contains('\0'));
    EXPECT_FALSE(script.contains('\r'));
    EXPECT_FALSE(script.contains('\x1A'));
    // Between the head and the last line, which puts the session's SQL mode back, one statement per line.
    ASSERT_TRUE(script.startsWith(scriptHead("db")));
    ASSERT_TRUE(script.endsWith(";\n" + scriptTail()));
    for (const QByteArray& line : script.mid(scriptHead("db").size()).chopped(scriptTail().size()).split('\n')) {
        if (line.isEmpty()) continue;
        EXPECT_TRUE(line.startsWith("INSERT INTO ") && line.endsWith(");")) << line.toStdString();
    }
}

// A failed read ends the script where it stands, with the session's SQL mode put back all the same.
TEST_F(SqlScriptExportTest, AFailedReadEndsTheScriptWithTheSessionsModeBack)
{
    StoredMessage m;
    m.id = 1;
    store(m);
    list({m});
    ASSERT_EQ(c().archiveDb.exec("ALTER TABLE tags RENAME TO tags_gone"), SQLITE_OK);
    const QByteArray script = exportScript("1", "db");
    ASSERT_EQ(platform.alertTitles(), QStringList({"SQL Error"}));
    EXPECT_TRUE(platform.notifications.isEmpty());
    EXPECT_EQ(script, scriptHead("db") + "SET SQL_MODE=@OLD_SQL_MODE;\n");
}

// A name the script cannot carry keeps the panel open and says which characters a name may hold.
TEST_F(SqlScriptExportTest, IdPanelStaysOpenUntilTheNameIsPlainAndCancelWritesNothing)
{
    StoredMessage m;
    m.id = 1;
    store(m);
    list({m});
    const QString path = answerSavePanel("out.sql");
    QStringList stillOpen;
    QTimer::singleShot(0, &c(), [&] {
        auto& ui = c().exportUi->id;
        for (const char* name : {"   ", "x; DROP DATABASE y", "mail-archive"}) {
            ui.dbNameTextField->setText(name);
            ui.okIdButton->click();
            if (c().IdPanel->isVisible()) stillOpen.append(name);
        }
        ui.cancelIdButton->click();
    });
    c().exportSQL();
    EXPECT_EQ(stillOpen.size(), 3);
    EXPECT_FALSE(c().IdPanel->isVisible());
    EXPECT_FALSE(QFile::exists(path));
    ASSERT_EQ(platform.alerts.size(), 3);
    for (const RecordedAlert& alert : platform.alerts) {
        EXPECT_EQ(alert.title, "Invalid database name");
        EXPECT_EQ(alert.text, "A database name may hold only the letters A to Z and a to z, the digits 0 to 9, "
                              "\"_\" and \"$\"; blanks are left out.");
        EXPECT_EQ(alert.buttons, QStringList({"OK"}));
    }
}

namespace {

// The columns of each table, texts as hexadecimal so that every byte compares, the same query for both engines.
const char* const kTableColumns[][2] = {
    {"email", "id,hex(from_fld),hex(to_fld),hex(subj_fld),hex(mailbox),hex(mailto),hex(body_fld),numAttach,"
              "hex(attachNames),hex(attachText),hex(headings)"},
    {"tags", "id,hex(cat_fld),hex(key_fld),priority_fld,hex(notes_fld)"},
    {"origemail", "id,hex(orig_fld)"},
    {"attachments", "id,hex(type_fld),hex(filename_fld),encode_fld,hex(attach_fld)"},
};

QString selectAll(const char* const table[2])
{
    return QStringLiteral("SELECT %1 FROM %2").arg(QLatin1String(table[1]), QLatin1String(table[0]));
}

// Rows as tab-separated lines, sorted: the attachments table has no order of its own within one id.
QStringList sortedLines(QStringList lines)
{
    lines.sort();
    return lines;
}

// One table's rows as the archive holds them, sorted.
QStringList archivedRows(Database& db, const char* const table[2])
{
    QStringList rows;
    EXPECT_EQ(db.exec(selectAll(table), [&](const Row& r) {
        QStringList columns;
        for (int i = 0; i < r.count; ++i) columns << QString::fromUtf8(r.bytes(i));
        rows << columns.join(u'\t');
        return 0;
    }), SQLITE_OK);
    return sortedLines(rows);
}

// The same table's rows as the server holds them in one database, sorted.
QStringList loadedRows(const MariaDbServer& server, const QString& database, const char* const table[2])
{
    const MariaDbServer::Answer a = server.client(selectAll(table).replace(" FROM ", " FROM " + database + "."));
    EXPECT_EQ(a.exitCode, 0) << a.err.toStdString();
    return sortedLines(QString::fromUtf8(a.out).split(u'\n', Qt::SkipEmptyParts));
}

}  // namespace

// The script loaded by a real MariaDB server in its default, strict mode: every statement runs, and every row
// reads back as the archive holds it, each date as a date.
TEST_F(SqlScriptExportTest, AMariaDbServerInItsDefaultModeLoadsEveryRowAsTheArchiveHoldsIt)
{
    LocalZone zone("UTC0");
    MariaDbServer server;
    ASSERT_TRUE(server.start(home.file("mariadb"))) << server.error().toStdString();
    const MariaDbServer::Answer mode = server.client("SELECT @@GLOBAL.sql_mode");
    ASSERT_EQ(mode.exitCode, 0) << mode.err.toStdString();
    ASSERT_TRUE(mode.out.contains("STRICT_TRANS_TABLES")) << mode.out.toStdString();

    StoredMessage hostile;
    hostile.id = 1;
    hostile.from = QString::fromUtf8("O'Brien \\ \"Z\xC3\xB6\" <ob@example.com>");
    hostile.to = "a@example.com,\"b\\\" c\" <b@example.com>";
    hostile.subject = QString::fromUtf8("It's \\'; DROP TABLE email; -- \xF0\x9F\x98\x80 \t\r\nend\x1A");
    hostile.mailbox = QString::fromUtf8("Inbox/\xC3\x9Cnicode");
    hostile.body = "Line one\\n stays\nline two 'quoted' \"double\" \\\\ \x1A";
    hostile.numAttach = 2;
    hostile.attachNames = "a \"b\".bin, it's.txt";
    hostile.attachText = "text \\ with \"quotes\"";
    hostile.headings = "Subject: \"quoted\" \\ 'single'";
    static const char raw[] = "From: ob@example.com\nSubject: raw\n\nnul \0 sub \x1A back \\ quotes ' \" \xC3\xA9\n";
    hostile.raw = QByteArray(raw, sizeof raw - 1);
    hostile.tags = StoredMessage::Tags{"Work's", "a \\ b", 2, "note\nwith 'quotes'"};
    QByteArray everyByte;
    for (int b = 0; b < 256; ++b) everyByte += char(b);
    hostile.attachments = {{"application/octet-stream", "a \"b\".bin", 256, everyByte},
                           {"text/plain", "it's.txt", 0, "it's \\ \"text\""}};
    StoredMessage yearOneHundredTwo;  // an older archive kept a Date field it could not read as its text
    yearOneHundredTwo.id = 2;
    yearOneHundredTwo.date = "Tue, 28 May 102 21:38:11 +0500";
    StoredMessage receivedText;  // or a Received field's date as written, its zone cut off
    receivedText.id = 3;
    receivedText.date = "Fri, 5 Jan 2024 08:00:00";
    StoredMessage someday;
    someday.id = 4;
    someday.date = "someday";
    StoredMessage undated;
    undated.id = 5;
    undated.date = "";
    // Values longer than any fixed width: a long display name, a deep mailbox path, a long attachment name.
    StoredMessage longValues;
    longValues.id = 6;
    longValues.from = QString(482, u'n') + " <a@b.c>";
    longValues.to = QString(300, u't') + "@example.com";
    longValues.mailbox = "Archive/" + QStringList(QList<QString>(26, "Folder" + QString(4, u'x'))).join(u'/');
    longValues.mailto = QString(200, u'm') + "@example.com";
    longValues.numAttach = 1;
    const QString longName = QString(200, u'a') + ".pdf";
    longValues.attachNames = longName;
    longValues.attachments = {{"application/" + QString(150, u'x'), longName, 4, "%PDF"}};
    longValues.tags = StoredMessage::Tags{QString(150, u'c'), QString(300, u'k'), 1, "n"};
    ASSERT_EQ(longValues.from.size(), 490);
    ASSERT_GE(longValues.mailbox.size(), 286);
    ASSERT_EQ(longName.size(), 204);
    // Raw sources of 8-bit mail in Latin-1, cp1252 and Shift-JIS: the server holds their bytes as received.
    StoredMessage eightBit;
    eightBit.id = 7;
    eightBit.headings = "Subject: stored";
    eightBit.raw = QByteArray("From: zoe@example.com\nSubject: caf\xE9\nContent-Type: text/plain; charset=iso-8859-1\n\n"
                              "Caf\xE9 cr\xE8me \x93quoted\x94 \x82\xA0\x93\xFA\x96\x7B\n");
    const std::vector<StoredMessage> messages = {hostile, yearOneHundredTwo, receivedText, someday, undated, longValues,
                                                 eightBit};
    for (const StoredMessage& m : messages) store(m);
    list(messages);
    exportScript("1", "velloran");
    expectDone("Done exporting");

    const MariaDbServer::Answer load = server.client(QString(), home.file("out.sql"));
    ASSERT_EQ(load.exitCode, 0) << load.err.toStdString();
    EXPECT_EQ(load.err, "");

    for (const auto& table : kTableColumns) {
        const QStringList rows = loadedRows(server, "velloran", table);
        EXPECT_FALSE(rows.isEmpty()) << table[0];
        EXPECT_EQ(rows, archivedRows(c().archiveDb, table)) << table[0];
    }
    const MariaDbServer::Answer dates = server.client("SELECT id,date_fld FROM velloran.email ORDER BY id");
    ASSERT_EQ(dates.exitCode, 0) << dates.err.toStdString();
    EXPECT_EQ(QString::fromUtf8(dates.out),
              "1\t2021-03-05 09:07:03\n2\t2002-05-28 16:38:11\n3\t2024-01-05 08:00:00\n4\t1900-01-01 00:00:00\n"
              "5\t1900-01-01 00:00:00\n6\t2021-03-05 09:07:03\n7\t2021-03-05 09:07:03\n");
}

namespace {

// The length and SHA-256 of a value, as "length:hash".
QString lengthAndHash(QByteArrayView bytes)
{
    return QString::number(bytes.size()) + ':' +
           QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

}  // namespace

// Values far longer than a statement may be, loaded by a server with its default settings: the largest
// attachment its max_allowed_packet lets it hold, a raw source of 8-bit mail and texts of several mebibytes all
// arrive byte for byte. An attachment beyond that limit stops the load, in strict mode and out of it, and
// leaves no cut value behind.
TEST_F(SqlScriptExportTest, LongValuesLoadByteForByteIntoAServerWithItsDefaultSettings)
{
    MariaDbServer server;
    ASSERT_TRUE(server.start(home.file("mariadb"))) << server.error().toStdString();
    const MariaDbServer::Answer packet = server.client("SELECT @@GLOBAL.max_allowed_packet");
    ASSERT_EQ(packet.exitCode, 0) << packet.err.toStdString();
    ASSERT_EQ(packet.out, "16777216\n");  // the default: 16 MiB

    QByteArray attachment(16 * 1000 * 1000, '\0');
    for (qsizetype i = 0; i < attachment.size(); ++i) attachment[i] = char((i * 131) ^ (i >> 9));
    StoredMessage large;
    large.id = 1;
    large.raw = QByteArray("Subject: caf\xE9\n\n") + QByteArray("Caf\xE9 \\ 'cr\xE8me' \x00\x1A\r\n", 20).repeated(150 * 1000);
    large.body = QString::fromUtf8("\xC3\xA9t\xC3\xA9 'd\xC3\xA9j\xC3\xA0' \\ \xF0\x9F\x98\x80\n").repeated(200 * 1000);
    large.attachNames = "big.bin";
    large.attachments = {{"application/octet-stream", "big.bin", int(attachment.size()), attachment},
                         {"text/plain", "long.txt", 0, QString::fromUtf8("l\xC3\xADnea\n").repeated(300 * 1000).toUtf8()}};
    store(large);
    list({large});
    exportScript("1", "velloran");
    expectDone("Done exporting");
    const QByteArray script = readFile(home.file("out.sql"));
    for (const QByteArray& statement : script.split('\n')) ASSERT_LT(statement.size() + 1, 1024 * 1024);

    const MariaDbServer::Answer load = server.client(QString(), home.file("out.sql"));
    ASSERT_EQ(load.exitCode, 0) << load.err.toStdString();
    EXPECT_EQ(load.err, "");
    const auto loaded = [&](const QString& query) {
        const MariaDbServer::Answer a = server.client(query);
        EXPECT_EQ(a.exitCode, 0) << a.err.toStdString();
        return QString::fromUtf8(a.out).trimmed().replace(u'\t', u':');
    };
    EXPECT_EQ(loaded("SELECT length(orig_fld),sha2(orig_fld,256) FROM velloran.origemail"), lengthAndHash(*large.raw));
    EXPECT_EQ(loaded("SELECT length(body_fld),sha2(body_fld,256) FROM velloran.email"),
              lengthAndHash(large.body.toUtf8()));
    EXPECT_EQ(loaded("SELECT length(attach_fld),sha2(attach_fld,256) FROM velloran.attachments WHERE filename_fld='big.bin'"),
              lengthAndHash(attachment));
    EXPECT_EQ(loaded("SELECT length(attach_fld),sha2(attach_fld,256) FROM velloran.attachments WHERE filename_fld='long.txt'"),
              lengthAndHash(large.attachments[1].content.trimmed()));
    EXPECT_EQ(loaded("SELECT encode_fld FROM velloran.attachments ORDER BY encode_fld"), "0\n16000000");

    // 20 MB: more than the server can hold in one value.
    StoredMessage tooLarge;
    tooLarge.id = 2;
    tooLarge.attachments = {{"application/octet-stream", "huge.bin", 20 * 1000 * 1000, QByteArray(20 * 1000 * 1000, 'h')}};
    store(tooLarge);
    list({tooLarge});
    platform.alerts.clear();
    platform.notifications.clear();
    exportScript("1", "toolarge");
    expectDone("Done exporting");
    QByteArray strictScript = readFile(home.file("out.sql"));
    QFile lax(home.file("lax.sql"));
    ASSERT_TRUE(lax.open(QIODevice::WriteOnly));
    lax.write("SET SESSION sql_mode='';\n" + strictScript.replace("toolarge", "toolargelax"));
    lax.close();
    for (const char* file : {"out.sql", "lax.sql"}) {
        const MariaDbServer::Answer refused = server.client(QString(), home.file(file));
        EXPECT_NE(refused.exitCode, 0) << file;
        EXPECT_TRUE(refused.err.contains("cannot be null")) << refused.err.toStdString();
    }
    for (const char* database : {"toolarge", "toolargelax"})
        EXPECT_EQ(loaded(QString("SELECT count(*) FROM %1.attachments").arg(database)), "0") << database;
}

// A server whose SQL mode takes a backslash as itself (NO_BACKSLASH_ESCAPES, set for the server or for the
// session) loads the script as one in its default mode does: the script turns the backslash escapes on for
// its own statements and leaves the session's mode as it found it.
TEST_F(SqlScriptExportTest, TheScriptLoadsByteForByteWhateverTheServersBackslashMode)
{
    MariaDbServer server;
    ASSERT_TRUE(server.start(home.file("mariadb"))) << server.error().toStdString();
    const auto ask = [&](const QString& query) {
        const MariaDbServer::Answer a = server.client(query);
        EXPECT_EQ(a.exitCode, 0) << a.err.toStdString();
        return a.out;
    };
    const QByteArray defaultMode = ask("SELECT @@GLOBAL.sql_mode");
    ASSERT_FALSE(defaultMode.contains("NO_BACKSLASH_ESCAPES"));

    StoredMessage m;
    m.id = 1;
    m.from = "\"Doe, John \\\"JD\\\"\" <jd@example.com>";
    m.subject = "C:\\\"Program Files\\\" it's\tdone";
    m.body = "Line one\nline two \\n stays \\\\ 'single' \"double\"\r\nend \x1A";
    m.numAttach = 1;
    m.attachNames = "a \"b\".txt";
    m.attachText = "text\nwith \\ and \"quotes\"";
    m.headings = "Subject: C:\\\\\"Program Files\\\\\"\nTo: b@example.com\n";
    m.raw = QByteArray("Subject: raw\n\nbody \\ ' \"\n");
    m.tags = StoredMessage::Tags{"it's", "a \\ b", 1, "two\nlines"};
    m.attachments = {{"text/plain", "a \"b\".txt", 0, QByteArray("first\nsecond \\ 'third'")}};
    store(m);
    list({m});

    // The server's mode, with NO_BACKSLASH_ESCAPES added or not, and a mode the session sets itself.
    struct Case { const char* database; bool global; const char* session; };
    const Case cases[] = {
        {"defaultmode", false, nullptr},
        {"globalmode", true, nullptr},
        {"sessionmode", false, "NO_AUTO_VALUE_ON_ZERO,NO_BACKSLASH_ESCAPES,STRICT_TRANS_TABLES"},
        {"sessiononly", false, "NO_BACKSLASH_ESCAPES"},
    };
    for (const Case& k : cases) {
        if (k.global) ask("SET GLOBAL sql_mode=CONCAT(@@GLOBAL.sql_mode,',NO_BACKSLASH_ESCAPES')");
        const QString prefix = k.session ? QStringLiteral("SET SESSION sql_mode='%1';\n").arg(k.session) : QString();
        // The session's mode before the load, as the load's own session starts.
        const QByteArray before = ask(prefix + "SELECT @@SESSION.sql_mode");
        EXPECT_EQ(before.contains("NO_BACKSLASH_ESCAPES"), k.global || k.session) << k.database;
        if (k.session) {
            EXPECT_EQ(before, QByteArray(k.session) + "\n");
        }
        const QByteArray globalBefore = ask("SELECT @@GLOBAL.sql_mode");

        platform.alerts.clear();
        platform.notifications.clear();
        const QByteArray script = exportScript("1", k.database);
        expectDone("Done exporting");
        QFile load(home.file("load.sql"));
        ASSERT_TRUE(load.open(QIODevice::WriteOnly));
        load.write(prefix.toUtf8() + script + "SELECT @@SESSION.sql_mode;\n");
        load.close();
        const MariaDbServer::Answer loaded = server.client(QString(), load.fileName());
        ASSERT_EQ(loaded.exitCode, 0) << k.database << ": " << loaded.err.toStdString();
        EXPECT_EQ(loaded.err, "") << k.database;
        EXPECT_EQ(loaded.out, before) << k.database;
        EXPECT_EQ(ask("SELECT @@GLOBAL.sql_mode"), globalBefore) << k.database;

        for (const auto& table : kTableColumns) {
            const QStringList rows = loadedRows(server, k.database, table);
            EXPECT_FALSE(rows.isEmpty()) << k.database << " " << table[0];
            EXPECT_EQ(rows, archivedRows(c().archiveDb, table)) << k.database << " " << table[0];
        }
        if (k.global) ask("SET GLOBAL sql_mode='" + QString::fromUtf8(defaultMode.trimmed()) + "'");
    }
}
