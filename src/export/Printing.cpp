// Printing: selected messages one job each, the whole list as one job, the statistics text and the web page.
#include "browse/SearchWindows.h"
#include "export/StatementRows.h"
#include "shell/VelloranController.h"
#include "store/RowCallbacks.h"

#include "ui_storePanel.h"

#include <QAbstractTextDocumentLayout>
#include <QEventLoop>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPrinter>
#include <QTextBrowser>
#include <QTextDocument>
#include <QWebEngineView>

#include <cmath>
#include <memory>

namespace {

const QString kMessageQuery = QStringLiteral(
    "SELECT id,date_fld,from_fld,to_fld,subj_fld,(CASE WHEN mailbox ISNULL THEN '' ELSE mailbox END),body_fld "
    "FROM email WHERE id=?");
const QString kAttachmentNames = QStringLiteral("SELECT filename_fld FROM attachments WHERE id=?");

// Width of the print view in points: what is laid out is scaled down to the printable width.
constexpr double kViewWidth = 612.0;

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

// Lays each document out 612 points wide in the printer's units and prints it scaled to the printable width,
// page after page, all in one job; each document starts on a new page. False when the job could not start.
bool printDocuments(QPrinter& printer, const std::vector<const QTextDocument*>& sources)
{
    QPainter painter;
    if (!painter.begin(&printer)) return false;
    const double unitsPerPoint = printer.resolution() / 72.0;
    const QRectF printable = printer.pageLayout().paintRectPixels(printer.resolution());
    const double scale = printable.width() / (kViewWidth * unitsPerPoint);
    const double pageHeight = printable.height() / scale;
    bool firstPage = true;
    for (const QTextDocument* source : sources) {
        std::unique_ptr<QTextDocument> doc(source->clone());
        doc->documentLayout()->setPaintDevice(&printer);
        doc->setTextWidth(kViewWidth * unitsPerPoint);
        const int pages = qMax(1, int(std::ceil(doc->size().height() / pageHeight)));
        for (int page = 0; page < pages; ++page) {
            if (!firstPage && !printer.newPage()) return false;
            firstPage = false;
            painter.save();
            painter.scale(scale, scale);
            painter.translate(0, -page * pageHeight);
            doc->drawContents(&painter, QRectF(0, page * pageHeight, doc->textWidth(), pageHeight));
            painter.restore();
        }
    }
    return painter.end();
}

bool printDocument(QPrinter& printer, const QTextDocument& source) { return printDocuments(printer, {&source}); }

// The printed text goes through the message view, which gives it its fonts; answers the document to print.
const QTextDocument& throughMessageView(VelloranController& c, const QString& text)
{
    c.storeUi->bodyTextView->setPlainText(text);
    return *c.storeUi->bodyTextView->document();
}

bool printThroughMessageView(VelloranController& c, const QString& text)
{
    const QTextDocument& document = throughMessageView(c, text);
    QPrinter& printer = pageSetUp(c);
    if (!c.platform().printPanel(printer, c.storePanel)) return false;
    c.platform().printJobStarting(printer);
    return printDocument(printer, document);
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
    const std::vector<int> rows = selectedTableRows();
    if (rows.empty()) return;
    MessageQuery message(archiveDb, kMessageQuery);
    MessageQuery names(archiveDb, kAttachmentNames);
    if (!message.ok() || !names.ok()) {
        sqlErrorAlert(*this, archiveDb.errorText());
        return;
    }
    bool first = true;
    bool toFile = false;
    std::vector<std::unique_ptr<QTextDocument>> messages;
    for (int row : rows) {
        const int element = resultIndexForRow(row);
        if (element < 0) continue;
        QString error;
        const QString text = messageText(*this, message, names, resultRows[size_t(element)], false, error);
        if (!error.isEmpty()) {
            sqlErrorAlert(*this, error);
            return;
        }
        const QTextDocument& document = throughMessageView(*this, text);
        // Only the first job asks; a cancelled panel or job prints none of the rest.
        if (first) {
            if (!platform().printPanel(printer, storePanel)) return;
            // A printer takes a job per message; a file chosen in the panel would be written over by each,
            // so it takes them all in one job.
            toFile = !printer.outputFileName().isEmpty();
            first = false;
        }
        if (toFile) {
            messages.emplace_back(document.clone());
            continue;
        }
        platform().printJobStarting(printer);
        if (!printDocument(printer, document)) return;
    }
    if (messages.empty()) return;
    std::vector<const QTextDocument*> documents;
    for (const auto& m : messages) documents.push_back(m.get());
    platform().printJobStarting(printer);
    printDocuments(printer, documents);
}

void VelloranController::printAll()
{
    pageSetUp(*this);
    MessageQuery message(archiveDb, kMessageQuery);
    MessageQuery names(archiveDb, kAttachmentNames);
    if (!message.ok() || !names.ok()) {
        sqlErrorAlert(*this, archiveDb.errorText());
        return;
    }
    QString joined;
    for (int row = 0; row < int(resultRows.size()); ++row) {
        QString error;
        joined += messageText(*this, message, names, resultRows[size_t(resultIndexForRow(row))], true, error);
        if (!error.isEmpty()) {
            sqlErrorAlert(*this, error);
            return;
        }
    }
    printThroughMessageView(*this, joined);
}

void VelloranController::printStats()
{
    QPrinter& printer = pageSetUp(*this);
    if (!platform().printPanel(printer, storePanel)) return;
    platform().printJobStarting(printer);
    printDocument(printer, *searchUi->statsView.statsTextView->document());
}

void VelloranController::printHTML()
{
    // The message view's web page, as it is shown.
    QPrinter& printer = pageSetUp(*this);
    if (!platform().printPanel(printer, storePanel)) return;
    platform().printJobStarting(printer);
    printWebView(*storeUi->myHtmlWebView, printer);
}
