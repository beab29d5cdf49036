// The attachment list of the displayed message; a click writes the attachment into the working folder and
// shows, launches or saves it.
#include "browse/AttachmentLinks.h"

#include "archiving/MailFraming.h"
#include "archiving/MimeMessage.h"
#include "browse/MessageView.h"
#include "shell/VelloranController.h"
#include "store/RowCallbacks.h"
#include "ui_storePanel.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QScrollBar>
#include <QSplitter>
#include <QTextBrowser>
#include <QTextCursor>

#include <cstdio>

namespace {

// Upper bound, in UTF-8 bytes, on the name that sanitisedFileName keeps.
constexpr int maxFileNameBytes = 200;

void reportSqlError(const QString& message)
{
    std::fprintf(stderr, "SQL error: %s\n", message.toUtf8().constData());
}

// One attachment row as the click needs it; the content stays in the archive until it is written.
struct StoredAttachment {
    qint64 rowid = 0;
    QString name;
    // The encode_fld value, which selects how writeAttachmentContent turns the stored content into
    // file bytes; storedBytes holds length(attach_fld) as the click's query reads it.
    int encode = 0;
    qint64 storedBytes = 0;
};

// Writes attachment content into `out` as its encode_fld value says: 0 text as UTF-8; 1 Base64 text, or
// one raw byte; 2 or more that many raw bytes, read from the archive in pieces.
bool writeAttachmentContent(Database& db, const StoredAttachment& a, QFile& out)
{
    if (a.encode >= 2) {
        // A connection of its own with a small page cache: the content passes through without staying in the
        // archive connection's large cache.
        Database reader;
        sqlite3_blob* blob = nullptr;
        // Opens the same file as the archive's main database, read-only, at the path SQLite
        // reports for it.
        if (reader.open(QString::fromUtf8(sqlite3_db_filename(db.handle(), "main")), SQLITE_OPEN_READONLY) !=
                SQLITE_OK ||
            reader.exec(QStringLiteral("PRAGMA cache_size=-1024")) != SQLITE_OK ||
            sqlite3_blob_open(reader.handle(), "main", "attachments", "attach_fld", a.rowid, 0, &blob) != SQLITE_OK) {
            // The message comes from SQLite when the reader opened, otherwise from the wrapper's
            // own error text.
            reportSqlError(reader.isOpen() ? QString::fromUtf8(sqlite3_errmsg(reader.handle())) : reader.errorText());
            if (blob) sqlite3_blob_close(blob);
            return false;
        }
        // A stored content shorter than its count gives the bytes that are there.
        const qint64 total = qMin<qint64>(a.encode, sqlite3_blob_bytes(blob));
        QByteArray chunk(1024 * 1024, Qt::Uninitialized);
        bool ok = true;
        // Copies 1 MiB at a time: a count of 2500000 reads 1048576, 1048576 and 402848 bytes; the
        // first failed read or short write ends the loop with false.
        for (qint64 at = 0; at < total && ok;) {
            const int n = int(qMin<qint64>(chunk.size(), total - at));
            ok = sqlite3_blob_read(blob, chunk.data(), n, int(at)) == SQLITE_OK && out.write(chunk.constData(), n) == n;
            at += n;
        }
        sqlite3_blob_close(blob);
        return ok;
    }
    // Counts 0 and 1 read the whole value through an ordinary statement.
    int rc = SQLITE_OK;
    Statement s = db.prepare(QStringLiteral("SELECT attach_fld FROM attachments WHERE rowid=?"), &rc);
    if (rc != SQLITE_OK) return false;
    s.bind(1, a.rowid);
    if (s.step() != SQLITE_ROW) return false;
    const QByteArray stored = s.columnBytes(0);
    // The bytes are wrapped as a one-column Row so that columnText converts them as the row
    // callbacks do; a NULL value writes an empty file.
    if (a.encode == 0) {
        const char* values[] = {stored.constData()};
        const int lengths[] = {int(stored.size())};
        const Row row{1, values, lengths, nullptr};
        const QByteArray text = s.columnIsNull(0) ? QByteArray() : columnText(row, 0).toUtf8();
        return out.write(text) == text.size();
    }
    // A one-byte attachment is stored as that byte: decoding it as Base64 would leave nothing.
    if (stored.size() == 1) return out.write(stored) == 1;
    // Base64 content is decoded from an in-memory buffer; success is judged only by the output
    // file's error state.
    QBuffer in;
    in.setData(stored);
    in.open(QIODevice::ReadOnly);
    decodeBase64File(in, out);
    return out.error() == QFileDevice::NoError;
}

}  // namespace

