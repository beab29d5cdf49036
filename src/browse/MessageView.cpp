// The message view: the selected message as HTML with its header box, or as its text block; its size and
// raw source.
#include "browse/MessageView.h"

#include "archiving/DateText.h"
#include "archiving/MailFraming.h"
#include "archiving/MimeMessage.h"
#include "browse/ResultsModel.h"
#include "shell/SecondaryWindow.h"
#include "shell/VelloranController.h"
#include "store/RowCallbacks.h"
#include "ui_origWindow.h"
#include "ui_storePanel.h"

#include <QDateTime>
#include <QFile>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTextDocument>
#include <QTextBrowser>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace {

// Writes the message to standard error, one line per error, with the "SQL error: " prefix the rest
// of the program uses.
void reportSqlError(const QString& message)
{
    std::fprintf(stderr, "SQL error: %s\n", message.toUtf8().constData());
}

// Converts seconds since the epoch to local time and formats it with strftime into a 64-byte
// buffer. It returns an empty string when localtime_r fails or the result does not fit, since
// strftime then returns 0. With "%Y-%m-%d %H:%M:%S" the text is always 19 characters.
QString formattedLocal(qint64 seconds, const char* format)
{
    const time_t t = time_t(seconds);
    struct tm local {};
    char text[64];
    if (!localtime_r(&t, &local) || strftime(text, sizeof text, format, &local) == 0) return QString();
    return QString::fromLatin1(text);
}

// The raw source of one message as stored: its bytes, whole.
struct RawSource {
    // False when preparing or stepping the query fails; found may still be true if a row came
    // before the failure.
    bool queryOk = true;
    // True once the query returned a row for the id.
    bool found = false;
    // True when orig_fld holds NULL; bytes then holds "0".
    bool isNull = false;
    QByteArray bytes;
    // The text the shared single-value reader makes of it: empty without a row, "0" for NULL.
    qsizetype characters() const
    {
        if (!found) return 0;
        if (isNull) return 1;
        // A source of 12 bytes or more counts its bytes as they are; a shorter one counts the
        // characters textFromMailBytes makes of it. For example, 20 bytes count 20, and a NULL
        // counts 1.
        return bytes.size() >= 12 ? bytes.size() : textFromMailBytes(bytes).size();
    }
};

// Steps every row of the bound query, and the last row's value wins. An error is written to
// standard error and clears queryOk.
RawSource readRawSource(Database& db, int id)
{
    RawSource raw;
    int rc = SQLITE_OK;
    Statement s = db.prepare(QStringLiteral("SELECT orig_fld FROM origemail WHERE id=?"), &rc);
    if (rc != SQLITE_OK) {
        raw.queryOk = false;
        reportSqlError(db.errorText());
        return raw;
    }
    s.bind(1, id);
    while ((rc = s.step()) == SQLITE_ROW) {
        raw.found = true;
        raw.isNull = s.columnIsNull(0);
        // A NULL is stored as "0", the same text the single-value reader gives, so characters()
        // counts it as 1.
        raw.bytes = raw.isNull ? QByteArrayLiteral("0") : s.columnBytes(0);
    }
    // SQLITE_DONE is the only normal end of the stepping loop; any other code means the read
    // stopped on an error.
    if (rc != SQLITE_DONE) {
        raw.queryOk = false;
        reportSqlError(QString::fromUtf8(sqlite3_errmsg(db.handle())));
    }
    return raw;
}

// The text view shows a line too long to read cut: laying it out whole would hold the window for minutes.
void showPlainText(QTextEdit* view, const QString& text) { view->setPlainText(shownMessageText(text)); }

// The To addresses in the order the message lists them.
QStringList toAddresses(const MimeMessage& m)
{
    QStringList out;
    for (int i = 0; i < m.toCount(); ++i) out.append(m.toAddress(i));
    return out;
}

