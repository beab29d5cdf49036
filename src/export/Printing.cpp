// Printing: selected messages one job each, the whole list as one job, the statistics text and the web page.
#include "browse/SearchWindows.h"
#include "export/StatementRows.h"
#include "shell/VelloranController.h"
#include "store/RowCallbacks.h"

#include "ui_ProgressPanel.h"
#include "ui_storePanel.h"

#include <QAbstractTextDocumentLayout>
#include <QEventLoop>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPrinter>
#include <QPushButton>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTextLayout>
#include <QWebEngineView>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

namespace {

const QString kMessageQuery = QStringLiteral(
    "SELECT id,date_fld,from_fld,to_fld,subj_fld,(CASE WHEN mailbox ISNULL THEN '' ELSE mailbox END),body_fld "
    "FROM email WHERE id=?");
const QString kAttachmentNames = QStringLiteral("SELECT filename_fld FROM attachments WHERE id=?");

void sqlErrorAlert(VelloranController& c, const QString& error)
{
    c.platform().alert(QStringLiteral("SQL Error"), QStringLiteral("SQL Error: %1").arg(error), AlertStyle::Critical,
                       {QStringLiteral("OK")});
}

// The kept printer with the page set-up: margins of 72 points, 90 at the bottom; the paper is left alone.
QPrinter& pageSetUp(VelloranController& c)
{
    if (!c.printer) c.printer = std::make_shared<QPrinter>(QPrinter::HighResolution);
    c.printer->setPageMargins(QMarginsF(72, 72, 72, 90), QPageLayout::Point);
    return *c.printer;
}

// One line of a laid-out document: its top and bottom in the document.
struct LineSpan {
    double top, bottom;
};

// Every line of doc, by its top; tallest becomes the height of the tallest.
std::vector<LineSpan> lineSpans(QTextDocument& doc, double& tallest)
{
    std::vector<LineSpan> lines;
    tallest = 0;
    QAbstractTextDocumentLayout* layout = doc.documentLayout();
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
        const QTextLayout* text = block.layout();
        const double top = layout->blockBoundingRect(block).top() - text->boundingRect().top();
        for (int i = 0; i < text->lineCount(); ++i) {
            const QTextLine line = text->lineAt(i);
            lines.push_back({top + line.y(), top + line.y() + line.height()});
            tallest = std::max(tallest, line.height());
        }
    }
    std::sort(lines.begin(), lines.end(), [](const LineSpan& a, const LineSpan& b) { return a.top < b.top; });
    return lines;
}

// The lowest place at or above limit that no line reaches across (lines as lineSpans gives them).
double breakBetweenLines(const std::vector<LineSpan>& lines, double tallest, double limit)
{
    for (;;) {
        double at = limit;
        auto later = std::lower_bound(lines.begin(), lines.end(), limit,
                                      [](const LineSpan& l, double y) { return l.top < y; });
        while (later != lines.begin()) {
            --later;
            if (later->top + tallest <= limit) break;  // no line from here up reaches the limit
            if (later->bottom > limit) at = std::min(at, later->top);
        }
        if (at == limit) return limit;
        limit = at;
    }
}

// Paints text documents one after another on a printer's pages. Each is laid out at the printable width in
// the printer's own resolution, so that its fonts print at their size; a page ends only between lines (a line
// taller than a page is the one thing cut). The job starts with the first document painted; only one document
// is held at a time, so a job of any length takes the memory of its largest document.
class PageFlow {
public:
    explicit PageFlow(QPrinter& printer)
        : printer_(printer), page_(printer.pageLayout().paintRectPixels(printer.resolution()).size())
    {
    }

    // Gives doc the printer's resolution and the printable width; best before its text is set.
    void fit(QTextDocument& doc)
    {
        doc.documentLayout()->setPaintDevice(&printer_);
        doc.setTextWidth(page_.width());
    }

    // Paints doc below what came before, or from a new page; false when the printer failed.
    bool add(QTextDocument& doc, bool fromNewPage)
    {
        if (!painter_.isActive() && !painter_.begin(&printer_)) return false;
        fit(doc);
        double tallest = 0;
        const std::vector<LineSpan> lines = lineSpans(doc, tallest);
        const double height = doc.size().height();
        if (fromNewPage && used_ > 0 && !newPage()) return false;
        for (double top = 0; top < height;) {
            const double room = page_.height() - used_;
            double bottom = top + room >= height ? height : breakBetweenLines(lines, tallest, top + room);
            if (bottom <= top) {
                if (used_ > 0) {
                    if (!newPage()) return false;
                    continue;
                }
                bottom = top + room;
            }
            // The layout paints every line that touches the rectangle: kept a unit inside, the lines that end
            // at its top or start at its bottom (painted on the pages before and after) stay out.
            painter_.save();
            painter_.translate(0, used_ - top);
            doc.drawContents(&painter_, QRectF(0, top + 1, page_.width(), bottom - top - 2));
            painter_.restore();
            used_ += bottom - top;
            top = bottom;
            if (top < height && !newPage()) return false;
        }
        return true;
    }

