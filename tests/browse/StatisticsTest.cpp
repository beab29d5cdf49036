// The statistics report: its text from figures, and the figures read from an archive over a date range.
#include "browse/StatsReport.h"

#include "SearchTestArchive.h"

#include <QDialog>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>

TEST(StatisticsReportText, LaysOutFiguresWithGroupedCountsAndPaddedColumns)
{
    // Fixed figures and the C locale make the text exact: counts are grouped with commas, so
    // 1234567 becomes 1,234,567.
    StatsFigures f;
    f.firstDate = "2001-02-03";
    f.lastDate = "2024-05-06";
    f.total = 1234567;
    f.withAttachments = 1000;
    f.withTags = 0;
    f.mailboxes = 12;
    f.years = {{2001, 5}, {2024, 1234562}};
    f.topText = "2";
    // Senders and recipients are pairs of name and count text; the recipient with an empty name
    // shows the layout of a blank name.
    f.senders = {{"ann@example.com", "1234567890"}, {"bob@example.com", "12"}};
    f.recipients = {{"", "7"}};
    f.byMailbox = true;
    f.mailboxQueryOk = true;
    f.mailboxRows = {{"INBOX", "1000"}};
    // Top-list counts are left-aligned and padded to nine characters before the tab: "12" gets
    // seven spaces and "7" eight, while the thirteen-character 1,234,567,890 is neither padded nor
    // cut; year counts follow two spaces instead.
    EXPECT_EQ(statsReportText(f, QLocale::c()).toStdString(),
              "\nFrom 2001-02-03 thru 2024-05-06\n\n"
              "Total Number of emails in date range: 1,234,567\n\n"
              "Number of emails with attachments:    1,000\n\n"
              "Number of emails with tags:           0\n\n"
              "Number of mailboxes:                  12\n\n"
              "By Year:\n\t2001:  5\n\t2024:  1,234,562\n\n"
              "Top 2 Senders:\n\t1,234,567,890\tann@example.com\n\t12       \tbob@example.com\n\n"
              "Top 2 Recipients:\n\t7        \t\n\n"
              "By Mailbox:\n\t1,000    \tINBOX\n\n");
    // statsCount uses the given locale's group separator, so the German locale gives dots where C
    // gives commas.
    EXPECT_EQ(statsCount(1234567, QLocale(QLocale::German, QLocale::Germany)), "1.234.567");

    f.mailboxQueryOk = false;  // a failed mailbox query leaves only its empty line
    // With byMailbox still on, the "By Mailbox:" header and its rows are gone and one extra
    // newline remains after the recipients.
    EXPECT_TRUE(statsReportText(f, QLocale::c()).endsWith("\t7        \t\n\n\n"));
    f.byMailbox = false;
    // Empty dates drop the "From ... thru ..." line and its blank line, so the text starts at the
    // total; with byMailbox off the mailbox part leaves nothing at all.
    f.firstDate.clear();
    f.lastDate.clear();
    EXPECT_TRUE(statsReportText(f, QLocale::c()).startsWith("Total Number of emails in date range: "));
    EXPECT_TRUE(statsReportText(f, QLocale::c()).endsWith("\t7        \t\n\n"));
}

