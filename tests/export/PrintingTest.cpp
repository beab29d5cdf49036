// Printing messages, the list, the statistics text and the web page; the jobs are read back as PDF files.
#include "MaintenanceFixture.h"
#include "HangGuard.h"
#include "PaintedProgress.h"

#include "browse/SearchWindows.h"

#include <QFontMetricsF>
#include <QImage>
#include <QPushButton>
#include <QPdfDocument>
#include <QPdfSelection>
#include <QPlainTextEdit>
#include <QPrinter>
#include <QWebEngineView>

namespace {

class PrintingTest : public MaintenanceTest {
protected:
    // Creates the print folder and adds three messages with ids 1 to 3, dated the first three days
    // of January. Message 2 gets two attachments, all three are listed, and the second row's date
    // gains a '*' so the tests can check the star is not printed.
    void SetUp() override
    {
        MaintenanceTest::SetUp();
        platform.printFolder = home.file("prints");
        QDir().mkpath(platform.printFolder);
        for (int id = 1; id <= 3; ++id)
            addMessage(QStringLiteral("2024-01-0%1 10:15:00").arg(id), QStringLiteral("sender%1").arg(id), "bob",
                       QStringLiteral("Subject %1").arg(id), QStringLiteral("Body number %1").arg(id));
        addAttachment(2, "first.pdf", 3, "abc");
        addAttachment(2, "second.txt", 0, "t");
        list({1, 2, 3});
        c().resultRows[1].emailDate = "2024-01-02 10:15:00*";
    }
    // The text of every page of a printed job.
    QString pdfText(int job) { return pageTexts(platform.printJobs.value(job)).join("\f") + "\f"; }
    static QStringList pageTexts(const QString& path)
    {
        QPdfDocument doc;
        if (doc.load(path) != QPdfDocument::Error::None) return {"<unreadable>"};
        QStringList pages;
        for (int page = 0; page < doc.pageCount(); ++page) pages << doc.getAllText(page).text();
        return pages;
    }
    // The page is printed as a picture of the rendered page: it shows dark pixels where text is.
    int darkPixels(int job)
    {
        QPdfDocument doc;
        if (doc.load(platform.printJobs.value(job)) != QPdfDocument::Error::None || doc.pageCount() < 1) return 0;
        const QImage page = doc.render(0, QSize(612, 792)).convertToFormat(QImage::Format_Grayscale8);
        int dark = 0;
        for (int y = 0; y < page.height(); ++y)
            for (int x = 0; x < page.width(); ++x) dark += qGray(page.pixel(x, y)) < 128 ? 1 : 0;
        return dark;
    }
    int pdfPages(int job)
    {
        QPdfDocument doc;
        doc.load(platform.printJobs.value(job));
        return doc.pageCount();
    }
};

TEST_F(PrintingTest, EachSelectedMessageIsItsOwnJobAndOnlyTheFirstAsks)
{
    // Three selected messages bring up one print panel but make three jobs.
    select({0, 1, 2});
    c().printSelected();
    EXPECT_EQ(platform.printPanels, 1);
    ASSERT_EQ(platform.printJobs.size(), 3);
    EXPECT_TRUE(pdfText(0).contains("ID: 1"));
    EXPECT_TRUE(pdfText(0).contains("Body number 1"));
    const QString second = pdfText(1);
    // The printed date drops the '*' the list row carries.
    EXPECT_TRUE(second.contains("DATE: 2024-01-02 10:15:00"));
    EXPECT_FALSE(second.contains("10:15:00*"));
    EXPECT_TRUE(second.contains("first.pdf"));
    EXPECT_TRUE(second.contains("second.txt"));
    EXPECT_TRUE(pdfText(2).contains("SUBJECT: Subject 3"));
    // The message view keeps the last printed text.
    EXPECT_TRUE(c().storeUi->bodyTextView->toPlainText().startsWith("ID: 3\n"));
    EXPECT_TRUE(platform.alerts.isEmpty());
}

TEST_F(PrintingTest, SelectedMessagesPrintedToAFileAreAllInIt)
{
    // When the panel chooses a file, all selected messages go into one job with a page per
    // message.
    const QString file = home.file("prints/chosen.pdf");
    platform.printToFile = file;
    select({0, 1, 2});
    c().printSelected();
    EXPECT_EQ(platform.printPanels, 1);
    // One job, each message from a page of its own, as separate jobs on a printer would be.
    EXPECT_EQ(platform.printJobs, QStringList({file}));
    const QStringList pages = pageTexts(file);
    ASSERT_EQ(pages.size(), 3) << pages.join("|").toStdString();
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(pages[i].contains(QStringLiteral("Body number %1").arg(i + 1))) << i;
        EXPECT_EQ(pages[i].count("ID: "), 1) << i;
    }
    EXPECT_TRUE(pages[1].contains("second.txt"));
    EXPECT_TRUE(c().storeUi->bodyTextView->toPlainText().startsWith("ID: 3\n"));