    // Ends the job (one empty page when nothing was added); false when the printer failed.
    bool end()
    {
        if (!painter_.isActive() && !painter_.begin(&printer_)) return false;
        return painter_.end();
    }

private:
    bool newPage()
    {
        used_ = 0;
        return printer_.newPage();
    }

    QPrinter& printer_;
    QPainter painter_;
    QSizeF page_;      // the printable area, in the printer's units
    double used_ = 0;  // of the current page's height
};

// A message's printed text set as the message view shows it: in its font and size, with its tab stops,
// wrapped at the printable width. The page's margins stand for the view's own.
void setMessageText(QTextDocument& doc, PageFlow& job, const QPrinter& printer, const QTextEdit& view,
                    const QString& text)
{
    job.fit(doc);
    doc.setDefaultFont(view.document()->defaultFont());
    doc.setDocumentMargin(0);
    QTextOption option = doc.defaultTextOption();
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setTabStopDistance(view.tabStopDistance() * printer.logicalDpiX() / view.logicalDpiX());
    doc.setDefaultTextOption(option);
    doc.setPlainText(text);
}

// The message's text block and then, when it has attachment rows, "\n\n" and each name followed by "\n\n".
// The list element's display date, without its tag mark, is the DATE line. Empty error on success.
QString messageText(VelloranController& c, MessageQuery& message, MessageQuery& names, const Emailrow& r,
                    bool joined, QString& error)
{
    c.listDate = QString(r.emailDate).remove(QLatin1Char('*'));
    c.bodyText.clear();
    if (message.run(r.emailID, [](const Statement& s) { formatEmailRow(StatementRow(s).row); }) != SQLITE_OK) {
        error = message.lastError();
        return {};
    }
    QStringList attachmentNames;
    if (names.run(r.emailID, [&](const Statement& s) { attachmentNames << columnText(StatementRow(s).row, 0); }) !=
        SQLITE_OK) {
        error = names.lastError();
        return {};
    }
    QString text = c.bodyText;
    if (joined || !attachmentNames.isEmpty()) text += QStringLiteral("\n\n");
    for (const QString& name : attachmentNames) text += name + QStringLiteral("\n\n");
    return text;
}

// How the messages of a print command went.
struct PrintedMessages {
    int printed = 0;
    bool cancelled = false;
    QString sqlError;
};

// Prints the list elements in order behind the progress panel, reading, laying out and painting one message
// at a time. In one job each message starts a new page unless the messages run on (flowing, as one text);
// else each is a job of its own. Cancel takes effect between messages. The message view is left showing the
// last message printed.
PrintedMessages printMessages(VelloranController& c, QPrinter& printer, MessageQuery& message,
                              MessageQuery& names, const std::vector<int>& elements, bool oneJob, bool flowing)
{
    c.progressUi->progressTextField->setText(QStringLiteral("0"));
    c.progressUi->progressTextField->show();
    c.progressUi->parseCancelButton->show();
    c.progressUi->parseFileTextField->hide();
    c.doProgressPanel(QStringLiteral("Printing..."));
    QTextEdit& view = *c.storeUi->bodyTextView;
    PrintedMessages out;
    std::optional<PageFlow> job;
    QString last;
    for (int element : elements) {
        if (c.progressCancelled()) {
            out.cancelled = true;
            break;
        }
        QString text = messageText(c, message, names, c.resultRows[size_t(element)], flowing, out.sqlError);
        if (!out.sqlError.isEmpty()) break;
        if (!job) {
            c.platform().printJobStarting(printer);
            job.emplace(printer);
        }
        // As in one joined text, the next message starts right below this one's closing blank line.
        if (flowing) text.chop(1);
        QTextDocument doc;
        setMessageText(doc, *job, printer, view, text);
        if (!job->add(doc, !flowing)) break;
        last = std::move(text);
        ++out.printed;
        if (!oneJob) {
            job->end();
            job.reset();
        }
        c.doProgressCount(out.printed, 1);
    }
    if (job) {
        job->end();
    } else if (elements.empty()) {
        c.platform().printJobStarting(printer);  // an empty list prints an empty page
        PageFlow(printer).end();
    }
    c.closeProgressPanel();
    if (!last.isEmpty()) view.setPlainText(last);
    return out;
}