class StatisticsTest : public SearchArchiveTest {
protected:
    void SetUp() override
    {
        SearchArchiveTest::SetUp();
        // The default locale is set to C so the report's counts use comma grouping on any machine;
        // TearDown puts the system locale back for later tests.
        QLocale::setDefault(QLocale::c());
    }
    void TearDown() override { QLocale::setDefault(QLocale::system()); }
    Ui::statsPanel& panel() { return c().searchUi->stats; }
    // Four messages in three mailboxes (INBOX twice), two with attachments, one tagged, and one at
    // 1901-01-01 00:00:00 to test the lower edge of an open range.
    void fill()
    {
        addEmail(1, "2023-05-01 10:00:00", "ann", "INBOX", "a.pdf", "bob");
        addEmail(2, "2024-02-29 12:00:00", "ann", "Work", {}, "carl");
        addEmail(3, "2024-03-01 08:00:00", "bob", "INBOX", {}, "bob");
        addEmail(4, "1901-01-01 00:00:00", "zed", "Old", "b.png", "zed");
        addTag(1, "Work");
    }
    void range(const QStringList& titles)
    {
        // Titles are picked in this order: begin month, day, year, then end month, day, year; the
        // list must hold six.
        QComboBox* boxes[] = {panel().beginStatsMo, panel().beginStatsDa, panel().beginStatsYr,
                              panel().endStatsMo,   panel().endStatsDa,   panel().endStatsYr};
        for (int i = 0; i < 6; ++i) pick(boxes[i], titles[i]);
    }
    // Each call opens the panel anew, sets the top count and the mailbox option, clicks the report
    // button and returns the text window's plain text; the panel must close, the window show and
    // the progress panel be hidden by then.
    std::string report(const QString& top, bool byMailbox = false)
    {
        c().statisticsReport();
        EXPECT_TRUE(c().statsPanel->isVisible());
        panel().limitSenderTextField->setText(top);
        panel().statsByMailboxCheck->setChecked(byMailbox);
        panel().doStatsReportButton->click();
        EXPECT_FALSE(c().statsPanel->isVisible());
        EXPECT_TRUE(c().statsWindow->isVisible());
        EXPECT_FALSE(c().ProgressPanel->isVisible());
        return c().searchUi->statsView.statsTextView->toPlainText().toStdString();
    }
};

TEST_F(StatisticsTest, DefaultRangeReport)
{
    fill();  // a message of 1901-01-01 00:00:00 is inside a range that is "All" on both sides
    EXPECT_EQ(report("5"),
              "\nFrom 1901-01-01 thru 2024-03-01\n\n"
              "Total Number of emails in date range: 4\n\n"
              "Number of emails with attachments:    2\n\n"
              "Number of emails with tags:           1\n\n"
              "Number of mailboxes:                  3\n\n"
              "By Year:\n\t1901:  1\n\t2023:  1\n\t2024:  2\n\n"
              "Top 5 Senders:\n\t2        \tann\n\t1        \tbob\n\t1        \tzed\n\n"
              "Top 5 Recipients:\n\t2        \tbob\n\t1        \tcarl\n\t1        \tzed\n\n");
    // A 12-point fixed-pitch font keeps the nine-character padded counts lined up as columns.
    EXPECT_TRUE(c().searchUi->statsView.statsTextView->font().fixedPitch());
    EXPECT_EQ(c().searchUi->statsView.statsTextView->font().pointSize(), 12);
    EXPECT_TRUE(platform.alerts.isEmpty());
}

TEST_F(StatisticsTest, RangeIncludesItsEndDayAndListsMailboxes)
{
    fill();
    // Only message 2, at 12:00 on 2024-02-29, is in range, so the end day counts up to its last
    // hour rather than stopping at its midnight.
    range({"02", "01", "2024", "02", "29", "2024"});
    const std::string expected =
        "\nFrom 2024-02-29 thru 2024-02-29\n\n"
        "Total Number of emails in date range: 1\n\n"
        "Number of emails with attachments:    0\n\n"
        "Number of emails with tags:           0\n\n"
        "Number of mailboxes:                  1\n\n"
        "By Year:\n\t2024:  2\n\n"
        "Top 3 Senders:\n\t1        \tann\n\n"
        "Top 3 Recipients:\n\t1        \tcarl\n\n"
        "By Mailbox:\n\t1        \tWork\n\n";
    EXPECT_EQ(report("3", true), expected);
    range({"02", "01", "2024", "02", "All", "2024"});  // "All" ends on the 29th in 2024
    // Both ranges must give the same text, down to the mailbox list.
    EXPECT_EQ(report("3", true), expected);
}