// The Cc addresses in the order the message lists them.
QStringList ccAddresses(const MimeMessage& m)
{
    QStringList out;
    for (int i = 0; i < m.ccCount(); ++i) out.append(m.ccAddress(i));
    return out;
}

}  // namespace

// Converts bytes to KB with one decimal and switches to MB above 1023 KB. For example, 2048 bytes
// gives k = 2.0, so "size: 2.0 KB". 1048576 bytes gives k = 1024 > 1023, so "size: 1.0 MB".
QString sizeLine(qint64 bytes)
{
    const float k = float(bytes) / 1024.0f;
    if (k > 1023.0f) return QStringLiteral("size: %1 MB").arg(double(k / 1024.0f), 0, 'f', 1);
    return QStringLiteral("size: %1 KB").arg(double(k), 0, 'f', 1);
}

QString addressList(const QStringList& addresses) { return addresses.join(QStringLiteral(", ")); }

// Walks the text one line at a time. `out` is built only once some line is cut; when none is,
// copied stays 0 and the text comes back unchanged.
QString withLongLinesCut(const QString& text, qsizetype maxLength)
{
    QString out;
    qsizetype copied = 0;  // text before this is in `out`
    for (qsizetype start = 0; start < text.size();) {
        qsizetype end = text.indexOf(QLatin1Char('\n'), start);
        if (end < 0) end = text.size();
        if (end - start > maxLength) {
            // Keeps the first maxLength characters of the line. It drops the last one if it is a
            // high surrogate. For example, with maxLength 4000, a 5000-character line keeps 4000
            // characters and then "…".
            qsizetype keep = start + maxLength;
            if (keep > start && text.at(keep - 1).isHighSurrogate()) --keep;
            out += QStringView(text).mid(copied, keep - copied);
            out += QChar(0x2026);
            // The rest of the long line is skipped; its line feed is copied with the next piece of
            // text.
            copied = end;
        }
        start = end + 1;
    }
    if (copied == 0) return text;
    out += QStringView(text).mid(copied);
    return out;
}

// Cuts the long lines first, then truncates whatever is still longer than maxLength.
QString shownMessageText(const QString& text, qsizetype maxLength, qsizetype maxLineLength)
{
    QString shown = withLongLinesCut(text, maxLineLength);
    if (shown.size() <= maxLength) return shown;
    qsizetype keep = maxLength;
    const qsizetype lineEnd = shown.lastIndexOf(QLatin1Char('\n'), keep - 1);
    // Ends after the last line feed before the cut when that line feed is within maxLineLength
    // characters of the cut. For example, with maxLength 300000 and the last line feed at 299000,
    // it keeps 299001 characters. With the line feed at 295000, the distance is 5000 > 4000, so
    // the cut stays at 300000.
    if (lineEnd >= 0 && keep - lineEnd <= maxLineLength) keep = lineEnd + 1;
    else if (shown.at(keep - 1).isHighSurrogate()) --keep;
    shown.truncate(keep);
    // The ellipsis always goes on a line of its own.
    if (!shown.endsWith(QLatin1Char('\n'))) shown += QLatin1Char('\n');
    return shown + QChar(0x2026);
}

QString plainTip(const QString& text)
{
    // An empty tip stays empty. Any other tip is escaped and wrapped by Qt::convertFromPlainText,
    // so Qt's rich-text reading shows its characters as they are.
    return text.isEmpty() ? text : Qt::convertFromPlainText(withLongLinesCut(text), Qt::WhiteSpaceNormal);
}