// An unnamed attachment gets a name from its position, so index 2 gives attachment2.html; newlines
// are removed so the name stays on one line.
QString shownAttachmentName(const QString& storedName, int index)
{
    QString name = storedName.isEmpty() ? QStringLiteral("attachment%1.html").arg(index) : storedName;
    name.remove(QLatin1Char('\n'));
    return name;
}

// Makes a single path component: separators, control characters and DEL become underscores, and so
// does a leading dot, so "../x" turns into "_._x".
QString sanitisedFileName(const QString& name)
{
    QString out;
    out.reserve(name.size());
    for (QChar ch : name) {
        const char16_t u = ch.unicode();
        out += (u == '/' || u == '\\' || u < 0x20 || u == 0x7f) ? QChar(u'_') : ch;
    }
    if (out.startsWith(QLatin1Char('.'))) out[0] = QLatin1Char('_');
    // Cut on a character boundary so that no half of a character or surrogate pair remains.
    int bytes = 0;
    qsizetype keep = 0;
    while (keep < out.size()) {
        // A high surrogate with its partner is measured as one 4-byte unit; at 200 bytes, 100
        // two-byte characters fit and a 101st is dropped.
        const qsizetype width = out[keep].isHighSurrogate() && keep + 1 < out.size() ? 2 : 1;
        const int add = int(QStringView(out).mid(keep, width).toUtf8().size());
        if (bytes + add > maxFileNameBytes) break;
        bytes += add;
        keep += width;
    }
    out.truncate(keep);
    return out;
}

// Builds "<folder>/<index>-VL-<name>", which parseAttachmentPath reads back; folder "/tmp/w/",
// index 3 and "a.pdf" give "/tmp/w/3-VL-a.pdf" after cleanPath.
QString attachmentFilePath(const QString& folder, int index, const QString& shownName)
{
    // The working folder may end with its separator (the archive's folder, while the debug log is on).
    return QDir::cleanPath(folder + QLatin1Char('/') + QString::number(index) + QStringLiteral("-VL-") +
                           sanitisedFileName(shownName));
}

// Reads the index and name back from the last path component, splitting at the first "-VL-", which
// is 4 characters long; without the marker, or with a prefix that is not a non-negative integer,
// the link keeps its default values.
AttachmentLink parseAttachmentPath(const QString& path)
{
    const QString component = QFileInfo(path).fileName();
    const qsizetype marker = component.indexOf(QLatin1String("-VL-"));
    AttachmentLink link;
    if (marker < 0) return link;
    bool ok = false;
    const int index = component.left(marker).toInt(&ok);
    if (!ok || index < 0) return link;
    link.index = index;
    link.name = component.mid(marker + 4);
    return link;
}

// Matches an .html or .htm file whose name starts with htmlversion or attachment0;
// attachment0.html is what shownAttachmentName gives an unnamed first attachment.
bool isHtmlVersionName(const QString& name)
{
    return (name.endsWith(QLatin1String(".html")) || name.endsWith(QLatin1String(".htm"))) &&
           (name.startsWith(QLatin1String("htmlversion")) || name.startsWith(QLatin1String("attachment0")));
}

void VelloranController::showAttachmentPane(bool shown)
{
    storeUi->attachmentView->setVisible(shown);
    if (!shown) return;
    QList<int> sizes = storeUi->mySplitView->sizes();
    const int index = storeUi->mySplitView->indexOf(storeUi->attachmentView);
    // Nothing is resized when the pane is first in the splitter or the sizes list does not reach
    // it.
    if (index < 1 || sizes.size() <= index) return;
    // The pane takes up to 90 pixels from the pane above it, and the pair's total is kept: sizes
    // 500 and 0 become 410 and 90; a total under 90 goes wholly to the pane.
    const int total = sizes[index] + sizes[index - 1];
    sizes[index] = qMin(90, total);
    sizes[index - 1] = total - sizes[index];
    storeUi->mySplitView->setSizes(sizes);
}