TEST_F(StatisticsTest, AYearOfAllLeavesItsSideOfTheRangeOpen)
{
    fill();
    addEmail(5, "2060-01-01 09:00:00", "ann", "INBOX", {}, "bob");
    addEmail(6, "1850-06-01 09:00:00", "ann", "INBOX", {}, "bob");
    // Begin year 2024 with month and day "All" and an end year of "All": messages 2 and 3 from
    // 2024 and message 5 from 2060 count, while the 2023 message does not.
    range({"All", "All", "2024", "All", "All", "All"});
    const std::string later = report("5");
    EXPECT_TRUE(later.starts_with("\nFrom 2024-02-29 thru 2060-01-01\n\nTotal Number of emails in date range: 3\n")) << later;
    // Begin fully open and end year 1990: only message 6 from 1850 and message 4 from 1901 count.
    range({"All", "All", "All", "All", "All", "1990"});
    const std::string earlier = report("5");
    EXPECT_TRUE(earlier.starts_with("\nFrom 1850-06-01 thru 1901-01-01\n\nTotal Number of emails in date range: 2\n"))
        << earlier;
}

TEST_F(StatisticsTest, EmptyRangeHasNoDatesAndZeroCounts)
{
    fill();
    // No message falls in 2010, so the From line is dropped and each section header stands with no
    // rows under it.
    range({"All", "All", "2010", "All", "All", "2010"});
    EXPECT_EQ(report("5", true),
              "Total Number of emails in date range: 0\n\n"
              "Number of emails with attachments:    0\n\n"
              "Number of emails with tags:           0\n\n"
              "Number of mailboxes:                  0\n\n"
              "By Year:\n\nTop 5 Senders:\n\nTop 5 Recipients:\n\nBy Mailbox:\n\n");
}

TEST_F(StatisticsTest, TopNumberIsReadAsAnInteger)
{
    fill();
    // The top field's text appears in the headers exactly as typed; empty and "0" rank nobody,
    // "-1" ranks everyone, and "1; DELETE FROM email" ranks as 1.
    const struct { const char* top; const char* senders; } cases[] = {
        {"", "Top  Senders:\n\nTop  Recipients:\n\n"},
        {"0", "Top 0 Senders:\n\nTop 0 Recipients:\n\n"},
        {"-1", "Top -1 Senders:\n\t2        \tann\n\t1        \tbob\n\t1        \tzed\n\nTop -1 Recipients:\n\t2        \tbob\n"
               "\t1        \tcarl\n\t1        \tzed\n\n"},
        {"1; DELETE FROM email", "Top 1; DELETE FROM email Senders:\n\t2        \tann\n\nTop 1; DELETE FROM email Recipients:\n\t2        \tbob\n\n"},
    };
    for (const auto& k : cases) {
        const std::string text = report(k.top);
        const auto at = text.find("Top ");
        ASSERT_NE(at, std::string::npos) << k.top;
        // Only the text from the first "Top " on is compared, since the sections before it do not
        // depend on the top count.
        EXPECT_EQ(text.substr(at), k.senders) << k.top;
    }
    // The email table still holds its four messages, so the text after "1" in the top field was
    // never run as a statement.
    EXPECT_EQ(count("email"), 4);
}

// The panel starts with a number of top entries, so that the report it gives at once has them; a message
// without a sender or recipient is not ranked as one, however many there are.
TEST_F(StatisticsTest, ThePanelStartsWithTenAndAnEmptyAddressIsNotRanked)
{
    fill();
    // Messages 5 and 6 have an empty recipient, 7 an empty sender and a recipient of one space;
    // none of these is ranked, while ann's sent count rises to 4.
    addEmail(5, "2024-03-02 08:00:00", "ann", "INBOX", {}, "");
    addEmail(6, "2024-03-03 08:00:00", "ann", "INBOX", {}, "");
    addEmail(7, "2024-03-04 08:00:00", "", "INBOX", {}, " ");
    c().statisticsReport();
    // The field already reads "10" when the panel opens, so clicking at once gives the "Top 10"
    // lists.
    EXPECT_EQ(panel().limitSenderTextField->text(), "10");
    panel().doStatsReportButton->click();
    std::string text = c().searchUi->statsView.statsTextView->toPlainText().toStdString();
    EXPECT_EQ(text.substr(text.find("Top ")),
              "Top 10 Senders:\n\t4        \tann\n\t1        \tbob\n\t1        \tzed\n\n"
              "Top 10 Recipients:\n\t2        \tbob\n\t1        \tcarl\n\t1        \tzed\n\n");
    text = report("1");
    EXPECT_EQ(text.substr(text.find("Top ")), "Top 1 Senders:\n\t4        \tann\n\nTop 1 Recipients:\n\t2        \tbob\n\n");
}