    // Back on a printer, each message is its own job again.
    platform.printToFile.clear();
    select({0, 2});
    c().printSelected();
    ASSERT_EQ(platform.printJobs.size(), 3);
    EXPECT_TRUE(pdfText(1).contains("ID: 1"));
    EXPECT_TRUE(pdfText(2).contains("ID: 3"));
}

TEST_F(PrintingTest, ACancelledPanelPrintsNothingAndNoSelectionAsksNothing)
{
    select({0, 1});
    // A false answer cancels the panel, so no job is made.
    platform.printAnswers.enqueue(false);
    c().printSelected();
    EXPECT_EQ(platform.printPanels, 1);
    EXPECT_TRUE(platform.printJobs.isEmpty());

    // With nothing selected no panel is shown, so the count stays at 1.
    select({});
    c().printSelected();
    EXPECT_EQ(platform.printPanels, 1);
}

TEST_F(PrintingTest, TheTopRowOfADescendingListPrintsTheLastElement)
{
    // In descending order the top row is the last element, id 3.
    c().sortDescending = 1;
    select({0});
    c().printSelected();
    ASSERT_EQ(platform.printJobs.size(), 1);
    EXPECT_TRUE(pdfText(0).contains("ID: 3"));
    EXPECT_FALSE(pdfText(0).contains("ID: 1"));
}

TEST_F(PrintingTest, PrintAllIsOneJobInDisplayOrderAndAnEmptyListAPage)
{
    // One job in display order, with id 3 before 2 before 1.
    c().sortDescending = 1;
    c().printAll();
    EXPECT_EQ(platform.printPanels, 1);
    ASSERT_EQ(platform.printJobs.size(), 1);
    const QString text = pdfText(0);
    EXPECT_LT(text.indexOf("ID: 3"), text.indexOf("ID: 2"));
    EXPECT_LT(text.indexOf("ID: 2"), text.indexOf("ID: 1"));
    EXPECT_TRUE(text.contains("second.txt"));

    // An empty list still prints a job of one page.
    list({});
    c().printAll();
    ASSERT_EQ(platform.printJobs.size(), 2);
    EXPECT_EQ(pdfPages(1), 1);
}

TEST_F(PrintingTest, AFailedQueryIsReportedAndNothingPrints)
{
    // Dropping the attachments table makes the print query fail, which raises an SQL Error alert
    // and prints nothing.
    ASSERT_EQ(c().archiveDb.exec("DROP TABLE attachments"), SQLITE_OK);
    c().printAll();
    EXPECT_EQ(platform.alertTitles(), QStringList({"SQL Error"}));
    EXPECT_TRUE(platform.printJobs.isEmpty());
}

TEST_F(PrintingTest, LongMessagesRunOverSeveralPagesBreakingOnlyBetweenLines)
{
    QString body;
    // 200 lines run over more than two pages; each line's text appears exactly once, so no line is
    // split across a page break.
    for (int i = 0; i < 200; ++i) body += QStringLiteral("Line %1 of a long message\n").arg(i);
    const qint64 id = addMessage("2024-02-01 00:00:00", "a", "b", "long", body);
    list({id});
    select({0});
    c().printSelected();
    ASSERT_EQ(platform.printJobs.size(), 1);
    EXPECT_GT(pdfPages(0), 2);
    // A page ends between lines: no line is cut in two and printed on both pages.
    const QString text = pdfText(0);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(text.count(QStringLiteral("Line %1 of a").arg(i)), 1) << i;
}