QString headerBox(const QString& from, const QString& to, const QString& cc, const QString& subject,
                  const QString& date)
{
    // Each value has its long lines cut and is then HTML-escaped, so header text shows as text and
    // not as markup.
    const auto shown = [](const QString& value) { return withLongLinesCut(value).toHtmlEscaped(); };
    QString box = QStringLiteral("<div style='padding-bottom: 20px;'><div style='background-color:#eeee'><div><b>"
                                 "From:</b> ") +
                  shown(from) + QStringLiteral("</div><div><b>To:</b> ") + shown(to);
    // The Cc row appears only when there are Cc addresses.
    if (!cc.isEmpty()) box += QStringLiteral("</div><div><b>Cc:</b> ") + shown(cc);
    box += QStringLiteral("</div><div><b>Subject:</b> ") + shown(subject) +
           QStringLiteral("</div><div><b>Date:</b> ") + shown(date) + QStringLiteral("</div></div></div>");
    return box;
}

QString headerDateText(std::optional<qint64> pointInTime, const std::optional<QString>& dateField, qint64 now,
                       int dateFormat, bool applyOrder)
{
    // The parsed point in time is used only when it is at least 5 seconds before now. For example,
    // now - 3 falls through to the Date field, and so does a time after now.
    if (pointInTime && now - *pointInTime >= 5) return formattedLocal(*pointInTime, "%Y-%m-%d %H:%M:%S");
    if (!dateField) return QString();
    const std::optional<qint64> parsed = parseLenientDate(*dateField);
    if (!parsed) return *dateField;
    const char* format = "%Y-%m-%d %H:%M:%S";
    // dateFormat 1 gives month-day-year and 2 gives day-month-year. Any other value, or applyOrder
    // false, gives year-month-day.
    if (applyOrder && dateFormat == 1) format = "%m-%d-%Y %H:%M:%S";
    if (applyOrder && dateFormat == 2) format = "%d-%m-%Y %H:%M:%S";
    return formattedLocal(*parsed, format);
}

qsizetype storedHtmlStart(const QString& text)
{
    const qsizetype p = text.indexOf(QLatin1String("<html"), 0, Qt::CaseInsensitive);
    if (p < 0) return -1;
    // Looks only at the 200 characters before "<html". For example, with "<HTML" at 500 the window
    // is [300, 500); with it at 100 the window is [0, 100).
    const qsizetype from = p < 200 ? 0 : p - 200;
    if (QStringView(text).mid(from, p - from).indexOf(QLatin1String("MAILBOX:")) < 0) return -1;
    return p;
}

MessagePage::MessagePage(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent)
{
    QWebEngineSettings* s = settings();
    s->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    // Page icons are not fetched either, so the page makes no request of its own accord.
    s->setAttribute(QWebEngineSettings::AutoLoadIconsForPage, false);
}

// Only the program loads a page (setHtml, load): a refresh, link or form of the message would take the
// message off view. A frame of the message still loads its own content.
bool MessagePage::acceptNavigationRequest(const QUrl&, NavigationType type, bool isMainFrame)
{
    // A main-frame load passes only as a typed navigation, and a subframe load only as "other". A
    // link click is refused in either frame.
    return type == (isMainFrame ? NavigationTypeTyped : NavigationTypeOther);
}

bool MessageRequestInterceptor::allows(const QUrl& url, QWebEngineUrlRequestInfo::ResourceType type)
{
    const QString scheme = url.scheme();
    // A data: URL carries its content in itself, so it is allowed for any resource type.
    if (scheme == QLatin1String("data")) return true;
    // A page's own file loads as the main frame, and only the program sends the main frame anywhere
    // (MessagePage): whatever a page names itself (a frame, an image, a style sheet) is another file.
    return scheme == QLatin1String("file") && type == QWebEngineUrlRequestInfo::ResourceTypeMainFrame;
}

void MessageRequestInterceptor::interceptRequest(QWebEngineUrlRequestInfo& info)
{
    // Every request that allows() refuses is blocked before it is made.
    if (!allows(info.requestUrl(), info.resourceType())) info.block(true);
}