void VelloranController::displayAttachments()
{
    // Cleared before the query so that nothing from the previously displayed message remains if
    // the query fails or finds no rows.
    attachmentList.clear();
    attachmentCount = 0;
    if (archiveDb.exec(QStringLiteral("SELECT filename_fld FROM attachments WHERE id=?"), collectAttachmentRow,
                       {displayedEmailId}) != SQLITE_OK) {
        reportSqlError(archiveDb.errorText());
        return;
    }
    QTextBrowser* view = storeUi->attachmentView;
    view->clear();
    view->setFont(bodyFont);
    QTextCursor cursor(view->document());
    QTextCharFormat plain;
    plain.setForeground(Qt::gray);
    cursor.insertText(QStringLiteral("ATTACHMENTS:\n"), plain);
    // With no attachments, or just one while the HTML view is shown, only the heading stays and
    // the pane is not resized.
    if (attachmentCount == 0 || (attachmentCount == 1 && htmlShown)) return;

    QTextCharFormat text;
    for (int i = 0; i < attachmentCount && i < attachmentList.size(); ++i) {
        const QString stored = attachmentList[i];
        // While HTML is shown, .html and unnamed entries are skipped, but i still counts them, so
        // each link keeps its row position.
        if (htmlShown && (stored.endsWith(QLatin1String(".html")) || stored.isEmpty())) continue;
        const QString name = shownAttachmentName(stored, i);
        // The name goes in as text under a link format: markup in a file name stays text.
        QTextCharFormat link;
        link.setAnchor(true);
        // The link is the path the attachment will be written to, which attachmentLinkClicked
        // takes apart again.
        link.setAnchorHref(QUrl::fromLocalFile(attachmentFilePath(tempFolder, i, name)).toString());
        link.setForeground(Qt::blue);
        link.setFontUnderline(true);
        cursor.insertText(QStringLiteral("\n"), text);
        cursor.insertText(name, link);
        cursor.insertText(QStringLiteral("\n\n"), text);
    }
    if (attachmentCount >= 2) cursor.insertText(QStringLiteral("\n\n"), text);
    showAttachmentPane(true);
    // Scrolls to the top so the list starts at its heading.
    view->moveCursor(QTextCursor::Start);
    view->verticalScrollBar()->setValue(0);
}