// The alert that ends a print command; nothing when all went to the printer.
void reportPrinted(VelloranController& c, const PrintedMessages& done, int total, const QString& file)
{
    if (!done.sqlError.isEmpty()) {
        sqlErrorAlert(c, done.sqlError);
        return;
    }
    if (!done.cancelled) return;
    QString text;
    if (done.printed == 0)
        text = file.isEmpty() ? QStringLiteral("Printing stopped before any email was printed.")
                              : QStringLiteral("Printing stopped before any email was printed. No PDF file was "
                                               "written.");
    else if (file.isEmpty())
        text = QStringLiteral("Printing stopped after %1 of the %2 email; those went to the printer.")
                   .arg(done.printed)
                   .arg(total);
    else
        text = QStringLiteral("Printing stopped after %1 of the %2 email. The PDF file %3 holds the %1 printed.")
                   .arg(done.printed)
                   .arg(total)
                   .arg(file);
    c.platform().alert(QStringLiteral("Printing cancelled"), text, AlertStyle::Informational, {QStringLiteral("OK")});
}

// Prints what view shows and waits for the job to end. A file gets the engine's own PDF of the page, laid out
// on the printer's pages: the printing route draws a picture of each page at the printer's resolution (a
// 1200 dpi sheet is some 500 MB), which leaves a blank page when it cannot be made and otherwise places a
// whole sheet's picture inside the margins, so that the foot of every page falls off.
bool printWebView(QWebEngineView& view, QPrinter& printer)
{
    QEventLoop loop;
    bool ok = false;
    auto finished = [&](bool success) {
        ok = success;
        loop.quit();
    };
    const QString file = printer.outputFileName();
    if (!file.isEmpty()) {
        QObject::connect(&view, &QWebEngineView::pdfPrintingFinished, &loop,
                         [&](const QString&, bool success) { finished(success); });
        view.printToPdf(file, printer.pageLayout(), printer.pageRanges());
    } else {
        QObject::connect(&view, &QWebEngineView::printFinished, &loop, finished);
        view.print(&printer);
    }
    loop.exec();
    return ok;
}

}  // namespace

void VelloranController::printSelected()
{
    if (storeUi->bodyStack->currentWidget() == storeUi->myHtmlWebView) {
        printHTML();
        return;
    }
    QPrinter& printer = pageSetUp(*this);
    std::vector<int> elements;
    for (int row : selectedTableRows())
        if (const int element = resultIndexForRow(row); element >= 0) elements.push_back(element);
    if (elements.empty()) return;
    MessageQuery message(archiveDb, kMessageQuery);
    MessageQuery names(archiveDb, kAttachmentNames);
    if (!message.ok() || !names.ok()) {
        sqlErrorAlert(*this, archiveDb.errorText());
        return;
    }
    // Only the first job asks; a cancelled panel prints nothing.
    if (!platform().printPanel(printer, storePanel)) return;
    // A printer takes a job per message; a file chosen in the panel would be written over by each, so it
    // takes them all in one job, each message from a new page.
    const QString file = printer.outputFileName();
    const PrintedMessages done = printMessages(*this, printer, message, names, elements, !file.isEmpty(), false);
    reportPrinted(*this, done, int(elements.size()), file);
}

void VelloranController::printAll()
{
    QPrinter& printer = pageSetUp(*this);
    MessageQuery message(archiveDb, kMessageQuery);
    MessageQuery names(archiveDb, kAttachmentNames);
    if (!message.ok() || !names.ok()) {
        sqlErrorAlert(*this, archiveDb.errorText());
        return;
    }
    if (!platform().printPanel(printer, storePanel)) return;
    std::vector<int> elements;
    for (int row = 0; row < int(resultRows.size()); ++row) elements.push_back(resultIndexForRow(row));
    const QString file = printer.outputFileName();
    const PrintedMessages done = printMessages(*this, printer, message, names, elements, true, true);
    reportPrinted(*this, done, int(elements.size()), file);
}

void VelloranController::printStats()
{
    QPrinter& printer = pageSetUp(*this);
    if (!platform().printPanel(printer, storePanel)) return;
    platform().printJobStarting(printer);
    std::unique_ptr<QTextDocument> report(searchUi->statsView.statsTextView->document()->clone());
    PageFlow job(printer);
    job.add(*report, true);
    job.end();
}

void VelloranController::printHTML()
{
    // The message view's web page, as it is shown.
    QPrinter& printer = pageSetUp(*this);
    if (!platform().printPanel(printer, storePanel)) return;
    platform().printJobStarting(printer);
    printWebView(*storeUi->myHtmlWebView, printer);
}
