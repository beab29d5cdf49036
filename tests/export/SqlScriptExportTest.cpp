// The SQL script export and its statements.
#include "export/SqlScriptFormat.h"

#include "ExportFixture.h"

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
    a.date = "2021-03-05 09:07:03'); DROP TABLE email; -- ";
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
                  "'2021-03-05 09:07:03\\'); DROP TABLE email; -- ','Inbox','ann@example.com','Body text.',0,"
                  "\"x.bin\",\"\",\"Subject: \\\"quoted\\\"\");\n"
                  "INSERT INTO tags VALUES(1000,'','',0,'');\n"
                  "INSERT INTO attachments VALUES(1000,'application/octet-stream','x.bin',3,X'00FF0A');\n"
                  "INSERT INTO attachments VALUES(1000,'text/x\\'); DROP TABLE tags; -- ','it\\'s.txt',0,'text');\n"
                  "INSERT INTO attachments VALUES(1000,'application/octet-stream','one.bin',1,X'01');\n"
                  "INSERT INTO email VALUES(1001,'Ann Smith <ann@example.com>','bob@example.com','Hello',"
                  "'2021-03-05 09:07:03','Inbox','ann@example.com','b',0,\"\",\"\",\"\");\n"
                  "INSERT INTO email VALUES(1003,'Ann Smith <ann@example.com>','bob@example.com','Hello',"
                  "'2021-03-05 09:07:03','Inbox','ann@example.com','third',0,\"\",\"\",\"\");\n");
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
    EXPECT_TRUE(script.contains("INSERT INTO origemail VALUES(1,'From: a@example.com\\nSubject: s\\n\\nbody\\n');\n"));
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
    EXPECT_TRUE(script.contains("INSERT INTO origemail VALUES(1,'Subject: s\\n\\nnul \\0 and \\Z end\\n');\n"));
    EXPECT_TRUE(script.contains("INSERT INTO attachments VALUES(1,'text/plain','t.txt',0,'x\\Zy\\r\\nz');\n"));
    EXPECT_FALSE(script.contains('\0'));
    EXPECT_FALSE(script.contains('\r'));
    EXPECT_FALSE(script.contains('\x1A'));
    // After the head, one statement per line.
    for (const QByteArray& line : script.mid(scriptHead("db").size()).split('\n'))
        if (!line.isEmpty()) EXPECT_TRUE(line.startsWith("INSERT INTO ") && line.endsWith(");")) << line.toStdString();
}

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
        for (const char* name : {"   ", "x; DROP DATABASE y", "my-db"}) {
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
    EXPECT_TRUE(platform.alerts.isEmpty());
}