TEST_F(StatisticsTest, NullMailboxOfAnOlderFileShowsAsEmptyText)
{
    const QString old = home.file("old.db");
    {
        Database db;
        ASSERT_EQ(db.open(old), SQLITE_OK);
        // A hand-made table with no tags table and a NULL mailbox, like an older archive file; the
        // report must still run and show the NULL as empty text after the tab.
        ASSERT_EQ(db.exec("CREATE TABLE email (id INTEGER PRIMARY KEY,from_fld VARCHAR(256),to_fld VARCHAR(256),"
                          "subj_fld VARCHAR(256),date_fld datetime,mailbox VARCHAR(255),mailto VARCHAR(127),"
                          "body_fld mediumtext,numAttach INTEGER DEFAULT 0,attachNames mediumtext DEFAULT '',"
                          "attachText mediumtext DEFAULT '');"
                          "INSERT INTO email (from_fld,to_fld,subj_fld,date_fld,mailbox) VALUES('a','b','s',"
                          "'2024-01-01 10:00:00',NULL)"),
                  SQLITE_OK);
    }
    c().settingsUi->dbPath->setText(old);
    const std::string text = report("1", true);
    EXPECT_NE(text.find("By Mailbox:\n\t1        \t\n\n"), std::string::npos) << text;
}

TEST_F(StatisticsTest, FailedOpenStillReportsAndClearsTheFlag)
{
    c().settingsUi->dbPath->setText(home.write("junk.db", QByteArray(4096, 'x')));
    // The same 4096-byte junk file as a database path: the report is still produced after the
    // "Open Failed" alert.
    const std::string text = report("5");
    EXPECT_EQ(platform.alertTitles(), QStringList({"Open Failed"}));
    EXPECT_EQ(c().parseCancelled, 0);
    // The first 40 characters are the total line with its newline; no From line comes first
    // because there are no dates.
    EXPECT_EQ(text.substr(0, 40), "Total Number of emails in date range: 0\n");
}

// A line of the top lists is one sender or recipient with their count: the window shows each on one line, whole
// (the names are wider than the window's own width, narrower than the screen's).
TEST_F(StatisticsTest, TheReportsLinesAreNeitherWrappedNorCut)
{
    const QString sender = "Someone Named At Length <someone@example.com>";
    const QString recipient = "Another Person Too <another.person@example.org>";
    addEmail(1, "2024-01-01 10:00:00", sender, "INBOX", {}, recipient);
    addEmail(2, "2024-01-02 10:00:00", sender, "INBOX", {}, recipient);
    report("10");
    QPlainTextEdit* view = c().searchUi->statsView.statsTextView;
    // Line breaking and scroll ranges are settled only after the window is exposed and pending
    // events are processed, so both are read after this point.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(c().statsWindow, kHangGuardMs));
    QCoreApplication::processEvents();

    int named = 0;
    for (QTextBlock block = view->document()->begin(); block.isValid(); block = block.next()) {
        // Only the two top-list lines holding the long sender or recipient are checked; every
        // other block is skipped.
        if (!block.text().contains(sender) && !block.text().contains(recipient)) continue;
        ++named;
        // One layout line per block means the line was not wrapped.
        EXPECT_EQ(block.layout()->lineCount(), 1) << block.text().toStdString();
    }
    EXPECT_EQ(named, 2);
    // The window opened wide enough for them: nothing lies beyond its right edge.
    EXPECT_EQ(view->horizontalScrollBar()->maximum(), 0);
    c().statsWindow->close();
}