namespace {

// Keeps the tips a page gives its view (the title of what the pointer rests on) plain text.
class PlainPageTips : public QObject {
public:
    using QObject::QObject;

protected:
    // rewriting_ ignores the ToolTipChange raised by the filter's own setToolTip. lastTip_ holds
    // the rewritten tip, so a tip that is already plain is not rewritten again.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::ToolTipChange && !rewriting_) {
            auto* widget = static_cast<QWidget*>(watched);
            const QString tip = widget->toolTip();
            if (tip != lastTip_) {
                lastTip_ = plainTip(tip);
                rewriting_ = true;
                widget->setToolTip(lastTip_);
                rewriting_ = false;
            }
        }
        // Never consumes the event, so the view still handles its tip as usual.
        return false;
    }

private:
    QString lastTip_;
    bool rewriting_ = false;
};

}  // namespace

void confineWebView(QWebEngineView* view, QObject* owner)
{
    // The profile belongs to `owner` and the interceptor to the profile. The interceptor is set
    // before the page exists, so every request of the page passes through it.
    auto* profile = new QWebEngineProfile(owner);  // off the record: nothing of a message lands on disk
    profile->setUrlRequestInterceptor(new MessageRequestInterceptor(profile));
    view->setPage(new MessagePage(profile, view));
    // The filter is a child of the view and ends with it.
    view->installEventFilter(new PlainPageTips(view));
}

void VelloranController::showBodyView(bool web)
{
    storeUi->bodyStack->setCurrentWidget(web ? static_cast<QWidget*>(storeUi->myHtmlWebView)
                                             : static_cast<QWidget*>(storeUi->bodyTextView));
}

// HTML of up to 2 MiB in UTF-8 goes straight to setHtml. An empty base URL gives relative names in
// the message nothing to resolve against.
void VelloranController::showHtml(const QString& html)
{
    const QByteArray utf8 = html.toUtf8();
    if (utf8.size() <= maxInlineHtmlBytes) {
        storeUi->myHtmlWebView->setHtml(html, QUrl());
        return;
    }
    // Too large for an inline page: the same HTML from a file of the working folder.
    const QString path = tempFolder + QStringLiteral("/message-view.html");
    QFile file(path);
    // The permissions passed to open apply only when open creates the file; setPermissions also
    // narrows a file that is already there.
    const QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate, ownerOnly) || !file.setPermissions(ownerOnly) ||
        file.write(utf8) != utf8.size()) {
        std::fprintf(stderr, "Couldn't write %s\n", path.toLocal8Bit().constData());
        // On failure the view is emptied, so the previous message does not stay on show.
        storeUi->myHtmlWebView->setHtml(QString(), QUrl());
        return;
    }
    file.close();
    // The file loads as the main frame, the one file request the interceptor allows.
    showHtmlFile(path);
}

void VelloranController::showHtmlFile(const QString& path)
{
    storeUi->myHtmlWebView->load(QUrl::fromLocalFile(path));
}

