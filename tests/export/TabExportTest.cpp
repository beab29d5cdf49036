// The tab- and comma-separated exports.
#include "export/TextRowFormat.h"

#include "ExportFixture.h"

#include <QStringDecoder>

namespace {

// The file's text after its one byte-order mark; fails the test when the mark is missing or repeated.
QString utf16Text(const QByteArray& bytes)
{
    // The bytes FF FE are the UTF-16 little-endian byte-order mark. They are cut off before
    // decoding, so a second mark anywhere later would show up in the text as U+FEFF.
    EXPECT_TRUE(bytes.startsWith("\xFF\xFE"));
    QStringDecoder decode(QStringDecoder::Utf16LE);
    QString text = decode(bytes.mid(2));
    EXPECT_FALSE(text.contains(QChar(0xFEFF))) << "a byte-order mark inside the file";
    return text;
}

}  // namespace

// Tab fields turn a tab into a space and each CR or LF into its own \v, so CRLF gives two. Comma
// fields are quoted with inner quotes doubled and line ends kept; an empty input gives "".
TEST(TextRowFormat, FieldRules)
{
    struct Case { QString in, tab, comma; };
    const Case cases[] = {
        {"plain", "plain", "\"plain\""},
        {"", "", "\"\""},
        {"a\tb", "a b", "\"a\tb\""},
        {"one\r\ntwo\nthree\r", "one\v\vtwo\vthree\v", "\"one\r\ntwo\nthree\r\""},
        {"\"Bob\" <b@x>", "\"Bob\" <b@x>", "\"\"\"Bob\"\" <b@x>\""},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(tabField(k.in), k.tab) << k.in.toStdString();
        EXPECT_EQ(commaField(k.in), k.comma) << k.in.toStdString();
    }
}

class TabExportTest : public ExportFixture {
protected:
    // The first message carries a tab, line breaks, quotes and a raw source. The second has no raw
    // source and two attachments, so each row shape is covered.
    void SetUp() override
    {
        ExportFixture::SetUp();
        first.id = 7;
        first.subject = "Tab\there\nand a break";
        first.from = "\"Bobby\" Tables <bob@example.com>";
        first.body = "line one\nline two";
        // The expected tab line keeps only the header and body of this raw value; the leading "12"
        // line and the XML part after the body are not in the exported field.
        first.raw = QByteArray("12\nFrom: a@b\nSubject: s\n\nraw body\n<?xml version=\"1.0\"?>\n"
                               "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\">\n<plist></plist>\n");
        second.id = 9;
        second.subject = "Second";
        second.body = "b";
        second.numAttach = 2;
        store(first);
        store(second);
    }
    StoredMessage first, second;
};

TEST_F(TabExportTest, TabFileHasOneLinePerMessageInDisplayOrderWithTheRawSource)
{
    list({first, second});
    c().sortDescending = 1;  // the screen shows the second message on top
    const QString path = answerSavePanel("out.txt");
    c().exportTab();
    expectDone("Done Exporting");
    EXPECT_EQ(platform.notifications[0].first, "Done Exporting Email");
    EXPECT_EQ(platform.notifications[0].second, "The data has been exported to the tab-delimited text file " + path + ".");
    EXPECT_EQ(platform.savePanels[0].title, "Save Exported Tab-Delimited File");
    EXPECT_TRUE(platform.savePanels[0].allowedType.isEmpty());

    const QStringList lines = utf16Text(readFile(path)).split('\n');
    ASSERT_EQ(lines.size(), 4);  // header, two messages, and the empty text after the last line feed
    EXPECT_EQ(lines[0], "id\tdatetime\tfrom\tto\tsubject\tmailto\tmailbox\tbody\tnumattach\trawsource");
    // The second message has no raw source, so its line ends with the attachment count, a tab and
    // an empty field.
    EXPECT_EQ(lines[1], "9\t2021-03-05 09:07:03\tAnn Smith <ann@example.com>\tbob@example.com\tSecond\t"
                        "ann@example.com\tInbox\tb\t2\t");
    EXPECT_EQ(lines[2], "7\t2021-03-05 09:07:03\t\"Bobby\" Tables <bob@example.com>\tbob@example.com\t"
                        "Tab here\vand a break\tann@example.com\tInbox\tline one\vline two\t0\t"
                        "From: a@b\vSubject: s\v\vraw body\v");
    EXPECT_EQ(lines[3], "");
}

TEST_F(TabExportTest, CommaFileQuotesEveryFieldAndKeepsLineEnds)
{
    // With origState 0 the expected file has no rawsource column, only nine fields per row.
    c().origState = 0;
    list({first});
    const QString path = answerSavePanel("out.csv");
    c().exportComma();
    expectDone("Done exporting");
    // Only the comma panel restricts the file type; the tab panel's type stays empty.
    EXPECT_EQ(platform.savePanels[0].allowedType, "csv");
    EXPECT_EQ(utf16Text(readFile(path)),
              "id,datetime,from,to,subject,mailto,mailbox,body,numattach\n"
              "\"7\",\"2021-03-05 09:07:03\",\"\"\"Bobby\"\" Tables <bob@example.com>\",\"bob@example.com\","
              "\"Tab\there\nand a break\",\"ann@example.com\",\"Inbox\",\"line one\nline two\",\"0\"\n");
}

TEST_F(TabExportTest, AListedMessageWhoseRowHasGoneIsLeftOut)
{
    list({first, second});
    // The row is deleted after listing, so message 9 stays in the list but has no data to export.
    ASSERT_EQ(c().archiveDb.exec("DELETE FROM email WHERE id=9"), SQLITE_OK);
    // Both exports run on the same database; alerts and notifications are cleared so one run's
    // entries do not remain for the next.
    for (bool comma : {false, true}) {
        platform.alerts.clear();
        platform.notifications.clear();
        const QString path = answerSavePanel(comma ? "gone.csv" : "gone.txt");
        comma ? c().exportComma() : c().exportTab();
        expectDone(comma ? "Done exporting" : "Done Exporting");
        const QStringList lines = utf16Text(readFile(path)).split('\n', Qt::SkipEmptyParts);
        // With empty parts skipped, the tab file gives the header and one row. In the comma file,
        // message 7's record breaks at the line feeds of its subject, body and raw source into six
        // pieces, which with the header makes 7.
        ASSERT_EQ(lines.size(), comma ? 7 : 2);  // the comma record of message 7 spans several lines
        EXPECT_TRUE(lines[1].startsWith(comma ? "\"7\"" : "7\t"));
    }
}

TEST_F(TabExportTest, EightBitRawSourceBecomesTextAndEmptyWhenMissing)
{
    StoredMessage latin;
    latin.id = 11;
    // Bytes E9 and EF are not valid UTF-8. The expected export shows them as é and ï, their
    // Latin-1 characters, and keeps this raw source whole.
    latin.raw = QByteArray("Subject: caf\xE9\n\nna\xEFve\n");
    store(latin);
    list({latin, second});
    const QString path = answerSavePanel("latin.txt");
    c().exportTab();
    const QStringList lines = utf16Text(readFile(path)).split('\n');
    ASSERT_GE(lines.size(), 3);
    EXPECT_TRUE(lines[1].endsWith(QString::fromUtf8("\tSubject: café\v\vnaïve\v"))) << lines[1].toStdString();
    EXPECT_TRUE(lines[2].endsWith("\t2\t"));  // no raw source: an empty last field
}