TEST_F(PrintingTest, AMessageFillsThePrintableWidthAtTheSizeTheViewShowsIt)
{
    // The view's font is set to 13 points, and the printed marker must match that size.
    QFont font = c().storeUi->bodyTextView->font();
    font.setPointSizeF(13);
    c().storeUi->bodyTextView->setFont(font);
    QString paragraph;
    for (int i = 0; i < 60; ++i) paragraph += QStringLiteral("word%1 and some more ").arg(i);
    const QString marker = "MMMMMMMMMMMMMMMMMMMM";
    const qint64 id = addMessage("2024-02-01 00:00:00", "a", "b", "wide", paragraph + "\n" + marker);
    list({id});
    select({0});
    const QString file = home.file("prints/wide.pdf");
    platform.printToFile = file;
    c().printSelected();
    ASSERT_EQ(platform.printJobs, QStringList({file}));

    QPdfDocument doc;
    ASSERT_EQ(doc.load(file), QPdfDocument::Error::None);
    const QRectF printable = c().printer->pageLayout().paintRect(QPageLayout::Point);
    const QPdfSelection all = doc.getAllText(0);
    const QRectF box = all.boundingRectangle();
    // The text starts within 3 points of the printable left edge.
    EXPECT_NEAR(box.left(), printable.left(), 3);
    // The wrapped paragraph reaches the right margin, short of it by no more than a word.
    EXPECT_GT(box.right(), printable.right() - 60) << box.right() << " of " << printable.right();
    EXPECT_LE(box.right(), printable.right() + 1);
    // The marker is as wide as the view's font sets it in points.
    const qsizetype at = all.text().indexOf(marker);
    ASSERT_GE(at, 0);
    const double printed = doc.getSelectionAtIndex(0, int(at), int(marker.size())).boundingRectangle().width();
    // The advance is measured in printer device units; multiplying by 72 and dividing by the
    // resolution converts it to points.
    const double wanted =
        QFontMetricsF(font, c().printer.get()).horizontalAdvance(marker) * 72.0 / c().printer->resolution();
    EXPECT_NEAR(printed / wanted, 1.0, 0.05) << printed << " points, wanted " << wanted;
}

TEST_F(PrintingTest, ThePanelCountsThePrintedMessagesAndCancelEndsTheJob)
{
    // Messages 4 and 5 make five to print.
    for (int id = 4; id <= 5; ++id)
        addMessage(QStringLiteral("2024-01-0%1 10:15:00").arg(id), "x", "y", QStringLiteral("Subject %1").arg(id),
                   QStringLiteral("Body number %1").arg(id));
    struct Case {
        const char* what;
        bool toFile;
        QString cancelAt;  // the painted count at which Cancel is pressed
        int printed;
        QString alert;
    };
    const QString file = home.file("prints/cancelled.pdf");
    const Case cases[] = {
        {"to a file, after two", true, "2", 2,
         "Printing stopped after 2 of the 5 email. The PDF file " + file + " holds the 2 printed."},
        {"to a file, at once", true, "0", 0, "Printing stopped before any email was printed. No PDF file was written."},
        {"to a printer, after one", false, "1", 1,
         "Printing stopped after 1 of the 5 email; those went to the printer."},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        QFile::remove(file);
        platform.printJobs.clear();
        platform.alerts.clear();
        platform.printToFile = k.toFile ? file : QString();
        list({1, 2, 3, 4, 5});
        select({0, 1, 2, 3, 4});
        bool cancelShown = false;
        // The callback receives each progress count as it is painted and presses Cancel when the
        // count equals cancelAt. cancelShown records whether Cancel was visible at that moment.
        PaintedProgress painted(c(), [&](const QString& count) {
            if (count != k.cancelAt) return;
            cancelShown = c().progressUi->parseCancelButton->isVisible();
            c().progressUi->parseCancelButton->click();
        });
        c().printSelected();
        EXPECT_TRUE(cancelShown) << painted.counts.join(",").toStdString();
        if (k.toFile) {
            // A file is written only if at least one message was printed, and then it holds one
            // page per printed message.
            EXPECT_EQ(QFile::exists(file), k.printed > 0);
            if (k.printed > 0) {
                const QStringList pages = pageTexts(file);
                ASSERT_EQ(pages.size(), k.printed);
                for (int i = 0; i < k.printed; ++i)
                    EXPECT_TRUE(pages[i].contains(QStringLiteral("Body number %1").arg(i + 1))) << i;
            }
        } else {
            EXPECT_EQ(platform.printJobs.size(), k.printed);
        }
        // Each case raises exactly one alert, 'Printing cancelled', and ends with the progress
        // panel hidden.
        ASSERT_EQ(platform.alerts.size(), 1);
        EXPECT_EQ(platform.alerts[0].title, "Printing cancelled");
        EXPECT_EQ(platform.alerts[0].text, k.alert);
        EXPECT_FALSE(c().ProgressPanel->isVisible());
    }
}