void VelloranController::tableViewSelectionDidChange()
{
    // The panes are cleared first, so an early return below leaves nothing of the previous
    // message.
    storeUi->sizeTextField->clear();
    storeUi->bodyTextView->clear();
    storeUi->attachmentView->clear();
    if (resultRows.empty()) return;

    const std::vector<int> rows = selectedTableRows();
    const bool one = rows.size() == 1;
    storeUi->textButton->setText(QStringLiteral("Text"));
    storeUi->replyToButton->setEnabled(one);
    storeUi->forwardButton->setEnabled(one);
    storeUi->textButton->setEnabled(one);
    // The raw-source window closes unless exactly one row is selected.
    if (!one && origWindow->isVisible()) origWindow->close();
    storeUi->tagButton->setEnabled(!rows.empty());

    // Every selection starts in the text view; the HTML view replaces it below only when there is
    // HTML to show.
    htmlShown = 0;
    showAttachmentPane(false);
    showBodyView(false);
    // Reset here; attachments are displayed further down only if this is nonzero by then.
    displayedEmailId = 0;

    // selectedTableRow gives -1 with nothing selected; clamping it to 0 shows the first row then.
    const int element = resultIndexForRow(std::max(selectedTableRow(), 0));
    if (element < 0) return;
    const Emailrow& row = resultRows[size_t(element)];
    const int id = row.emailID;
    listDate = row.emailDate;
    listDate.remove(QLatin1Char('*'));

    const RawSource raw = readRawSource(archiveDb, id);
    // Without a row the source is empty, and the message loads from no bytes.
    QByteArray source = raw.found ? raw.bytes : QByteArray();
    QString textShown;  // what the text view shows, its long lines whole
    MailTags tags;
    // Only Mail's own files carry framing; a property list at the end of any other message is the sender's text.
    if (hasMailStoreFraming(source) && stripPlist(source, &tags)) {
        tagCategory = tags.tagCategory;
        tagKeywords = tags.tagKeywords;
        tagNotes = tags.tagNotes;
        tagPriority = tags.tagPriority;
    }
    MimeMessage message;
    message.load(source);
    const std::optional<QString> html = message.hasHtmlBody() ? message.htmlBody() : std::nullopt;
    const SqlParams idParam{id};
    const QString blockQuery = QStringLiteral(
        "SELECT id,date_fld,from_fld,to_fld,subj_fld,(CASE WHEN mailbox ISNULL THEN '' ELSE mailbox END),body_fld,"
        "numAttach FROM email WHERE id=?");

    // The HTML path needs an HTML body and a raw source counting at least 3 characters; a NULL
    // source counts 1 and takes the text path. The row is still formatted on the HTML path, so the
    // email row callback runs for this id.
    if (html && raw.characters() >= 3) {
        const QString box = headerBox(message.fromAddress().value_or(QString()), addressList(toAddresses(message)),
                                      addressList(ccAddresses(message)), message.subject().value_or(QString()),
                                      headerDateText(message.dateSeconds(), message.header("Date"),
                                                     QDateTime::currentSecsSinceEpoch(), dateFormat, true));
        showHtml(box + *html);
        showBodyView(true);
        htmlShown = 1;
        if (archiveDb.exec(blockQuery, formatEmailRow, idParam) != SQLITE_OK) reportSqlError(archiveDb.errorText());
    } else {
        // The headers end at the first blank line; they and the line feeds are removed.
        const qsizetype blank = source.indexOf("\n\n");
        if (blank >= 0) source.remove(0, blank + 2);
        const qsizetype marker = source.indexOf("ATTACHMENTS:");
        // 12 is the length of "ATTACHMENTS:"; only its first occurrence is removed.
        if (marker >= 0) source.remove(marker, 12);
        textShown = textFromMailBytes(source);
        showPlainText(storeUi->bodyTextView, textShown);
        bool rendered = false;
        // `rendered` tells whether the query returned a row at all. Only then does the formatted
        // bodyText replace the raw text.
        const auto render = [&rendered](const Row& r) {
            rendered = true;
            return formatEmailRow(r);
        };
        if (archiveDb.exec(blockQuery, render, idParam) != SQLITE_OK) {
            reportSqlError(archiveDb.errorText());
        } else if (rendered) {
            storeUi->bodyTextView->setFont(bodyFont);
            textShown = bodyText;
            showPlainText(storeUi->bodyTextView, textShown);
        }
    }

    if (tagPanel && tagPanel->isVisible()) setTags();

    // When bodyText holds an HTML document stored as a body, it is replaced by the text shown. It
    // goes to the web view only if it also has a closing tag, starting from its "<html".
    if (storedHtmlStart(bodyText) >= 0) {
        bodyText = textShown;
        if (bodyText.contains(QLatin1String("</html>"), Qt::CaseInsensitive)) {
            htmlShown = 1;
            const qsizetype marker = bodyText.indexOf(QLatin1String("ATTACHMENTS:"));
            if (marker >= 0) bodyText.remove(marker, 12);
            bodyText.remove(0, bodyText.indexOf(QLatin1String("<html"), 0, Qt::CaseInsensitive));
            showHtml(bodyText);
            showBodyView(true);
        }
    }

    if (displayedEmailId != 0) displayAttachments();

    resultString.clear();
    // resultString stays empty without a row and reads "0" for a NULL. Both are left as they are;
    // any other value becomes a size line.
    if (archiveDb.exec(QStringLiteral("SELECT length(orig_fld) FROM origemail WHERE id=?"), singleValueCallback,
                       idParam) != SQLITE_OK)
        reportSqlError(archiveDb.errorText());
    else if (!resultString.isEmpty() && resultString != QLatin1String("0"))
        resultString = sizeLine(resultString.toLongLong());
    storeUi->sizeTextField->setText(resultString);

    // An open raw-source window follows the selection. It shows the new source, or an alert when
    // the source counts fewer than 2 characters.
    if (origWindow->isVisible()) {
        const RawSource again = readRawSource(archiveDb, id);
        if (again.characters() >= 2) {
            origWindow->setWindowTitle(QStringLiteral("Original Raw Source"));
            origUi->origTextView->setFont(bodyFont);
            origUi->origTextView->setPlainText(textFromMailBytes(again.bytes));
        } else {
            platform().alert(QStringLiteral("No raw source"),
                             QStringLiteral("There is no original raw source for this email in the database."),
                             AlertStyle::Informational, {QStringLiteral("OK")}, storePanel);
        }
    }
}