// Answers false only when the attachment rows can't be read, the link no longer fits them, or the
// file can't be opened; every other path, including cancels and failed saves, answers true.
bool VelloranController::attachmentLinkClicked(const QUrl& url)
{
    doProgressPanel(QStringLiteral("Retrieving attachment..."));
    attachmentList.clear();
    const QString path = url.toLocalFile();
    const AttachmentLink link = parseAttachmentPath(path);

    std::vector<StoredAttachment> rows;
    const int rc = archiveDb.exec(
        QStringLiteral("SELECT rowid,filename_fld,encode_fld,length(attach_fld) FROM attachments WHERE id=?"),
        [&rows](const Row& r) {
            // rowid and length(attach_fld) are read as text and converted, with NULL read as 0.
            rows.push_back({QString::fromLatin1(r.text(0) ? r.text(0) : "0").toLongLong(), columnText(r, 1),
                            columnInteger(r, 2), QString::fromLatin1(r.text(3) ? r.text(3) : "0").toLongLong()});
            return 0;
        },
        {displayedEmailId});
    if (rc != SQLITE_OK) {
        reportSqlError(archiveDb.errorText());
        closeProgressPanel();
        return false;
    }
    // The list may be older than the archive: the link must still name this row of this message.
    if (link.index < 0 || size_t(link.index) >= rows.size() ||
        sanitisedFileName(shownAttachmentName(rows[size_t(link.index)].name, link.index)) != link.name ||
        QDir::cleanPath(QFileInfo(path).absolutePath()) != QDir::cleanPath(QFileInfo(tempFolder).absoluteFilePath())) {
        // Also reached when the path's folder is not tempFolder itself, so a file is written only
        // in the working folder; the index is checked against this query's row order.
        std::fprintf(stderr, "SQL error: %s\n",
                     QStringLiteral("attachment %1 of message %2 is no longer in the archive")
                         .arg(link.index)
                         .arg(displayedEmailId)
                         .toUtf8()
                         .constData());
        closeProgressPanel();
        return false;
    }
    const StoredAttachment& stored = rows[size_t(link.index)];

    QFile file(path);
    const QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    // Created readable and writable by the owner only, and truncated so that an earlier, longer
    // copy leaves no tail.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate, ownerOnly)) {
        closeProgressPanel();
        platform().alert(QStringLiteral("Can't open file"), QStringLiteral("Couldn't open %1").arg(path),
                         AlertStyle::Critical, {QStringLiteral("OK")}, storePanel);
        return false;
    }
    file.setPermissions(ownerOnly);  // a file left by an earlier click keeps its mode otherwise
    // A failed write is only logged: the file may be partial, and the steps below still use it.
    if (!writeAttachmentContent(archiveDb, stored, file))
        std::fprintf(stderr, "Couldn't write %s\n", path.toLocal8Bit().constData());
    file.close();
    closeProgressPanel();

    // For the HTML version of a message, the message is rendered from its raw stored source unless
    // its HTML body is short.
    if (isHtmlVersionName(link.name)) {
        // Uses the selected result row, or row 0 when none is selected; with no result element the
        // source stays empty.
        const int element = resultIndexForRow(std::max(selectedTableRow(), 0));
        QByteArray source;
        if (element >= 0) {
            int prc = SQLITE_OK;
            Statement s = archiveDb.prepare(QStringLiteral("SELECT orig_fld FROM origemail WHERE id=?"), &prc);
            if (prc == SQLITE_OK) {
                s.bind(1, resultRows[size_t(element)].emailID);
                int step;
                while ((step = s.step()) == SQLITE_ROW) source = s.columnIsNull(0) ? QByteArray("0") : s.columnBytes(0);
                if (step != SQLITE_DONE) reportSqlError(QString::fromUtf8(sqlite3_errmsg(archiveDb.handle())));
            } else {
                reportSqlError(archiveDb.errorText());
            }
        }
        if (hasMailStoreFraming(source)) stripPlist(source, nullptr);
        MimeMessage message;
        message.load(source);
        const std::optional<QString> html = message.hasHtmlBody() ? message.htmlBody() : std::nullopt;
        // HTML bodies of at most 299 characters fall back to the written file; a 300-character
        // body is shown under a header box built from the message's addresses, subject and date.
        if (!html || html->size() <= 299) {
            showHtmlFile(path);
        } else {
            QStringList to, cc;
            for (int i = 0; i < message.toCount(); ++i) to.append(message.toAddress(i));
            for (int i = 0; i < message.ccCount(); ++i) cc.append(message.ccAddress(i));
            const QString box = headerBox(message.fromAddress().value_or(QString()), addressList(to), addressList(cc),
                                          message.subject().value_or(QString()),
                                          headerDateText(message.dateSeconds(), message.header("Date"),
                                                         QDateTime::currentSecsSinceEpoch(), dateFormat, false));
            showHtml(box + *html);
        }
        showBodyView(true);
        // displayAttachments reads htmlShown to hide the HTML entries from the list.
        htmlShown = 1;
        return true;
    }

    // With launchAttachments set, launching is tried first; otherwise the user picks by button
    // position: 0 Launch, 1 Save, 2 Cancel. A launch that fails leads to the save prompt below.
    bool save = false;
    if (launchAttachments) {
        if (platform().openWithDefaultApplication(path)) return true;
    } else {
        const int choice = platform().alert(QStringLiteral("What do you want to do with this attachment?"),
                                            QStringLiteral("Do you want to launch it or save it to a file?"),
                                            AlertStyle::Informational,
                                            {QStringLiteral("Launch"), QStringLiteral("Save"), QStringLiteral("Cancel")},
                                            storePanel);
        if (choice == 2) return true;
        save = choice == 1;
        if (!save && platform().openWithDefaultApplication(path)) return true;
    }
    if (!save) {
        const int choice = platform().alert(QStringLiteral("Unable to launch this attachment."),
                                            QStringLiteral("Try saving it instead."), AlertStyle::Informational,
                                            {QStringLiteral("Save"), QStringLiteral("Cancel")}, storePanel);
        // Only the first button, Save, goes on to the save panel.
        if (choice != 0) return true;
    }

    SavePanelOptions options;
    options.title = QStringLiteral("Save Attachment");
    options.proposedName = link.name;
    const QString target = platform().savePanel(options, storePanel);
    // An empty answer ends the click without saving.
    if (target.isEmpty()) return true;
    auto cannotSave = [this] {
        platform().alert(QStringLiteral("Can't save"), QStringLiteral("Unable to save attachment"),
                         AlertStyle::Informational, {QStringLiteral("OK")}, storePanel);
    };
    // The source is the copy written into the working folder above, not the archive row.
    QFile source(path);
    if (!source.exists()) {
        cannotSave();
        return true;
    }
    doProgressPanel(QStringLiteral("Saving..."));
    // Written beside the chosen file and renamed over it: a failed copy leaves the old file as it was.
    QSaveFile copy(target);
    bool ok = source.open(QIODevice::ReadOnly) && copy.open(QIODevice::WriteOnly);
    QByteArray chunk(1024 * 1024, Qt::Uninitialized);
    while (ok) {
        const qint64 n = source.read(chunk.data(), chunk.size());
        // A negative read is an error; zero is the end of the file.
        if (n < 0) ok = false;
        if (n <= 0) break;
        ok = copy.write(chunk.constData(), n) == n;
    }
    // commit puts the copy in place of the target only after every chunk was written;
    // cancelWriting discards it.
    if (ok) ok = copy.commit();
    else copy.cancelWriting();
    closeProgressPanel();
    if (!ok) {
        cannotSave();
        return true;
    }
    platform().alert(QStringLiteral("Saved"), QStringLiteral("The attachment has been saved"),
                     AlertStyle::Informational, {QStringLiteral("OK")}, storePanel);
    return true;
}