TEST_F(PrintingTest, StatisticsTextPrintsItself)
{
    // The statistics view's text itself is what gets printed.
    c().searchUi->statsView.statsTextView->setPlainText("Emails archived: 42");
    c().printStats();
    EXPECT_EQ(platform.printPanels, 1);
    ASSERT_EQ(platform.printJobs.size(), 1);
    EXPECT_TRUE(pdfText(0).contains("Emails archived: 42"));
}

TEST_F(PrintingTest, WhileTheViewShowsHtmlThePagePrints)
{
    select({0});
    QWebEngineView* web = c().storeUi->myHtmlWebView;
    QSignalSpy loaded(web, &QWebEngineView::loadFinished);
    // The test waits for loadFinished before printing, so the page is fully loaded when it is
    // printed.
    c().showHtml("<html><body><p>Hello from the web page</p></body></html>");
    ASSERT_TRUE(loaded.wait(kHangGuardMs));
    c().showBodyView(true);
    c().printSelected();
    ASSERT_EQ(platform.printJobs.size(), 1);
    EXPECT_EQ(platform.printPanels, 1);
    // With the web view in front, the job is a picture of the page: the text block is absent, and
    // more than 50 dark pixels show something was drawn.
    EXPECT_FALSE(pdfText(0).contains("ID: 1"));  // not the text block
    EXPECT_GT(darkPixels(0), 50);

    // With the text in front, the selection prints as text once more.
    c().showBodyView(false);
    c().printSelected();
    ASSERT_EQ(platform.printJobs.size(), 2);
    EXPECT_TRUE(pdfText(1).contains("ID: 1"));
}

TEST_F(PrintingTest, PrintWebPagePrintsWhatTheWebViewHolds)
{
    QWebEngineView* web = c().storeUi->myHtmlWebView;
    QSignalSpy loaded(web, &QWebEngineView::loadFinished);
    c().showHtml("<html><body><p>Hello from the web page</p></body></html>");
    ASSERT_TRUE(loaded.wait(kHangGuardMs));
    c().printHTML();
    EXPECT_EQ(platform.printPanels, 1);
    ASSERT_EQ(platform.printJobs.size(), 1);
    EXPECT_GT(darkPixels(0), 50);

    // Cancelling the panel adds a panel but no job.
    platform.printAnswers.enqueue(false);
    c().printHTML();
    EXPECT_EQ(platform.printPanels, 2);
    EXPECT_EQ(platform.printJobs.size(), 1);
}

TEST_F(PrintingTest, AWebPagePrintedToAFileKeepsAllItsTextOnItsPages)
{
    QString html = "<html><body>";
    // 150 paragraphs run over more than two pages; every paragraph's text must be found in the
    // file.
    for (int i = 0; i < 150; ++i) html += QStringLiteral("<p>Paragraph number %1 of the page.</p>").arg(i);
    QWebEngineView* web = c().storeUi->myHtmlWebView;
    QSignalSpy loaded(web, &QWebEngineView::loadFinished);
    c().showHtml(html + "</body></html>");
    ASSERT_TRUE(loaded.wait(kHangGuardMs));
    const QString file = home.file("prints/page.pdf");
    platform.printToFile = file;
    c().printHTML();
    ASSERT_EQ(platform.printJobs, QStringList({file}));
    // Written as text, not as a picture of each page, so nothing falls off a page's edge.
    const QStringList pages = pageTexts(file);
    EXPECT_GT(pages.size(), 2);
    const QString text = pages.join("\n");
    for (int i = 0; i < 150; ++i) EXPECT_TRUE(text.contains(QStringLiteral("Paragraph number %1 of").arg(i))) << i;
    QPdfDocument doc;
    ASSERT_EQ(doc.load(file), QPdfDocument::Error::None);
    // The first page has the printer's full page size in points.
    EXPECT_EQ(doc.pagePointSize(0).toSize(), c().printer->pageLayout().fullRectPoints().size());
}

}  // namespace