// The current row if it is among the selected ones; otherwise the last selected row in the order
// selectedTableRows gives.
int VelloranController::selectedTableRow() const
{
    const std::vector<int> rows = selectedTableRows();
    if (rows.empty()) return -1;
    const int current = storeUi->storeTableView->currentIndex().row();
    return std::find(rows.begin(), rows.end(), current) != rows.end() ? current : rows.back();
}

void VelloranController::viewText()
{
    // The button reads "HTML" while the text view is shown; clicking it then redoes the whole
    // selection, which brings the HTML back.
    if (storeUi->textButton->text() == QLatin1String("HTML")) {
        tableViewSelectionDidChange();
        return;
    }
    storeUi->textButton->setText(QStringLiteral("HTML"));
    htmlShown = 0;
    showBodyView(false);
    displayedEmailId = 0;
    const int element = resultIndexForRow(selectedTableRow());
    if (element < 0) return;
    listDate = resultRows[size_t(element)].emailDate;
    listDate.remove(QLatin1Char('*'));
    if (archiveDb.exec(QStringLiteral("SELECT id,date_fld,from_fld,to_fld,subj_fld,(CASE WHEN mailbox ISNULL THEN '' "
                                      "ELSE mailbox END),body_fld,numAttach FROM email WHERE id=?"),
                       formatEmailRow, {resultRows[size_t(element)].emailID}) != SQLITE_OK)
        reportSqlError(archiveDb.errorText());
    storeUi->bodyTextView->setFont(bodyFont);
    showPlainText(storeUi->bodyTextView, bodyText);
    if (tagPanel && tagPanel->isVisible()) setTags();
}

void VelloranController::viewOrig()
{
    if (resultRows.empty()) return;
    const int element = resultIndexForRow(selectedTableRow());
    if (element < 0) return;
    const RawSource raw = readRawSource(archiveDb, resultRows[size_t(element)].emailID);
    // More than 1 character means more than the "0" a NULL source gives.
    if (raw.characters() > 1) {
        origUi->origTextView->setFont(bodyFont);
        origWindow->setWindowTitle(QStringLiteral("Original Raw Source"));
        origUi->origTextView->setPlainText(textFromMailBytes(raw.bytes));
        showSecondaryWindow(origWindow);
        return;
    }
    platform().alert(QStringLiteral("No raw source"),
                     QStringLiteral("There is no original raw source for this email in the database."),
                     AlertStyle::Informational, {QStringLiteral("OK")}, storePanel);
}
